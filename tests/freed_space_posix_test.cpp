// What the delete question says a delete frees, against what the file system frees: real
// btrfs and XFS (reflink) images mounted on loop devices, with snapshots, reflinked copies
// and hard links reaching outside the selection. The figure is measured, the selection
// deleted for good with the program's own removal, and the file system's free blocks read
// before and after (what df shows). Skipped where images cannot be made or mounted.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileOps.h"
#include "platform/posix/FreedSpace.h"
#include "tests/temp_dir.h"

namespace ambrel {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

uint64_t FreeBytes(const std::string& path) {
  // Deleted extents are given back when the file system commits.
  Shell("sync -f '" + path + "'");
  Shell("btrfs filesystem sync '" + path + "'");
  struct statvfs s {};
  EXPECT_EQ(statvfs(path.c_str(), &s), 0);
  return static_cast<uint64_t>(s.f_bfree) * s.f_frsize;
}

// The free bytes once a delete has been given back: XFS frees the blocks of unlinked
// inodes in the background, so the figure is read until two readings a moment apart agree
// and differ from before (ten seconds at most).
uint64_t FreeBytesAfterDelete(const std::string& path, uint64_t before) {
  uint64_t last = FreeBytes(path);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t now = FreeBytes(path);
    if (now == last && now != before) return now;
    last = now;
  }
  return last;
}

// Allocated bytes below path as du counts them (each inode once), the selection's
// occupied size.
uint64_t DuBytes(const std::string& path) {
  FILE* f = ::popen(("du -s -B1 '" + path + "'").c_str(), "r");
  unsigned long long v = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%llu", &v) != 1) v = 0;
    ::pclose(f);
  }
  return v;
}

struct Layout {
  const char* what;
  const char* mkfs;  // the image made and mounted at $V
  const char* make;  // shell commands that fill $V
  const char* selection;
  uint64_t minFreed, maxFreed;  // what a delete of the selection frees here, roughly
};

class FreedSpaceOnDisk : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    ASSERT_FALSE(temp_.path.empty());
    vol_ = temp_.path + "/vol";
    const std::string img = temp_.path + "/fs.img";
    ASSERT_EQ(Shell("mkdir '" + vol_ + "' && truncate -s 320M '" + img + "'"), 0);
    if (Shell(std::string(GetParam().mkfs) + " '" + img + "'") != 0) GTEST_SKIP() << "cannot make " << GetParam().mkfs;
    if (Shell("mount -o loop '" + img + "' '" + vol_ + "'") != 0) GTEST_SKIP() << "cannot mount the image";
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_ && ::umount2(vol_.c_str(), 0) != 0) ::umount2(vol_.c_str(), MNT_DETACH);
  }

  ambrel::testing::TempDir temp_{"/tmp", "freed"};
  std::string vol_;
  bool mounted_ = false;
};

// Copies reflinked from outside the selection, one of them half overwritten, a file with
// a link outside it and one with both links inside ("r NAME MIB" writes random data,
// which no file system shares or compresses away). What a delete of sel frees: own (4
// MiB), the 3 MiB written over half and inner (1 MiB).
constexpr const char* kReflinks =
    "mkdir $V/out $V/sel $V/sel/sub; r out/base 8; r sel/own 4; "
    "cp --reflink=always $V/out/base $V/sel/copy; cp --reflink=always $V/out/base $V/sel/half; "
    "dd if=/dev/urandom of=$V/sel/half bs=1M count=3 conv=notrunc status=none; "
    "r sel/linked 2; ln $V/sel/linked $V/out/linked; r sel/inner 1; ln $V/sel/inner $V/sel/sub/inner2";

const Layout kLayouts[] = {
    {"btrfs: reflinked copies, links inside and out", "mkfs.btrfs -q -f", kReflinks, "sel", 8 * kMiB,
     8 * kMiB + 64 * 1024},
    {"btrfs: a folder whose files a snapshot holds, and a file written after it", "mkfs.btrfs -q -f",
     "btrfs subvolume create $V/sv; mkdir $V/sv/data; r sv/data/a 6; r sv/data/b 3; "
     "btrfs subvolume snapshot $V/sv $V/snap; r sv/data/new 2",
     "sv/data", 2 * kMiB, 2 * kMiB + 64 * 1024},
    {"XFS with reflink: reflinked copies, links inside and out", "mkfs.xfs -q -f -m reflink=1", kReflinks, "sel",
     8 * kMiB, 8 * kMiB + 64 * 1024},
};

