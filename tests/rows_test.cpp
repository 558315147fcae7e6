/*
 * Checks how the folder view turns a FolderTree into rows. RebuildRows reads the tree's current
 * folder, adds the chain above it when ShowUpper is set and the FileLister's files when ShowFile
 * is set, then reports geometry, path and one repaint to a RecordingGridHost. SortRows reorders
 * the rows by a numbered key and direction and stores the choice in Settings.SortKey, and
 * RowTargets maps a range of rows to paths and folders. The fixture shares one tree, settings,
 * lister, host and row list across these calls, and each tree change is made under the tree's
 * mutex.
 */
#include "view/Rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Mbcs.h"
#include "settings/Settings.h"
#include "tests/temp_dir.h"
#include "tests/view_test_util.h"
#include "view/NameOrder.h"

using namespace ambrel;
using ambrel::testing::AddFolder;
using ambrel::testing::FileFigures;
using ambrel::testing::FileRows;
using ambrel::testing::FolderFigures;

namespace {

// Each test starts from a tree holding only the root "/". Ctx is rebuilt on every call, so Rebuild
// and Sort see settings and lister changes made between calls.
class RowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MutexLock lock(tree.Mutex());
    ASSERT_TRUE(tree.CreateRoot("/"));
  }

  RowsContext Ctx() { return RowsContext{tree, settings, lister, host}; }
  void Rebuild() { RebuildRows(list, Ctx()); }
  bool Sort(int key, bool reversed) { return SortRows(list, key, reversed, Ctx()); }

  // Only the first rowCount entries of list.rows are rows; anything past them is ignored.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.rowCount; ++i) out.push_back(RowName(list.rows[i]));
    return out;
  }
  // Gives the current folder the files of `files` as its listing.
  void ListThese(const FileRows& files) {
    // The lambda captures files by reference, so the FileRows passed in must outlive every rebuild
    // that uses the lister. It appends each row and returns how many it added.
    lister = [&files](std::vector<RowRef>& out) {
      for (RowRef r : files.rows()) out.push_back(r);
      return static_cast<int32_t>(files.rows().size());
    };
  }

  FolderTree tree;
  Settings settings;
  FileLister lister;
  RecordingGridHost host;
  RowList list;
};

// A tree that has no root gives zero rows, the no-tree geometry, and no row behind grid row 1.
TEST_F(RowsTest, NoTreeGivesNoRows) {
  FolderTree none;
  RowsContext ctx{none, settings, lister, host};
  RebuildRows(list, ctx);
  EXPECT_EQ(list.rowCount, 0);
  EXPECT_EQ(host.geometry(), GeometryWithoutTree());
  EXPECT_EQ(list.AtGridRow(1), nullptr);
}

TEST_F(RowsTest, EmptyFolderGeometry) {
  NodeRef empty = AddFolder(tree, tree.Root(), "empty");
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(empty);
  }
  Rebuild();
  // The one upper row is the current folder itself. With no subfolders, folderEnd and rowCount
  // both stay at 1.
  EXPECT_EQ(list.upperRows, 1);
  EXPECT_EQ(list.folderEnd, 1);
  EXPECT_EQ(list.rowCount, 1);
  EXPECT_EQ(host.path(), "/empty");
  // Header, the folder, one empty row; focus on row 2; two fixed rows.
  EXPECT_EQ(host.geometry(), (GridGeometry{3, 2, 2, 2}));
  // Grid row 1 is row 0, since the header takes grid row 0. Grid row 2 is the empty filler row, so
  // it has no row behind it.
  EXPECT_EQ(list.AtGridRow(1), FolderRow(tree, empty));
  EXPECT_EQ(list.AtGridRow(2), nullptr);
  EXPECT_EQ(host.repaints(), 1);
}

