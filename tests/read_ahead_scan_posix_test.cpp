// Read-ahead helpers must leave the tree exactly as the worker alone builds it on real
// disks: a temporary tree, a freshly mounted ext4 image, an unprivileged user; and so
// must the statx calls batched through io_uring, and their fallback where io_uring is
// refused. Suite names contain "Scan" for the ThreadSanitizer run.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/FolderTree.h"
#include "core/SearchDir.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/PosixStatRing.h"
#include "tests/as_nobody.h"
#include "tests/fake_file_system.h"
#include "tests/read_ahead_test_util.h"
#include "tests/temp_dir.h"

namespace ambrel {
namespace {

using testing::BuildFake;
using testing::Mix;
using testing::ScanImage;

// The two tests below run on a fake disk, but on Linux only: judging the disk by the
// threads' waits is the Linux backend's (the Windows one counts none), and the fake's
// waits of a fraction of a millisecond do not always sleep under wine.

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
// still being read, rather than only once it is done: a helper other than the one in it
// reads folders meanwhile. The hooks make the order certain, whatever the load: the walk
// waits before each of its reads below the root until the huge folder is done, so that
// the other folders are left to the helpers, and the huge folder's reading does not end
// until another helper has begun a read (each waits a minute at most).
TEST(ScanReadAhead, HugeColdFolderFirstGrowsTheHelpersWhileItIsRead) {
  FakeFileSystem fs;
  // Small folders of at most 7 subfolders each, so that the first pass (8 a folder) takes
  // them all: there is work for more helpers while the huge folder is read.
  for (int i = 0; i < 6; ++i)
    for (int a = 0; a < 7; ++a)
      for (int b = 0; b < 7; ++b)
        for (int c = 0; c < 7; ++c)
          fs.File("small" + std::to_string(i) + "/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" +
                      std::to_string(c) + "/f.txt",
                  10);
  // Last in the worker's order, but read before every other folder by a helper.
  for (int i = 0; i < 4000; ++i) fs.File("zbig/f" + std::to_string(i) + ".txt", 100);
  fs.Find("zbig")->size = kLargeFolderBytes;
  const std::vector<uint8_t> alone = ScanImage(fs, fs.rootPath(), 0);
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id walk;               // the thread that reads the root
  std::set<std::thread::id> readers;  // helpers that began a read while the huge folder was read
  bool bigStarted = false, bigDone = false;
  fs.SetEnumerateHook([&](const std::string& rel) {
    std::unique_lock<std::mutex> lock(mutex);
    const std::thread::id self = std::this_thread::get_id();
    if (rel.empty()) {
      walk = self;
      return;
    }
    if (self == walk) {
      changed.wait_for(lock, std::chrono::minutes(1), [&] { return bigDone; });
      return;
    }
    if (rel == "zbig") bigStarted = true;
    if (bigStarted && !bigDone) readers.insert(self);
    changed.notify_all();
  });
  fs.SetEnumerateEndHook([&](const std::string& rel) {
    if (rel != "zbig") return;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return readers.size() > 1; });
    bigDone = true;
    changed.notify_all();
  });
  // Every 32 entries of the huge folder wait for the disk, counted as waits.
  fs.entryWaitMicros = 1;
  fs.entriesPerWait = 32;
  ScanCounters grown;
  EXPECT_EQ(ScanImage(fs, fs.rootPath(), 1, 4096, &grown, 8), alone);
  EXPECT_GT(grown.readAheadPeak, 1);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(bigDone);
  EXPECT_GT(readers.size(), 1u);  // the first helper and at least one grown while it read
  EXPECT_EQ(fs.OpenHandles(), 0);
}

