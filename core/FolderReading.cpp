#include "core/FolderReading.h"

#include "core/Categories.h"
#include "core/HardLinkTable.h"

namespace ambrel {

FolderFigures FolderReading::Figures(FolderTree& tree, NodeRef f, int32_t folders, uint64_t* skipped) const {
  HardLinkTable& links = tree.HardLinks();
  uint64_t s = size, o = occupied;
  uint64_t c[kCategoryCount];
  for (int j = 0; j < kCategoryCount; ++j) c[j] = cat[j];
  for (const Linked& k : linked) {
    if (!links.Meet(tree, HardLinkTable::FileId{k.device, k.inode}, f, k.size, k.occupied, k.mask, k.links)) {
      ++*skipped;  // counted by another folder: counted as a file, its sizes not again
      continue;
    }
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
