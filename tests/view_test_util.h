// Builders for the folder-view tests: a tree of folders with chosen totals, and file
// rows packed as the file listing packs them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "tests/tree_builder.h"
#include "view/RowRecord.h"

namespace ambrel::testing {

struct FolderFigures {
  uint64_t size = 0;
  uint64_t occupied = 0;
  int32_t files = 0;
  uint32_t attributes = kAttrDirectory;
  PackedTime created = PackFields(2024, 5, 6, 7, 8);
  PackedTime modified = PackFields(2025, 1, 2, 3, 4);
};

// Appends a read, finished folder below parent (its own files only) and carries its
// totals up to every ancestor, as the scanner does.
inline NodeRef AddFolder(FolderTree& t, NodeRef parent, const std::string& name, FolderFigures figures = {}) {
  MutexLock lock(t.Mutex());
  NodeRef r = AppendReadFolder(t, parent, name, figures.attributes, figures.created, figures.modified, figures.files,
                               figures.size, figures.occupied, kNodeUnlisted | kNodeIncomplete);
  EXPECT_NE(r, kNullNode);
  return r;
}

struct FileFigures {
  std::string name;
  uint64_t size = 0;
  uint64_t occupied = 0;
  uint32_t attributes = kAttrArchive;
  PackedTime created = PackFields(2023, 1, 1, 0, 0);
  PackedTime modified = PackFields(2023, 1, 1, 0, 0);
};

// File rows packed back to back (29 + name length bytes each), as the listing stores
// them; the rows stay valid as long as this object.
class FileRows {
 public:
  FileRows(NodeRef parent, const std::vector<FileFigures>& files) {
    std::size_t total = 0;
    for (const FileFigures& f : files) total += 29 + f.name.size();
    buf_ = std::make_unique<uint8_t[]>(total + 1);
    uint8_t* p = buf_.get();
    for (const FileFigures& f : files) {
      rows_.push_back(p);
      StoreField<uint32_t>(p + row_off::created, f.created);
      StoreField<uint32_t>(p + row_off::modified, f.modified);
      StoreSize48(p + row_off::size, Size48::From(f.size));
      StoreSize48(p + row_off::occupied, Size48::From(f.occupied));
      StoreField<uint32_t>(p + row_off::parent, parent);
      StoreField<uint32_t>(p + row_off::attributes, f.attributes & 0xFFFF);
      std::memcpy(p + row_off::name, f.name.c_str(), f.name.size() + 1);
      p += 29 + f.name.size();
    }
  }
  const std::vector<RowRef>& rows() const { return rows_; }
  RowRef operator[](std::size_t i) const { return rows_[i]; }

 private:
  std::unique_ptr<uint8_t[]> buf_;
  std::vector<RowRef> rows_;
};

}  // namespace ambrel::testing
