// Hard-linked files over rescans, removals, stops, saves and loads: whatever the
// sequence, once the tree is finished its root totals are those of a fresh full scan of
// the same disk. Real temporary trees, the real scanner and the real scan data files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>

#include <map>

#include "core/Categories.h"
#include "core/HardLinkTable.h"
#include "core/ScanData.h"
#include "core/SearchDir.h"
#include "core/TreeOps.h"
#include "platform/posix/PosixFileSystem.h"
#include "settings/Settings.h"
#include "tests/fake_file_system.h"
#include "tests/temp_dir.h"
#include "view/Columns.h"

namespace ambrel {
namespace {

struct Totals {
  uint64_t size = 0, occupied = 0;
  int32_t files = 0, folders = 0;
  std::array<uint64_t, kCategoryCount> categories{};
};

Totals TotalsOf(const FolderTree& t, NodeRef f) {
  FolderNode r = t.node(f);
  Totals x{r.size().value(), r.occupied().value(), r.totalFiles(), r.totalFolders(), {}};
  std::array<Size48, kCategoryCount> c = CategoryBytes(r);
  for (int i = 0; i < kCategoryCount; ++i) x.categories[i] = c[i].value();
  return x;
}

Totals RootTotals(const FolderTree& t) {
  MutexLock lock(t.Mutex());
  return TotalsOf(t, t.Root());
}

// passed: bytes that went through the folder's totals on the way (a linked file that
// moved in and out, or shrank): its shares were truncated in 1/50000 of those too.
void ExpectSameTotals(const Totals& got, const Totals& fresh, const std::string& what, uint64_t passed = 0) {
  EXPECT_EQ(got.size, fresh.size) << what;
  EXPECT_EQ(got.occupied, fresh.occupied) << what;
  EXPECT_EQ(got.files, fresh.files) << what;
  EXPECT_EQ(got.folders, fresh.folders) << what;
  // Shares are kept in 1/50000 of the size and truncated at every step: the bytes of a
  // category agree to a few of those units.
  for (int i = 0; i < kCategoryCount; ++i)
    EXPECT_NEAR(static_cast<double>(got.categories[i]), static_cast<double>(fresh.categories[i]),
                static_cast<double>(fresh.size + passed) / 50000.0 * 4 + 4)
        << what << " category " << i;
}

// Every folder of got has the totals and counts of the folder of the same path in fresh,
// and the same subfolders.
void ExpectSameFolders(const FolderTree& got, const FolderTree& fresh, const std::string& what, uint64_t passed = 0) {
  MutexLock a(got.Mutex());
  MutexLock b(fresh.Mutex());
  std::function<void(NodeRef, NodeRef, const std::string&)> walk =
      [&](NodeRef g, NodeRef f, const std::string& path) REQUIRES(got.Mutex(), fresh.Mutex()) {
        ExpectSameTotals(TotalsOf(got, g), TotalsOf(fresh, f), what + ", folder " + path, passed);
        EXPECT_EQ(got.node(g).directFiles(), fresh.node(f).directFiles()) << what << ", folder " << path;
        EXPECT_EQ(got.node(g).directFolders(), fresh.node(f).directFolders()) << what << ", folder " << path;
        std::vector<NodeRef> children;
        fresh.ForEachChild(f, [&](NodeRef c) { children.push_back(c); });
        for (const NodeRef c : children) {
          const std::string name = fresh.node(c).name();
          const NodeRef gc = got.FindChild(g, name);
          EXPECT_NE(gc, kNullNode) << what << ", folder " << path << "/" << name;
          if (gc != kNullNode) walk(gc, c, path + "/" + name);
        }
      };
  walk(got.Root(), fresh.Root(), "");
}

// What deleting the folder at path frees, read off the disk: the occupied size (whole
// 4096-byte clusters) of every file below it, each inode once, whose links all lie below
// it (as many as its link count).
uint64_t FreedOnDisk(const std::string& path) {
  struct Seen {
    uint64_t occupied = 0;
    nlink_t links = 0, found = 0;
  };
  std::map<ino_t, Seen> files;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        walk(dir + "/" + name);
        continue;
      }
      Seen& f = files[st.st_ino];
      f.occupied = (static_cast<uint64_t>(st.st_size) + 4095) / 4096 * 4096;
      f.links = st.st_nlink;
      ++f.found;
    }
    closedir(d);
  };
  walk(path);
  uint64_t freed = 0;
  for (const auto& [inode, f] : files)
    if (f.found == f.links) freed += f.occupied;
  return freed;
}

