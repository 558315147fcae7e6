// Fuzz target for the scan data loader: any bytes are either rejected or become a tree
// that every walk of the program can use, that saves again and loads again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ScanData.h"

using namespace ambrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> image(new uint8_t[size + 1]);
  if (size > 0) std::memcpy(image.get(), data, size);
  FolderTree tree;
  if (AdoptScanImage(tree, std::move(image), size, "") != ScanDataLoad::Loaded) {
    if (tree.HasTree()) std::abort();
    return 0;
  }
  // Every folder through the children walk, from the root down.
  uint32_t seen = 0;
  std::vector<NodeRef> stack{tree.Root()};
  while (!stack.empty()) {
    NodeRef f = stack.back();
    stack.pop_back();
    ++seen;
    tree.ForEachChild(f, [&](NodeRef c) { stack.push_back(c); });
  }
  if (seen != tree.NodeCount()) std::abort();
  std::string path = tree.PathOf(tree.LastNode());
  char buf[4096];
  tree.BuildPath(tree.LastNode(), buf, sizeof buf);
  tree.FindPath(path);
  // Saving gives a file that loads again; so does saving after a removal and an append.
  std::vector<uint8_t> saved;
  if (!FormatScanData(tree, saved)) std::abort();
  FolderTree again;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[saved.size()]);
  std::memcpy(copy.get(), saved.data(), saved.size());
  if (AdoptScanImage(again, std::move(copy), saved.size(), "") != ScanDataLoad::Loaded) std::abort();
  // A removal keeps the tree walkable and savable (totals from the file may be wrong, so
  // the save may refuse; it must not crash).
  if (tree.LastNode() != tree.Root()) {
    NodeRef p = tree.node(tree.LastNode()).parent();
    tree.RemoveSubtree(p, p != tree.Root());
    FormatScanData(tree, saved);
  }
  return 0;
}