// Without ShowUpper, only the current folder sits above its subfolders. With it on, every folder
// from the root down comes first: 4 upper rows plus x and y give folderEnd 6. The last three
// geometry fields follow upperRows + 1, which is 2 before and 5 after.
TEST_F(RowsTest, ShowUpperChainsFromTheRootDown) {
  NodeRef l1 = AddFolder(tree, tree.Root(), "l1");
  NodeRef l2 = AddFolder(tree, l1, "l2");
  NodeRef l3 = AddFolder(tree, l2, "l3");
  AddFolder(tree, l3, "x");
  AddFolder(tree, l3, "y");
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(l3);
  }

  Rebuild();
  EXPECT_EQ(Names(), (std::vector<std::string>{"l3", "x", "y"}));
  EXPECT_EQ(host.geometry(), (GridGeometry{4, 2, 2, 2}));

  settings.ShowUpper = 1;
  Rebuild();
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "l1", "l2", "l3", "x", "y"}));
  EXPECT_EQ(list.upperRows, 4);
  EXPECT_EQ(list.folderEnd, 6);
  EXPECT_EQ(host.path(), "/l1/l2/l3");
  EXPECT_EQ(host.geometry(), (GridGeometry{7, 5, 5, 5}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list.KindOf(i), RowKind::Upper);
  EXPECT_EQ(list.KindOf(4), RowKind::Subfolder);
  {
    MutexLock lock(tree.Mutex());

    // The root itself with ShowUpper on: one upper row.
    tree.SetCurrentFolder(tree.Root());
  }
  // At the root, the chain is just "/", followed by its only subfolder l1.
  Rebuild();
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "l1"}));
  EXPECT_EQ(host.path(), "/");
}

// Removing b also removes inside-b, so only c is listed under the root.
TEST_F(RowsTest, RemovedFoldersNeverBecomeRows) {
  NodeRef a = AddFolder(tree, tree.Root(), "a");
  NodeRef b = AddFolder(tree, tree.Root(), "b");
  AddFolder(tree, tree.Root(), "c");
  AddFolder(tree, b, "inside-b");
  {
    MutexLock lock(tree.Mutex());
    tree.RemoveSubtree(a, true);
    tree.RemoveSubtree(b, true);
    tree.SetCurrentFolder(tree.Root());
  }
  Rebuild();
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "c"}));
}

TEST_F(RowsTest, RowTargetsNameEachRowsPathAndFolderInRowOrder) {
  NodeRef f = AddFolder(tree, tree.Root(), "f", {.files = 1});
  NodeRef a = AddFolder(tree, f, "a", {.size = 10});
  NodeRef b = AddFolder(tree, f, "b", {.size = 30});
  NodeRef c = AddFolder(tree, f, "c", {.size = 20});
  FileRows files(f, {{.name = "z.txt", .size = 7}});
  ListThese(files);
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(f);
  }
  settings.ShowUpper = 1;
  settings.ShowFile = 1;
  Rebuild();
  ASSERT_TRUE(Sort(6, false));  // by size: b, c, a
  std::vector<RowTarget> t;
  {
    MutexLock lock(tree.Mutex());
    // The end index is clamped to the rows there are, so rowCount + 5 yields all six. The file row
    // has no folder, so its folder is kNullNode.
    t = RowTargets(tree, list, 0, list.rowCount + 5);
  }
  ASSERT_EQ(t.size(), 6u);
  const std::vector<std::pair<std::string, NodeRef>> want = {{"/", tree.Root()}, {"/f", f},   {"/f/b", b},
                                                             {"/f/c", c},        {"/f/a", a}, {"/f/z.txt", kNullNode}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t[i].path, want[i].first) << i;
    EXPECT_EQ(t[i].folder, want[i].second) << i;
  }
  // A folder row's size comes from the folder (b holds 30); a file row's size comes from the file.
  EXPECT_EQ(t[2].size, 30u);
  EXPECT_EQ(t[5].size, 7u);
  {
    MutexLock lock(tree.Mutex());
    // A folder that left the tree after the rows were built is no target.
    tree.RemoveSubtree(c, true);
    // Both ends of the range count, so rows 2 to 4 are b, c and a. The removed c is skipped, which
    // leaves two targets. A start past the end gives none.
    t = RowTargets(tree, list, 2, 4);
  }
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].folder, b);
  EXPECT_EQ(t[1].folder, a);
  {
    MutexLock lock(tree.Mutex());
    EXPECT_TRUE(RowTargets(tree, list, 4, 3).empty());
  }
}

