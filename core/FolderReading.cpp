#include "core/FolderReading.h"

#include "core/HardLinkTable.h"
#include "core/categories.h"

namespace ambrel {

FolderFigures FolderReading::Figures(HardLinkTable& links, NodeRef f, int32_t folders, uint64_t* skipped) const {
  uint64_t s = size, o = occupied;
  uint64_t c[kCategoryCount];
  for (int j = 0; j < kCategoryCount; ++j) c[j] = cat[j];
  for (const Linked& k : linked) {
    if (!links.Meet(HardLinkTable::FileId{k.device, k.inode}, f, k.size, k.occupied, k.mask)) {
      ++*skipped;  // counted by another folder: counted as a file, its sizes not again
      continue;
    }
    s += k.size;
    o += k.occupied;
    if (k.mask)
      for (int j = 0; j < kCategoryCount; ++j)
        if (k.mask & (1u << j)) c[j] += k.size;
  }
  FolderFigures r;
  r.files = files;
  r.folders = folders;
  r.size = Size48::From(s & kSize48Mask);
  r.occupied = Size48::From(o & kSize48Mask);
  for (int j = 0; j < kCategoryCount; ++j) r.shares[j] = ShareOf(r.size, Size48::From(c[j] & kSize48Mask));
  return r;
}

}  // namespace ambrel
