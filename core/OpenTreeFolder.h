// Opening the folder that a tree record stands for.
#pragma once

#include "core/FolderTree.h"
#include "platform/FileSystem.h"

namespace ambrel {

// Opens folder f of the tree name by name from the volume's root, never following a
// symbolic link, so paths of any length work. Reads the names under the tree lock (the
// caller must not hold it) and opens without it. Returns the open folder, or kNoFolder
// when the tree has no such record or any step cannot be opened. Any thread.
FolderHandle OpenTreeFolder(const FolderTree& tree, FileSystem& fs, NodeRef f);

}  // namespace ambrel
