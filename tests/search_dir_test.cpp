// The scanner on the in-memory fake (on real POSIX trees: search_dir_posix_test.cpp).
// Suite names contain "Scan" so that the ThreadSanitizer run takes them.
#include "core/SearchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/Categories.h"
#include "core/ScanData.h"
#include "platform/Mbcs.h"
#include "tests/fake_file_system.h"
#include "tests/scan_test_util.h"

namespace ambrel {
namespace {

class Recorder : public ScanObserver {
 public:
  explicit Recorder(FolderTree* tree = nullptr) : tree_(tree) {}
  void ScanStarted() override { ++started; }
  // The folder reported is recorded as the window's session makes it current.
  void StartFolderReached(NodeRef folder, uint64_t generation) override {
    reported.push_back(folder);
    if (tree_ != nullptr) {
      MutexLock treeLock(tree_->Mutex());
      if (tree_->Generation() == generation) tree_->SetCurrentFolder(folder);
    }
    RebuildRows();
  }
  void RebuildRows() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++rebuilds;
    if (tree_ != nullptr) {
      MutexLock treeLock(tree_->Mutex());
      shown.push_back(tree_->PathOf(tree_->CurrentFolder()));
    }
  }
  void ScanEnded() override { ++ended; }
  std::atomic<int> started{0}, ended{0};
  int rebuilds = 0;
  std::vector<std::string> shown;
  std::vector<NodeRef> reported;  // the folders the start-path walks ended at

