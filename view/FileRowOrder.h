// Where the file rows of a listing too large to sort on the interface thread are sorted:
// beside the listing, on a thread of its own, the rows taking the order when it is ready.
// SortRows (view/Rows.h) sorts the folder rows itself and hands the file block here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "settings/Settings.h"

namespace ambrel {

struct RowList;

// What a sort of file rows reads besides the rows: the extension lists and PRatio that
// key 5 (the estimate) reckons with.
struct FileSortInputs {
  std::shared_ptr<const ExtensionLists> lists;
  std::array<int32_t, 7> pratio{};
};

class FileRowOrder {
 public:
  virtual ~FileRowOrder() = default;
  // RebuildRows is about to list the files and then sort the rows by key, reversed or not
  // (key -1: no sort follows): the file rows start in that order when it is ready.
  virtual void Rebuilding(int key, bool reversed, const FileSortInputs& inputs) = 0;
  // Whether the file block of list is this order's to sort (its rows are the listing's
  // and too many to sort at once); otherwise SortRows sorts it in place.
  virtual bool Takes(const RowList& list) const = 0;
  // The file block sorted by key after the sorts asked since the rows were listed, rows
  // that compare equal keeping their order, as a sort in place would leave them. When
  // that order is not ready, the block keeps rows of the same listing meanwhile (in the
  // nearest order ready) and the order comes later. Interface thread.
  virtual void SortFiles(RowList& list, int key, bool reversed, const FileSortInputs& inputs) = 0;
};

}  // namespace ambrel
