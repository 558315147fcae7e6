#include "core/FolderTree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/Categories.h"
#include "platform/Mbcs.h"
#include "tests/scan_data_test_util.h"
#include "tests/tree_builder.h"

using namespace ambrel;
using ambrel::testing::StorageOrder;

namespace {

// Appends a read folder with the given own files and size below parent, carrying the
// totals up as the scanner does.
NodeRef AddFolder(FolderTree& t, NodeRef parent, const std::string& name, int files = 0, uint64_t size = 0)
    REQUIRES(t.Mutex()) {
  NodeRef r = AppendReadFolder(t, parent, name, kAttrDirectory, PackFields(2024, 5, 6, 7, 8),
                               PackFields(2025, 1, 2, 3, 4), files, size, size, kNodeUnlisted);
  EXPECT_NE(r, kNullNode);
  return r;
}

std::vector<std::string> ChildNames(const FolderTree& t, NodeRef f) REQUIRES(t.Mutex()) {
  std::vector<std::string> names;
  t.ForEachChild(f, [&](NodeRef c) { names.push_back(t.node(c).name()); });
  return names;
}

}  // namespace

TEST(Size48, CarriesAcrossThe32BitBoundary) {
  Size48 a = Size48::From(0xFFFFFFFFu);
  AddSize48(a, Size48::From(1));
  EXPECT_EQ(a.high, 1);
  EXPECT_EQ(a.low, 0u);
  SubSize48(a, Size48::From(1));
  EXPECT_EQ(a.value(), 0xFFFFFFFFu);
  Size48 five = Size48::From(uint64_t{5} << 30);
  EXPECT_EQ(five.high, 1);
}