 private:
  FolderTree* tree_;
  std::mutex mutex_;
};

using testing::CheckTotals;
using testing::Find;
using testing::Finished;

// ---------------------------------------------------------------------------------------
// On the fake.

// The worker's own order and enumeration counts: one thread, no read-ahead.
class ScanFake : public ::testing::Test {
 protected:
  void SetUp() override { scanner.SetReadAheadThreads(0); }
  ScanOptions Options(const std::string& start = "") {
    ScanOptions o;
    o.rootPath = fs.rootPath();
    o.startPath = start.empty() ? fs.rootPath() : fs.rootPath() + start;
    return o;
  }
  void RunToEnd(int32_t request = ScanFromPath, const std::string& start = "") {
    NodeRef folder;
    {
      MutexLock lock(tree.Mutex());
      folder = tree.CurrentFolder();
    }
    ASSERT_TRUE(scanner.Start(request, Options(start), folder));
    scanner.Join();
    EXPECT_EQ(scanner.State().load(), ScanIdle);
  }
  FakeFileSystem fs;
  FolderTree tree;
  Recorder recorder{&tree};
  SearchDir scanner{tree, fs, &recorder};
};

TEST_F(ScanFake, ThreeFoldersOfTwoFinishInOnePass) {
  for (const char* d : {"a/x", "a/y", "b/x", "b/y", "c/x", "c/y"}) fs.Dir(d);
  std::vector<int32_t> budgets;
  fs.SetEnumerateHook([&](const std::string&) { budgets.push_back(scanner.PassBudget()); });
  RunToEnd();
  {
    MutexLock lock(tree.Mutex());
    EXPECT_EQ(tree.NodeCount(), 10u);
  }
  EXPECT_EQ(tree.node(tree.Root()).totalFolders(), 9);
  EXPECT_TRUE(Finished(tree, tree.Root()));
  EXPECT_EQ(fs.TotalEnumerations(), 10);
  EXPECT_EQ(fs.MaxEnumerations(), 1);
  for (std::size_t i = 1; i < budgets.size(); ++i) EXPECT_EQ(budgets[i], 8) << i;  // one pass
  EXPECT_EQ(recorder.started, 1);
  EXPECT_EQ(recorder.ended, 1);
  EXPECT_EQ(recorder.rebuilds, 1);
  EXPECT_EQ(fs.OpenHandles(), 0);
  CheckTotals(tree);
}

TEST_F(ScanFake, SecondPassBudgetIsTheSmallestLargeRemainder) {
  struct Case {
    int subfolders;
    int32_t secondBudget;
  };
  for (Case c : {Case{40, 32}, Case{39, kNoBudgetLimit}, Case{9, kNoBudgetLimit}, Case{8, 8}}) {
    FakeFileSystem f;
    for (int i = 0; i < c.subfolders; ++i) f.Dir("d" + std::to_string(100 + i));
    FolderTree t;
    SearchDir s(t, f);
    s.SetReadAheadThreads(0);  // the budget is read as the worker itself enumerates
    std::vector<int32_t> budgets;
    f.SetEnumerateHook([&](const std::string& rel) {
      if (!rel.empty()) budgets.push_back(s.PassBudget());
    });
    ScanOptions o;
    o.rootPath = f.rootPath();
    o.startPath = f.rootPath();
    ASSERT_TRUE(s.Start(ScanFromPath, o));
    s.Join();
    ASSERT_EQ(budgets.size(), static_cast<std::size_t>(c.subfolders)) << c.subfolders;
    for (int i = 0; i < c.subfolders; ++i)
      EXPECT_EQ(budgets[i], i < 8 ? 8 : c.secondBudget) << c.subfolders << " folder " << i;
    EXPECT_EQ(f.MaxEnumerations(), 1);
    EXPECT_TRUE(Finished(t, t.Root()));
  }
}

TEST_F(ScanFake, SizesOccupiedAndCategories) {
  scanner.SetClusterSize(4096);
  auto lists = std::make_shared<ExtensionLists>();
  (*lists)[Picture] = "JPEG,JPE;JPG";
  (*lists)[Movie] = "MP3;jpg";
  scanner.SetExtensionLists(lists);
  struct Case {
    const char* name;
    uint64_t size, allocated;
    uint32_t extra;
    uint64_t occupied;
  };
  const Case cases[] = {
      {"empty", 0, 0, 0, 0},
      {"one", 1, 4096, 0, 4096},
      {"cluster", 4096, 4096, 0, 4096},
      {"cluster+1", 4097, 8192, 0, 8192},
      {"packed.bin", 10000, 3000, kAttrCompressed, 3000},                     // compressed: allocation, not rounded
      {"packed-unknown", 10000, kUnknownAllocation, kAttrCompressed, 12288},  // unknown: rounded
      {"holes", 1 << 20, 8192, 0, 8192},                                      // sparse: allocation
      {"photo.JPG", 100, 4096, 0, 4096},
      {"clip.jpe", 50, 4096, 0, 4096},
  };
  uint64_t size = 0, occupied = 0;
  for (const Case& c : cases) {
    FakeFileSystem::Node* n = fs.File(std::string("f/") + c.name, c.size, c.allocated);
    n->extraAttributes = c.extra;
    size += c.size;
    occupied += c.occupied;
  }
  RunToEnd();
  FolderNode f = tree.node(Find(tree, "f"));
  EXPECT_EQ(f.size().value(), size);
  EXPECT_EQ(f.occupied().value(), occupied);
  EXPECT_EQ(f.directFiles(), 9);
  EXPECT_EQ(tree.node(tree.Root()).occupied().value(), occupied);
  EXPECT_EQ(f.share(Picture), ShareOf(Size48::From(size), Size48::From(150)));
  EXPECT_EQ(f.share(Movie), ShareOf(Size48::From(size), Size48::From(100)));  // counted in both
  EXPECT_EQ(f.share(Packed), 0);
}

TEST_F(ScanFake, ClusterSizeZeroKeepsSizes) {
  scanner.SetClusterSize(0);
  fs.File("a", 1, 4096);
  fs.File("b", 5000, 8192);
  RunToEnd();
  EXPECT_EQ(tree.node(tree.Root()).occupied().value(), 5001u);
}

TEST_F(ScanFake, StopInFirstPassThenResumeReadsNoFolderTwice) {
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) fs.Dir("t" + std::to_string(i) + "/u" + std::to_string(j) + "/v");
  int seen = 0;
  fs.SetEnumerateHook([&](const std::string&) {
    if (++seen == 20) scanner.Stop();
  });
  RunToEnd();
  EXPECT_TRUE(tree.node(tree.Root()).has(kNodeIncomplete));
  int unfinished = 0;
  {
    MutexLock lock(tree.Mutex());
    tree.ForEachChild(tree.Root(), [&](NodeRef c) { unfinished += tree.node(c).has(kNodeIncomplete); });
  }
  EXPECT_GT(unfinished, 0);
  EXPECT_EQ(recorder.ended, 1);
  fs.SetEnumerateHook(nullptr);
  RunToEnd();
  EXPECT_TRUE(Finished(tree, tree.Root()));
  EXPECT_EQ(fs.MaxEnumerations(), 1);
  EXPECT_EQ(fs.TotalEnumerations(), 1 + 12 + 144 + 144);
  {
    MutexLock lock(tree.Mutex());
    EXPECT_EQ(tree.NodeCount(), 1u + 12 + 144 + 144);
  }
  CheckTotals(tree);
}

TEST_F(ScanFake, ScanCurrentOnUnreadFolderReadsItFirstThenItsSubtree) {
  for (int i = 0; i < 12; ++i) fs.Dir("a" + std::to_string(i) + "/b/c");
  fs.Dir("target/x/y");
  fs.Dir("target/z");
  // A first scan stopped right after reading the root.
  fs.SetEnumerateHook([&](const std::string& rel) {
    if (rel.empty()) scanner.Stop();
  });
  RunToEnd();
  fs.SetEnumerateHook(nullptr);
  NodeRef target = Find(tree, "target");
  ASSERT_NE(target, tree.Root());
  ASSERT_TRUE(tree.node(target).has(kNodeUnlisted));
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(target);
  }
  std::size_t before = fs.EnumerationOrder().size();
  RunToEnd(ScanCurrent);
  std::vector<std::string> order = fs.EnumerationOrder();
  order.erase(order.begin(), order.begin() + static_cast<long>(before));
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], "target");
  std::vector<std::string> sub(order.begin() + 1, order.begin() + 4);
  std::sort(sub.begin(), sub.end());
  EXPECT_EQ(sub, (std::vector<std::string>{"target/x", "target/x/y", "target/z"}));
  EXPECT_EQ(recorder.shown.back(), "/vol/target");
  EXPECT_TRUE(Finished(tree, tree.Root()));
  EXPECT_EQ(fs.MaxEnumerations(), 1);
}