// As an unprivileged user: root's tree scanned with helpers (growing to ioHelpers),
// before a scan on one thread, is the one-thread tree, and the folder "closed" under
// root is read and empty. 0, else what differed (11 nothing scanned, 12 the trees, 13
// "closed"; 98-99: see AsNobody).
int UnprivilegedScanCode(const std::string& root, int helpers, int ioHelpers) {
  return testing::AsNobody([&] {
    const std::vector<uint8_t> ahead = ScanImage(PosixFileSystem::Instance(), root, helpers, 4096, nullptr, ioHelpers);
    const std::vector<uint8_t> alone = ScanImage(PosixFileSystem::Instance(), root, 0);
    FolderTree t;
    SearchDir s(t, PosixFileSystem::Instance());
    ScanOptions o;
    o.rootPath = root;
    s.Start(ScanFromPath, o);
    s.Join();
    MutexLock lock(t.Mutex());
    NodeRef closed = t.FindChild(t.Root(), "closed");
    bool empty = closed != kNullNode && t.node(closed).totalFiles() == 0 && !t.node(closed).has(kNodeIncomplete);
    return alone.empty() ? 11 : alone != ahead ? 12 : !empty ? 13 : 0;
  });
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
    // Listed but not entered by others: the details of its entries cannot be read.
    ASSERT_EQ(mkdir((dir + "/listonly").c_str(), 0755), 0);
    for (int i = 0; i < 70; ++i) Write(dir + "/listonly/e" + std::to_string(i), 100 + i);
    ASSERT_EQ(mkdir((dir + "/listonly/sub").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/listonly").c_str(), 0744), 0);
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

// Sets how the scan's statx calls go for the life of the object.
class Batching {
 public:
  explicit Batching(PosixFileSystem::StatBatching mode) : before_(PosixFileSystem::GetStatBatching()) {
    PosixFileSystem::SetStatBatching(mode);
  }
  ~Batching() { PosixFileSystem::SetStatBatching(before_); }

 private:
  PosixFileSystem::StatBatching before_;
};

// Whether io_uring can be had here, asked on a thread of its own (a thread's ring stays
// with it).
bool IoUringHere() {
  bool here = false;
  std::thread([&] { here = PosixStatRing::Available(); }).join();
  return here;
}

// The statx calls through io_uring, on every thread or on those whose reads wait, give
// the tree of one call at a time, with and without helpers.
TEST_F(ScanReadAheadReal, StatxThroughIoUringGivesTheSameTree) {
  std::vector<uint8_t> alone;
  {
    Batching never(PosixFileSystem::StatBatching::Never);
    alone = ScanImage(PosixFileSystem::Instance(), dir_ + "/", 0);
  }
  const uint64_t answered = PosixStatRing::Answered();
  for (auto mode : {PosixFileSystem::StatBatching::Always, PosixFileSystem::StatBatching::WhileWaiting}) {
    Batching batching(mode);
    for (int helpers : {0, 2}) EXPECT_EQ(ScanImage(PosixFileSystem::Instance(), dir_ + "/", helpers), alone) << helpers;
  }
  if (!IoUringHere()) GTEST_SKIP() << "io_uring is refused here: only the calls one at a time were compared";
  EXPECT_GT(PosixStatRing::Answered(), answered + 1500);
}

// Where the kernel refuses io_uring (a seccomp filter that answers its setup with ENOSYS,
// as before Linux 5.1, or EPERM, as with io_uring_disabled or a container's filter), the
// scan that would batch makes its calls one at a time and gives the same tree. In a
// child process, which the filter binds for good. 0, else what differed (11: io_uring
// was had all the same, 12: the trees, 13: the filter could not be set).
int RefusedIoUringCode(const std::string& root, int error) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(13);
    PosixFileSystem::SetStatBatching(PosixFileSystem::StatBatching::Always);
    const uint64_t answered = PosixStatRing::Answered();
    const std::vector<uint8_t> batched = ScanImage(PosixFileSystem::Instance(), root, 2);
    if (IoUringHere() || PosixStatRing::Answered() != answered) _exit(11);
    PosixFileSystem::SetStatBatching(PosixFileSystem::StatBatching::Never);
    _exit(batched == ScanImage(PosixFileSystem::Instance(), root, 0) ? 0 : 12);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 98;
  return WEXITSTATUS(status);
}

TEST_F(ScanReadAheadReal, RefusedIoUringFallsBackToOneCallAtATime) {
  for (int error : {ENOSYS, EPERM}) EXPECT_EQ(RefusedIoUringCode(dir_ + "/", error), 0) << error;
}

// The same with the folder "closed" unreadable: an unprivileged user in a child process.
TEST_F(ScanReadAheadReal, UnreadableFolderGivesTheSameTreeForAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  EXPECT_EQ(UnprivilegedScanCode(dir_ + "/", 2, 2), 0);
  // The entries of "listonly", which cannot be looked at, answered by the batch as by a
  // call of their own.
  Batching batching(PosixFileSystem::StatBatching::Always);
  EXPECT_EQ(UnprivilegedScanCode(dir_ + "/", 2, 2), 0);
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

// Batched while the helpers' reads wait for the device (as a cold scan runs by default),
// and always: the tree of one thread, one call at a time.
TEST_F(ScanColdVolume, ColdVolumeWithStatxThroughIoUringGivesTheTreeOfOneThread) {
  std::vector<uint8_t> alone;
  {
    Batching never(PosixFileSystem::StatBatching::Never);
    alone = ScanImage(PosixFileSystem::Instance(), mnt_ + "/", 0);
  }
  for (auto mode : {PosixFileSystem::StatBatching::WhileWaiting, PosixFileSystem::StatBatching::Always}) {
    GoCold();
    Batching batching(mode);
    EXPECT_EQ(ScanImage(PosixFileSystem::Instance(), mnt_ + "/", 1, 4096, nullptr, 16), alone);
  }
}

TEST_F(ScanColdVolume, UnreadableFolderOnAColdVolumeForAnUnprivilegedUser) {
  GoCold();
  EXPECT_EQ(UnprivilegedScanCode(mnt_ + "/", 1, 16), 0);
}

}  // namespace
}  // namespace ambrel
