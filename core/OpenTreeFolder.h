// Opening the folder that a tree record stands for.
#pragma once

#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "platform/FileSystem.h"

namespace ambrel {

// Where a folder of the tree lies, as names: the root's name (the volume's root path)
// and the names of the folders below it down to the folder. Copied out of the tree, so
// that the folder can be opened on another thread while the tree changes or goes.
struct TreeFolderPath {
  std::string rootName;
  std::vector<std::string> names;  // from the root's child down to the folder
};

// The names of folder f of the tree, read under the tree lock (the caller must not hold
// it). False when the tree has no such record.
bool TreeFolderPathOf(const FolderTree& tree, NodeRef f, TreeFolderPath& path);

// Opens the folder at path name by name from the root, never following a symbolic
// link. kNoFolder when any step cannot be opened. Any thread.
FolderHandle OpenFolderPath(FileSystem& fs, const TreeFolderPath& path);

// Opens folder f of the tree name by name from the volume's root, never following a
// symbolic link, so paths of any length work. Reads the names under the tree lock (the
// caller must not hold it) and opens without it. Returns the open folder, or kNoFolder
// when the tree has no such record or any step cannot be opened. Any thread.
FolderHandle OpenTreeFolder(const FolderTree& tree, FileSystem& fs, NodeRef f) EXCLUDES(tree.Mutex());

}  // namespace ambrel