// The request names its folder: the folder the window shows meanwhile does not steer it.
TEST_F(ScanFake, ScanCurrentReadsTheFolderGivenNotTheFolderShown) {
  for (int i = 0; i < 12; ++i) fs.Dir("a" + std::to_string(i) + "/b");
  fs.Dir("shown/x");
  fs.Dir("target/y");
  fs.SetEnumerateHook([&](const std::string& rel) {
    if (rel.empty()) scanner.Stop();
  });
  RunToEnd();
  fs.SetEnumerateHook(nullptr);
  const NodeRef shown = Find(tree, "shown"), target = Find(tree, "target");
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(shown);
  }
  const std::size_t before = fs.EnumerationOrder().size();
  ASSERT_TRUE(scanner.Start(ScanCurrent, Options(), target));
  {
    MutexLock lock(scanner.TreeMutex());
    EXPECT_EQ(scanner.ScanCursor(), target);  // at once, for the window's check
  }
  scanner.Join();
  std::vector<std::string> order = fs.EnumerationOrder();
  ASSERT_GT(order.size(), before + 1);
  EXPECT_EQ(order[before], "target");
  EXPECT_EQ(order[before + 1], "target/y");
  EXPECT_TRUE(Finished(tree, tree.Root()));
}

TEST_F(ScanFake, RedirectWhileRunningServesTheFolderNext) {
  for (int i = 0; i < 10; ++i) fs.Dir("a" + std::to_string(i) + "/b/c/d");
  fs.Dir("z/deep/er");
  bool redirected = false;
  fs.SetEnumerateHook([&](const std::string& rel) {
    if (rel == "a3/b" && !redirected) {
      redirected = true;
      MutexLock lock(tree.Mutex());
      tree.SetCurrentFolder(tree.FindChild(tree.Root(), "z"));
      // Redirect does not take the tree lock; safe under it.
      EXPECT_TRUE(scanner.Redirect(tree.CurrentFolder()));
    }
  });
  RunToEnd();
  std::vector<std::string> order = fs.EnumerationOrder();
  auto it = std::find(order.begin(), order.end(), "a3/b");
  ASSERT_NE(it, order.end());
  ++it;
  // The pass ends at its next descent: the next folders read are z's subtree.
  ASSERT_NE(it, order.end());
  std::vector<std::string> next;
  for (int k = 0; k < 3 && it != order.end(); ++k, ++it) next.push_back(*it);
  EXPECT_EQ(next, (std::vector<std::string>{"z", "z/deep", "z/deep/er"}));
  EXPECT_TRUE(Finished(tree, tree.Root()));
  EXPECT_EQ(fs.MaxEnumerations(), 1);
  CheckTotals(tree);
}

TEST_F(ScanFake, StopWrittenDuringARequestIsNotLost) {
  fs.Dir("a/b");
  fs.Dir("c/d");
  fs.SetEnumerateHook([&](const std::string& rel) {
    if (rel.empty()) scanner.Stop();  // during the start-path walk
  });
  RunToEnd();
  EXPECT_EQ(fs.TotalEnumerations(), 1);  // no pass ran
  EXPECT_TRUE(tree.node(tree.Root()).has(kNodeIncomplete));
  // Stop while idle leaves the word at 0, so the next start works.
  scanner.Stop();
  EXPECT_EQ(scanner.State().load(), ScanIdle);
  EXPECT_FALSE(scanner.Redirect(tree.Root()));
  EXPECT_FALSE(scanner.Start(ScanRunning, Options()));
}

