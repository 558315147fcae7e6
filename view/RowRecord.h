// Reading a row of the folder view: a `const uint8_t*` that points at the `created` field
// of its record. For a folder row that is the FolderNode's byte 36; for a file row the
// first byte of its FileEntry. From there on both kinds share one packed layout:
// created, modified, size, occupied, parent, attributes (a folder's flags), name.
// Fields are unaligned and read through memcpy. A row is a folder row exactly when its
// attributes word has the directory bit (0x10); folder-only fields (shares, counts) are
// read through RowNode and only for folder rows.
#pragma once

#include <cstdint>

#include "core/FolderTree.h"

namespace ambrel {

using RowRef = const uint8_t*;

namespace row_off {
constexpr std::size_t created = 0, modified = 4, size = 8, occupied = 14, parent = 20, attributes = 24, name = 28;
constexpr std::size_t fromNode = node_off::created;  // a folder row is its record + 36
}  // namespace row_off

inline PackedTime RowCreated(RowRef r) { return LoadField<uint32_t>(r + row_off::created); }
inline PackedTime RowModified(RowRef r) { return LoadField<uint32_t>(r + row_off::modified); }
inline Size48 RowSize(RowRef r) { return LoadSize48(r + row_off::size); }
inline Size48 RowOccupied(RowRef r) { return LoadSize48(r + row_off::occupied); }
inline NodeRef RowParent(RowRef r) { return LoadField<uint32_t>(r + row_off::parent); }
// The attributes word: bits 0-15 the attributes; for a folder row also its state flags.
inline uint32_t RowFlags(RowRef r) { return LoadField<uint32_t>(r + row_off::attributes); }
inline const char* RowName(RowRef r) { return reinterpret_cast<const char*>(r + row_off::name); }
inline bool IsFolderRow(RowRef r) { return (RowFlags(r) & kAttrDirectory) != 0; }

// The row of folder record n, and the record of folder row r.
inline RowRef FolderRow(const FolderTree& tree, NodeRef n) { return tree.bytes(n) + row_off::fromNode; }
inline FolderNode RowNode(RowRef folderRow) { return FolderNode(const_cast<uint8_t*>(folderRow) - row_off::fromNode); }
// The tree handle of a folder row's record (kNullNode when not found).
inline NodeRef NodeOfRow(const FolderTree& tree, RowRef r) REQUIRES(tree.Mutex()) {
  if (!r || !IsFolderRow(r) || !tree.HasTree()) return kNullNode;
  const NodeRef parent = RowParent(r);
  if (parent == kNullNode) return tree.Root();
  NodeRef found = kNullNode;
  tree.ForEachChild(parent, [&](NodeRef c) {
    if (FolderRow(tree, c) == r) found = c;
  });
  return found;
}

}  // namespace ambrel