TEST_F(RowsTest, FileRowsFollowFoldersAndAreAllListed) {
  NodeRef f = AddFolder(tree, tree.Root(), "f", {.files = 2});
  AddFolder(tree, f, "sub", {.size = 10});
  FileRows files(f, {{.name = "big", .size = 500}, {.name = "small", .size = 5}, {.name = "new", .size = 50}});
  ListThese(files);
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(f);
  }

  Rebuild();  // ShowFile off: no listing
  EXPECT_EQ(Names(), (std::vector<std::string>{"f", "sub"}));

  settings.ShowFile = 1;
  Rebuild();  // two files counted when it was read: the one added since is listed too
  EXPECT_EQ(Names(), (std::vector<std::string>{"f", "sub", "big", "small", "new"}));
  // folderEnd 2 is where the file rows begin. gridRows 6 is the five rows plus the header.
  EXPECT_EQ(list.folderEnd, 2);
  EXPECT_EQ(list.rowCount, 5);
  EXPECT_EQ(list.KindOf(2), RowKind::File);
  EXPECT_EQ(host.geometry().gridRows, 6);

  // Files stay after the folders whatever the key and direction.
  for (int key : {0, 5, 6, 7, 10, 11}) {
    for (bool rev : {false, true}) {
      ASSERT_TRUE(Sort(key, rev));
      EXPECT_EQ(Names()[1], "sub") << key << rev;
      EXPECT_EQ(Names()[0], "f");
    }
  }
  // Key 6 puts the largest first: big 500, new 50, small 5. Reversed, that order flips.
  ASSERT_TRUE(Sort(6, false));
  EXPECT_EQ(Names(), (std::vector<std::string>{"f", "sub", "big", "new", "small"}));
  ASSERT_TRUE(Sort(6, true));
  EXPECT_EQ(Names(), (std::vector<std::string>{"f", "sub", "small", "new", "big"}));

  // A folder whose listing finds fewer files than it counts.
  FileRows fewer(f, {});
  ListThese(fewer);
  Rebuild();
  // Only the two folder rows remain, so the geometry falls back to the same shape as an empty
  // folder.
  EXPECT_EQ(list.rowCount, 2);
  EXPECT_EQ(host.geometry(), (GridGeometry{3, 2, 2, 2}));
}

// A saved tree may claim any counts: the rows take memory for what is found, not for
// what the record says.
TEST_F(RowsTest, OverstatedCountsTakeNoMemory) {
  NodeRef f = AddFolder(tree, tree.Root(), "f");
  AddFolder(tree, f, "sub");
  FolderNode n = tree.node(f);
  n.setDirectFiles(1 << 30);
  n.setTotalFiles(1 << 30);
  n.setDirectFolders(1 << 30);
  n.setTotalFolders(1 << 30);
  FileRows files(f, {{.name = "only", .size = 1}});
  ListThese(files);
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(f);
  }
  for (int show : {0, 1}) {
    settings.ShowFile = show;
    Rebuild();
    EXPECT_EQ(list.rowCount, 2 + show);
    // The capacity stays small although the four counts claim 2^30 each: only the folder, sub and,
    // with ShowFile on, the one listed file become rows.
    EXPECT_LT(list.rows.capacity(), 64u) << show;
  }
}

// Numeric keys without reversal put the largest value first. For example, key 9 by files gives
// gamma 10, beta 3, Alpha 1, and key 10 by creation gives 2022, 2021, 2020.
TEST_F(RowsTest, KeysAndDirections) {
  AddFolder(tree, tree.Root(), "beta",
            {.size = 300,
             .occupied = 400,
             .files = 3,
             .created = PackFields(2020, 1, 1, 0, 0),
             .modified = PackFields(2021, 6, 1, 0, 0)});
  AddFolder(tree, tree.Root(), "Alpha",
            {.size = 100,
             .occupied = 4096,
             .files = 1,
             .created = PackFields(2022, 1, 1, 0, 0),
             .modified = PackFields(2019, 6, 1, 0, 0)});
  AddFolder(tree, tree.Root(), "gamma",
            {.size = 200,
             .occupied = 200,
             .files = 10,
             .created = PackFields(2021, 1, 1, 0, 0),
             .modified = PackFields(2023, 6, 1, 0, 0)});
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(tree.Root());
  }
  Rebuild();
  using V = std::vector<std::string>;
  struct Case {
    int key;
    bool reversed;
    V want;
  };
  const Case cases[] = {
      {0, false, {"/", "Alpha", "beta", "gamma"}},  // A to Z without regard to case
      {0, true, {"/", "gamma", "beta", "Alpha"}},
      {4, false, {"/", "Alpha", "beta", "gamma"}},  // averages 100, 100, 20
      {6, false, {"/", "beta", "gamma", "Alpha"}},  // largest first
      {6, true, {"/", "Alpha", "gamma", "beta"}},
      {7, false, {"/", "Alpha", "beta", "gamma"}},
      {9, false, {"/", "gamma", "beta", "Alpha"}},
      {9, true, {"/", "Alpha", "beta", "gamma"}},
      {10, false, {"/", "Alpha", "gamma", "beta"}},  // latest first
      {11, false, {"/", "gamma", "beta", "Alpha"}},
      {11, true, {"/", "Alpha", "beta", "gamma"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Sort(0, false));  // a known order before each case
    ASSERT_TRUE(Sort(c.key, c.reversed));
    EXPECT_EQ(Names(), c.want) << c.key << (c.reversed ? "r" : "");
    // Every sort that succeeds writes the encoded key and direction into Settings.
    EXPECT_EQ(settings.SortKey, EncodeSortKey(c.key, c.reversed));
  }
}