TEST_F(ScanFake, UnopenableAndVanishingFoldersAreReadAndEmpty) {
  fs.File("ok/file", 7);
  fs.Dir("locked/inner");
  fs.File("locked/secret", 100);
  fs.Find("locked")->unopenable = true;
  fs.Dir("gone/inner");
  fs.File("broken/a", 10);
  fs.File("broken/b", 20);
  fs.File("broken/c", 40);
  fs.Find("broken")->failAfter = 2;
  fs.SetEnumerateHook([&](const std::string& rel) {
    if (rel == "ok") fs.Remove("gone");  // listed, then vanishes before it is entered
  });
  RunToEnd();
  for (const char* name : {"locked", "gone"}) {
    FolderNode n = tree.node(Find(tree, name));
    EXPECT_STREQ(n.name(), name);
    EXPECT_EQ(n.firstChild(), kNullNode);
    EXPECT_EQ(n.totalFiles(), 0);
    EXPECT_EQ(n.size().value(), 0u);
    EXPECT_TRUE(Finished(tree, Find(tree, name))) << name;
  }
  EXPECT_EQ(tree.node(Find(tree, "broken")).size().value(), 30u);  // what was read is kept
  EXPECT_EQ(tree.node(tree.Root()).size().value(), 37u);
  EXPECT_TRUE(Finished(tree, tree.Root()));
  EXPECT_EQ(fs.OpenHandles(), 0);
  // Each of them is marked as a folder that could not be read; the folder that was read
  // whole is not, nor is the root.
  for (const char* name : {"locked", "gone", "broken"}) EXPECT_TRUE(tree.node(Find(tree, name)).has(kNodeUnreadable));
  EXPECT_FALSE(tree.node(Find(tree, "ok")).has(kNodeUnreadable));
  EXPECT_FALSE(tree.node(tree.Root()).has(kNodeUnreadable));
  const NodeRef ok = Find(tree, "ok");
  {
    MutexLock lock(tree.Mutex());
    EXPECT_EQ(tree.CountUnreadable(tree.Root()), 3u);
    EXPECT_EQ(tree.CountUnreadable(ok), 0u);
  }
}

// The mark of a folder that could not be read goes into the saved tree and comes back
// from it unchanged; a resumed scan, which reads only what the saved tree had not read,
// keeps it; a rescan of the folder clears it once the folder can be read, and sets it on
// a folder that can no longer be read. An attribute bit 0x8 given by the file system is
// never taken for the mark.
TEST_F(ScanFake, UnreadableMarkSurvivesSaveLoadAndResumeAndARescanRenewsIt) {
  fs.File("ok/file", 7);
  fs.Find("ok")->extraAttributes = kNodeUnreadable;  // a file system's own bit 3
  fs.File("locked/inner/secret", 100);
  fs.Find("locked")->unopenable = true;
  fs.File("broken/a", 10);
  fs.File("broken/b", 20);
  fs.Find("broken")->failAfter = 1;
  fs.File("later/deep/x", 5);
  fs.File("mnt/y", 5);
  fs.Find("mnt")->device = 9;  // another file system: appended, never read
  fs.Find("mnt")->extraAttributes = kNodeUnreadable;
  RunToEnd();
  ASSERT_TRUE(Finished(tree, tree.Root()));
  for (const char* name : {"ok", "mnt"}) EXPECT_FALSE(tree.node(Find(tree, name)).has(kNodeUnreadable)) << name;
  // Saved while "later" is still unread, as a stopped scan leaves it.
  {
    const NodeRef later = Find(tree, "later");
    MutexLock lock(tree.Mutex());
    tree.ResetForRescan(later);
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(FormatScanData(tree, bytes));
  auto image = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(image.get(), bytes.data(), bytes.size());
  FolderTree loaded;
  ASSERT_EQ(AdoptScanImage(loaded, std::move(image), bytes.size(), fs.rootPath()).code, ScanDataLoad::Loaded);
  for (const char* name : {"ok", "locked", "broken", "later"})
    EXPECT_EQ(loaded.node(Find(loaded, name)).flags(), tree.node(Find(tree, name)).flags()) << name;
  {
    MutexLock lock(loaded.Mutex());
    EXPECT_EQ(loaded.CountUnreadable(loaded.Root()), 2u);
  }

  // Resumed: only "later" is read.
  const int before = fs.TotalEnumerations();
  SearchDir resumed(loaded, fs);
  resumed.SetReadAheadThreads(0);
  ASSERT_TRUE(resumed.Start(ScanFromPath, Options()));
  resumed.Join();
  EXPECT_EQ(fs.TotalEnumerations() - before, 2);  // later, later/deep
  EXPECT_TRUE(Finished(loaded, loaded.Root()));
  for (const char* name : {"locked", "broken"}) EXPECT_TRUE(loaded.node(Find(loaded, name)).has(kNodeUnreadable));

  // Rescanned after the disk changed: locked and broken read whole, ok refused.
  fs.Find("locked")->unopenable = false;
  fs.Find("broken")->failAfter = -1;
  fs.Find("ok")->unopenable = true;
  for (const char* name : {"locked", "broken", "ok"}) {
    const NodeRef folder = Find(loaded, name);
    {
      MutexLock lock(loaded.Mutex());
      loaded.ResetForRescan(folder);
      EXPECT_FALSE(loaded.node(folder).has(kNodeUnreadable)) << name;  // unknown until read again
    }
    ASSERT_TRUE(resumed.Start(ScanCurrent, Options(), folder));
    resumed.Join();
  }
  EXPECT_FALSE(loaded.node(Find(loaded, "locked")).has(kNodeUnreadable));
  EXPECT_EQ(loaded.node(Find(loaded, "locked")).totalFiles(), 1);
  EXPECT_FALSE(loaded.node(Find(loaded, "broken")).has(kNodeUnreadable));
  EXPECT_EQ(loaded.node(Find(loaded, "broken")).size().value(), 30u);
  EXPECT_TRUE(loaded.node(Find(loaded, "ok")).has(kNodeUnreadable));
  EXPECT_EQ(loaded.node(Find(loaded, "ok")).totalFiles(), 0);
  {
    MutexLock lock(loaded.Mutex());
    EXPECT_EQ(loaded.CountUnreadable(loaded.Root()), 1u);
  }
  CheckTotals(loaded);
}

TEST_F(ScanFake, ScanCurrentOnAFolderThatCannotBeOpenedReadsNothingElse) {
  fs.Dir("a/b");
  fs.File("a/b/f", 5);
  fs.File("a/g", 3);
  fs.SetEnumerateHook([&](const std::string& rel) {
    if (rel.empty()) scanner.Stop();
  });
  RunToEnd();
  fs.SetEnumerateHook(nullptr);
  NodeRef a = Find(tree, "a");
  fs.Find("a")->unopenable = true;
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(a);
  }
  int before = fs.TotalEnumerations();
  ASSERT_TRUE(scanner.Start(ScanCurrent, Options(), a));
  scanner.Join();
  EXPECT_EQ(fs.TotalEnumerations(), before);  // neither the root again nor any other folder
  EXPECT_TRUE(Finished(tree, a));
  EXPECT_EQ(tree.node(a).totalFiles(), 0);
  EXPECT_EQ(recorder.shown.back(), "/vol/a");
}

