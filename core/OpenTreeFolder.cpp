/*
 * Turns a tree record into an open folder: TreeFolderPathOf copies the record's names up to the
 * root under the tree lock, then OpenFolderPath opens them one by one from the root without that
 * lock.
 */
#include "core/OpenTreeFolder.h"

#include <algorithm>
#include <mutex>

namespace ambrel {

bool TreeFolderPathOf(const FolderTree& tree, NodeRef f, TreeFolderPath& path) {
  path = TreeFolderPath{};
  MutexLock lock(tree.Mutex());
  if (!tree.HasTree() || f == kNullNode) return false;
  // Names are gathered from f upwards; the record without a parent supplies rootName, so the names
  // are reversed after the loop.
  for (NodeRef a = f; a != kNullNode; a = tree.node(a).parent()) {
    if (tree.node(a).parent() == kNullNode)
      path.rootName = tree.node(a).name();
    else
      path.names.emplace_back(tree.node(a).name());
  }
  std::reverse(path.names.begin(), path.names.end());
  return true;
}

FolderHandle OpenFolderPath(FileSystem& fs, const TreeFolderPath& path) {
  FolderHandle h = fs.OpenFolder(path.rootName);
  // Stops at the first step that fails, returning kNoFolder; with no names (f is the root) the
  // root's handle itself is returned.
  for (std::size_t i = 0; i < path.names.size() && h != kNoFolder; ++i) {
    FolderHandle c = fs.OpenChild(h, path.names[i]);
    // The parent is closed whether or not the child opened, so at most one handle stays open.
    fs.Close(h);
    h = c;
  }
  return h;
}

FolderHandle OpenTreeFolder(const FolderTree& tree, FileSystem& fs, NodeRef f) {
  TreeFolderPath path;
  if (!TreeFolderPathOf(tree, f, path)) return kNoFolder;
  return OpenFolderPath(fs, path);
}

}  // namespace ambrel
