// The file rows of a folder too large to sort on the interface thread: they are sorted
// beside their listing and come in the very order that sorts in place give (each rebuild
// from the listing's own order, each sort stable over the order before), and only rows
// of the folder shown ever appear. The oracle is a stable sort of the names as the disk
// lists them, by the sizes and names the test gave the files.
#include "session/BackgroundListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/SearchDir.h"
#include "platform/posix/PosixFileSystem.h"
#include "session/Session.h"
#include "settings/Settings.h"
#include "tests/slow_fs.h"
#include "tests/temp_dir.h"
#include "view/GridGeometry.h"
#include "view/Rows.h"

namespace ambrel {
namespace {

namespace stdfs = std::filesystem;

constexpr int kFiles = static_cast<int>(BackgroundListing::kSortHereRows) + 5000;

class BackgroundListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    volume = temp.path + "/volume";
    stdfs::create_directories(volume);
    if (geteuid() != 0 || std::system(("mount -t tmpfs -o size=64m tmpfs '" + volume + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs";
    mounted = true;
    // Names in an order of their own (not the order they are made in), sizes of 13 kinds.
    for (const char* folder : {"/big", "/other"}) {
      stdfs::create_directories(volume + folder);
      const int files = folder[1] == 'b' ? kFiles : 100;
      for (int i = 0; i < files; ++i) {
        const int n = static_cast<int>((static_cast<int64_t>(i) * 7919) % files);
        const std::string name = "f" + std::to_string(100000 + n);
        const int fd = ::open((volume + folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const off_t size = (n % 13) * 1000;
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        if (folder[1] == 'b') sizes[name] = static_cast<uint64_t>(size);
      }
    }
  }
  void TearDown() override {
    if (mounted) std::system(("umount '" + volume + "'").c_str());
  }

  // The names of folder as the disk lists them.
  static std::vector<std::string> DiskOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    while (dirent* e = ::readdir(d))
      if (e->d_type == DT_REG) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
  }

  // Stable sorts of names as the rows sort: 6 largest first, 0 by name (plain ASCII here).
  std::vector<std::string> Sorted(std::vector<std::string> names, int key) const {
    if (key == 6)
      std::stable_sort(names.begin(), names.end(),
                       [this](const std::string& a, const std::string& b) { return sizes.at(a) > sizes.at(b); });
    else
      std::stable_sort(names.begin(), names.end());
    return names;
  }

  // The file rows' names, after checking that each is a row of the folder shown.
  static std::vector<std::string> FileRows(Session& s) {
    const RowList& list = s.rows();
    NodeRef shown;
    {
      MutexLock lock(s.tree().Mutex());
      shown = s.tree().CurrentFolder();
    }
    std::vector<std::string> names;
    for (int32_t i = list.folderEnd; i < list.rowCount; ++i) {
      EXPECT_EQ(RowParent(list.rows[static_cast<std::size_t>(i)]), shown) << "a row of another folder";
      names.emplace_back(RowName(list.rows[static_cast<std::size_t>(i)]));
    }
    return names;
  }

  // Waits for the listings and sorts under way, then takes what they brought, as the
  // window does with each call of ready.
  void Settle(Session& s) {
    for (int i = 0; i < 60000 && (BackgroundListing::Pending() > 0 || ready); ++i) {
      if (ready.exchange(false))
        s.FilesReady();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(BackgroundListing::Pending(), 0);
  }

  void Show(Session& s, const std::string& folder) {
    s.FindFolder(folder);
    ASSERT_EQ(s.ShowFolder(), kNullNode);
  }

  PosixFileSystem& fs = PosixFileSystem::Instance();
  RecordingGridHost host;
  ambrel::testing::TempDir temp{"/tmp", "bglist"};
  std::string volume;
  bool mounted = false;
  std::map<std::string, uint64_t> sizes;
  std::atomic<bool> ready{false};
};

TEST_F(BackgroundListingTest, FileRowsOfAHugeFolderComeInTheOrderSortsInPlaceGive) {
  Session s(fs, temp.path, nullptr, host);
  s.ListFilesInBackground([this] { ready = true; });
  s.settings().ShowFile = 1;
  s.settings().AutoSort = 1;
  s.settings().SortKey = 0;
  ASSERT_TRUE(s.SwitchVolume(volume + "/"));
  s.SetStartPath(volume);
  ASSERT_TRUE(s.StartScan(ScanFromPath));
  s.scanner().Join();
  const std::vector<std::string> disk = DiskOrder(volume + "/big");
  ASSERT_EQ(disk.size(), static_cast<std::size_t>(kFiles));

  // Shown with the remembered sort by name: the listing comes sorted by it.
  Show(s, volume + "/big");
  Settle(s);
  EXPECT_EQ(FileRows(s), Sorted(disk, 0));

  // By size (a header click): the rows by name meanwhile, then by size with the names in
  // order among equal sizes.
  ASSERT_TRUE(SortRows(s.rows(), 6, false, s.RowsCtx()));
  EXPECT_EQ(FileRows(s), Sorted(disk, 0)) << "sorted on the interface thread";
  Settle(s);
  const std::vector<std::string> byNameThenSize = Sorted(Sorted(disk, 0), 6);
  EXPECT_EQ(FileRows(s), byNameThenSize);
  // The refresh sorts by the same key again: the order stays.
  ASSERT_TRUE(ReapplySort(s.rows(), s.RowsCtx()));
  EXPECT_EQ(FileRows(s), byNameThenSize);

  // By name again: an earlier sort by the same key no longer counts.
  ASSERT_TRUE(SortRows(s.rows(), 0, false, s.RowsCtx()));
  Settle(s);
  EXPECT_EQ(FileRows(s), Sorted(disk, 0));
  ASSERT_TRUE(SortRows(s.rows(), 6, false, s.RowsCtx()));
  Settle(s);
  EXPECT_EQ(FileRows(s), byNameThenSize);

  // A rebuild starts again from the listing's own order: by size, equal sizes as listed.
  s.RebuildRows();
  Settle(s);
  EXPECT_EQ(FileRows(s), Sorted(disk, 6));
  EXPECT_NE(Sorted(disk, 6), byNameThenSize);  // the two orders differ, so the check tells

  // Without AutoSort a rebuild shows the listing's own order.
  s.settings().AutoSort = 0;
  s.RebuildRows();
  Settle(s);
  EXPECT_EQ(FileRows(s), disk);

  // Another folder: none of the first folder's rows, ever; its own when read.
  s.settings().AutoSort = 1;
  Show(s, volume + "/other");
  EXPECT_TRUE(FileRows(s).empty() || FileRows(s).size() == 100u);
  Settle(s);
  EXPECT_EQ(FileRows(s), Sorted(DiskOrder(volume + "/other"), 6));
  s.Close();
}

// A file an operation removed leaves the rows at once, although the folder (on a slow
// mount) is still being listed anew and the rows show the listing read before.
TEST(BackgroundListingGone, AFileGoneLeavesTheRowsBeforeTheFolderIsListedAnew) {
  ambrel::testing::TempDir temp{"/tmp", "bglist"};
  const std::string source = temp.path + "/source", mnt = temp.path + "/mnt";
  for (int i = 0; i < 40; ++i) {
    stdfs::create_directories(source + "/a");
    const int fd = ::open((source + "/a/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ::close(fd);
  }
  stdfs::create_directories(mnt);
  // 5 ms a call: listing the folder takes well over the wait of a rebuild.
  ambrel::testing::SlowFs slow(source, mnt, 5000);
  if (!slow.Mounted()) GTEST_SKIP() << slow.Why();
  RecordingGridHost host;
  std::atomic<bool> ready{false};
  {
    Session s(PosixFileSystem::Instance(), temp.path, nullptr, host);
    s.ListFilesInBackground([&ready] { ready = true; });
    s.settings().ShowFile = 1;
    ASSERT_TRUE(s.SwitchVolume(mnt + "/"));
    s.SetStartPath(mnt + "/a");
    ASSERT_TRUE(s.StartScan(ScanFromPath));
    s.scanner().Join();
    s.FindFolder(mnt + "/a");
    ASSERT_EQ(s.ShowFolder(), kNullNode);
    const auto names = [&s] {
      std::set<std::string> n;
      for (int32_t i = s.rows().folderEnd; i < s.rows().rowCount; ++i)
        n.insert(RowName(s.rows().rows[static_cast<std::size_t>(i)]));
      return n;
    };
    for (int i = 0; i < 60000 && (BackgroundListing::Pending() > 0 || ready); ++i)
      if (ready.exchange(false))
        s.FilesReady();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(names().size(), 40u);

    ASSERT_EQ(::unlink((source + "/a/f7").c_str()), 0);
    s.ForgetFiles({mnt + "/a/f7"});
    s.RebuildRows();
    EXPECT_EQ(BackgroundListing::Pending(), 1) << "the folder is being listed anew";
    EXPECT_EQ(names().size(), 39u);
    EXPECT_EQ(names().count("f7"), 0u);
    s.Close();
  }
  slow.Unmount();
}

TEST(BackgroundListingChain, ALaterSortByTheSameKeyReplacesTheEarlierOne) {
  using Sort = BackgroundListing::Sort;
  using Chain = BackgroundListing::Chain;
  const Sort name{0, false, 0}, size{6, false, 0}, sizeUp{6, true, 0}, date{11, false, 0};
  EXPECT_EQ(BackgroundListing::Then({}, name), (Chain{name}));
  EXPECT_EQ(BackgroundListing::Then({name}, size), (Chain{name, size}));
  EXPECT_EQ(BackgroundListing::Then({name, size}, name), (Chain{size, name}));
  EXPECT_EQ(BackgroundListing::Then({name, size, date}, sizeUp), (Chain{name, date, sizeUp}));
}

}  // namespace
}  // namespace ambrel