// Every folder of a finished tree of the volume at vol shows in 解放可能 what deleting it
// frees on disk; at most that (never more) when exact is false: a folder deleted before it
// was read took links the tree never saw, and the files they shared stay counted as linked
// elsewhere until the folder holding them is read again.
void ExpectFreesAsOnDisk(const FolderTree& t, const std::string& vol, const std::string& what, bool exact = true) {
  MutexLock lock(t.Mutex());
  if (t.node(t.Root()).has(kNodeIncomplete)) return;  // folders not read yet hold links unseen
  std::vector<std::pair<NodeRef, std::string>> todo{{t.Root(), ""}};
  while (!todo.empty()) {
    const NodeRef f = todo.back().first;
    const std::string rel = todo.back().second;
    todo.pop_back();
    if (exact)
      EXPECT_EQ(RowFrees(FolderRow(t, f), t).value(), FreedOnDisk(vol + rel)) << what << ", folder " << rel;
    else
      EXPECT_LE(RowFrees(FolderRow(t, f), t).value(), FreedOnDisk(vol + rel)) << what << ", folder " << rel;
    t.ForEachChild(f, [&](NodeRef c) { todo.emplace_back(c, rel + "/" + std::string(t.node(c).name())); });
  }
}

class HardLinks : public ::testing::TestWithParam<int> {
 public:  // the steps of the sequence table call them
  void SetUp() override {
    ASSERT_FALSE(temp_.path.empty());
    base_ = temp_.path;
    vol_ = base_ + "/vol";
    settings_.ProgramDir = base_ + "/prog";
    ASSERT_EQ(mkdir(vol_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(settings_.ProgramDir.c_str(), 0755), 0);
    NewTree();
  }

  void Mkdir(const std::string& rel) { ASSERT_EQ(mkdir((vol_ + "/" + rel).c_str(), 0755), 0) << rel; }
  void Write(const std::string& rel, std::size_t bytes) {
    int fd = open((vol_ + "/" + rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    std::string data(bytes, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  }
  void Rename(const std::string& from, const std::string& to) {
    ASSERT_EQ(rename((vol_ + "/" + from).c_str(), (vol_ + "/" + to).c_str()), 0) << to;
  }
  void Unlink(const std::string& rel) { ASSERT_EQ(unlink((vol_ + "/" + rel).c_str()), 0) << rel; }
  void Link(const std::string& from, const std::string& to) {
    ASSERT_EQ(link((vol_ + "/" + from).c_str(), (vol_ + "/" + to).c_str()), 0) << to;
  }

  // A new volume for the next case of a table, with these folders, files (and sizes) and
  // second names (from, to) of files; no saved tree and a new tree.
  void StartAfresh(const std::vector<const char*>& folders,
                   const std::vector<std::pair<const char*, std::size_t>>& files,
                   const std::vector<std::pair<const char*, const char*>>& links) {
    std::system(("rm -rf '" + vol_ + "' '" + settings_.ProgramDir + "'/*").c_str());
    ASSERT_EQ(mkdir(vol_.c_str(), 0755), 0);
    NewTree();
    for (const char* d : folders) Mkdir(d);
    for (const auto& [name, size] : files) Write(name, size);
    for (const auto& [from, to] : links) Link(from, to);
  }
  // A tree and its scanner, which live on together as the window's do.
  void NewTree() {
    scanner_.reset();
    tree_ = std::make_unique<FolderTree>();
    scanner_ = MakeScanner(*tree_);
  }
  std::unique_ptr<SearchDir> MakeScanner(FolderTree& tree) {
    auto s = std::make_unique<SearchDir>(tree, PosixFileSystem::Instance());
    s->SetReadAheadThreads(GetParam());
    s->SetClusterSize(4096);
    s->SetExtensionLists(settings_.ExtensionLists.Load());
    return s;
  }
  // Scans from vol_/rel (the whole volume when rel is empty); subtreeOnly stops once that
  // folder's subtree is finished.
  void Scan(SearchDir& scanner, const std::string& rel, bool subtreeOnly) {
    ScanOptions o;
    o.rootPath = vol_ + "/";
    o.startPath = rel.empty() ? vol_ : vol_ + "/" + rel;
    o.subtreeOnly = subtreeOnly;
    ASSERT_TRUE(scanner.Start(ScanFromPath, o));
    scanner.Join();
  }
  void Scan(const std::string& rel, bool subtreeOnly) { Scan(*scanner_, rel, subtreeOnly); }
  NodeRef Find(const FolderTree& t, const std::string& rel) EXCLUDES(t.Mutex()) {
    MutexLock lock(t.Mutex());
    NodeRef f = t.Root();
    std::size_t at = 0;
    while (f != kNullNode && at < rel.size()) {
      std::size_t slash = rel.find('/', at);
      if (slash == std::string::npos) slash = rel.size();
      f = t.FindChild(f, rel.substr(at, slash - at));
      at = slash + 1;
    }
    return f;
  }
  uint64_t SizeOf(const std::string& rel) {
    NodeRef f = Find(*tree_, rel);
    EXPECT_NE(f, kNullNode) << rel;
    MutexLock lock(tree_->Mutex());
    return f == kNullNode ? 0 : tree_->node(f).size().value();
  }
  void Rescan(const std::string& rel) {
    NodeRef f = Find(*tree_, rel);
    ASSERT_NE(f, kNullNode) << rel;
    MutexLock lock(tree_->Mutex());
    tree_->ResetForRescan(f);
  }
  // Takes the folder off the disk, then out of the tree as the window does.
  void Remove(const std::string& rel) {
    NodeRef f = Find(*tree_, rel);
    ASSERT_NE(f, kNullNode) << rel;
    ASSERT_EQ(std::system(("rm -rf '" + vol_ + "/" + rel + "'").c_str()), 0);
    EXPECT_EQ(RemoveGoneFolders(*tree_, {f}), 1);
  }
  // As the window leaves the volume and comes back to it.
  void SaveAndLoad() {
    ASSERT_TRUE(SaveScanData(*tree_, settings_.ProgramDir, vol_ + "/", VolumeIdentity{}));
    {
      MutexLock lock(tree_->Mutex());
      tree_->FreeTree();
    }
    scanner_->ForgetHardLinks();
    ASSERT_EQ(LoadScanData(*tree_, settings_.ProgramDir, vol_ + "/", VolumeIdentity{}), ScanDataLoad::Loaded);
  }
  std::unique_ptr<FolderTree> FreshTree() {
    auto fresh = std::make_unique<FolderTree>();
    Scan(*MakeScanner(*fresh), "", false);
    return fresh;
  }
  Totals Fresh() { return RootTotals(*FreshTree()); }

  ambrel::testing::TempDir temp_{"/tmp", "links"};
  std::string base_, vol_;
  Settings settings_;
  std::unique_ptr<FolderTree> tree_;
  std::unique_ptr<SearchDir> scanner_;
};

// The folder that first met a linked file is rescanned: the file still counts once.
TEST_P(HardLinks, RescanOfTheFolderThatCountedTheLink) {
  Mkdir("a");
  Mkdir("b");
  Write("a/f", 100000);
  Write("a/g", 5000);
  Link("a/f", "b/hl");
  Scan("", false);
  ASSERT_EQ(SizeOf(""), 105000u);
  // The folder read first (in the order the file system lists them) counted the file.
  const char* counter = SizeOf("a") == 105000u ? "a" : "b";
  ASSERT_EQ(SizeOf(counter), std::string(counter) == "a" ? 105000u : 100000u);
  Rescan(counter);
  Scan("", false);
  EXPECT_EQ(SizeOf(""), 105000u);
  // The count went to the other folder holding a link.
  EXPECT_EQ(SizeOf("a") + SizeOf("b"), 105000u);
  ExpectSameTotals(RootTotals(*tree_), Fresh(), "rescan");
}

// A partial scan saved, then loaded and resumed: the link read before is not counted again.
TEST_P(HardLinks, ResumedSavedTreeCountsTheLinkOnce) {
  Mkdir("sub1");
  Mkdir("sub2");
  Write("sub1/f", 100000);
  Write("sub2/g", 5000);
  Link("sub1/f", "sub2/hl");
  Scan("sub1", true);
  ASSERT_EQ(SizeOf("sub1"), 100000u);
  SaveAndLoad();
  Scan("", false);
  EXPECT_EQ(SizeOf(""), 105000u);
  ExpectSameFolders(*tree_, *FreshTree(), "resume");
}

// Sequences of partial scans, full scans, rescans, removals and save/load.
TEST_P(HardLinks, EverySequenceEndsWithTheTotalsOfAFreshScan) {
  struct Case {
    const char* what;
    std::function<void(HardLinks&)> run;
  };
  using H = HardLinks;
  bool exact = true;  // see ExpectFreesAsOnDisk
  auto full = [](H& h) { h.Scan("", false); };
  auto part = [](const char* rel) { return [rel](H& h) { h.Scan(rel, true); }; };
  auto rescan = [](const char* rel) { return [rel](H& h) { h.Rescan(rel); }; };
  auto remove = [](const char* rel) { return [rel](H& h) { h.Remove(rel); }; };
  auto save = [](H& h) { h.SaveAndLoad(); };
  // After every step, a finished tree shows what deleting each folder frees.
  auto seq = [&exact](std::vector<std::function<void(H&)>> steps) {
    return [steps, &exact](H& h) {
      for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i](h);
        if (::testing::Test::HasFatalFailure()) return;
        ExpectFreesAsOnDisk(*h.tree_, h.vol_, "after step " + std::to_string(i + 1), exact);
      }
    };
  };
  const Case cases[] = {
      {"rescan the second holder", seq({full, rescan("b"), full})},
      {"rescan both holders", seq({full, rescan("a"), rescan("b"), full})},
      {"rescan the root", seq({full, rescan(""), full})},
      {"rescan a folder below a holder", seq({full, rescan("c/d"), full})},
      {"partial, save, resume", seq({part("a"), save, full})},
      {"two partials, save, rescan, resume", seq({part("a"), part("b"), save, rescan("a"), full})},
      {"rescan, stop before reading it, save, resume", seq({full, rescan("a"), save, full})},
      {"remove the counting folder", seq({full, remove("a"), full})},
      {"remove the counting folder before the others are read", seq({part("a"), remove("a"), full})},
      {"remove after a load", seq({full, save, remove("a"), save, full})},
      {"remove a holder, rescan the counter", seq({full, remove("b"), rescan("a"), full})},
      {"partial, rescan, partial, remove, save, resume",
       seq({part("b"), rescan("b"), part("a"), remove("b"), save, full})},
      {"everything once more after a load", seq({part("c"), full, rescan("c/d"), save, rescan("a"), full})},
      {"remove a holder below another", seq({full, remove("c/d"), save, remove("b")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exact = std::string_view(c.what) != "partial, rescan, partial, remove, save, resume";  // b removed unread
    StartAfresh(
        {"a", "b", "c", "c/d"},
        {{"a/x.zip", 100000}, {"a/own.txt", 5000}, {"b/own.jpg", 7000}, {"b/y.bin", 30000}, {"c/d/z.jpg", 2000}},
        {{"a/x.zip", "b/x.zip"}, {"a/x.zip", "c/d/x2.zip"}, {"b/y.bin", "a/y.bin"}, {"c/d/z.jpg", "c/z2.jpg"}});
    if (HasFatalFailure()) return;
    c.run(*this);
    if (HasFatalFailure()) return;
    ExpectSameFolders(*tree_, *FreshTree(), c.what);
  }
}

// Links the tree cannot see (outside the volume's folder) keep a file from counting as
// freed anywhere; two links in one folder free it there; a link removed outside and the
// folder read again frees it.
TEST_P(HardLinks, FreesLeaveOutFilesLinkedFromOutside) {
  StartAfresh({"a", "a/b", "c"}, {{"a/f", 50000}, {"a/b/g", 9000}, {"a/h", 3000}, {"c/own", 100}},
              {{"a/b/g", "a/b/g2"}, {"a/h", "a/b/h2"}});
  ASSERT_EQ(mkdir((base_ + "/outside").c_str(), 0755), 0);
  ASSERT_EQ(link((vol_ + "/a/f").c_str(), (base_ + "/outside/f").c_str()), 0);
  Scan("", false);
  ExpectFreesAsOnDisk(*tree_, vol_, "a link outside");
  {
    MutexLock lock(tree_->Mutex());
    EXPECT_EQ(RowFrees(FolderRow(*tree_, tree_->Root()), *tree_).value(), 12288u + 4096u + 4096u);  // all but a/f
  }
  ASSERT_EQ(unlink((base_ + "/outside/f").c_str()), 0);
  Rescan("a");
  Scan("", false);
  ExpectFreesAsOnDisk(*tree_, vol_, "the outside link gone");
  SaveAndLoad();
  ExpectFreesAsOnDisk(*tree_, vol_, "loaded");
}

// A linked file changes on disk (it shrinks, grows, is renamed into another category or
// loses a name) and folders holding it are read again: every folder's totals are those
// of a fresh scan of the disk as it is now, in memory and in the saved tree after a load,
// whichever folder the scan met the file in first.
TEST_P(HardLinks, ChangedLinkedFileCountsAsAFreshScanFindsIt) {
  using H = HardLinks;
  struct Case {
    const char* what;
    std::function<void(H&)> change;
    std::vector<const char*> rescans;  // in this order, each followed by a scan
  };
  auto shrink = [](H& h) { h.Write("top/A/x.jpg", 0); };  // the same inode, emptied
  auto grow = [](H& h) { h.Write("top/A/x.jpg", 7000000); };
  auto recategorize = [](H& h) { h.Rename("top/A/x.jpg", "top/A/x.zip"); };
  auto unlinkCounter = [](H& h) { h.Unlink("top/A/x.jpg"); };
  auto none = [](H&) {};
  const Case cases[] = {
      {"no change, rescan A then B", none, {"top/A", "top/B"}},
      {"no change, rescan B then A", none, {"top/B", "top/A"}},
      {"shrinks, rescan A then B", shrink, {"top/A", "top/B"}},
      {"shrinks, rescan B then A", shrink, {"top/B", "top/A"}},
      {"shrinks, rescan A", shrink, {"top/A"}},
      {"shrinks, rescan B", shrink, {"top/B"}},
      {"shrinks, rescan top", shrink, {"top"}},
      {"grows, rescan A then B", grow, {"top/A", "top/B"}},
      {"grows, rescan A", grow, {"top/A"}},
      {"grows, rescan B", grow, {"top/B"}},
      {"grows, rescan top", grow, {"top"}},
      {"another category, rescan A", recategorize, {"top/A"}},
      {"another category, rescan A then B", recategorize, {"top/A", "top/B"}},
      {"another category, rescan top", recategorize, {"top"}},
      {"a name gone, rescan A", unlinkCounter, {"top/A"}},
      {"a name gone, rescan B then A", unlinkCounter, {"top/B", "top/A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartAfresh({"top", "top/A", "top/B", "top/B/deep"},
                {{"top/A/x.jpg", 5000000}, {"top/A/own.txt", 3000}, {"top/B/own.zip", 9000}},
                {{"top/A/x.jpg", "top/B/y.txt"}, {"top/A/x.jpg", "top/B/deep/z.jpg"}});
    if (HasFatalFailure()) return;
    Scan("", false);
    c.change(*this);
    if (HasFatalFailure()) return;
    for (const char* rel : c.rescans) {
      Rescan(rel);
      Scan("", false);
    }
    // Sizes and counts exactly; the categories to the shares' precision at the largest
    // size the linked file had.
    const std::unique_ptr<FolderTree> fresh = FreshTree();
    ExpectSameFolders(*tree_, *fresh, c.what, 7000000);
    SaveAndLoad();
    if (HasFatalFailure()) return;
    ExpectSameFolders(*tree_, *fresh, std::string(c.what) + ", saved and loaded", 7000000);
    ExpectFreesAsOnDisk(*tree_, vol_, c.what);
  }
}

// The window removes and resets folders that hold links while the scanner (and its
// read-ahead helpers) are reading: once the tree is finished, its root totals are those
// of a fresh scan of what is left.
TEST_P(HardLinks, WindowChangesDuringTheScan) {
  FakeFileSystem fs;
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) fs.File("d" + std::to_string(i) + "/own", 100 + i);
  for (int k = 0; k < 20; ++k)
    for (int at : {k, k + 10, k + 23}) {
      FakeFileSystem::Node* n = fs.File("d" + std::to_string(at % kFolders) + "/l" + std::to_string(k), 1000 * (k + 1));
      n->inode = 500000 + k;
      n->links = 3;
    }
  ScanOptions o;
  o.rootPath = fs.rootPath();
  o.startPath = fs.rootPath();
  FolderTree t;
  SearchDir s(t, fs);
  s.SetReadAheadThreads(GetParam());
  std::atomic<int> fired{0};
  fs.SetEnumerateHook([&](const std::string& rel) {
    if (rel != "d30" || fired++ != 0) return;
    fs.Remove("d3");  // gone from the disk, then from the tree
    MutexLock lock(t.Mutex());
    for (const char* name : {"d3", "d13", "d0"}) {
      NodeRef f = t.FindChild(t.Root(), name);
      if (f == kNullNode) continue;
      if (std::string(name) == "d3")
        t.RemoveSubtree(f, true);
      else
        t.ResetForRescan(f);
    }
  });
  ASSERT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  fs.SetEnumerateHook(nullptr);
  ASSERT_EQ(fired.load(), 1);
  {
    MutexLock lock(t.Mutex());
    // The folders reset after the pass went by were read again before the scan ended.
    EXPECT_FALSE(t.node(t.FindChild(t.Root(), "d0")).has(kNodeUnlisted));
  }
  EXPECT_FALSE(t.node(t.Root()).has(kNodeIncomplete));
  FolderTree fresh;
  {
    SearchDir f(fresh, fs);
    f.SetReadAheadThreads(0);
    ASSERT_TRUE(f.Start(ScanFromPath, o));
    f.Join();
  }
  ExpectSameTotals(RootTotals(t), RootTotals(fresh), "changes during the scan");
}

// Where a scan starts, its passes (a folder of more than 8 subfolders is finished in a
// second pass) and its helpers change the order in which folders are read, never which
// folder counts a linked file: every folder's totals are the same.
TEST_P(HardLinks, TheCountingFolderDoesNotDependOnTheOrderOfReading) {
  FakeFileSystem fs;
  for (int i = 0; i < 12; ++i) fs.File("d0/e" + std::to_string(i) + "/own", 10 + i);
  for (int i = 1; i < 12; ++i) fs.File("d" + std::to_string(i) + "/own", 100 + i);
  // One file linked in d0/e10 (reached in the second pass), d1 (in the first) and d11.
  for (const char* at : {"d0/e10/x.jpg", "d1/y.txt", "d11/z.zip"}) {
    FakeFileSystem::Node* n = fs.File(at, 50000);
    n->inode = 4242;
    n->links = 3;
  }
  auto scan = [&](const std::string& start) {
    auto t = std::make_unique<FolderTree>();
    SearchDir s(*t, fs);
    s.SetReadAheadThreads(GetParam());
    s.SetExtensionLists(settings_.ExtensionLists.Load());
    ScanOptions o;
    o.rootPath = fs.rootPath();
    o.startPath = fs.rootPath() + start;
    EXPECT_TRUE(s.Start(ScanFromPath, o));
    s.Join();
    return t;
  };
  const std::unique_ptr<FolderTree> fromRoot = scan("");
  {
    MutexLock lock(fromRoot->Mutex());
    const NodeRef d0 = fromRoot->FindChild(fromRoot->Root(), "d0");
    ASSERT_NE(d0, kNullNode);
    EXPECT_EQ(fromRoot->node(fromRoot->FindChild(d0, "e10")).size().value(), 50020u);  // first in the tree
  }
  for (const char* start : {"d1", "d11", "d0/e10", "d0/e3"}) ExpectSameFolders(*scan(start), *fromRoot, start);
}

// A loaded table follows its volume to the device number the next scan finds.
TEST(HardLinkTable, FilesFollowTheVolumeToANewDeviceNumber) {
  FolderTree tree;
  NodeRef a, b;
  {
    MutexLock lock(tree.Mutex());
    ASSERT_TRUE(tree.CreateRoot("/"));
    a = tree.AppendReadFolder(tree.Root(), "a", kAttrDirectory, 0, 0, {}, true);
    b = tree.AppendReadFolder(tree.Root(), "b", kAttrDirectory, 0, 0, {}, true);
  }
  HardLinkTable& t = tree.HardLinks();
  t.SetVolume(7);
  ASSERT_TRUE(t.Meet(tree, {7, 42}, a, 10, 4096, 0));
  ASSERT_TRUE(t.Meet(tree, {8, 42}, a, 10, 4096, 0));  // another device stays as it is
  t.SetVolume(9);
  EXPECT_FALSE(t.Meet(tree, {9, 42}, b, 10, 4096, 0));
  EXPECT_FALSE(t.Meet(tree, {8, 42}, b, 10, 4096, 0));
  EXPECT_TRUE(t.Meet(tree, {7, 42}, b, 10, 4096, 0));
  EXPECT_EQ(t.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Threads, HardLinks, ::testing::Values(0, 3), [](const ::testing::TestParamInfo<int>& i) {
  return i.param == 0 ? "OneThread" : "ReadAhead";
});

}  // namespace
}  // namespace ambrel
