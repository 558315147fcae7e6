// Builds trees by hand for tests: appends a folder as the scanner leaves a read one.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/FolderTree.h"

namespace ambrel {

// Appends name (attributes as given, the folder bit included) below parent with its own
// files and sizes (FolderTree::AppendReadFolder: linked, counted and carried to every
// ancestor), then leaves of kNodeUnlisted and kNodeIncomplete only those not in
// clearFlags (kNodeUnlisted: read; with kNodeIncomplete: finished; 0: unread yet holding
// figures). Returns the record, or kNullNode when the tree is full. The tree's lock held.
inline NodeRef AppendReadFolder(FolderTree& t, NodeRef parent, std::string_view name, uint32_t attributes,
                                PackedTime created, PackedTime modified, int files, uint64_t size, uint64_t occupied,
                                uint32_t clearFlags) REQUIRES(t.Mutex()) {
  FolderFigures own;
  own.files = files;
  own.size = Size48::From(size);
  own.occupied = Size48::From(occupied);
  NodeRef r = t.AppendReadFolder(parent, name, attributes, created, modified, own, (clearFlags & kNodeIncomplete) != 0);
  if (r != kNullNode && (clearFlags & kNodeUnlisted) == 0) t.node(r).set(kNodeUnlisted);
  return r;
}

}  // namespace ambrel
