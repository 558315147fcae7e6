// Builds trees by hand for tests: appends a folder as the scanner leaves a read one.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/folder_tree.h"

namespace ambrel {

// Appends name (attributes as given, the folder bit included) below parent with its own
// files and sizes, links it as the parent's
// child, clears clearFlags (kNodeUnlisted: read; with kNodeIncomplete: finished) and
// carries the counts and sizes to every ancestor. Returns the record, or kNullNode when
// the tree is full.
inline NodeRef AppendReadFolder(FolderTree& t, NodeRef parent, std::string_view name, uint32_t attributes,
                                PackedTime created, PackedTime modified, int files, uint64_t size,
                                uint64_t occupied, uint32_t clearFlags) {
  NodeRef r = t.AppendFolder(name, attributes, created, modified);
  if (r == kNullNode) return r;
  FolderNode n = t.node(r), p = t.node(parent);
  n.setParent(parent);
  if (p.firstChild() == kNullNode) p.setFirstChild(r);
  p.setDirectFolders(p.directFolders() + 1);
  n.setDirectFiles(files);
  n.setTotalFiles(files);
  n.setSize(Size48::From(size));
  n.setOccupied(Size48::From(occupied));
  n.clear(clearFlags);
  for (NodeRef a = parent; a != kNullNode; a = t.node(a).parent()) {
    FolderNode an = t.node(a);
    an.setTotalFolders(an.totalFolders() + 1);
    an.setTotalFiles(an.totalFiles() + files);
    Size48 s = an.size(), o = an.occupied();
    AddSize48(s, n.size());
    AddSize48(o, n.occupied());
    an.setSize(s);
    an.setOccupied(o);
  }
  return r;
}

}  // namespace ambrel
