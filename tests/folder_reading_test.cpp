// The step from one folder's entries to its record's figures, without a scan.
#include "core/FolderReading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "core/HardLinkTable.h"

namespace ambrel {
namespace {

// One test directory entry; the defaults describe a plain archived file with a single link, no
// known allocation and inode 0.
struct Entry {
  const char* name;
  uint64_t size;
  uint32_t attributes = kAttrArchive;
  uint64_t allocated = kUnknownAllocation;
  uint32_t links = 1;
  uint64_t inode = 0;
};

// Every entry gets device 7, the same device the rules below give, so only an entry changed to
// another device counts as lying on another file system.
DirEntry Make(const Entry& e) {
  DirEntry d;
  d.name = e.name;  // NUL-terminated: the matcher looks for the last dot in it
  d.attributes = e.attributes;
  d.size = e.size;
  d.allocated = e.allocated;
  d.links = e.links;
  d.device = 7;
  d.inode = e.inode;
  return d;
}

// One list per category, in category order: the shares arrays index them the same way, so a ZIP or
// GZ file lands in share 0 and a PDF in share 3.
const ExtensionLists kLists{"ZIP;GZ", "JPG;PNG", "MP3", "PDF", "HTML", "EXE"};

// One reading's entries with the figures and shares its record must show, and how many linked
// files it must skip.
struct Case {
  const char* what;
  uint64_t cluster;
  std::vector<Entry> entries;
  int32_t files;
  uint64_t size, occupied;
  uint16_t shares[kCategoryCount];
  uint64_t skipped;
};

TEST(FolderReading, EntrySetsGiveTheRecordsFigures) {
  // Past 48 bits, so both size and occupied must come out as kSize48Max.
  constexpr uint64_t kHuge = (uint64_t{1} << 48) + 5;
  constexpr uint64_t kTiB = uint64_t{1} << 40, kPiB = uint64_t{1} << 50;
  const std::vector<Case> cases = {
      {"none", 4096, {}, 0, 0, 0, {}, 0},
      {"zero-size", 4096, {{"e", 0}}, 1, 0, 0, {}, 0},
      {"one byte takes a cluster", 4096, {{"a", 1}}, 1, 1, 4096, {}, 0},
      {"a whole cluster stays one", 4096, {{"a", 4096}, {"b", 4097}}, 2, 8193, 12288, {}, 0},
      {"no cluster size: as it is", 0, {{"a", 4097}}, 1, 4097, 4097, {}, 0},
      {"sparse: its allocation", 4096, {{"s", 1000000, kAttrSparse, 8192}}, 1, 1000000, 8192, {}, 0},
      {"compressed: its allocation, not rounded", 4096, {{"c", 5000, kAttrCompressed, 300}}, 1, 5000, 300, {}, 0},
      {"allocation unknown: rounded", 4096, {{"s", 10, kAttrSparse}}, 1, 10, 4096, {}, 0},
      // Beyond what a record holds: the largest figure, never a wrapped small one.
      {"a size beyond the format saturates", 0, {{"h", kHuge}}, 1, kSize48Max, kSize48Max, {}, 0},
      {"a sparse petabyte: its allocation", 4096, {{"p", kPiB, kAttrSparse, 8192}}, 1, kSize48Max, 8192, {}, 0},
      {"rounding up to a cluster saturates", 4096, {{"r", kSize48Max - 10}}, 1, kSize48Max - 10, kSize48Max, {}, 0},
      {"sums saturate",
       4096,
       {{"a.zip", 200 * kTiB}, {"b.jpg", 200 * kTiB}},
       2,
       kSize48Max,
       kSize48Max,
       {39062, 39062, 0, 0, 0, 0},  // parts of the largest figure: that is all that is known
       0},
      {"categories by extension, any case",
       0,
       {{"a.JPG", 100}, {"b.zip", 300}, {"c.tar.gz", 100}, {"d.txt", 500}},
       4,
       1000,
       1000,
       {20000, 5000, 0, 0, 0, 0},
       0},
      {"folders, . and .. are no files",
       0,
       {{".", 0, kAttrDirectory}, {"..", 0, kAttrDirectory}, {"sub", 4096, kAttrDirectory}, {"f", 3}},
       1,
       3,
       3,
       {},
       0},
      {"a hard-linked file counts once, as a file every time",
       4096,
       {{"x.pdf", 100, kAttrArchive, kUnknownAllocation, 2, 42},
        {"y.pdf", 100, kAttrArchive, kUnknownAllocation, 2, 42},
        {"z", 10}},
       3,
       110,
       8192,
       {0, 0, 0, 45454, 0, 0},
       1},
  };
  // Built once from kLists and shared by every case; each case still starts from a fresh reading
  // and tree.
  ExtensionMatcher matcher(kLists);
  for (const Case& c : cases) {
    FolderReading t;
    // The 7 matches the device Make gives; a null floor means no big-file list is gathered against
    // a scan floor here.
    const FolderReading::Rules reading{&matcher, c.cluster, true, 7, nullptr};
    for (const Entry& e : c.entries) t.Add(Make(e), reading);
    // Figures needs a tree even without subfolders: it looks up and records hard-linked files
    // there.
    FolderTree tree;
    {
      MutexLock lock(tree.Mutex());
      ASSERT_TRUE(tree.CreateRoot("/"));
    }
    uint64_t skipped = 0;
    // Shares are parts of 50000 by size, not occupied: in the hard-link case 100 of 110 bytes
    // gives 45454, and 200 of a saturated 256 TiB gives 39062.
    const FolderFigures f = t.Figures(tree, tree.Root(), static_cast<int32_t>(t.subs.size()), &skipped);
    EXPECT_EQ(f.files, c.files) << c.what;
    EXPECT_EQ(f.size.value(), c.size) << c.what;
    EXPECT_EQ(f.occupied.value(), c.occupied) << c.what;
    // Cases that list no shares expect every category at 0, since their files match no list.
    for (int j = 0; j < kCategoryCount; ++j) EXPECT_EQ(f.shares[j], c.shares[j]) << c.what << " category " << j;
    EXPECT_EQ(skipped, c.skipped) << c.what;
  }
}

TEST(FolderReading, SubfoldersKeepNamesDatesAndWhereTheyLie) {
  ExtensionMatcher matcher;
  FolderReading t;
  const FolderReading::Rules reading{&matcher, 4096, true, 7, nullptr};
  // Bit 0x10000 lies beyond the 16 bits a subfolder keeps, so it must be dropped.
  DirEntry a = Make({"a", 100, kAttrDirectory | kAttrHidden | 0x10000});
  a.writeTime = 0;
  // Exactly kLargeFolderBytes already counts as large; the limit is inclusive.
  DirEntry big = Make({"big", kLargeFolderBytes, kAttrDirectory});
  DirEntry other = Make({"mnt", 0, kAttrDirectory});
  other.device = 8;  // another file system
  DirEntry failed = Make({"gone", kLargeFolderBytes, kAttrDirectory});
  // A failed stat outweighs its size and device: such a folder is neither large nor mounted, and
  // its dates stay 0.
  failed.statFailed = true;
  failed.device = 8;  // not to be trusted
  for (const DirEntry& d : {a, big, other, failed}) t.Add(d, reading);
  ASSERT_EQ(t.subs.size(), 4u);
  EXPECT_EQ(t.Name(t.subs[0]), "a");
  EXPECT_EQ(t.Name(t.subs[3]), "gone");
  EXPECT_EQ(t.subs[0].attributes, kAttrDirectory | kAttrHidden);  // no bit above 15
  EXPECT_FALSE(t.subs[0].large);
  EXPECT_TRUE(t.subs[1].large);
  EXPECT_FALSE(t.subs[0].mounted);
  EXPECT_TRUE(t.subs[2].mounted);
  EXPECT_FALSE(t.subs[3].mounted);
  EXPECT_FALSE(t.subs[3].large);
  EXPECT_EQ(t.subs[3].created, 0u);
  // Subfolders, however many, add nothing to the file count.
  EXPECT_EQ(t.files, 0);
  // A second folder meeting the linked file holds a link and adds nothing.
  FolderTree tree;
  NodeRef fa, fb;
  {
    MutexLock lock(tree.Mutex());
    ASSERT_TRUE(tree.CreateRoot("/"));
    fa = tree.AppendFolder("a", kAttrDirectory, 0, 0);
    fb = tree.AppendFolder("b", kAttrDirectory, 0, 0);
  }
  // Both folders get the root as parent, so the tree has two readable folders for the two readings
  // below.
  tree.node(fa).setParent(tree.Root());
  tree.node(fb).setParent(tree.Root());
  tree.node(tree.Root()).setFirstChild(fa);
  FolderReading first, second;
  // Both readings meet inode 9 on device 7 with three links, as two names of one file would
  // appear.
  first.Add(Make({"x", 100, kAttrArchive, kUnknownAllocation, 3, 9}), reading);
  second.Add(Make({"y", 100, kAttrArchive, kUnknownAllocation, 3, 9}), reading);
  uint64_t skipped = 0;
  // The first folder to meet the linked file takes its size.
  EXPECT_EQ(first.Figures(tree, fa, 0, &skipped).size.value(), 100u);
  // The second finds the inode already in the tree's table: the file still counts, its bytes do
  // not, and one skip is reported.
  const FolderFigures f = second.Figures(tree, fb, 0, &skipped);
  EXPECT_EQ(f.size.value(), 0u);
  EXPECT_EQ(f.files, 1);
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(tree.HardLinks().size(), 1u);
}

TEST(FolderReading, KeepsEveryFileAtOrAboveTheFloorAndTrimsItsOwnList) {
  ExtensionMatcher matcher;
  // The scan-wide floor; the reading keeps its own floor, bigFloor, which may rise above it.
  const std::atomic<uint64_t> floor{500};
  const FolderReading::Rules reading{&matcher, 4096, true, 7, &floor};
  FolderReading t;
  std::vector<uint64_t> sizes;
  // More files above the floor than a reading keeps, many of one size.
  for (uint64_t i = 0; i < 3 * FolderReading::kBigTrim; ++i) sizes.push_back(i % 3 == 0 ? 800 : i % 2000);
  for (std::size_t i = 0; i < sizes.size(); ++i)
    t.Add(Make({("f" + std::to_string(i) + ".Dat").c_str(), sizes[i]}), reading);
  // Trimming keeps the list bounded and raises the reading's own floor above the scan's.
  EXPECT_LE(t.big.size(), 2 * FolderReading::kBigTrim);
  EXPECT_GT(t.bigFloor, 500u);
  // Every file at or above both floors is kept, none below the scan's floor.
  const uint64_t both = std::max<uint64_t>(t.bigFloor, 500);
  std::size_t want = 0, got = 0;
  for (uint64_t s : sizes) want += s >= both;
  for (const FolderReading::Big& b : t.big) {
    // Nothing under the scan's floor is ever kept.
    EXPECT_GE(b.size, 500u);
    got += b.size >= both;
  }
  EXPECT_EQ(got, want);
  // One kind, every file counted in it.
  ASSERT_EQ(t.kinds.size(), 1u);
  // The extension keeps its case as written, and every file counts in its kind, kept in the big
  // list or not.
  EXPECT_EQ(t.Name(t.kinds[0]), "Dat");
  EXPECT_EQ(t.kinds[0].files, sizes.size());
  EXPECT_FALSE(t.ungathered);
}

}  // namespace
}  // namespace ambrel
