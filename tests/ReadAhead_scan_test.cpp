// Read-ahead helpers must leave the tree exactly as the worker alone builds it, and keep
// stops and redirects as quick. Suite names contain "Scan" for the ThreadSanitizer run.
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/SearchDir.h"
#include "core/folder_tree.h"
#include "core/scan_data.h"
#include "platform/posix/PosixFileSystem.h"
#include "tests/FakeFileSystem.h"
#include "tests/temp_dir.h"

namespace ambrel {
namespace {

uint64_t Mix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A fake volume with wide folders (40 and 39 subfolders, so that later passes run),
// random depth, hard links across folders, sparse and compressed files, a folder that
// cannot be opened, one whose reading breaks off and a mounted file system.
void BuildFake(FakeFileSystem& fs) {
  uint64_t seed = 7;
  for (int i = 0; i < 40; ++i) fs.File("wide40/s" + std::to_string(i) + "/f.txt", 10 + i);
  for (int i = 0; i < 39; ++i) fs.Dir("wide39/s" + std::to_string(i) + "/deeper");
  std::vector<std::string> dirs = {""};
  for (int i = 0; i < 400; ++i) {
    std::string parent = dirs[Mix(seed) % dirs.size()];
    std::string d = (parent.empty() ? "" : parent + "/") + "d" + std::to_string(i);
    fs.Dir(d);
    dirs.push_back(d);
  }
  for (int i = 0; i < 1500; ++i) {
    std::string dir = dirs[Mix(seed) % dirs.size()];
    std::string name = (dir.empty() ? "" : dir + "/") + "file" + std::to_string(i) + (i % 3 ? ".jpg" : ".zip");
    FakeFileSystem::Node* n = fs.File(name, Mix(seed) % 100000);
    if (i % 50 == 0) n->allocated = n->size / 3;  // sparse
    if (i % 70 == 0) {
      n->extraAttributes = kAttrCompressed;
      n->allocated = n->size / 2;
    }
  }
  for (int i = 0; i < 30; ++i)
    for (int k = 0; k < 3; ++k) {
      FakeFileSystem::Node* n =
          fs.File(dirs[Mix(seed) % dirs.size()] + "/link" + std::to_string(i) + "_" + std::to_string(k), 5000 + i);
      n->inode = 900000 + i;
      n->links = 3;
    }
  fs.File("d3/locked/secret", 100);
  fs.Find("d3/locked")->unopenable = true;
  fs.File("d4/broken/a", 1);
  fs.File("d4/broken/b", 2);
  fs.Find("d4/broken")->failAfter = 1;
  fs.File("d5/mnt/x", 1);
  fs.Find("d5/mnt")->device = 9;
}

std::vector<uint8_t> Image(const FolderTree& t) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(FormatScanData(t, out));
  return out;
}

// ioHelpers: how far the helpers may grow while reads wait (-1: as many as helpers).
std::vector<uint8_t> ScanImage(FileSystem& fs, const std::string& root, int helpers, uint32_t cluster = 4096,
                               ScanCounters* counters = nullptr, int ioHelpers = -1) {
  FolderTree t;
  SearchDir s(t, fs);
  s.SetReadAheadThreads(helpers);
  s.SetReadAheadIoThreads(ioHelpers < 0 ? helpers : ioHelpers);
  s.SetClusterSize(cluster);
  auto lists = std::make_shared<ExtensionLists>();
  (*lists)[0] = "zip";
  (*lists)[1] = "jpg";
  s.SetExtensionLists(lists);
  ScanOptions o;
  o.rootPath = root;
  o.startPath = root;
  EXPECT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  EXPECT_FALSE(t.node(t.root).has(kNodeIncomplete));
  if (counters) *counters = s.Counters();
  return Image(t);
}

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

// A disk that keeps reads waiting gets more of them in flight than there are helpers,
// and still the tree of one thread; a cache that serves them keeps the helpers as few.
TEST(ScanReadAhead, WaitingDiskReadsMoreFoldersAtOnceWithTheSameTree) {
  FakeFileSystem fs;
  BuildFake(fs);
  ScanCounters one, grown;
  const std::vector<uint8_t> alone = ScanImage(fs, fs.rootPath(), 0, 4096, &one);
  fs.readWaitMicros = 300;
  EXPECT_EQ(ScanImage(fs, fs.rootPath(), 1, 4096, &grown, 8), alone);
  EXPECT_GT(grown.readAheadPeak, 1);
  EXPECT_GT(fs.MaxConcurrentReads(), 2);  // more than the worker and its one helper
  EXPECT_EQ(grown.hardLinksSkipped, one.hardLinksSkipped);
  EXPECT_EQ(grown.mountsSkipped, one.mountsSkipped);
  EXPECT_EQ(fs.OpenHandles(), 0);
  fs.readWaitMicros = 0;
  EXPECT_EQ(ScanImage(fs, fs.rootPath(), 1, 4096, &grown, 8), alone);
  EXPECT_EQ(grown.readAheadPeak, 1);
}

// A cold scan whose first read is a huge folder grows its helpers while that folder is
// still being read, rather than only once it is done: other helpers than the one in it
// and the worker read folders meanwhile.
TEST(ScanReadAhead, HugeColdFolderFirstGrowsTheHelpersWhileItIsRead) {
  FakeFileSystem fs;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 400; ++k) fs.File("small" + std::to_string(i) + "/d" + std::to_string(k) + "/f.txt", 10);
  // Last in the worker's order, but read before every other folder by a helper.
  for (int i = 0; i < 4000; ++i) fs.File("zbig/f" + std::to_string(i) + ".txt", 100);
  fs.Find("zbig")->size = kLargeFolderBytes;
  const std::vector<uint8_t> alone = ScanImage(fs, fs.rootPath(), 0);
  std::mutex mutex;
  std::set<std::thread::id> readers;  // threads that read while the huge folder was read
  bool bigStarted = false, bigDone = false;
  int readsDuring = 0;
  fs.SetEnumerateHook([&](const std::string& rel) {
    std::lock_guard<std::mutex> lock(mutex);
    if (rel == "zbig") bigStarted = true;
    if (bigStarted && !bigDone) {
      readers.insert(std::this_thread::get_id());
      ++readsDuring;
    }
  });
  fs.SetEnumerateEndHook([&](const std::string& rel) {
    std::lock_guard<std::mutex> lock(mutex);
    if (rel == "zbig") bigDone = true;
  });
  fs.entryWaitMicros = 200;
  fs.entriesPerWait = 32;
  ScanCounters grown;
  EXPECT_EQ(ScanImage(fs, fs.rootPath(), 1, 4096, &grown, 8), alone);
  EXPECT_GT(grown.readAheadPeak, 1);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(bigDone);
  EXPECT_GT(readers.size(), 2u) << readsDuring;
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

class ScanReadAheadReal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    Build(dir_);
  }

 public:
  // Builds the tree below dir.
  static void Build(const std::string& dir) {
    chmod(dir.c_str(), 0755);
    // Many folders, a wide one, hard links, sparse files, symbolic links (one a loop)
    // and a chain deeper than the handles a walk holds.
    uint64_t seed = 11;
    std::vector<std::string> dirs = {dir};
    for (int i = 0; i < 300; ++i) {
      std::string d = dirs[Mix(seed) % dirs.size()] + "/d" + std::to_string(i);
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
      dirs.push_back(d);
    }
    for (int i = 0; i < 1200; ++i) Write(dirs[Mix(seed) % dirs.size()] + "/f" + std::to_string(i), Mix(seed) % 9000);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(mkdir((dirs[1] + "/w" + std::to_string(i)).c_str(), 0755), 0);
    for (int i = 0; i < 20; ++i) {
      std::string a = dirs[Mix(seed) % dirs.size()] + "/hl" + std::to_string(i);
      Write(a, 3000 + i);
      ASSERT_EQ(link(a.c_str(), (dirs[Mix(seed) % dirs.size()] + "/hl" + std::to_string(i) + "b").c_str()), 0);
    }
    for (int i = 0; i < 5; ++i) {
      int fd = open((dirs[i * 7] + "/sparse" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_EQ(ftruncate(fd, int64_t{1} << (30 + i % 3)), 0);
      close(fd);
    }
    ASSERT_EQ(symlink(".", (dirs[1] + "/loop").c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), (dirs[2] + "/up").c_str()), 0);
    std::string chain = dir + "/chain";
    for (int i = 0; i < 130; ++i) {
      if (i) chain += "/c";
      ASSERT_EQ(mkdir(chain.c_str(), 0755), 0);
    }
    Write(chain + "/bottom", 7);
    ASSERT_EQ(mkdir((dir + "/closed").c_str(), 0700), 0);
    Write(dir + "/closed/hidden", 500);
  }
  static void Write(const std::string& path, std::size_t bytes) {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    std::string data(bytes, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  }

 protected:
  ambrel::testing::TempDir temp_{"/tmp", "ra"};
  const std::string dir_ = temp_.path;
};

TEST_F(ScanReadAheadReal, RealTreeIsTheSameByteForByte) {
  std::vector<uint8_t> alone = ScanImage(PosixFileSystem::Instance(), dir_ + "/", 0);
  EXPECT_EQ(ScanImage(PosixFileSystem::Instance(), dir_ + "/", 2), alone);
  EXPECT_EQ(ScanImage(PosixFileSystem::Instance(), dir_ + "/", 3), alone);
}

// The same with the folder "closed" unreadable: an unprivileged user in a child process.
TEST_F(ScanReadAheadReal, UnreadableFolderGivesTheSameTreeForAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    std::vector<uint8_t> alone = ScanImage(PosixFileSystem::Instance(), dir_ + "/", 0);
    std::vector<uint8_t> ahead = ScanImage(PosixFileSystem::Instance(), dir_ + "/", 2);
    FolderTree t;
    SearchDir s(t, PosixFileSystem::Instance());
    ScanOptions o;
    o.rootPath = dir_ + "/";
    s.Start(ScanFromPath, o);
    s.Join();
    NodeRef closed = t.FindChild(t.root, "closed");
    bool empty = closed != kNullNode && t.node(closed).totalFiles() == 0 && !t.node(closed).has(kNodeIncomplete);
    _exit(alone.empty() ? 11 : alone != ahead ? 12 : !empty ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The same tree on a volume whose cache is empty (an ext4 image mounted afresh), where
// reads wait for the device and the helpers grow: with a bind mount below (appended, not
// entered) and, for an unprivileged user, an unreadable folder.
class ScanColdVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    ASSERT_FALSE(dir_.empty());
    chmod(dir_.c_str(), 0755);
    img_ = dir_ + "/vol.img";
    mnt_ = dir_ + "/vol";
    other_ = dir_ + "/other";
    ASSERT_EQ(mkdir(mnt_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other_.c_str(), 0755), 0);
    ScanReadAheadReal::Write(other_ + "/elsewhere", 5000);
    const std::string cmd = "truncate -s 64M '" + img_ + "' && mkfs.ext4 -q -F -b 4096 '" + img_ + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !MountVolume()) GTEST_SKIP() << "cannot mount an ext4 image here";
    ScanReadAheadReal::Build(mnt_);
    ASSERT_EQ(mkdir((mnt_ + "/d0/bound").c_str(), 0755), 0);
    ASSERT_TRUE(MountVolume(true));
  }
  void TearDown() override { Unmount(); }
  // Mounts the image (and, when bind, the other folder on d0/bound); false on failure.
  bool MountVolume(bool bind = false) {
    if (!mounted_) {
      if (std::system(("mount -o loop '" + img_ + "' '" + mnt_ + "' 2>/dev/null").c_str()) != 0) return false;
      mounted_ = true;
    }
    if (bind) {
      if (::mount(other_.c_str(), (mnt_ + "/d0/bound").c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
      bound_ = true;
    }
    return true;
  }
  void Unmount() {
    if (bound_) bound_ = ::umount((mnt_ + "/d0/bound").c_str()) != 0;
    if (mounted_) mounted_ = ::umount(mnt_.c_str()) != 0;
  }
  // Mounts the volume afresh: nothing of it is cached any more.
  void GoCold() {
    Unmount();
    ASSERT_FALSE(mounted_);
    ASSERT_TRUE(MountVolume(true));
  }
  ambrel::testing::TempDir temp_{"/var/tmp", "cold"};
  const std::string dir_ = temp_.path;
  std::string img_, mnt_, other_;
  bool mounted_ = false, bound_ = false;
};

TEST_F(ScanColdVolume, ColdVolumeGivesTheTreeOfOneThread) {
  GoCold();
  ScanCounters grown, one;
  const std::vector<uint8_t> cold = ScanImage(PosixFileSystem::Instance(), mnt_ + "/", 1, 4096, &grown, 16);
  const std::vector<uint8_t> alone = ScanImage(PosixFileSystem::Instance(), mnt_ + "/", 0, 4096, &one);
  EXPECT_EQ(cold, alone);
  EXPECT_GE(one.mountsSkipped, 1u);
  EXPECT_EQ(grown.mountsSkipped, one.mountsSkipped);
  EXPECT_EQ(grown.hardLinksSkipped, one.hardLinksSkipped);
  EXPECT_GT(one.hardLinksSkipped, 0u);
}

TEST_F(ScanColdVolume, UnreadableFolderOnAColdVolumeForAnUnprivilegedUser) {
  GoCold();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    const std::vector<uint8_t> cold = ScanImage(PosixFileSystem::Instance(), mnt_ + "/", 1, 4096, nullptr, 16);
    const std::vector<uint8_t> alone = ScanImage(PosixFileSystem::Instance(), mnt_ + "/", 0);
    FolderTree t;
    SearchDir s(t, PosixFileSystem::Instance());
    ScanOptions o;
    o.rootPath = mnt_ + "/";
    s.Start(ScanFromPath, o);
    s.Join();
    NodeRef closed = t.FindChild(t.root, "closed");
    bool empty = closed != kNullNode && t.node(closed).totalFiles() == 0 && !t.node(closed).has(kNodeIncomplete);
    _exit(alone.empty() ? 11 : alone != cold ? 12 : !empty ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Counts the folders the worker applied between a request and its effect.
class Probe : public ScanObserver {
 public:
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
  // At most the folder being applied when the stop came, and the one it was waiting for.
  EXPECT_LE(probe.atEnd.load() - atStop.load(), 2u);
  EXPECT_TRUE(t.node(t.root).has(kNodeIncomplete));
  EXPECT_EQ(fs.OpenHandles(), 0);
  // Resuming finishes the same tree as an uninterrupted scan on one thread would have,
  // apart from the order of records, so compare the totals.
  ASSERT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  FolderTree whole;
  SearchDir w(whole, fs);
  w.SetReadAheadThreads(0);
  ASSERT_TRUE(w.Start(ScanFromPath, o));
  w.Join();
  EXPECT_EQ(t.nodeCount, whole.nodeCount);
  EXPECT_EQ(t.node(t.root).totalFiles(), whole.node(whole.root).totalFiles());
  EXPECT_EQ(t.node(t.root).size().value(), whole.node(whole.root).size().value());
  EXPECT_EQ(t.node(t.root).occupied().value(), whole.node(whole.root).occupied().value());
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
    std::lock_guard<std::mutex> lock(t.Mutex());
    if (redirected.load() || !t.HasTree()) return;
    NodeRef aa = t.FindChild(t.root, "aa");
    NodeRef target = aa == kNullNode ? kNullNode : t.FindChild(aa, "target");
    if (target == kNullNode) return;
    ASSERT_TRUE(t.node(target).has(kNodeUnlisted));
    redirected.store(true);
    t.currentFolder = target;
    atRedirect.store(s.Counters().foldersRead);
    s.Redirect(target);
  });
  probe.rebuilds = 0;
  ASSERT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  fs.SetEnumerateHook(nullptr);
  ASSERT_TRUE(redirected.load());
  EXPECT_EQ(probe.rebuilds.load(), 2);  // after the walk, and after reading the target
  EXPECT_LE(probe.atRebuild.load() - atRedirect.load(), 3u);
  EXPECT_EQ(t.PathOf(t.currentFolder), "/vol/aa/target");
  EXPECT_FALSE(t.node(t.root).has(kNodeIncomplete));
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
  EXPECT_FALSE(t.node(t.root).has(kNodeIncomplete));
  // Everything else is whole: compare with a scan of the volume without the victim.
  FolderTree ref;
  SearchDir r(ref, fs);
  r.SetReadAheadThreads(0);
  ASSERT_TRUE(r.Start(ScanFromPath, o));
  r.Join();
  NodeRef v = t.FindChild(t.root, "victim");
  ASSERT_NE(v, kNullNode);
  EXPECT_EQ(t.node(t.root).totalFiles() - t.node(v).totalFiles(), ref.node(ref.root).totalFiles());
  EXPECT_EQ(t.node(t.root).size().value() - t.node(v).size().value(), ref.node(ref.root).size().value());
  EXPECT_EQ(t.node(t.root).totalFolders() - t.node(v).totalFolders() - 1, ref.node(ref.root).totalFolders());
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
      std::lock_guard<std::mutex> lock(t.Mutex());
      t.RemoveSubtree(t.FindChild(t.root, "wide40"), true);
      NodeRef w39 = t.FindChild(t.root, "wide39");
      if (w39 != kNullNode) t.ResetForRescan(w39);
    }
  });
  ASSERT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  fs.SetEnumerateHook(nullptr);
  ASSERT_GE(seen.load(), 3);
  EXPECT_FALSE(t.node(t.root).has(kNodeIncomplete));
  EXPECT_EQ(t.FindChild(t.root, "wide40"), kNullNode);
  NodeRef gone = ref.FindChild(ref.root, "wide40");
  FolderNode r = ref.node(ref.root), g = ref.node(gone), n = t.node(t.root);
  EXPECT_EQ(n.totalFiles(), r.totalFiles() - g.totalFiles());
  EXPECT_EQ(n.totalFolders(), r.totalFolders() - g.totalFolders() - 1);
  EXPECT_EQ(n.size().value(), r.size().value() - g.size().value());
  EXPECT_EQ(t.node(t.FindChild(t.root, "wide39")).totalFolders(),
            ref.node(ref.FindChild(ref.root, "wide39")).totalFolders());
  EXPECT_EQ(fs.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, ScanReadAheadSteering, ::testing::Values(0, 2, kWaitingDisk),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return i.param == kWaitingDisk ? std::string("WaitingDisk")
                                                          : std::to_string(i.param) + "Helpers";
                         });

}  // namespace
}  // namespace ambrel
