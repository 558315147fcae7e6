// Tree store figures: appends 1,000,000 folders with 12-byte names, then removes a
// subtree of 100,000. Prints bytes per folder, appends per second and removal time.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/FolderTree.h"

using namespace ambrel;
using Clock = std::chrono::steady_clock;

int main() {
  constexpr int kFolders = 1000000;
  constexpr int kFanout =
      316;  // the root holds 10 subfolders, every other folder 316, so each of the root's children holds about a tenth
  FolderTree t;
  {
    MutexLock lock(t.Mutex());
    t.CreateRoot("/");
  }
  char name[13] = "folder000000";
  auto start = Clock::now();
  // Breadth first: the children of each folder are appended together, as a scan does.
  NodeRef parent = t.Root();
  int inParent = 0;
  NodeRef subtree = kNullNode;
  for (int i = 0; i < kFolders; ++i) {
    std::snprintf(name, sizeof name, "folder%06d", i);
    NodeRef r = t.AppendReadFolder(parent, std::string_view(name, 12), kAttrDirectory, 0, 0, FolderFigures{}, false);
    if (++inParent == (parent == t.Root() ? 10 : kFanout)) {
      inParent = 0;
      parent = t.node(parent).next();
      if (parent == r) parent = t.node(r).next();
    }
  }
  double appendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  int32_t best = 0;
  for (NodeRef r = t.node(t.Root()).firstChild(); r != kNullNode && r != t.LastNode(); r = t.node(r).next()) {
    int32_t tf = t.node(r).totalFolders();
    if (std::abs(tf - 100000) < std::abs(best - 100000)) {
      best = tf;
      subtree = r;
    }
  }
  double bytesPerFolder = static_cast<double>(t.BytesHeld()) / t.NodeCount();
  auto rs = Clock::now();
  {
    MutexLock lock(t.Mutex());
    t.RemoveSubtree(subtree, true);
  }
  double removeMs = std::chrono::duration<double, std::milli>(Clock::now() - rs).count();
  std::printf("folders appended      %d (12-byte names, record 77 bytes)\n", kFolders);
  std::printf("bytes per folder      %.3f (slack %.3f%%)\n", bytesPerFolder, (bytesPerFolder / 77.0 - 1) * 100);
  std::printf("appends per second    %.0f (%.3f s, totals carried up)\n", kFolders / appendSeconds, appendSeconds);
  std::printf("removal of %d folders %.3f ms\n", best + 1, removeMs);
  return 0;
}
