#include "core/OpenTreeFolder.h"

#include <string>
#include <vector>

namespace ambrel {

FolderHandle OpenTreeFolder(const FolderTree& tree, FileSystem& fs, NodeRef f) {
  std::string rootName;
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(tree.Mutex());
    if (!tree.HasTree() || f == kNullNode) return kNoFolder;
    for (NodeRef a = f; a != kNullNode; a = tree.node(a).parent()) {
      if (tree.node(a).parent() == kNullNode)
        rootName = tree.node(a).name();
      else
        names.emplace_back(tree.node(a).name());
    }
  }
  FolderHandle h = fs.OpenFolder(rootName);
  for (std::size_t i = names.size(); i-- > 0 && h != kNoFolder;) {
    FolderHandle c = fs.OpenChild(h, names[i]);
    fs.Close(h);
    h = c;
  }
  return h;
}

}  // namespace ambrel
