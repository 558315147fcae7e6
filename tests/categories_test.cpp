/*
 * Checks how files are sorted into categories by their extension, and the arithmetic of category
 * shares, where 50000 stands for the whole folder. It also checks how a child's shares merge into
 * its parent and how they come back apart when the child is removed, the byte amounts behind those
 * shares, and compressed-size estimates built from the share of each category and a ratio for
 * each. SharesFixture builds one small tree, already merged, for the merge and byte tests.
 */
#include "core/Categories.h"

#include <gtest/gtest.h>

#include "platform/Mbcs.h"

using namespace ambrel;

namespace {
// Six lists, one for each category, in category order. The first picture token holds a comma, and
// the cases below expect both JPEG and JPE to match.
const char* kBuiltIn[6] = {"LZH;ZIP;CAB;RAR;7Z;ARJ;ARC;JAR;GCA;DGC;YZ1;TGZ;GZ;Z;BZ2;BGA;SIT",
                           "JPEG,JPE;JPG;GIF;PNG;J2K;BMP;TIFF",
                           "MNG;MPG;MPEG;AVI;WMV;VOB;DIVX;RM;MOV;MP3;WMA;OGG;WAV;3GP;AMC",
                           "DOC;XLS;PPT;PDF",
                           "HTM;HTML;CGI;PL;PHP",
                           "EXE;DLL"};
// One ratio for each of the six categories, then one for Other at index 6. EstimateCompressed
// below keeps 100% of archives, 50% of Other and 40% of HTML.
const int32_t kRatios[7] = {100, 99, 98, 60, 40, 75, 50};

// Only the text from the last '.' is tested against the lists, in order, so the first list that
// matches wins. 6 is returned when no list matches.
int CategoryOf(const char* name) {
  const char* ext = MbStrRChr(name, '.');
  for (int i = 0; i < 6; ++i)
    if (MatchExtension(ext, kBuiltIn[i])) return i;
  return 6;
}
}  // namespace

TEST(Categories, MatchExtension) {
  struct Case {
    const char* name;
    int category;
  };
  // "a.tar.gz" lands in the archives through GZ alone, and "x.z" matches Z, so letter case is
  // ignored. "ends." has an empty extension, and no list holds an empty token.
  const Case cases[] = {{"a.JPG", 1}, {"a.jpe", 1}, {"photo.jpeg", 1}, {"a.tar.gz", 0}, {"README", 6},
                        {"ends.", 6}, {"x.htm", 4}, {"x.Exe", 5},      {"x.jp", 6},     {"x.z", 0}};
  for (const Case& c : cases) EXPECT_EQ(CategoryOf(c.name), c.category) << c.name;
  // A token with a blank never matches; an empty token matches only a trailing dot.
  EXPECT_FALSE(MatchExtension(".doc", " DOC;XLS"));
  EXPECT_TRUE(MatchExtension(".", "DOC;;XLS"));
  EXPECT_TRUE(MatchExtension(".", "DOC;"));
  EXPECT_FALSE(MatchExtension(".", "DOC;XLS"));
  EXPECT_FALSE(MatchExtension(nullptr, ";"));
}

TEST(Categories, ShareOf) {
  // The whole comes first and the part second. An empty whole gives 0 instead of a division by
  // zero.
  EXPECT_EQ(ShareOf(Size48{}, Size48::From(5)), 0);
  EXPECT_EQ(ShareOf(Size48::From(300), Size48::From(300)), 50000);
  // 1 of 3 on the 50000 scale is 16666.67, truncated to 16666.
  EXPECT_EQ(ShareOf(Size48::From(3), Size48::From(1)), 16666);
  // Both values lie beyond 32 bits. 1 of 5 gives 10000.
  EXPECT_EQ(ShareOf(Size48::From(uint64_t{5} << 32), Size48::From(uint64_t{1} << 32)), 10000);
}