// a, c and e have size 10, and b and d have 20. After the name sort, size-largest-first gives b d
// a c e, and reversed gives a c e b d. Rows of equal size stay in name order in both directions.
TEST_F(RowsTest, StableSortByNameThenSize) {
  for (const char* name : {"d", "b", "e", "a", "c"})
    AddFolder(tree, tree.Root(), name, {.size = std::string("ace").find(name[0]) != std::string::npos ? 10u : 20u});
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(tree.Root());
  }
  Rebuild();
  ASSERT_TRUE(Sort(0, false));
  ASSERT_TRUE(Sort(6, false));
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "b", "d", "a", "c", "e"}));
  ASSERT_TRUE(Sort(6, true));  // equal rows keep their order in both directions
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "a", "c", "e", "b", "d"}));
}

TEST_F(RowsTest, SortsThatDoNothing) {
  AddFolder(tree, tree.Root(), "b", {.size = 1});
  AddFolder(tree, tree.Root(), "a", {.size = 2});
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(tree.Root());
  }
  Rebuild();
  settings.SortKey = 7;
  const int repaints = host.repaints();
  // These keys are rejected. The rows, the stored SortKey and the repaint count all stay as they
  // were.
  for (int key : {1, 2, 3, -1, 26}) EXPECT_FALSE(Sort(key, false)) << key;
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "b", "a"}));
  EXPECT_EQ(settings.SortKey, 7);
  EXPECT_EQ(host.repaints(), repaints);

  // One row only (an empty root): nothing sorts, SortKey stays.
  FolderTree single;
  {
    MutexLock lock(single.Mutex());
    ASSERT_TRUE(single.CreateRoot("/"));
    single.SetCurrentFolder(single.Root());
  }
  RowsContext ctx{single, settings, lister, host};
  RowList one;
  RebuildRows(one, ctx);
  EXPECT_EQ(one.rowCount, 1);
  // A list holding only the folder row has nothing to reorder, so SortRows returns false and
  // leaves SortKey as it was.
  EXPECT_FALSE(SortRows(one, 0, false, ctx));
  EXPECT_EQ(settings.SortKey, 7);
}

TEST_F(RowsTest, RememberedSortIsReappliedOnRebuild) {
  AddFolder(tree, tree.Root(), "few", {.files = 1});
  AddFolder(tree, tree.Root(), "many", {.files = 9});
  AddFolder(tree, tree.Root(), "some", {.files = 5});
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(tree.Root());
  }
  Rebuild();
  ASSERT_TRUE(Sort(9, true));
  // Key 9 reversed is stored as 25. With AutoSort on, the rebuild reapplies it: fewest files
  // first, so few 1, some 5, many 9.
  EXPECT_EQ(settings.SortKey, 25);
  settings.AutoSort = 1;
  Rebuild();
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "few", "some", "many"}));
  // A plain 9 makes the rebuild sort by files largest first instead.
  settings.SortKey = 9;
  Rebuild();
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "many", "some", "few"}));

  // Keys above 15 are remembered apart from the reversed keys 0 to 7.
  FolderNode few = tree.node(tree.node(tree.Root()).firstChild());
  few.setSize(Size48::From(100));
  few.setShare(Movie, 50000);  // "few" holds 100 bytes of movies, the others nothing
  ASSERT_TRUE(Sort(20, false));
  EXPECT_EQ(settings.SortKey, 36);
  settings.SortKey = 4;
  Rebuild();
  ASSERT_TRUE(Sort(20, false));
  // Only few has movie bytes, so it leads. many and some tie at zero and keep their current order.
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "few", "many", "some"}));
  ASSERT_TRUE(Sort(0, true));
  ASSERT_TRUE(Sort(20, true));
  EXPECT_EQ(settings.SortKey, 44);
  Rebuild();  // from storage order: few, many, some
  // Stored key 44 sorts the share reversed, so few goes last. The tied many and some keep storage
  // order.
  EXPECT_EQ(Names(), (std::vector<std::string>{"/", "many", "some", "few"}));
}