TEST_P(FreedSpaceOnDisk, TheFigureIsWhatTheDeleteFrees) {
  const Layout& l = GetParam();
  ASSERT_EQ(Shell("V='" + vol_ + "'; r() { head -c \"$2\"M /dev/urandom > \"$V/$1\"; }; set -e; " + l.make + "\nsync"),
            0)
      << l.make;
  const std::string sel = vol_ + "/" + l.selection;
  ASSERT_TRUE(CanShareExtents(sel));
  const CaptureResult captured = CaptureItems({sel});
  ASSERT_EQ(captured.items.size(), 1u);
  std::atomic<bool> stop{false};
  const FreedSpace m = MeasureFreedSpace(captured.items, stop);
  EXPECT_TRUE(m.sharing);
  EXPECT_FALSE(m.cut);
  EXPECT_FALSE(m.stopped);
  EXPECT_LE(m.Freed(), DuBytes(sel));  // never more than the selection occupies
  EXPECT_EQ(m.allocated, DuBytes(sel));

  const uint64_t before = FreeBytes(vol_);
  const FileOpReport report = RemoveItems(captured.items);
  ASSERT_TRUE(report.AllDone());
  const uint64_t freed = FreeBytesAfterDelete(vol_, before) - before;
  // Within 16 KiB (a btrfs tree node) for each file measured: the file system's own
  // bookkeeping of the extents.
  const double slack = static_cast<double>(m.files) * 16384;
  EXPECT_NEAR(static_cast<double>(m.Freed()), static_cast<double>(freed), slack)
      << "said " << m.Freed() << ", df shows " << freed << " freed";
  // And the layout frees what it was made to.
  EXPECT_GE(freed, l.minFreed);
  EXPECT_LE(freed, l.maxFreed);
}

std::string LayoutName(const ::testing::TestParamInfo<Layout>& i) {
  const char* names[] = {"BtrfsReflinks", "BtrfsSnapshot", "XfsReflinks"};
  return names[i.index];
}
INSTANTIATE_TEST_SUITE_P(Volumes, FreedSpaceOnDisk, ::testing::ValuesIn(kLayouts), LayoutName);

// Where nothing can share extents, the question has nothing to work out.
TEST(FreedSpace, OnlyVolumesThatShareExtentsAreMeasured) {
  EXPECT_FALSE(CanShareExtents("/dev/shm"));
  EXPECT_FALSE(CanShareExtents("/proc"));
  EXPECT_FALSE(CanShareExtents("/no/such/folder"));
}

// A stop set before the walk measures nothing; a file limit cuts the walk and says so.
TEST(FreedSpace, StopAndLimit) {
  ambrel::testing::TempDir t{"/dev/shm", "freed"};
  ASSERT_EQ(Shell("mkdir '" + t.path + "/d' && for i in 1 2 3 4 5; do head -c 5000 /dev/urandom > '" + t.path +
                  "/d/f'$i; done"),
            0);
  const CaptureResult c = CaptureItems({t.path + "/d"});
  std::atomic<bool> stop{true};
  FreedSpace m = MeasureFreedSpace(c.items, stop);
  EXPECT_TRUE(m.stopped);
  EXPECT_EQ(m.files, 0u);
  stop = false;
  m = MeasureFreedSpace(c.items, stop, 2);
  EXPECT_TRUE(m.cut);
  EXPECT_EQ(m.files, 2u);
  m = MeasureFreedSpace(c.items, stop);
  EXPECT_FALSE(m.cut);
  EXPECT_EQ(m.files, 5u);
  EXPECT_EQ(m.kept, 0u);  // nothing shared on a tmpfs
  EXPECT_EQ(m.allocated, DuBytes(t.path + "/d"));
}

}  // namespace
}  // namespace ambrel