namespace {
// A root with own files of 100 bytes, all Picture, and one child of 300 bytes, all Movie.
struct SharesFixture {
  FolderTree t;
  NodeRef child = kNullNode;
  SharesFixture() {
    t.CreateRoot("/");
    child = t.AppendFolder("movies", kAttrDirectory, 0, 0);
    FolderNode r = t.node(t.Root()), c = t.node(child);
    c.setParent(t.Root());
    r.setFirstChild(child);
    r.setDirectFolders(1);
    r.setTotalFolders(1);
    c.setSize(Size48::From(300));
    c.setShare(Movie, 50000);
    r.setSize(Size48::From(400));
    r.setShare(Picture, ShareOf(Size48::From(100), Size48::From(100)));
    MergeChildShares(t, t.Root());
  }
};
}  // namespace

TEST(Categories, MergeThenRemoveKeepsAmounts) {
  SharesFixture f;
  FolderNode r = f.t.node(f.t.Root());
  // After the merge, Picture is 100 of the root's 400 bytes (12500), and Movie is the child's full
  // 300 of 400 (37500).
  EXPECT_EQ(r.share(Picture), 12500);
  EXPECT_EQ(r.share(Movie), 37500);
  {
    MutexLock lock(f.t.Mutex());
    f.t.RemoveSubtree(f.child, true);
  }
  // Only the root's own 100 Picture bytes remain, which is now its whole size again.
  EXPECT_EQ(r.size().value(), 100u);
  EXPECT_EQ(r.share(Picture), 50000);
  EXPECT_EQ(r.share(Movie), 0);
  EXPECT_EQ(r.firstChild(), kNullNode);
}

TEST(Categories, CategoryBytesAndClampedRemoval) {
  SharesFixture f;
  // The shares turn back into bytes: 12500 of 400 is 100, and 37500 of 400 is 300.
  auto a = CategoryBytes(f.t.node(f.t.Root()));
  EXPECT_EQ(a[Picture].value(), 100u);
  EXPECT_EQ(a[Movie].value(), 300u);
  // Amounts larger than what the folder holds clamp the share to 0, never wrap.
  FolderNode r = f.t.node(f.t.Root());
  std::array<Size48, kCategoryCount> big{};
  big[Picture] = Size48::From(1000);
  Size48 before = r.size();
  r.setSize(Size48::From(200));
  // The folder shrinks from 400 to 200 bytes, but 1000 Picture bytes are taken from a category
  // that held only 100.
  RemoveCategoryBytes(r, big, before);
  EXPECT_EQ(r.share(Picture), 0);
  // A share set that says more than the whole clamps to 50000.
  std::array<Size48, kCategoryCount> none{};
  r.setShare(Movie, 50000);
  // Movie's full share of the former 400 bytes would be 400 bytes, more than the 200 the folder
  // now holds.
  RemoveCategoryBytes(r, none, Size48::From(400));
  EXPECT_EQ(r.share(Movie), 50000);
}

TEST(Categories, EstimateCompressed) {
  uint16_t archives[6] = {50000, 0, 0, 0, 0, 0};
  uint16_t none[6] = {};
  uint16_t html[6] = {0, 0, 0, 0, 50000, 0};
  // A folder that is all archives keeps its size at a ratio of 100.
  EXPECT_EQ(EstimateCompressed(archives, Size48::From(123456789), kRatios).value(), 123456789u);
  // With no category share, everything counts as Other, at 50%.
  EXPECT_EQ(EstimateCompressed(none, Size48::From(1000), kRatios).value(), 500u);
  EXPECT_EQ(EstimateCompressed(html, Size48::From(1000000), kRatios).value(), 400000u);
  EXPECT_EQ(EstimateCompressed(none, Size48{}, kRatios).value(), 0u);
  // Large sizes keep all 48 bits: 200 GiB of archives.
  uint64_t big = uint64_t{200} << 30;
  EXPECT_EQ(EstimateCompressed(archives, Size48::From(big), kRatios).value(), big);
  // Ratios outside 0..100 are taken as the nearest bound.
  const int32_t wild[7] = {-300, 99, 98, 60, 40, 75, 250};
  // -300 is taken as 0, so the archives shrink to nothing. At 545, 250 is taken as 100, so Other
  // keeps all 1000 bytes.
  EXPECT_EQ(EstimateCompressed(archives, Size48::From(1000), wild).value(), 0u);
  EXPECT_EQ(EstimateCompressed(none, Size48::From(1000), wild).value(), 1000u);
}