TEST_F(RowsTest, FilesKeepTheirOrderUnderFolderOnlyKeys) {
  NodeRef f = AddFolder(tree, tree.Root(), "f", {.files = 3});
  NodeRef x = AddFolder(tree, f, "x", {.size = 10, .files = 1});
  NodeRef y = AddFolder(tree, f, "y", {.size = 20, .files = 2});
  tree.node(x).setShare(Picture, 100);
  tree.node(y).setShare(Picture, 200);
  FileRows files(f, {{.name = "c.jpg", .size = 3}, {.name = "a.zip", .size = 1}, {.name = "b", .size = 2}});
  ListThese(files);
  settings.ShowFile = 1;
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(f);
  }
  Rebuild();
  // Under these keys the three files stay at positions 3 to 5 in listing order, whatever the
  // direction.
  for (int key : {4, 8, 9, 12, 13, 17, 18, 19, 23}) {
    for (bool rev : {false, true}) {
      ASSERT_TRUE(Sort(key, rev));
      const std::vector<std::string> names = Names();
      EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.end()),
                (std::vector<std::string>{"c.jpg", "a.zip", "b"}))
          << key << rev;
    }
  }
  ASSERT_TRUE(Sort(13, false));  // Picture share: y first
  EXPECT_EQ(Names()[1], "y");
  ASSERT_TRUE(Sort(19, true));  // Picture bytes, smallest first
  EXPECT_EQ(Names()[1], "x");
  // Key 5 orders files by the estimate of their category: a.zip (100%) 1, c.jpg (99%)
  // 2.97, b (Other, 50%) 1 -> by size the estimates are 2, 1, 1.
  ASSERT_TRUE(Sort(0, false));
  ASSERT_TRUE(Sort(5, false));
  EXPECT_EQ(Names(), (std::vector<std::string>{"f", "y", "x", "c.jpg", "a.zip", "b"}));
}

TEST_F(RowsTest, NameOrderIsTheNameKeysComparison) {
  // Names that share long prefixes, differ only in case, end early or turn non-ASCII
  // within the first eight bytes.
  const char* pieces[] = {"a", "A", "b", "Z", "_", "0", "é", "É", "日本", "ｱ", "abcdefgh", "ABCDEFGH", "x y", ""};
  // The fixed seed makes the same 400 names every run. A name built only from the empty piece is
  // replaced by "q".
  std::mt19937 rng(5);
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) {
    std::string n;
    const int parts = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < parts; ++k) n += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    if (n.empty()) n = "q";
    names.push_back(n);
    AddFolder(tree, tree.Root(), n);
  }
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(tree.Root());
  }
  for (bool rev : {false, true}) {
    Rebuild();
    ASSERT_TRUE(Sort(0, rev));
    std::vector<std::string> want = names;
    // The expected order is a stable sort by CompareNames, with the comparison flipped for
    // reversal. "/" is put back in front because the upper row never moves.
    std::stable_sort(want.begin(), want.end(), [&](const std::string& a, const std::string& b) {
      const int c = CompareNames(a, b);
      return rev ? c > 0 : c < 0;
    });
    want.insert(want.begin(), "/");
    EXPECT_EQ(Names(), want) << rev;
  }
}