TEST_F(ScanFake, MountedFileSystemIsAppendedButNotEntered) {
  fs.File("disk/file", 10);
  fs.Find("disk")->device = 7;  // another device
  fs.File("disk/inner/x", 10);
  fs.File("bind/file", 10);
  fs.Find("bind")->mountPoint = true;  // same device, but a mount root
  fs.File("plain/file", 10);
  RunToEnd();
  EXPECT_EQ(fs.Enumerations("disk"), 0);
  EXPECT_EQ(fs.Enumerations("bind"), 0);
  EXPECT_EQ(fs.Enumerations("plain"), 1);
  for (const char* name : {"disk", "bind"}) {
    NodeRef n = Find(tree, name);
    EXPECT_STREQ(tree.node(n).name(), name);
    EXPECT_TRUE(Finished(tree, n));
    EXPECT_EQ(tree.node(n).size().value(), 0u);
  }
  EXPECT_EQ(tree.node(tree.Root()).size().value(), 10u);
  {
    MutexLock lock(tree.Mutex());
    EXPECT_EQ(tree.NodeCount(), 4u);
  }
  EXPECT_EQ(scanner.Counters().mountsSkipped, 2u);
}

// A folder that becomes a mount point after its parent was read is opened, found a mount
// and left empty, whether the walk or a helper comes to open it first.
TEST_F(ScanFake, AFolderMountedAfterItsParentWasReadIsNotEntered) {
  for (int helpers : {0, 2}) {
    SCOPED_TRACE(helpers);
    FakeFileSystem disk;
    disk.File("plain/file", 10);
    disk.File("other/file", 20);
    disk.SetEnumerateEndHook([&](const std::string& rel) {
      if (rel.empty()) disk.Find("plain")->mountPoint = true;
    });
    FolderTree t;
    SearchDir s{t, disk, nullptr};
    s.SetReadAheadThreads(helpers);
    ScanOptions o;
    o.rootPath = o.startPath = disk.rootPath();
    ASSERT_TRUE(s.Start(ScanFromPath, o));
    s.Join();
    EXPECT_EQ(disk.Enumerations("plain"), 0);
    EXPECT_EQ(disk.Enumerations("other"), 1);
    EXPECT_EQ(s.Counters().mountsSkipped, 1u);
    const NodeRef plain = Find(t, "plain");
    ASSERT_NE(plain, kNullNode);
    EXPECT_TRUE(Finished(t, t.Root()));
    MutexLock lock(t.Mutex());
    EXPECT_EQ(t.node(t.Root()).size().value(), 20u);
    EXPECT_EQ(t.node(plain).totalFiles(), 0);
  }
}

