// Read-ahead helpers must leave the tree exactly as the worker alone builds it, and keep
// stops and redirects as quick: on a fake volume, on every platform. Suite names contain
// "Scan" for the ThreadSanitizer run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "core/SearchDir.h"
#include "tests/fake_file_system.h"
#include "tests/read_ahead_test_util.h"

namespace ambrel {
namespace {

using testing::BuildFake;
using testing::ExpectRoomGivenBack;
using testing::ScanImage;

TEST(ScanReadAhead, FakeTreeIsTheSameByteForByte) {
  FakeFileSystem fs;
  BuildFake(fs);
  ScanCounters one, many;
  std::vector<uint8_t> alone = ScanImage(fs, fs.rootPath(), 0, 4096, &one);
  EXPECT_EQ(one.foldersReadAhead, 0u);
  for (int helpers : {1, 2, 4}) {
    std::vector<uint8_t> ahead = ScanImage(fs, fs.rootPath(), helpers, 4096, &many);
    EXPECT_EQ(ahead, alone) << helpers << " helpers";
    EXPECT_GT(many.foldersReadAhead, 0u) << helpers;
    EXPECT_EQ(many.hardLinksSkipped, one.hardLinksSkipped);
    EXPECT_EQ(many.foldersRead, one.foldersRead);
  }
  EXPECT_EQ(fs.OpenHandles(), 0);
}

// The scan keeps within the file system's handle budget: folders the worker reads itself
// must not leave their parents' handles open (the later passes over wide folders queue
// many jobs, and a leaked handle per folder ran a real volume out of descriptors, so
// that folders read as empty), and prepared folders are bounded by the budget.
TEST(ScanReadAhead, OpenHandlesStayWithinTheBudget) {
  FakeFileSystem fs;
  for (int i = 0; i < 50; ++i)
    for (int k = 0; k < 50; ++k)
      for (int m = 0; m < 4; ++m)
        fs.File("w" + std::to_string(i) + "/s" + std::to_string(k) + "/t" + std::to_string(m) + "/f", 1);
  ScanCounters one, many;
  std::vector<uint8_t> alone = ScanImage(fs, fs.rootPath(), 0, 4096, &one);
  // Helpers, the most they may grow to, and how long the disk keeps each reading waiting.
  const struct { int helpers, ioHelpers, waitMicros; } cases[] = {{1, 1, 0}, {2, 2, 0}, {1, 16, 100}};
  for (int budget : {300, 4096})
    for (const auto& c : cases) {
      fs.handleBudget = budget;
      fs.readWaitMicros = c.waitMicros;
      fs.ResetMaxOpenHandles();
      EXPECT_EQ(ScanImage(fs, fs.rootPath(), c.helpers, 4096, &many, c.ioHelpers), alone) << c.ioHelpers;
      EXPECT_LE(fs.MaxOpenHandles(), budget) << budget << " " << c.ioHelpers;
      EXPECT_GT(many.foldersReadAhead, 0u);
      EXPECT_EQ(fs.OpenHandles(), 0);
    }
}

// Counts the folders the worker applied between a request and its effect.
class Probe : public ScanObserver {
 public:
  void StartFolderReached(NodeRef, uint64_t) override { RebuildRows(); }
  void RebuildRows() override {
    if (scanner != nullptr) atRebuild.store(scanner->Counters().foldersRead);
    ++rebuilds;
  }
  void ScanEnded() override {
    if (scanner != nullptr) atEnd.store(scanner->Counters().foldersRead);
  }
  SearchDir* scanner = nullptr;
  std::atomic<uint64_t> atRebuild{0}, atEnd{0};
  std::atomic<int> rebuilds{0};
};

// The parameter: read-ahead helpers, or kWaitingDisk: one helper that may grow to eight,
// on a fake disk that keeps every reading waiting.
constexpr int kWaitingDisk = -1;
class ScanReadAheadSteering : public ::testing::TestWithParam<int> {
 protected:
  void Threads(SearchDir& s, FakeFileSystem& fs) {
    s.SetReadAheadThreads(GetParam() == kWaitingDisk ? 1 : GetParam());
    s.SetReadAheadIoThreads(GetParam() == kWaitingDisk ? 8 : GetParam());
    fs.readWaitMicros = GetParam() == kWaitingDisk ? 200 : 0;
  }
};

TEST_P(ScanReadAheadSteering, StopEndsAsQuicklyAsOnOneThread) {
  FakeFileSystem fs;
  BuildFake(fs);
  FolderTree t;
  Probe probe;
  SearchDir s(t, fs, &probe);
  probe.scanner = &s;
  Threads(s, fs);
  std::atomic<int> seen{0};
  std::atomic<uint64_t> atStop{0};
  fs.SetEnumerateHook([&](const std::string&) {
    if (++seen == 60) {
      atStop.store(s.Counters().foldersRead);
      s.Stop();
    }
  });
  ScanOptions o;
  o.rootPath = fs.rootPath();
  ASSERT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  fs.SetEnumerateHook(nullptr);
  ExpectRoomGivenBack(s);
  // At most the folder being applied when the stop came, and the one it was waiting for.
  EXPECT_LE(probe.atEnd.load() - atStop.load(), 2u);
  EXPECT_TRUE(t.node(t.Root()).has(kNodeIncomplete));
  EXPECT_EQ(fs.OpenHandles(), 0);
  // Resuming finishes the same tree as an uninterrupted scan on one thread would have,
  // apart from the order of records, so compare the totals.
  ASSERT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  ExpectRoomGivenBack(s);
  FolderTree whole;
  SearchDir w(whole, fs);
  w.SetReadAheadThreads(0);
  ASSERT_TRUE(w.Start(ScanFromPath, o));
  w.Join();
  {
    MutexLock lockT(t.Mutex());
    MutexLock lockWhole(whole.Mutex());
    EXPECT_EQ(t.NodeCount(), whole.NodeCount());
  }
  EXPECT_EQ(t.node(t.Root()).totalFiles(), whole.node(whole.Root()).totalFiles());
  EXPECT_EQ(t.node(t.Root()).size().value(), whole.node(whole.Root()).size().value());
  EXPECT_EQ(t.node(t.Root()).occupied().value(), whole.node(whole.Root()).occupied().value());
}

TEST_P(ScanReadAheadSteering, RedirectReadsTheFolderNext) {
  FakeFileSystem fs;
  // aa is read early in the first pass; its 10th subfolder, target, waits for the second.
  for (int i = 0; i < 9; ++i) fs.Dir("aa/s" + std::to_string(i));
  fs.Dir("aa/target/a/b");
  fs.Dir("aa/target/c");
  BuildFake(fs);
  FolderTree t;
  Probe probe;
  SearchDir s(t, fs, &probe);
  probe.scanner = &s;
  Threads(s, fs);
  ScanOptions o;
  o.rootPath = fs.rootPath();
  o.startPath = fs.rootPath();
  std::atomic<uint64_t> atRedirect{0};
  std::atomic<bool> redirected{false};
  // At the first reading after aa was read (by then the worker is in the first pass).
  fs.SetEnumerateHook([&](const std::string&) {
    MutexLock lock(t.Mutex());
    if (redirected.load() || !t.HasTree()) return;
    NodeRef aa = t.FindChild(t.Root(), "aa");
    NodeRef target = aa == kNullNode ? kNullNode : t.FindChild(aa, "target");
    if (target == kNullNode) return;
    ASSERT_TRUE(t.node(target).has(kNodeUnlisted));
    redirected.store(true);
    t.SetCurrentFolder(target);
    atRedirect.store(s.Counters().foldersRead);
    s.Redirect(target);
  });
  probe.rebuilds = 0;
  ASSERT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  fs.SetEnumerateHook(nullptr);
  ExpectRoomGivenBack(s);
  ASSERT_TRUE(redirected.load());
  EXPECT_EQ(probe.rebuilds.load(), 2);  // after the walk, and after reading the target
  EXPECT_LE(probe.atRebuild.load() - atRedirect.load(), 3u);
  {
    MutexLock lock(t.Mutex());
    EXPECT_EQ(t.PathOf(t.CurrentFolder()), "/vol/aa/target");
  }
  EXPECT_FALSE(t.node(t.Root()).has(kNodeIncomplete));
  EXPECT_EQ(fs.OpenHandles(), 0);
}

TEST_P(ScanReadAheadSteering, FolderRemovedFromDiskDuringTheScan) {
  FakeFileSystem fs;
  BuildFake(fs);
  fs.File("victim/inner/x", 1000);
  fs.File("victim/y", 1000);
  FolderTree t;
  SearchDir s(t, fs);
  Threads(s, fs);
  std::atomic<bool> removed{false};
  fs.SetEnumerateHook([&](const std::string& rel) {
    if (rel == "d10" && !removed.exchange(true)) fs.Remove("victim");
  });
  ScanOptions o;
  o.rootPath = fs.rootPath();
  ASSERT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  fs.SetEnumerateHook(nullptr);
  ExpectRoomGivenBack(s);
  EXPECT_FALSE(t.node(t.Root()).has(kNodeIncomplete));
  // Everything else is whole: compare with a scan of the volume without the victim.
  FolderTree ref;
  SearchDir r(ref, fs);
  r.SetReadAheadThreads(0);
  ASSERT_TRUE(r.Start(ScanFromPath, o));
  r.Join();
  MutexLock lockT(t.Mutex());
  MutexLock lockRef(ref.Mutex());
  NodeRef v = t.FindChild(t.Root(), "victim");
  ASSERT_NE(v, kNullNode);
  EXPECT_EQ(t.node(t.Root()).totalFiles() - t.node(v).totalFiles(), ref.node(ref.Root()).totalFiles());
  EXPECT_EQ(t.node(t.Root()).size().value() - t.node(v).size().value(), ref.node(ref.Root()).size().value());
  EXPECT_EQ(t.node(t.Root()).totalFolders() - t.node(v).totalFolders() - 1, ref.node(ref.Root()).totalFolders());
  EXPECT_EQ(fs.OpenHandles(), 0);
}

TEST_P(ScanReadAheadSteering, WindowRemovesAndResetsFoldersDuringTheScan) {
  FakeFileSystem fs;
  BuildFake(fs);
  ScanOptions o;
  o.rootPath = fs.rootPath();
  FolderTree ref;
  {
    SearchDir r(ref, fs);
    r.SetReadAheadThreads(0);
    ASSERT_TRUE(r.Start(ScanFromPath, o));
    r.Join();
  }
  FolderTree t;
  SearchDir s(t, fs);
  Threads(s, fs);
  std::atomic<int> seen{0};
  // Whichever thread reads the folder: the window deletes wide40 while its subfolders
  // are being read (ahead) and asks for wide39 to be read again.
  fs.SetEnumerateHook([&](const std::string& rel) {
    if (rel.rfind("wide40/", 0) == 0 && ++seen == 3) {
      MutexLock lock(t.Mutex());
      t.RemoveSubtree(t.FindChild(t.Root(), "wide40"), true);
      NodeRef w39 = t.FindChild(t.Root(), "wide39");
      if (w39 != kNullNode) t.ResetForRescan(w39);
    }
  });
  ASSERT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  fs.SetEnumerateHook(nullptr);
  ExpectRoomGivenBack(s);
  ASSERT_GE(seen.load(), 3);
  EXPECT_FALSE(t.node(t.Root()).has(kNodeIncomplete));
  {
    MutexLock lock(t.Mutex());
    EXPECT_EQ(t.FindChild(t.Root(), "wide40"), kNullNode);
  }
  {
    MutexLock lockT(t.Mutex());
    MutexLock lockRef(ref.Mutex());
    NodeRef gone = ref.FindChild(ref.Root(), "wide40");
    FolderNode r = ref.node(ref.Root()), g = ref.node(gone), n = t.node(t.Root());
    EXPECT_EQ(n.totalFiles(), r.totalFiles() - g.totalFiles());
    EXPECT_EQ(n.totalFolders(), r.totalFolders() - g.totalFolders() - 1);
    EXPECT_EQ(n.size().value(), r.size().value() - g.size().value());
    EXPECT_EQ(t.node(t.FindChild(t.Root(), "wide39")).totalFolders(),
              ref.node(ref.FindChild(ref.Root(), "wide39")).totalFolders());
  }
  EXPECT_EQ(fs.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, ScanReadAheadSteering, ::testing::Values(0, 2, kWaitingDisk),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == kWaitingDisk ? std::string("WaitingDisk")
                                                          : std::to_string(i.param) + "Helpers";
                         });

}  // namespace
}  // namespace ambrel