// Sums stop at the largest count and stay there; differences never go below 0.
TEST(Size48, SaturatesInsteadOfWrapping) {
  constexpr uint64_t kTiB = uint64_t{1} << 40;
  struct Case {
    uint64_t a, b, sum, difference;
  } const cases[] = {
      {200 * kTiB, 200 * kTiB, kSize48Max, 0},
      {kSize48Max - 1, 1, kSize48Max, kSize48Max - 2},
      {kSize48Max, 5, kSize48Max, kSize48Max},  // a saturated figure stays so
      {kSize48Max, kSize48Max, kSize48Max, kSize48Max},
      {0, 1, 1, 0},  // never below 0
      {5, kSize48Max, kSize48Max, 0},
  };
  for (const Case& c : cases) {
    Size48 s = Size48::From(c.a), d = Size48::From(c.a);
    AddSize48(s, Size48::From(c.b));
    SubSize48(d, Size48::From(c.b));
    EXPECT_EQ(s.value(), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(d.value(), c.difference) << c.a << " - " << c.b;
    EXPECT_EQ(s.IsSaturated(), c.sum == kSize48Max);
  }
  EXPECT_EQ(Size48::Saturated(uint64_t{1} << 50).value(), kSize48Max);
  EXPECT_EQ(Size48::Saturated(12345).value(), 12345u);
}

// Sets the process's time zone (null: the system's) for PackTime.
void SetZone(const char* zone) {
  if (zone)
    setenv("TZ", zone, 1);
  else
    unsetenv("TZ");
  tzset();
  ForgetTimeZone();
}

TEST(PackedTime, FieldsAndOrder) {
  EXPECT_EQ(PackFields(2024, 12, 31, 23, 59), ((2024u - 1024) << 20) | (12u << 16) | (31u << 11) | (23u << 6) | 59u);
  EXPECT_LT(PackFields(2024, 12, 31, 23, 59), PackFields(2025, 1, 1, 0, 0));
  SetZone("UTC");
  EXPECT_EQ(PackTime(0), PackFields(1970, 1, 1, 0, 0));
  EXPECT_EQ(PackTime(1700000000), PackFields(2023, 11, 14, 22, 13));
  SetZone("JST-9");
  EXPECT_EQ(PackTime(0), PackFields(1970, 1, 1, 9, 0));
  SetZone(nullptr);
}

// PackTime keeps offsets per day; it must give what the C library gives, across
// daylight-saving changes (whole and half hours), far-off years and negative times.
TEST(PackedTime, SameAsTheLibraryInEveryZone) {
  auto reference = [](int64_t t) -> PackedTime {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) return 0;
    const int year = tm.tm_year + 1900;
    if (year < 1024 || year > 5119) return 0;
    return PackFields(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
  };
  const char* zones[] = {"UTC",
                         "Asia/Tokyo",
                         "America/New_York",
                         "Europe/London",
                         "Australia/Lord_Howe",
                         "America/St_Johns",
                         "JST-9",
                         "EST5EDT,M3.2.0,M11.1.0"};
  for (const char* zone : zones) {
    SetZone(zone);
    std::vector<int64_t> times = {
        0,           -1,           -86400,       -86401,       1700000000,       253402300799,
        99999999999, 100000000000, -30000000000, -40000000000, INT64_C(1) << 40, -(INT64_C(1) << 40)};
    // Every 7 minutes and 13 seconds through 2024-2026, every day's edges, and scattered times.
    for (int64_t t = 1704067200; t < 1798761600; t += 433) times.push_back(t);
    uint64_t seed = 3;
    for (int i = 0; i < 20000; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      times.push_back(static_cast<int64_t>(seed >> 24) % 8000000000 - 2000000000);
    }
    int wrong = 0;
    for (int64_t t : times)
      if (PackTime(t) != reference(t) && ++wrong < 5) ADD_FAILURE() << zone << " at " << t;
    EXPECT_EQ(wrong, 0) << zone;
  }
  SetZone(nullptr);
}

TEST(FolderTree, NewTreeHasOnlyTheRoot) {
  FolderTree t;
  MutexLock lockT(t.Mutex());
  EXPECT_FALSE(t.HasTree());
  ASSERT_TRUE(t.CreateRoot("/"));
  FolderNode r = t.node(t.Root());
  EXPECT_EQ(t.Root(), 4u);
  EXPECT_EQ(r.flags(), 0x30010u);
  EXPECT_EQ(t.NodeCount(), 1u);
  EXPECT_STREQ(r.name(), "/");
  EXPECT_EQ(r.next(), t.Root() + 66);
  EXPECT_EQ(r.parent(), kNullNode);
  EXPECT_EQ(r.firstChild(), kNullNode);
  t.FreeTree();
  EXPECT_FALSE(t.HasTree());
  EXPECT_EQ(t.NodeCount(), 0u);
}

TEST(FolderTree, RecordSizesAndTheStrictBlockEnd) {
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("/");
  NodeRef empty = t.AppendFolder("", kAttrDirectory, 0, 0);
  NodeRef longName = t.AppendFolder(std::string(255, 'n'), kAttrDirectory, 0, 0);
  EXPECT_EQ(longName - empty, 65u);
  EXPECT_EQ(t.node(longName).recordSize(), 320u);
  EXPECT_EQ(t.node(longName).flags(), 0x30010u);
  // Fill the first block so that the free room is exactly one record of a chosen name.
  const uint32_t blockEnd = static_cast<uint32_t>(kNodeBlockSize);
  for (;;) {
    uint32_t room = blockEnd - t.node(t.LastNode()).next();
    if (room < 400) break;
    t.AppendFolder(std::string(std::min<uint32_t>(room - 65 - 300, 200), 'x'), kAttrDirectory, 0, 0);
  }
  uint32_t room = blockEnd - t.node(t.LastNode()).next();
  ASSERT_GE(room, 66u);
  // A record that would end exactly at the block end goes into a new block...
  NodeRef exact = t.AppendFolder(std::string(room - 65, 'e'), kAttrDirectory, 0, 0);
  EXPECT_EQ(exact >> FolderTree::kPageBits, 1u);
  EXPECT_EQ(exact & (FolderTree::kPageSize - 1), 4u);
  // ...and the chain leads there from the old block's last record.
  std::vector<NodeRef> walk = StorageOrder(t);
  EXPECT_EQ(walk.back(), exact);
  EXPECT_EQ(walk.size(), t.NodeCount());
  // One byte less fits in the old block.
  FolderTree u;
  MutexLock lockU(u.Mutex());
  u.CreateRoot("/");
  for (;;) {
    uint32_t r = blockEnd - u.node(u.LastNode()).next();
    if (r < 400) break;
    u.AppendFolder(std::string(std::min<uint32_t>(r - 65 - 300, 200), 'x'), kAttrDirectory, 0, 0);
  }
  uint32_t r2 = blockEnd - u.node(u.LastNode()).next();
  NodeRef fits = u.AppendFolder(std::string(r2 - 66, 'e'), kAttrDirectory, 0, 0);
  EXPECT_EQ(fits >> FolderTree::kPageBits, 0u);
}

TEST(FolderTree, BuildPathAndFindPath) {
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("/home/");
  NodeRef user = AddFolder(t, t.Root(), "user");
  NodeRef docs = AddFolder(t, user, "Documents");
  AddFolder(t, user, "写真");
  char buf[64];
  char* end = t.BuildPath(t.Root(), buf, sizeof buf);
  EXPECT_STREQ(buf, "/home/");
  EXPECT_EQ(end, buf + 5);
  end = t.BuildPath(user, buf, sizeof buf);
  EXPECT_STREQ(buf, "/home/user");
  EXPECT_EQ(end, buf + 10);
  t.BuildPath(docs, buf, sizeof buf);
  EXPECT_STREQ(buf, "/home/user/Documents");
  EXPECT_EQ(t.PathOf(docs), "/home/user/Documents");
  EXPECT_EQ(t.PathOf(t.Root()), "/home/");
  // A buffer too small reports that the path does not fit; exactly enough fits.
  EXPECT_EQ(t.BuildPath(docs, buf, 20), nullptr);
  EXPECT_NE(t.BuildPath(docs, buf, 21), nullptr);
  EXPECT_EQ(t.BuildPath(t.Root(), buf, 6), nullptr);

  struct Case {
    const char* path;
    NodeRef expect;
  };
  const Case cases[] = {{"/home/", t.Root()},         {"/home", t.Root()},
                        {"/home/user", user},         {"/home/USER/documents", docs},
                        {"/home/user/nothing", user}, {"/home/user/Documents/deeper", docs},
                        {"/HOME/user", user}};  // the root's text is skipped, not compared
  for (const Case& c : cases) EXPECT_EQ(t.FindPath(c.path), c.expect) << c.path;
}

TEST(FolderTree, FindPathPrefersTheExactNameToOneThatDiffersInCase) {
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("/");
  NodeRef upper = AddFolder(t, t.Root(), "FOO");
  NodeRef lower = AddFolder(t, t.Root(), "foo");
  NodeRef mixed = AddFolder(t, t.Root(), "Foo");
  NodeRef inLower = AddFolder(t, lower, "x");
  NodeRef inUpper = AddFolder(t, upper, "X");
  struct Case {
    const char* path;
    NodeRef expect;
  };
  const Case cases[] = {{"/foo", lower},     {"/FOO", upper},    {"/Foo", mixed}, {"/foo/x", inLower},
                        {"/FOO/X", inUpper}, {"/fOO", upper},  // no exact name: the first that differs only in case
                        {"/FOO/x", inUpper}, {"/foo/X", inLower}};
  for (const Case& c : cases) EXPECT_EQ(t.FindPath(c.path), c.expect) << c.path;
}

TEST(FolderTree, FindPathMatchesAShiftJisNameWhole) {
  SetSystemCodePage(CodePage::ShiftJis);
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("C:\\");                            // a drive root: the tree's separator is the backslash
  NodeRef so = AddFolder(t, t.Root(), "\x83\\x");  // "ソx": lead byte 0x83, trail byte '\\'
  NodeRef inner = AddFolder(t, so, "in");
  EXPECT_EQ(t.FindPath("C:\\\x83\\x\\in"), inner);
  char buf[64];
  ASSERT_NE(t.BuildPath(inner, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "C:\\\x83\\x\\in");
  EXPECT_EQ(t.PathOf(inner), "C:\\\x83\\x\\in");
  SetSystemCodePage(CodePage::Utf8);
}

TEST(FolderTree, RemovalFixesChildrenCountsAndTotals) {
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("/");
  NodeRef top = AddFolder(t, t.Root(), "top");
  NodeRef a = AddFolder(t, top, "a", 1, 10);
  NodeRef b = AddFolder(t, top, "b", 2, 20);
  NodeRef c = AddFolder(t, top, "c", 3, 30);
  // Ten folders and 100 files below a.
  for (int i = 0; i < 5; ++i) {
    NodeRef x = AddFolder(t, a, "x" + std::to_string(i), 10, 100);
    AddFolder(t, x, "y", 10, 100);
  }
  uint32_t count = t.NodeCount();
  ASSERT_EQ(t.node(a).totalFolders(), 10);
  ASSERT_EQ(t.node(a).totalFiles(), 101);
  int32_t rootFolders = t.node(t.Root()).totalFolders();
  int32_t rootFiles = t.node(t.Root()).totalFiles();
  uint64_t rootSize = t.node(t.Root()).size().value();

  t.RemoveSubtree(a, true);
  EXPECT_EQ(t.NodeCount(), count - 11);
  for (NodeRef anc : {top, t.Root()}) {
    EXPECT_EQ(t.node(anc).totalFolders(), (anc == top ? 13 : rootFolders) - 11);
    EXPECT_EQ(t.node(anc).totalFiles(), (anc == top ? 106 : rootFiles) - 101);
  }
  EXPECT_EQ(t.node(t.Root()).size().value(), rootSize - 1010);
  EXPECT_EQ(t.node(top).firstChild(), b);
  EXPECT_EQ(t.node(top).directFolders(), 2);
  EXPECT_EQ(ChildNames(t, top), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(t.FindPath("/top/a/x0"), top);
  EXPECT_EQ(t.node(t.Root()).totalFolders() + 1, static_cast<int32_t>(t.NodeCount()));
  EXPECT_EQ(StorageOrder(t).size(), t.NodeCount());
  for (NodeRef r : StorageOrder(t)) EXPECT_NE(std::string(t.node(r).name()).substr(0, 1), "x");

  t.RemoveSubtree(c, true);
  t.RemoveSubtree(b, true);
  EXPECT_EQ(t.node(top).firstChild(), kNullNode);
  EXPECT_EQ(t.node(top).directFolders(), 0);
  EXPECT_TRUE(ChildNames(t, top).empty());
  EXPECT_EQ(t.NodeCount(), 2u);
  EXPECT_EQ(t.node(t.Root()).totalFiles(), 0);
}

TEST(FolderTree, RemovedRunAtTheEndOfTheChainStillLeadsToTheNextBlock) {
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("/");
  NodeRef keep = AddFolder(t, t.Root(), "keep");
  NodeRef gone = AddFolder(t, t.Root(), "gone");
  AddFolder(t, gone, "g1");
  AddFolder(t, gone, "g2");
  t.RemoveSubtree(gone, true);
  // Fill past the block end: the first record of the new block must be reached by the walk.
  NodeRef later = kNullNode;
  while ((later = AddFolder(t, keep, std::string(200, 'k'))) >> FolderTree::kPageBits == 0) {
  }
  std::vector<NodeRef> walk = StorageOrder(t);
  ASSERT_EQ(walk.size(), t.NodeCount());
  EXPECT_EQ(walk.back(), later);
}

TEST(FolderTree, RemovingOneOfThreeOrTheOnlyChild) {
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("/");
  NodeRef p = AddFolder(t, t.Root(), "p");
  NodeRef c1 = AddFolder(t, p, "1");
  NodeRef c2 = AddFolder(t, p, "2");
  AddFolder(t, p, "3");
  NodeRef only = AddFolder(t, c2, "only");
  t.RemoveSubtree(c1, true);
  EXPECT_EQ(t.node(p).firstChild(), c2);
  t.RemoveSubtree(only, true);
  EXPECT_EQ(t.node(c2).firstChild(), kNullNode);
  EXPECT_EQ(t.node(c2).directFolders(), 0);
}

TEST(FolderTree, ResetForRescan) {
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("/");
  NodeRef a = AddFolder(t, t.Root(), "a", 2, 50);
  AddFolder(t, a, "b", 3, 70);
  for (NodeRef r : {t.Root(), a}) t.node(r).clear(kNodeIncomplete | kNodeUnlisted);
  PackedTime created = t.node(a).created(), modified = t.node(a).modified();
  t.node(a).setShare(0, 123);
  t.ResetForRescan(a);
  FolderNode n = t.node(a);
  EXPECT_EQ(n.created(), created);
  EXPECT_EQ(n.modified(), modified);
  EXPECT_EQ(n.totalFiles(), 0);
  EXPECT_EQ(n.totalFolders(), 0);
  EXPECT_EQ(n.size().value(), 0u);
  EXPECT_EQ(n.share(0), 0);
  EXPECT_EQ(n.firstChild(), kNullNode);
  EXPECT_TRUE(n.has(kNodeUnlisted));
  EXPECT_TRUE(n.has(kNodeIncomplete));
  EXPECT_TRUE(t.node(t.Root()).has(kNodeIncomplete));
  // The folder's own files leave the ancestors too; only what was below is removed.
  EXPECT_EQ(t.node(t.Root()).totalFolders(), 1);
  EXPECT_EQ(t.node(t.Root()).totalFiles(), 0);
  EXPECT_EQ(t.node(t.Root()).size().value(), 0u);
  EXPECT_EQ(t.NodeCount(), 2u);
}

// Two folders of 200 TiB: their parent holds the largest figure, never a wrapped one below
// either part, and taking a part away or emptying it for a rescan cannot tell what the sum
// held beyond the limit: the figure stays saturated (marked) rather than a wrong exact one.
TEST(FolderTree, SaturatedTotalsStaySaturated) {
  constexpr uint64_t k200TiB = uint64_t{200} << 40;
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("/");
  const NodeRef top = AddFolder(t, t.Root(), "top");
  const NodeRef a = AddFolder(t, top, "a", 1, k200TiB), b = AddFolder(t, top, "b", 1, k200TiB);
  AddFolder(t, top, "c", 1, 1000);
  auto sizeOf = [&](NodeRef r) { return t.node(r).size().value(); };
  for (NodeRef r : {t.Root(), top}) {
    EXPECT_EQ(sizeOf(r), kSize48Max);
    EXPECT_EQ(t.node(r).occupied().value(), kSize48Max);
  }
  t.RemoveSubtree(b, true);
  EXPECT_EQ(sizeOf(top), kSize48Max);  // not 200 TiB + 1000 - 200 TiB wrapped or guessed
  EXPECT_EQ(sizeOf(t.Root()), kSize48Max);
  t.ResetForRescan(a);
  EXPECT_EQ(sizeOf(a), 0u);
  EXPECT_EQ(sizeOf(top), kSize48Max);
  EXPECT_EQ(t.node(top).totalFiles(), 1);  // counts stay exact
  // Reading top afresh makes it exact again.
  t.ResetForRescan(top);
  FolderFigures own;
  own.files = 1;
  own.size = own.occupied = Size48::From(1000);
  t.StoreReadFolder(top, own);
  EXPECT_EQ(sizeOf(top), 1000u);
  EXPECT_EQ(sizeOf(t.Root()), kSize48Max);  // the root was not read again
}

TEST(FolderTree, DeepTreesDoNotExhaustTheStack) {
  FolderTree t;
  MutexLock lockT(t.Mutex());
  t.CreateRoot("/");
  NodeRef p = t.Root();
  NodeRef top = kNullNode;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) {
    NodeRef c = t.AppendFolder("d", kAttrDirectory, 0, 0);
    t.node(c).setParent(p);
    t.node(p).setFirstChild(c);
    t.node(p).setDirectFolders(1);
    if (i == 0) top = c;
    p = c;
  }
  std::vector<char> path(2 * depth + 1);
  char* end = t.BuildPath(p, path.data(), path.size());
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end, path.data() + 2 * depth);
  EXPECT_EQ(std::string(path.data(), 4), "/d/d");
  EXPECT_EQ(t.BuildPath(p, path.data(), path.size() - 1), nullptr);
  t.node(top).setTotalFolders(depth - 1);
  t.node(t.Root()).setTotalFolders(depth);
  t.RemoveSubtree(top, true);
  EXPECT_EQ(t.NodeCount(), 1u);
  EXPECT_EQ(t.node(t.Root()).totalFolders(), 0);
}

// The loader hands over where a checked image ends; figures that do not fit the image
// leave no tree rather than a tree that appends over its records.
TEST(FolderTree, AdoptImageTakesTheLoadersFiguresAndRefusesFiguresBeyondTheImage) {
  constexpr std::size_t kSize = 4 + kNodeHeaderSize + 2 + 10;  // room left after the root
  auto image = [] {
    std::unique_ptr<uint8_t[]> b(new uint8_t[kSize]());
    FolderNode r(b.get() + 4);
    r.setFlags(kAttrDirectory);
    r.setNext(static_cast<NodeRef>(4 + kNodeHeaderSize + 2));
    b[4 + kNodeHeaderSize] = '/';
    return b;
  };
  const std::size_t used = 4 + kNodeHeaderSize + 2;
  struct Bad {
    const char* what;
    ImageFigures figures;
  };
  for (const Bad& c : {Bad{"used beyond the image", {4, 4, 1, kSize + 1}}, Bad{"no root", {0, 4, 1, used}},
                       Bad{"last record beyond the records", {4, static_cast<NodeRef>(used), 2, used}},
                       Bad{"no records", {4, 4, 0, used}}}) {
    FolderTree t;
    MutexLock lockT(t.Mutex());
    t.CreateRoot("/");
    EXPECT_FALSE(t.AdoptImage(image(), kSize, c.figures)) << c.what;
    EXPECT_FALSE(t.HasTree()) << c.what;
  }
  FolderTree t;
  MutexLock lockT(t.Mutex());
  ASSERT_TRUE(t.AdoptImage(image(), kSize, ImageFigures{4, 4, 1, used}));
  EXPECT_EQ(t.Root(), 4u);
  EXPECT_EQ(t.LastNode(), 4u);
  EXPECT_EQ(t.NodeCount(), 1u);
  EXPECT_EQ(t.CurrentFolder(), t.Root());
  EXPECT_STREQ(t.node(t.Root()).name(), "/");
  // The first append takes a new block, not the room after the used records.
  NodeRef a = AppendReadFolder(t, t.Root(), "a", kAttrDirectory, 0, 0, 2, 10, 4096, kNodeUnlisted | kNodeIncomplete);
  ASSERT_NE(a, kNullNode);
  EXPECT_GE(a, FolderTree::kPageSize);
  EXPECT_EQ(t.node(t.Root()).totalFolders(), 1);
  EXPECT_EQ(t.node(t.Root()).totalFiles(), 2);
  EXPECT_EQ(t.node(t.Root()).occupied().value(), 4096u);
}