// Every route that reads a folder checks the folder itself: a mount point reset for a
// rescan is never read, whether a ScanCurrent request, the start-path walk or a pass
// reaches it, with or without read-ahead.
TEST_F(ScanFake, AMountPointResetForARescanIsNeverRead) {
  fs.File("disk/file", 10);
  fs.File("disk/inner/x", 10);
  fs.Find("disk")->device = 7;  // another device
  fs.File("bind/file", 10);
  fs.File("bind/inner/x", 10);
  fs.Find("bind")->mountPoint = true;  // same device, but a mount root
  fs.File("plain/file", 10);
  RunToEnd();
  uint32_t nodes;
  {
    MutexLock lock(tree.Mutex());
    nodes = tree.NodeCount();
  }
  enum Route { Current, Walk, Pass };
  for (int threads : {0, 2}) {
    scanner.SetReadAheadThreads(threads);
    for (const char* name : {"disk", "bind"}) {
      for (Route route : {Current, Walk, Pass}) {
        NodeRef m = Find(tree, name);
        {
          MutexLock lock(tree.Mutex());
          tree.ResetForRescan(m);
          tree.SetCurrentFolder(m);
        }
        if (route == Current)
          ASSERT_TRUE(scanner.Start(ScanCurrent, Options(), m));
        else
          ASSERT_TRUE(scanner.Start(ScanFromPath, Options(route == Walk ? std::string(name) + "/inner" : "")));
        scanner.Join();
        const std::string what =
            std::string(name) + " route " + std::to_string(route) + " threads " + std::to_string(threads);
        EXPECT_EQ(fs.Enumerations(name), 0) << what;
        EXPECT_EQ(fs.Enumerations(std::string(name) + "/inner"), 0) << what;
        EXPECT_TRUE(Finished(tree, m)) << what;
        EXPECT_TRUE(Finished(tree, tree.Root())) << what;
        EXPECT_EQ(tree.node(m).totalFiles(), 0) << what;
        EXPECT_EQ(tree.node(tree.Root()).size().value(), 10u) << what;
        {
          MutexLock lock(tree.Mutex());
          EXPECT_EQ(tree.NodeCount(), nodes) << what;
        }
        CheckTotals(tree);
      }
    }
  }
}

TEST_F(ScanFake, HardLinksAddSizesOnceToTheFirstFolderRead) {
  for (const char* where : {"a/one", "b/two", "c/three"}) {
    FakeFileSystem::Node* n = fs.File(where, 1000);
    n->inode = 4242;
    n->links = 3;
  }
  fs.File("c/own", 1);
  RunToEnd();
  EXPECT_EQ(tree.node(Find(tree, "a")).size().value(), 1000u);
  EXPECT_EQ(tree.node(Find(tree, "b")).size().value(), 0u);
  EXPECT_EQ(tree.node(Find(tree, "c")).size().value(), 1u);
  EXPECT_EQ(tree.node(Find(tree, "b")).totalFiles(), 1);  // still a file
  EXPECT_EQ(tree.node(tree.Root()).size().value(), 1001u);
  EXPECT_EQ(tree.node(tree.Root()).totalFiles(), 4);
  // A new tree forgets the links met: the same totals again.
  {
    MutexLock lock(tree.Mutex());
    tree.FreeTree();
  }
  RunToEnd();
  EXPECT_EQ(tree.node(tree.Root()).size().value(), 1001u);
  EXPECT_EQ(tree.node(Find(tree, "a")).size().value(), 1000u);
}

TEST_F(ScanFake, DeepChainHoldsABoundedNumberOfHandles) {
  std::string path;
  for (int i = 0; i < 600; ++i) path += (i ? "/" : "") + std::string("level") + std::to_string(i);
  fs.Dir(path);
  fs.File(path + "/leaf", 123);
  RunToEnd();
  {
    MutexLock lock(tree.Mutex());
    EXPECT_EQ(tree.NodeCount(), 601u);
  }
  EXPECT_EQ(tree.node(tree.Root()).size().value(), 123u);
  EXPECT_TRUE(Finished(tree, tree.Root()));
  EXPECT_LE(fs.MaxOpenHandles(), SearchDir::kHeldDepth + 3);
  EXPECT_EQ(fs.OpenHandles(), 0);
  CheckTotals(tree);
}

// Below kHeldDepth the walk lets go of a folder's handle while a subfolder is read and
// comes back by "..": only to the folder it left. A subfolder moved away while it is read
// leads ".." elsewhere, and the rest of the folder must still be read from the folder
// itself, never from where the moved one went; the folder itself moved keeps its
// identity, and the walk goes on in it.
TEST_F(ScanFake, ClimbBackByDotDotReachesOnlyTheFolderLeft) {
  std::string deep;
  for (int i = 0; i < SearchDir::kHeldDepth + 4; ++i) deep += (i ? "/" : "") + std::string("level") + std::to_string(i);
  const struct { std::string moved, into; } cases[] = {{deep + "/a", "elsewhere"}, {deep, "elsewhere"}};
  for (const auto& c : cases) {
    FakeFileSystem disk;
    disk.File(deep + "/a/x", 10);
    disk.File(deep + "/b/small", 1);
    disk.File("elsewhere/b/big", 1000000);  // what the rest would read in the wrong folder
    bool moved = false;
    disk.SetEnumerateHook([&](const std::string& rel) {
      if (rel == deep + "/a" && !moved) {
        moved = true;
        disk.Move(c.moved, c.into);
      }
    });
    FolderTree t;
    SearchDir s(t, disk);
    s.SetReadAheadThreads(0);
    ScanOptions o;
    o.rootPath = disk.rootPath();
    ASSERT_TRUE(s.Start(ScanFromPath, o));
    s.Join();
    disk.SetEnumerateHook(nullptr);
    ASSERT_TRUE(moved) << c.moved;
    // The folder's b is the disk's: one small file, read from the folder itself.
    NodeRef b = Find(t, deep + "/b");
    ASSERT_NE(b, kNullNode) << c.moved;
    EXPECT_EQ(t.node(b).size().value(), 1u) << c.moved;
    EXPECT_EQ(t.node(b).totalFiles(), 1) << c.moved;
    EXPECT_TRUE(Finished(t, t.Root())) << c.moved;
    EXPECT_EQ(disk.OpenHandles(), 0) << c.moved;
    CheckTotals(t);
  }
}

