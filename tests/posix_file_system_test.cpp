// The Linux file layer on real temporary folders.
#include "platform/posix/PosixFileSystem.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/FolderTree.h"
#include "tests/temp_dir.h"

namespace ambrel {
namespace {

// Each test gets a fresh folder under /tmp from TempDir and one PosixFileSystem to read it with.
class PosixFsTest : public ::testing::Test {
 protected:
  // An empty dir_ means TempDir could not make the folder, so the test stops before any path is
  // built from it.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  // Creates or truncates rel below the test folder and fills it with that many 'x' bytes, so the
  // size is known exactly: Write("a.txt", 1) gives a size of 1.
  void Write(const std::string& rel, std::size_t bytes) {
    int fd = open((dir_ + "/" + rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string data(bytes, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  }
  // Keys the listed entries by name, so a test can look one up directly; the raw list is swapped
  // into names_ rather than copied.
  std::map<std::string, DirEntry> Read(const std::string& path) {
    std::vector<FileSystem::ListedEntry> list;
    EXPECT_TRUE(fs_.ListFolderAt(path, list));
    std::map<std::string, DirEntry> m;
    for (auto& e : list) m[e.name] = e.info;
    names_.swap(list);
    return m;
  }
  PosixFileSystem fs_;
  ambrel::testing::TempDir temp_{"/tmp", "pfs"};
  // Initialised from temp_, which is declared just above it; the fields are set in declaration
  // order, so temp_ must stay above this line.
  const std::string dir_ = temp_.path;
  std::vector<FileSystem::ListedEntry> names_;
};

TEST_F(PosixFsTest, EntriesCarryKindSizesAndAttributes) {
  Write("a.txt", 1);
  Write(".hidden", 10);
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/...").c_str(), 0755), 0);
  ASSERT_EQ(symlink("a.txt", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  Write("ro", 3);
  ASSERT_EQ(chmod((dir_ + "/ro").c_str(), 0444), 0);
  auto m = Read(dir_);
  // Seven entries: a.txt, .hidden, sub, ..., link, fifo and ro.
  ASSERT_EQ(m.size(), 7u);  // "." and ".." left out
  EXPECT_EQ(m["a.txt"].attributes, 0u);
  EXPECT_EQ(m["a.txt"].size, 1u);
  EXPECT_GE(m["a.txt"].allocated, 1u);
  EXPECT_EQ(m[".hidden"].attributes, kAttrHidden);
  EXPECT_EQ(m["sub"].attributes, kAttrDirectory);
  // "..." begins with a dot, so it counts as hidden as well as a directory; only "." and ".." are
  // dropped from the listing.
  EXPECT_EQ(m["..."].attributes, kAttrDirectory | kAttrHidden);
  EXPECT_TRUE(m["link"].attributes & kAttrSymlink);
  // The link's target text "a.txt" is five bytes long.
  EXPECT_EQ(m["link"].size, 5u);  // the link's own size, never the target's
  EXPECT_EQ(m["fifo"].attributes, kAttrSystem);
  EXPECT_EQ(m["ro"].attributes, kAttrReadOnly);
  EXPECT_EQ(m["a.txt"].links, 1u);
  EXPECT_GT(m["a.txt"].writeTime, 0);
  EXPECT_GT(m["a.txt"].birthTime, 0);
  EXPECT_FALSE(m["sub"].mountPoint);
}

// A handle can be read more than once (the scanner reads a helper's handle again when
// the listing it prepared is out of date): every read gives every entry.
TEST_F(PosixFsTest, HandleReadTwiceGivesEveryEntryEachTime) {
  // These 300 files plus the folder "empty" give the 301 entries expected for dir_.
  for (int i = 0; i < 300; ++i) Write("file-with-a-longer-name-" + std::to_string(i), 1);
  ASSERT_EQ(mkdir((dir_ + "/empty").c_str(), 0755), 0);
  for (const std::string& path : {dir_, dir_ + "/empty"}) {
    FolderHandle h = fs_.OpenFolder(path);
    ASSERT_NE(h, kNoFolder);
    // The same handle is read three times, so each Enumerate must start again from the first
    // entry.
    for (int round = 0; round < 3; ++round) {
      int n = 0;
      EXPECT_TRUE(fs_.Enumerate(h, [&](const DirEntry&) { ++n; }));
      EXPECT_EQ(n, path == dir_ ? 301 : 0) << path << " round " << round;
    }
    fs_.Close(h);
  }
}

TEST_F(PosixFsTest, SparseFileReportsAllocationBelowSize) {
  int fd = open((dir_ + "/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Sets a length of 5 GiB with no data written, so the allocated size stays well below it.
  ASSERT_EQ(ftruncate(fd, int64_t{5} << 30), 0);
  close(fd);
  auto m = Read(dir_);
  EXPECT_EQ(m["sparse"].size, uint64_t{5} << 30);
  EXPECT_LT(m["sparse"].allocated, m["sparse"].size);
  EXPECT_TRUE(m["sparse"].attributes & kAttrSparse);
}

TEST_F(PosixFsTest, OpenRefusesSymlinksAndFiles) {
  ASSERT_EQ(mkdir((dir_ + "/real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (dir_ + "/alias").c_str()), 0);
  Write("file", 1);
  // dev starts at 0, so the check below shows that OpenFolder filled it in.
  uint64_t dev = 0;
  FolderHandle h = fs_.OpenFolder(dir_, &dev);
  ASSERT_NE(h, kNoFolder);
  EXPECT_NE(dev, 0u);
  FolderHandle real = fs_.OpenChild(h, "real");
  EXPECT_NE(real, kNoFolder);
  EXPECT_EQ(fs_.OpenChild(h, "alias"), kNoFolder);
  EXPECT_EQ(fs_.OpenChild(h, "file"), kNoFolder);
  EXPECT_EQ(fs_.OpenChild(h, "missing"), kNoFolder);
  // OpenChild takes one name that stays below h: ".." and a path through a child are both refused.
  EXPECT_EQ(fs_.OpenChild(h, ".."), kNoFolder);
  EXPECT_EQ(fs_.OpenChild(h, "real/.."), kNoFolder);
  EXPECT_EQ(fs_.OpenFolder(dir_ + "/alias"), kNoFolder);
  EXPECT_EQ(fs_.OpenFolder("relative/path"), kNoFolder);
  // The parent of real must be the very folder h, compared by the device and inode numbers that
  // Identify reports.
  FolderHandle up = fs_.OpenParent(real);
  uint64_t d1, i1, d2, i2;
  ASSERT_TRUE(fs_.Identify(up, &d1, &i1));
  ASSERT_TRUE(fs_.Identify(h, &d2, &i2));
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(i1, i2);
  fs_.Close(up);
  fs_.Close(real);
  fs_.Close(h);
}

// Opening a child for a scan of one volume refuses whatever a mount puts there (another
// file system, a bind mount of the same one), a link and a file, through openat2 and
// through the default check that backs it where the kernel lacks it.
TEST_F(PosixFsTest, OpenChildOnVolumeNeverCrossesAMount) {
  for (const char* d : {"/plain", "/bound", "/source", "/tmpfs"}) ASSERT_EQ(mkdir((dir_ + d).c_str(), 0755), 0);
  ASSERT_EQ(symlink("plain", (dir_ + "/alias").c_str()), 0);
  Write("file", 1);
  if (mount((dir_ + "/source").c_str(), (dir_ + "/bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here";
  // Its destructor unmounts both folders on every way out of the test, including a failed ASSERT,
  // and ignores the results.
  struct Unmount {
    std::string a, b;
    ~Unmount() {
      umount(a.c_str());
      umount(b.c_str());
    }
  } unmount{dir_ + "/bound", dir_ + "/tmpfs"};
  ASSERT_EQ(mount("tmpfs", (dir_ + "/tmpfs").c_str(), "tmpfs", 0, "size=1m"), 0);
  uint64_t dev = 0;
  FolderHandle h = fs_.OpenFolder(dir_, &dev);
  ASSERT_NE(h, kNoFolder);
  struct Case {
    const char* name;
    bool opens;
  };
  // "source" is the bind mount's source, so it lies on the same mount as dir_ and opens; "bound"
  // shows the same files but is a mount point.
  for (const Case c : {Case{"plain", true}, Case{"source", true}, Case{"bound", false}, Case{"tmpfs", false},
                       Case{"alias", false}, Case{"file", false}, Case{"missing", false}, Case{"..", false}}) {
    for (bool viaDefault : {false, true}) {
      // The qualified call runs the base class's OpenChildOnVolume instead of the override, so the
      // default check meets the same cases.
      FolderHandle child = viaDefault ? fs_.FileSystem::OpenChildOnVolume(h, c.name, true, dev)
                                      : fs_.OpenChildOnVolume(h, c.name, true, dev);
      EXPECT_EQ(child != kNoFolder, c.opens) << c.name << (viaDefault ? " (default)" : "");
      // Close is also called when the open was refused and child is kNoFolder.
      fs_.Close(child);
    }
    // A plain OpenChild opens the mounted ones: the refusal is the volume check's.
    if (std::string(c.name) == "bound" || std::string(c.name) == "tmpfs") {
      FolderHandle plain = fs_.OpenChild(h, c.name);
      EXPECT_NE(plain, kNoFolder) << c.name;
      fs_.Close(plain);
    }
  }
  fs_.Close(h);
}

TEST_F(PosixFsTest, MountTableAndVolumeFiguresAreReadable) {
  std::string text;
  ASSERT_TRUE(fs_.ReadMountInfo(text));
  // The mount table must have a line whose mount point is the root folder, " / ".
  EXPECT_NE(text.find(" / "), std::string::npos);
  VolumeFigures v;
  ASSERT_TRUE(fs_.ReadVolumeFigures("/", v));
  EXPECT_GT(v.fragmentSize, 0u);
  EXPECT_GT(v.totalBlocks, 0u);
  // A path that does not exist must make ReadVolumeFigures fail.
  EXPECT_FALSE(fs_.ReadVolumeFigures(dir_ + "/missing", v));
}

}  // namespace
}  // namespace ambrel