TEST(RowsWithListing, FileRowsComeFromTheDisk) {
  // Uses a real folder on disk. The rows for files come from MakeFileLister reading sub through
  // the default file system.
  ambrel::testing::TempDir temp({}, "rows");
  ASSERT_FALSE(temp.path.empty());
  const std::string dir = temp.path;
  ASSERT_TRUE(temp.MakeFolder("sub"));
  ASSERT_TRUE(temp.MakeFolder("sub/inner"));
  for (auto [name, size] : {std::pair{"small", 10}, std::pair{"big", 5000}, std::pair{"extra", 1}})
    ASSERT_TRUE(temp.PutFile(std::string("sub/") + name, static_cast<std::size_t>(size)));
  FolderTree tree;
  {
    MutexLock lock(tree.Mutex());
    // The root path ends in the platform separator, so the host's path for sub matches
    // temp.file("sub").
    ASSERT_TRUE(tree.CreateRoot(dir + temp.kSep));
  }
  NodeRef sub = AddFolder(tree, tree.Root(), "sub", {.files = 3});
  AddFolder(tree, sub, "inner");
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(sub);
  }
  Settings settings;
  settings.ShowFile = 1;
  FileListing listing;
  uint32_t cluster = 4096;
  FileLister lister = MakeFileLister(listing, tree, DefaultFileSystem(), &cluster);
  RecordingGridHost host;
  RowList list;
  RebuildRows(list, RowsContext{tree, settings, lister, host});
  ASSERT_EQ(list.rowCount, 5);
  ASSERT_TRUE(SortRows(list, 6, false, RowsContext{tree, settings, lister, host}));
  EXPECT_STREQ(RowName(list.rows[1]), "inner");
  EXPECT_STREQ(RowName(list.rows[2]), "big");
  // With a 4096-byte cluster, big's 5000 bytes take two clusters: 8192.
  EXPECT_EQ(RowOccupied(list.rows[2]).value(), 8192u);
  EXPECT_STREQ(RowName(list.rows[4]), "extra");
  EXPECT_FALSE(IsFolderRow(list.rows[2]));
  EXPECT_EQ(host.path(), temp.file("sub"));
}

// Every n from 0 to 69 is tried, with values 0 to 4 so that ties are common. Reversal must flip
// the order of unequal values but keep equal indexes in their original order, just as
// std::stable_sort does here.
TEST(MergeSortIndexes, MatchesAStableSortInBothDirections) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<int> value(n);
    for (int& v : value) v = static_cast<int>(rng() % 5);
    for (bool rev : {false, true}) {
      std::vector<uint32_t> idx(n), scratch(n);
      for (uint32_t i = 0; i < n; ++i) idx[i] = i;
      MergeSortIndexes(idx.data(), scratch.data(), n, rev, [&](uint32_t a, uint32_t b) {
        return value[a] < value[b] ? -1 : value[a] > value[b] ? 1 : 0;
      });
      std::vector<uint32_t> want(n);
      for (uint32_t i = 0; i < n; ++i) want[i] = i;
      std::stable_sort(want.begin(), want.end(),
                       [&](uint32_t a, uint32_t b) { return rev ? value[a] > value[b] : value[a] < value[b]; });
      EXPECT_EQ(idx, want) << n << rev;
    }
  }
}

// The comparator answers at random, so no order is consistent. The result must still hold each
// index exactly once, which sorting it back to 0..n-1 shows.
TEST(MergeSortIndexes, InconsistentComparisonsStillGiveAPermutation) {
  std::mt19937 rng(11);
  for (std::size_t n : {2u, 3u, 17u, 1000u}) {
    std::vector<uint32_t> idx(n), scratch(n);
    for (uint32_t i = 0; i < n; ++i) idx[i] = i;
    MergeSortIndexes(idx.data(), scratch.data(), n, false,
                     [&](uint32_t, uint32_t) { return static_cast<int>(rng() % 3) - 1; });
    std::sort(idx.begin(), idx.end());
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(idx[i], i);
  }
}

// Uses default Settings: display column 3 maps to column 2 and 5 maps to 9. Columns outside the
// order, such as 6 and -1, give -1.
TEST(ColumnAt, MapsDisplayColumnsThroughTheOrder) {
  Settings s;
  EXPECT_EQ(ColumnAt(s, 0), 0);
  EXPECT_EQ(ColumnAt(s, 3), 2);
  EXPECT_EQ(ColumnAt(s, 5), 9);
  EXPECT_EQ(ColumnAt(s, 6), -1);
  EXPECT_EQ(ColumnAt(s, -1), -1);
}

}  // namespace