TEST_F(ScanFake, SubtreeOnlyScanEndsAfterTheStartFolder) {
  fs.Dir("home/user/docs/a");
  fs.Dir("home/user/docs/b/c");
  fs.Dir("home/other/x");
  fs.Dir("var/log");
  ScanOptions o = Options("home/user/docs");
  o.subtreeOnly = true;
  ASSERT_TRUE(scanner.Start(ScanFromPath, o));
  scanner.Join();
  NodeRef docs = Find(tree, "home/user/docs");
  EXPECT_STREQ(tree.node(docs).name(), "docs");
  EXPECT_TRUE(Finished(tree, docs));
  EXPECT_EQ(tree.node(docs).totalFolders(), 3);
  EXPECT_EQ(fs.Enumerations("home/other/x"), 0);
  EXPECT_EQ(fs.Enumerations("var"), 0);
  EXPECT_TRUE(tree.node(tree.Root()).has(kNodeIncomplete));
  EXPECT_EQ(recorder.shown, (std::vector<std::string>{"/vol/home/user/docs"}));
}

TEST_F(ScanFake, StartPathWalkMatchesWithoutCaseAndStopsAtTheDeepestFound) {
  fs.Dir("Home/User");
  fs.Dir("other");
  struct Case {
    std::string start, shown;
  };
  for (const Case& c : {Case{"/vol/home/user", "/vol/Home/User"}, Case{"/vol/Home/missing/deeper", "/vol/Home"},
                        Case{"/elsewhere/Home", "/vol/"}, Case{"/vol//Home//", "/vol/Home"}}) {
    {
      MutexLock lock(tree.Mutex());
      tree.FreeTree();
    }
    ScanOptions o = Options();
    o.startPath = c.start;
    ASSERT_TRUE(scanner.Start(ScanFromPath, o));
    scanner.Join();
    EXPECT_EQ(recorder.shown.back(), c.shown) << c.start;
    EXPECT_TRUE(Finished(tree, tree.Root()));
  }
}

// The worker reports the folder its start-path walk ends at and leaves the current folder,
// which is the window's, as it was.
TEST_F(ScanFake, TheWalkReportsItsStartFolderAndLeavesTheCurrentFolderAlone) {
  fs.Dir("a/b");
  fs.Dir("c");
  RunToEnd();
  const NodeRef b = Find(tree, "a/b"), c = Find(tree, "c");
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(c);
  }
  Recorder quiet;  // is told, and moves nothing
  SearchDir again{tree, fs, &quiet};
  ASSERT_TRUE(again.Start(ScanFromPath, Options("a/b")));
  again.Join();
  EXPECT_EQ(quiet.reported, std::vector<NodeRef>{b});
  MutexLock lock(tree.Mutex());
  EXPECT_EQ(tree.CurrentFolder(), c);
}

TEST_F(ScanFake, StartPathWalkTakesTheExactNameBeforeOneThatDiffersInCase) {
  for (const char* name : {"FOO", "foo", "Foo"}) fs.File(std::string(name) + "/x", 1);
  for (const char* start : {"foo", "FOO", "Foo"}) {
    {
      MutexLock lock(tree.Mutex());
      tree.FreeTree();
    }
    RunToEnd(ScanFromPath, start);
    EXPECT_EQ(recorder.shown.back(), std::string("/vol/") + start);
  }
  RunToEnd(ScanFromPath, "fOO");  // no exact name: the first that differs only in case
  EXPECT_EQ(recorder.shown.back(), "/vol/FOO");
}

TEST_F(ScanFake, WindowChangesDuringTheScanKeepTotalsRight) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) fs.File("a" + std::to_string(i) + "/b" + std::to_string(j) + "/f", 10);
  bool removed = false, reset = false;
  fs.SetEnumerateHook([&](const std::string& rel) {
    MutexLock lock(tree.Mutex());
    if (rel == "a2/b3" && !removed) {
      // The window deletes a2 while the worker reads inside it.
      removed = true;
      tree.RemoveSubtree(tree.FindChild(tree.Root(), "a2"), true);
    } else if (rel == "a4/b1" && !reset) {
      // ... and asks for a4 to be read again.
      reset = true;
      tree.ResetForRescan(tree.FindChild(tree.Root(), "a4"));
    }
  });
  RunToEnd();
  EXPECT_TRUE(removed);
  EXPECT_TRUE(reset);
  EXPECT_TRUE(Finished(tree, tree.Root()));
  FolderNode root = tree.node(tree.Root());
  EXPECT_EQ(root.totalFiles(), 5 * 6);
  EXPECT_EQ(root.size().value(), 5u * 6 * 10);
  EXPECT_EQ(root.directFolders(), 5);
  EXPECT_EQ(tree.node(Find(tree, "a4")).totalFiles(), 6);
  CheckTotals(tree);
}

