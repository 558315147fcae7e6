// The change since the saved tree: a volume of its own (a tmpfs mounted for the test)
// scanned and saved, changed on disk, opened again (its saved tree becomes the baseline)
// and scanned afresh, resumed or in part, as the window does; the change column's texts
// and the sort by change read from the session's rows and tree.
#include "core/Baseline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/ScanData.h"
#include "core/SearchDir.h"
#include "platform/posix/PosixFileSystem.h"
#include "session/Session.h"
#include "tests/temp_dir.h"
#include "view/Columns.h"
#include "view/Rows.h"

namespace ambrel {
namespace {

namespace stdfs = std::filesystem;

class BaselineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp.path.empty());
    programDir = temp.path + "/program";
    volume = temp.path + "/volume";
    stdfs::create_directories(programDir);
    stdfs::create_directories(volume);
    if (geteuid() != 0 || std::system(("mount -t tmpfs -o size=16m tmpfs '" + volume + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs";
    mounted = true;
    Write("a/grow/f.bin", 1000);
    Write("a/shrink/f.bin", 200000);
    Write("a/same/f.bin", 5000);
    Write("b/gone/g.bin", 3000);
    Write("b/keep/k.bin", 10);
    Write("c/old/o.bin", 700);
  }
  void TearDown() override {
    if (mounted) std::system(("umount '" + volume + "'").c_str());
  }

  void Write(const std::string& relative, std::size_t bytes) {
    const stdfs::path p = volume + "/" + relative;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
  }

  // Opens the volume as the window does: its saved tree, if any, is loaded.
  void Open(Session& s) {
    ASSERT_TRUE(s.SwitchVolume(volume + "/"));
    EXPECT_EQ(s.LoadSavedTree(), "");
  }
  // A scan from the volume's root; subtreeOnly stops after from's subtree.
  void Scan(Session& s, const std::string& from, bool subtreeOnly = false) {
    s.SetStartPath(volume + from);
    ASSERT_TRUE(s.StartScan(ScanFromPath, subtreeOnly));
    s.scanner().Join();
    ASSERT_TRUE(s.tree().HasTree());
  }
  // Scans (the whole volume, or the subtree of `from` only) and saves, in a session of its own.
  void ScanAndSave(const std::string& from = "", bool subtreeOnly = false) {
    Session s(fs, programDir, nullptr, host);
    Open(s);
    s.ReleaseTree(false);
    Scan(s, from, subtreeOnly);
    ASSERT_TRUE(s.SaveTree());
  }

  // The folder at volume + relative ("" for the root), or kNullNode.
  static NodeRef Folder(Session& s, const std::string& relative) {
    FolderTree& t = s.tree();
    MutexLock lock(t.Mutex());
    // The root's path ends in its separator.
    const std::string want = relative.empty() ? t.PathOf(t.Root()) : t.PathOf(t.Root()) + relative.substr(1);
    const NodeRef n = t.FindPath(want);
    return t.PathOf(n) == want ? n : kNullNode;
  }
  // The change column's text for a folder.
  static std::string Text(Session& s, const std::string& relative, bool unitForm) {
    const NodeRef n = Folder(s, relative);
    if (n == kNullNode) return "(no folder)";
    MutexLock lock(s.tree().Mutex());
    return ChangeText(RowChange(FolderRow(s.tree(), n), s.tree(), s.BaselineOrNull()), unitForm);
  }
  static bool Unfinished(Session& s, const std::string& relative) {
    const NodeRef n = Folder(s, relative);
    MutexLock lock(s.tree().Mutex());
    return n != kNullNode && s.tree().node(n).has(kNodeIncomplete);
  }
  // The root's subfolder rows after a sort by change.
  static std::vector<std::string> SortedByChange(Session& s, bool reversed) {
    {
      MutexLock lock(s.tree().Mutex());
      s.tree().SetCurrentFolder(s.tree().Root());
    }
    s.RebuildRows();
    EXPECT_TRUE(SortRows(s.rows(), kSortByChange, reversed, s.RowsCtx()));
    std::vector<std::string> names;
    for (int32_t i = s.rows().upperRows; i < s.rows().folderEnd; ++i) names.push_back(RowName(s.rows().rows[i]));
    return names;
  }

  PosixFileSystem& fs = PosixFileSystem::Instance();
  RecordingGridHost host;
  ambrel::testing::TempDir temp{"/tmp", "baseline"};
  std::string programDir, volume;
  bool mounted = false;
};

struct Case {
  const char* folder;  // below the volume's root; "" the root
  const char* bytes;   // byte form
  const char* units;   // unit form
};

TEST_F(BaselineTest, AFreshScanShowsEachFolderAgainstTheSavedTree) {
  ScanAndSave();
  Write("a/grow/f.bin", 1001000);   // grown by 1,000,000
  Write("a/shrink/f.bin", 100000);  // shrunk by 100,000
  stdfs::remove_all(volume + "/b/gone");
  stdfs::rename(volume + "/c/old", volume + "/c/new");
  Write("d/n.bin", 4096);

  Session s(fs, programDir, nullptr, host);
  Open(s);
  ASSERT_FALSE(s.baseline().Empty());
  EXPECT_EQ(s.baseline().Folders(), 10u);  // the root, a b c and their 6 subfolders
  // 検索-開始: the loaded tree goes, the baseline stays.
  s.ReleaseTree(false);
  Scan(s, "");
  const Case cases[] = {
      {"/a/grow", "+1,000,000", "+976.56kB"},
      {"/a/shrink", "-100,000", "-97.65kB"},
      {"/a/same", "0", "0"},
      {"/a", "+900,000", "+878.90kB"},
      {"/b", "-3,000", "-2.92kB"},  // a removed folder: its parent shrinks
      {"/b/keep", "0", "0"},
      {"/c", "0", "0"},  // a renamed folder: new, and its parent unchanged
      {"/c/new", "新規", "新規"},
      {"/d", "新規", "新規"},
      {"", "+901,096", "+879.97kB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(s, c.folder, false), c.bytes) << c.folder;
    EXPECT_EQ(Text(s, c.folder, true), c.units) << c.folder;
  }
  // Largest growth first (a new folder grows by its whole size), and the reverse.
  EXPECT_EQ(SortedByChange(s, false), (std::vector<std::string>{"a", "d", "c", "b"}));
  EXPECT_EQ(SortedByChange(s, true), (std::vector<std::string>{"b", "c", "d", "a"}));
  EXPECT_EQ(s.settings().SortKey, 49);

  // The next save is the baseline of the next opening: no change then.
  ASSERT_TRUE(s.SaveTree());
  Session next(fs, programDir, nullptr, host);
  Open(next);
  EXPECT_EQ(Text(next, "/a", false), "0");
  EXPECT_EQ(Text(next, "/c/new", false), "0");
}

// A folder the present scan has not finished holds a part of its size: the difference
// with its saved size would read as a shrink that is not there.
TEST_F(BaselineTest, UnfinishedFoldersOfThePresentScanAreUnknown) {
  ScanAndSave();
  Write("a/grow/f.bin", 2000);
  Session s(fs, programDir, nullptr, host);
  Open(s);
  s.ReleaseTree(false);
  Scan(s, "/a", true);  // a's subtree only: the root and b, c stay unfinished
  const Case cases[] = {
      {"/a", "+1,000", "+0.97kB"},
      {"/a/grow", "+1,000", "+0.97kB"},
      {"/b", "不明", "不明"},  // not read yet
      {"", "不明", "不明"},    // 1,000 bytes more, but b and c not counted yet
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(s, c.folder, false), c.bytes) << c.folder;
    EXPECT_EQ(Text(s, c.folder, true), c.units) << c.folder;
  }
  EXPECT_FALSE(Unfinished(s, "/a"));
  EXPECT_TRUE(Unfinished(s, "/b"));  // painted in the unfinished colour
  EXPECT_TRUE(Unfinished(s, ""));
  // Unknown changes sort last both ways.
  EXPECT_EQ(SortedByChange(s, false).front(), "a");
  EXPECT_EQ(SortedByChange(s, true).front(), "a");
  // Finished, the root shows its change: 1,000 bytes more.
  Scan(s, "");
  EXPECT_EQ(Text(s, "", false), "+1,000");
}

// The hard links saved beside the tree are needed to resume it, not to compare with it:
// with them missing or damaged the tree is scanned afresh and still compared with.
TEST_F(BaselineTest, TheSavedTreeAloneIsTheBaseline) {
  ScanAndSave();
  Write("a/grow/f.bin", 2000);
  const std::string links = programDir + "/" + HardLinkFileName(volume + "/");
  std::string good;
  {
    std::ifstream in(links, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(good.empty());
  struct LinksCase {
    const char* what;
    bool present;
    ScanDataLoad result;
  };
  for (const LinksCase& c : {LinksCase{"missing", false, ScanDataLoad::LinksMissing},
                             LinksCase{"damaged", true, ScanDataLoad::LinksMalformed}}) {
    stdfs::remove(links);
    if (c.present) std::ofstream(links, std::ios::binary) << good.substr(0, good.size() - 1) + '!';
    Session s(fs, programDir, nullptr, host);
    ASSERT_TRUE(s.SwitchVolume(volume + "/"));
    ScanDataLoadResult r;
    EXPECT_EQ(s.LoadSavedTree(&r), "") << c.what;
    EXPECT_EQ(r.code, c.result) << c.what;
    EXPECT_FALSE(s.tree().HasTree()) << c.what;  // not resumed
    EXPECT_FALSE(s.baseline().Empty()) << c.what;
    EXPECT_EQ(s.baseline().SavedFileTime(), r.savedFileTime) << c.what;  // the caption's date
    EXPECT_NE(r.savedFileTime, 0) << c.what;
    Scan(s, "");
    EXPECT_EQ(Text(s, "/a/grow", false), "+1,000") << c.what;
    EXPECT_EQ(Text(s, "/b", false), "0") << c.what;
    EXPECT_TRUE(s.LoadBaseline(nullptr, &r)) << c.what;
    EXPECT_EQ(r.code, ScanDataLoad::Loaded) << c.what;
  }
}

TEST_F(BaselineTest, FoldersTheSavedTreeHadNotFinishedAreUnknown) {
  ScanAndSave("/a", true);  // the saved tree read a's subtree, listed the root, never read b, c
  Write("a/fresh/f.bin", 4096);
  Write("e/f.bin", 50);
  Session s(fs, programDir, nullptr, host);
  Open(s);
  ASSERT_TRUE(s.TreeIncomplete());
  s.ReleaseTree(false);
  Scan(s, "");
  const Case cases[] = {
      {"", "不明", "不明"},         // its saved size was a part
      {"/b", "不明", "不明"},       // listed but never read
      {"/b/keep", "不明", "不明"},  // below a folder never read: not new
      {"/a", "+4,096", "+4.00kB"}, {"/a/fresh", "新規", "新規"},
      {"/e", "新規", "新規"},  // the root had been read: e was not there
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(s, c.folder, false), c.bytes) << c.folder;
    EXPECT_EQ(Text(s, c.folder, true), c.units) << c.folder;
  }
  // Unknown changes come last in both directions.
  const auto unknownLast = [](std::vector<std::string> names) {
    if (names.size() == 4 && names[2] > names[3]) std::swap(names[2], names[3]);
    return names;
  };
  EXPECT_EQ(unknownLast(SortedByChange(s, false)), (std::vector<std::string>{"a", "e", "b", "c"}));
  EXPECT_EQ(unknownLast(SortedByChange(s, true)), (std::vector<std::string>{"e", "a", "b", "c"}));
}

// Folders of many subfolders, one inside another: every child is found by its name.
TEST_F(BaselineTest, WideFoldersFindEveryChild) {
  for (int i = 0; i < 20; ++i) {
    Write("w/f" + std::to_string(i) + "/x.bin", 10);
    Write("w/f0/g" + std::to_string(i) + "/y.bin", 20);
  }
  ScanAndSave();
  Write("w/f7/x.bin", 110);
  Write("w/f0/g13/y.bin", 5);
  Write("w/h/z.bin", 1);
  Session s(fs, programDir, nullptr, host);
  Open(s);
  s.ReleaseTree(false);
  Scan(s, "");
  for (int i = 0; i < 20; ++i) {
    const std::string f = "/w/f" + std::to_string(i), g = "/w/f0/g" + std::to_string(i);
    EXPECT_EQ(Text(s, f, false), i == 7 ? "+100" : i == 0 ? "-15" : "0") << f;
    EXPECT_EQ(Text(s, g, false), i == 13 ? "-15" : "0") << g;
  }
  EXPECT_EQ(Text(s, "/w/h", false), "新規");
  EXPECT_EQ(Text(s, "/w", false), "+86");
}

TEST_F(BaselineTest, NoSavedTreeNoBaselineAndFileRowsStayEmpty) {
  Session s(fs, programDir, nullptr, host);
  Open(s);
  EXPECT_TRUE(s.baseline().Empty());
  Scan(s, "");
  EXPECT_EQ(Text(s, "/a", false), "");
  EXPECT_EQ(s.ColumnCtx().baseline, nullptr);

  ScanAndSave();
  Session loaded(fs, programDir, nullptr, host);
  Open(loaded);
  ASSERT_FALSE(loaded.baseline().Empty());
  // The table stays within the saved file's size.
  EXPECT_LE(loaded.baseline().BytesHeld(), stdfs::file_size(programDir + "/" + ScanDataFileName(volume + "/")));
  // A file row: no baseline of its own, an empty cell.
  loaded.settings().ShowFile = 1;
  loaded.FindFolder(volume + "/a/grow");
  loaded.RebuildRows();
  ASSERT_EQ(loaded.rows().rowCount, 2);
  MutexLock lock(loaded.tree().Mutex());
  const ColumnContext ctx = loaded.ColumnCtx();
  EXPECT_EQ(CellText(loaded.rows().rows[0], RowKind::Upper, kColChange, ctx).text, "0");
  EXPECT_EQ(CellText(loaded.rows().rows[1], RowKind::File, kColChange, ctx).text, "");
}

// Names hashed word by word: siblings whose names differ in one byte (first, middle or
// last, names of 1 to 20 bytes, overlapping words included) each keep their own figures,
// in short runs searched in order and in one long run searched by halving.
TEST(BaselineNames, SiblingsDifferingInOneByteKeepTheirOwnFigures) {
  std::vector<std::vector<std::string>> groups;
  for (std::size_t len = 1; len <= 20; ++len) {
    std::string base;
    for (std::size_t k = 0; k < len; ++k) base += static_cast<char>('a' + k % 26);
    std::vector<std::string> g{base};
    for (const std::size_t at : {std::size_t{0}, len / 2, len - 1}) {
      std::string v = base;
      v[at] = 'Z';
      if (std::find(g.begin(), g.end(), v) == g.end()) g.push_back(v);
    }
    groups.push_back(g);
  }
  FolderTree t;
  {
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot("/"));
  }
  uint64_t size = 1;
  const auto append = [&](NodeRef parent, const std::string& name) {
    FolderFigures own;
    own.size = Size48::From(size++);
    MutexLock lock(t.Mutex());
    const NodeRef r = t.AppendReadFolder(parent, name, kAttrDirectory, 0, 0, own, true);
    EXPECT_NE(r, kNullNode) << name;
    return r;
  };
  const NodeRef wide = append(t.Root(), "wide");
  std::vector<NodeRef> narrow;
  for (std::size_t len = 1; len <= groups.size(); ++len) narrow.push_back(append(t.Root(), "n" + std::to_string(len)));
  for (const auto& g : groups)
    for (const std::string& name : g) append(wide, name);
  for (std::size_t i = 0; i < groups.size(); ++i)
    for (const std::string& name : groups[i]) append(narrow[i], name);
  t.node(t.Root()).clear(kNodeUnlisted | kNodeIncomplete);

  Baseline b;
  ASSERT_TRUE(b.Take(t, 1));
  MutexLock lock(t.Mutex());
  std::vector<NodeRef> parents = narrow;
  parents.push_back(wide);
  std::size_t checked = 0, expected = 0;
  for (const auto& g : groups) expected += 2 * g.size();
  for (const NodeRef parent : parents) {
    t.ForEachChild(parent, [&](NodeRef c) {
      const Baseline::Place p = b.PlaceOf(t, c);
      EXPECT_TRUE(p.found) << t.node(c).name();
      EXPECT_EQ(p.size, t.node(c).size().value()) << t.node(c).name();
      ++checked;
    });
  }
  EXPECT_EQ(checked, expected);
  EXPECT_FALSE(b.ChildPlace(b.PlaceOf(t, wide), "abcdefghY").found);
}

// Two names of 16 letters and digits with the same hash (the second name's last word was
// found by undoing the hash's final step for the first name's): siblings so named keep
// their own figures, in a short run searched in order and in a long one searched by
// halving, in a baseline taken from a tree and in one taken by the loader.
TEST(BaselineNames, SiblingsWhoseNameHashesCollideKeepTheirOwnFigures) {
  const std::string small = "tJWp59lF05h5cUXE", large = "ENW3X0vmGVfd3TZf";
  ASSERT_EQ(Baseline::NameHash(small), Baseline::NameHash(large));
  FolderTree t;
  {
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot("/"));
  }
  const auto append = [&](NodeRef parent, const std::string& name, uint64_t size) {
    FolderFigures own;
    own.size = Size48::From(size);
    MutexLock lock(t.Mutex());
    return t.AppendReadFolder(parent, name, kAttrDirectory, 0, 0, own, true);
  };
  const NodeRef shortRun = append(t.Root(), "short", 0), longRun = append(t.Root(), "long", 0);
  for (const NodeRef parent : {shortRun, longRun}) {
    ASSERT_NE(append(parent, small, 10), kNullNode);
    ASSERT_NE(append(parent, large, 1000000), kNullNode);
  }
  for (int i = 0; i < 20; ++i) ASSERT_NE(append(longRun, "filler" + std::to_string(i), 1), kNullNode);
  t.node(t.Root()).clear(kNodeUnlisted | kNodeIncomplete);

  ambrel::testing::TempDir dir;
  ASSERT_TRUE(SaveScanData(t, dir.path, "/", VolumeIdentity{}));
  Baseline taken, loaded;
  ASSERT_TRUE(taken.Take(t, 1));
  ASSERT_EQ(LoadScanBaseline(loaded, dir.path, "/", VolumeIdentity{}), ScanDataLoad::Loaded);
  MutexLock lock(t.Mutex());
  for (const Baseline* b : {&taken, &loaded}) {
    for (const NodeRef parent : {shortRun, longRun}) {
      for (const std::string& name : {small, large}) {
        const Baseline::Place place = b->ChildPlace(b->PlaceOf(t, parent), name);
        const uint64_t size = name == small ? 10 : 1000000;
        const std::string where = std::string(t.node(parent).name()) + "/" + name;
        EXPECT_TRUE(place.found) << where;
        EXPECT_EQ(place.size, size) << where;
        // Unchanged: no growth or shrink.
        EXPECT_EQ(ChangeText(Baseline::ChangeAt(place, size, true), false), "0") << where;
      }
    }
  }
}

}  // namespace
}  // namespace ambrel
