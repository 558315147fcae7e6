/*
 * Finishes one folder's reading. TrimBig bounds the big-file list by keeping the largest and
 * raising the floor below which files may be missing. Figures turns Add's single-link sums into
 * the record's figures, asking the tree's HardLinkTable for each linked file whether this folder
 * takes its sizes.
 */
#include "core/FolderReading.h"

#include <algorithm>

#include "core/Categories.h"
#include "core/HardLinkTable.h"

namespace ambrel {

void FolderReading::TrimBig() {
  // Sorts in descending order of size, so afterwards the first kBigTrim entries are the largest
  // and big[kBigTrim - 1] is the smallest of them.
  std::nth_element(big.begin(), big.begin() + kBigTrim - 1, big.end(),
                   [](const Big& a, const Big& b) { return a.size > b.size; });
  const uint64_t kept = big[kBigTrim - 1].size;
  uint64_t dropped = 0;
  // This is the largest size let go. For example, dropping files of at most 300 bytes while
  // keeping files down to 500 raises bigFloor to 301.
  for (std::size_t i = kBigTrim; i < big.size(); ++i) dropped = std::max(dropped, big[i].size);
  big.resize(kBigTrim);
  // Every file of dropped bytes or fewer may be missing; none larger is.
  bigFloor = std::max(bigFloor, std::min(dropped, kept) + 1);
}

FolderFigures FolderReading::Figures(FolderTree& tree, NodeRef f, int32_t folders, uint64_t* skipped,
                                     std::vector<char>* counted) const {
  if (counted != nullptr) counted->assign(linked.size(), 0);
  HardLinkTable& links = tree.HardLinks();
  // Starts from the single-link sums that Add gathered; a linked file joins them only when the
  // table gives it to f.
  uint64_t s = size, o = occupied;
  uint64_t c[kCategoryCount];
  for (int j = 0; j < kCategoryCount; ++j) c[j] = cat[j];
  for (std::size_t i = 0; i < linked.size(); ++i) {
    const Linked& k = linked[i];
    if (!links.Meet(tree, HardLinkTable::FileId{k.device, k.inode}, f, k.size, k.occupied, k.mask, k.links)) {
      ++*skipped;  // counted by another folder: counted as a file, its sizes not again
      continue;
    }
    if (counted != nullptr) (*counted)[i] = 1;
    s = AddSaturated(s, k.size);
    o = AddSaturated(o, k.occupied);
    if (k.mask)
      for (int j = 0; j < kCategoryCount; ++j)
        if (k.mask & (1u << j)) c[j] = AddSaturated(c[j], k.size);
  }
  FolderFigures r;
  r.files = files;
  r.folders = folders;
  r.size = Size48::Saturated(s);
  r.occupied = Size48::Saturated(o);
  for (int j = 0; j < kCategoryCount; ++j) r.shares[j] = ShareOf(r.size, Size48::Saturated(c[j]));
  return r;
}

}  // namespace ambrel