TEST_F(ScanFake, ExtensionListsReplacedDuringTheScanAreSeenWhole) {
  for (int i = 0; i < 200; ++i) fs.File("d" + std::to_string(i) + "/x.abc", 10);
  auto a = std::make_shared<ExtensionLists>();
  (*a)[Packed] = "abc";
  auto b = std::make_shared<ExtensionLists>();
  (*b)[Picture] = "abc";
  scanner.SetExtensionLists(a);
  ASSERT_TRUE(scanner.Start(ScanFromPath, Options()));
  for (int k = 0; k < 200; ++k) scanner.SetExtensionLists(k % 2 ? a : b);
  scanner.Join();
  MutexLock lock(tree.Mutex());
  tree.ForEachChild(tree.Root(), [&](NodeRef c) {
    FolderNode n = tree.node(c);
    EXPECT_EQ(n.share(Packed) + n.share(Picture), 50000) << n.name();
  });
}

// Lists applied while the scan runs are used from the next folder read on; the folders
// read before keep the categories they were read with.
TEST_F(ScanFake, ExtensionListsAppliedDuringTheScanServeTheFoldersReadAfter) {
  for (int i = 0; i < 8; ++i) fs.File("d" + std::to_string(i) + "/x.abc", 10);
  auto before = std::make_shared<ExtensionLists>();
  (*before)[Packed] = "abc";
  auto after = std::make_shared<ExtensionLists>();
  (*after)[Picture] = "abc";
  scanner.SetExtensionLists(before);
  fs.SetEnumerateHook([&](const std::string& rel) {
    // The options dialog's apply step while d3 is being read: d3 keeps the lists it is
    // read with, d4 on take the new ones.
    if (rel == "d3") scanner.SetExtensionLists(after);
  });
  RunToEnd();
  for (int i = 0; i < 8; ++i) {
    FolderNode n = tree.node(Find(tree, "d" + std::to_string(i)));
    EXPECT_EQ(n.share(Packed), i <= 3 ? 50000 : 0) << i;
    EXPECT_EQ(n.share(Picture), i <= 3 ? 0 : 50000) << i;
  }
}

TEST(ScanThreadState, WindowAndWorkerWritesNeverLoseAStop) {
  // Many short scans stopped at random moments: every one ends, and the word is 0.
  FakeFileSystem fs;
  for (int i = 0; i < 30; ++i) fs.Dir("a" + std::to_string(i) + "/b/c");
  FolderTree tree;
  SearchDir scanner(tree, fs);
  ScanOptions o;
  o.rootPath = fs.rootPath();
  o.startPath = fs.rootPath() + "a3/b";
  for (int round = 0; round < 50; ++round) {
    {
      MutexLock lock(tree.Mutex());
      tree.FreeTree();
    }
    ASSERT_TRUE(scanner.Start(ScanFromPath, o));
    for (int k = 0; k < round % 7; ++k) {
      MutexLock lock(tree.Mutex());
      if (tree.HasTree()) tree.SetCurrentFolder(tree.Root());
      scanner.Redirect(tree.CurrentFolder());
    }
    scanner.Stop();
    while (!scanner.Join(std::chrono::milliseconds(10))) {
    }
    EXPECT_EQ(scanner.State().load(), ScanIdle);
    EXPECT_FALSE(scanner.Running());
  }
}

TEST(ScanExtensionMatcher, AgreesWithMatchExtension) {
  ExtensionLists lists = {"LZH;ZIP;7Z;GZ", "JPEG,JPE;JPG;GIF",           "MP3;jpg",
                          "DOC;;PDF",      "HTM;HTML;\xC3\x89T\xC3\x89", "EXE;DLL;\xE2\x84\xAA"};
  ExtensionMatcher m(lists);
  for (const char* name : {"a.jpg",    "a.JPG",          "b.jpe",  "c.jpeg", "x.JPEG,", "noext", "dot.",
                           "a.tar.gz", "a.Zip",          "x.doc",  "x.PDF",  "x.été",   "x.ÉTÉ", "x.k",
                           "x.K",      "x.\xE2\x84\xAA", "x.exe ", "x. exe", ".exe",    "x.htm", "x.7z"}) {
    const char* dot = MbStrRChr(name, '.');
    uint32_t expected = 0;
    for (int j = 0; j < kCategoryCount; ++j)
      if (MatchExtension(dot, lists[j])) expected |= 1u << j;
    EXPECT_EQ(m.Match(dot), expected) << name;
  }
}

}  // namespace
}  // namespace ambrel
