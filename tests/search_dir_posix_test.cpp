// The scanner on real POSIX trees: sparse files and dot names, symbolic and hard links,
// deep chains, mounted file systems and a folder an unprivileged user may not read. Suite
// names contain "Scan" so that the ThreadSanitizer run takes them.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/SearchDir.h"
#include "platform/posix/PosixFileSystem.h"
#include "tests/as_nobody.h"
#include "tests/scan_test_util.h"
#include "tests/temp_dir.h"

namespace ambrel {
namespace {

using testing::CheckTotals;
using testing::Find;
using testing::Finished;

class ScanReal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    chmod(dir_.c_str(), 0755);
  }
  void Mkdir(const std::string& rel) { ASSERT_EQ(mkdir((dir_ + "/" + rel).c_str(), 0755), 0) << rel; }
  void Write(const std::string& rel, std::size_t bytes) {
    int fd = open((dir_ + "/" + rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    std::string data(bytes, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  }
  // Scans dir_ as if it were a volume's root, to the end.
  void Scan(FolderTree& tree, uint32_t cluster = 4096) {
    SearchDir scanner(tree, PosixFileSystem::Instance());
    scanner.SetClusterSize(cluster);
    ScanOptions o;
    o.rootPath = dir_ + "/";
    o.startPath = dir_;
    ASSERT_TRUE(scanner.Start(ScanFromPath, o));
    scanner.Join();
    counters_ = scanner.Counters();
  }
  NodeRef Child(FolderTree& tree, const std::string& rel) { return Find(tree, rel); }
  ambrel::testing::TempDir temp_{"/tmp", "scan"};
  const std::string dir_ = temp_.path;
  ScanCounters counters_;
};

TEST_F(ScanReal, FileSizesSparseFileAndDotNames) {
  Mkdir("f");
  Write("f/zero", 0);
  Write("f/one", 1);
  Write("f/cluster", 4096);
  Mkdir("...");
  Mkdir(".hidden");
  Write(".hidden/x", 10);
  Mkdir("s");
  int fd = open((dir_ + "/s/big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, int64_t{5} << 30), 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/s/big").c_str(), &st), 0);

  FolderTree tree;
  Scan(tree);
  FolderNode f = tree.node(Child(tree, "f"));
  EXPECT_EQ(f.size().value(), 4097u);
  EXPECT_EQ(f.occupied().value(), 8192u);  // 0 + one cluster + one cluster
  FolderNode s = tree.node(Child(tree, "s"));
  EXPECT_EQ(s.size().high, 1);
  EXPECT_EQ(s.size().low, 1u << 30);
  EXPECT_EQ(s.occupied().value(), static_cast<uint64_t>(st.st_blocks) * 512);  // only its allocation
  EXPECT_STREQ(tree.node(Child(tree, "...")).name(), "...");
  EXPECT_STREQ(tree.node(Child(tree, ".hidden")).name(), ".hidden");
  EXPECT_EQ(tree.node(Child(tree, ".hidden")).flags() & 0xFFFF, kAttrDirectory | kAttrHidden);
  {
    MutexLock lock(tree.Mutex());
    EXPECT_EQ(tree.NodeCount(), 5u);  // root, f, ..., .hidden, s: never "." or ".."
    EXPECT_EQ(tree.node(tree.Root()).size().high, 1);
  }
  EXPECT_TRUE(Finished(tree, tree.Root()));
  CheckTotals(tree);
}

TEST_F(ScanReal, SymbolicLinksAreNeverFollowed) {
  Mkdir("a");
  Mkdir("a/b");
  Write("a/b/data", 100000);
  ASSERT_EQ(symlink(".", (dir_ + "/a/b/self").c_str()), 0);
  ASSERT_EQ(symlink("../..", (dir_ + "/a/b/up").c_str()), 0);
  ASSERT_EQ(symlink("data", (dir_ + "/a/b/alias").c_str()), 0);
  ASSERT_EQ(symlink("loop2", (dir_ + "/a/loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir_ + "/a/loop2").c_str()), 0);
  FolderTree tree;
  Scan(tree);
  {
    MutexLock lock(tree.Mutex());
    EXPECT_EQ(tree.NodeCount(), 3u);
  }
  EXPECT_EQ(tree.node(tree.Root()).totalFiles(), 6);
  // The links count with their own sizes only.
  uint64_t links = std::string(".").size() + std::string("../..").size() + std::string("data").size() +
                   std::string("loop2").size() + std::string("loop1").size();
  EXPECT_EQ(tree.node(tree.Root()).size().value(), 100000u + links);
  EXPECT_TRUE(Finished(tree, tree.Root()));
}

TEST_F(ScanReal, HardLinksCountOnceAndTheSameOnEveryRun) {
  Mkdir("a");
  Mkdir("b");
  Write("a/file", 50000);
  ASSERT_EQ(link((dir_ + "/a/file").c_str(), (dir_ + "/b/file").c_str()), 0);
  ASSERT_EQ(link((dir_ + "/a/file").c_str(), (dir_ + "/a/again").c_str()), 0);
  std::map<std::string, uint64_t> first;
  for (int run = 0; run < 3; ++run) {
    FolderTree tree;
    Scan(tree);
    EXPECT_EQ(tree.node(tree.Root()).size().value(), 50000u);
    EXPECT_EQ(tree.node(tree.Root()).totalFiles(), 3);
    std::map<std::string, uint64_t> sizes;
    for (const char* n : {"a", "b"}) sizes[n] = tree.node(Child(tree, n)).size().value();
    if (run == 0) first = sizes;
    EXPECT_EQ(sizes, first);
  }
}

TEST_F(ScanReal, DeepChainBeyondTheHeldHandles) {
  std::string rel;
  for (int i = 0; i < 300; ++i) {
    rel += (i ? "/" : "") + std::string("d");
    Mkdir(rel);
  }
  Write(rel + "/leaf", 10);
  FolderTree tree;
  Scan(tree);
  {
    MutexLock lock(tree.Mutex());
    EXPECT_EQ(tree.NodeCount(), 301u);
  }
  EXPECT_EQ(tree.node(tree.Root()).size().value(), 10u);
  EXPECT_EQ(tree.node(tree.Root()).totalFolders(), 300);
  EXPECT_TRUE(Finished(tree, tree.Root()));
}

// The real file system, with a step run before each folder is read (on the reading thread).
class HookedFileSystem : public FileSystem {
 public:
  explicit HookedFileSystem(std::function<void(FolderHandle)> beforeRead) : before_(std::move(beforeRead)) {}
  FolderHandle OpenFolder(const std::string& path, uint64_t* device) override { return fs_.OpenFolder(path, device); }
  FolderHandle OpenChild(FolderHandle parent, std::string_view name) override { return fs_.OpenChild(parent, name); }
  FolderHandle OpenChildOnVolume(FolderHandle parent, std::string_view name, bool known, uint64_t device) override {
    return fs_.OpenChildOnVolume(parent, name, known, device);
  }
  FolderHandle OpenParent(FolderHandle folder) override { return fs_.OpenParent(folder); }
  bool Identify(FolderHandle folder, uint64_t* device, uint64_t* inode) override {
    return fs_.Identify(folder, device, inode);
  }
  bool MountOf(FolderHandle folder, uint64_t* device, bool* mountRoot) override {
    return fs_.MountOf(folder, device, mountRoot);
  }
  void Close(FolderHandle folder) override { fs_.Close(folder); }
  int HandleBudget() override { return fs_.HandleBudget(); }
  bool Enumerate(FolderHandle folder, const std::function<void(const DirEntry&)>& fn,
                 const std::atomic<bool>* cancel) override {
    before_(folder);
    return fs_.Enumerate(folder, fn, cancel);
  }
  bool ReadMountInfo(std::string& text) override { return fs_.ReadMountInfo(text); }
  bool ReadVolumeFigures(const std::string& path, VolumeFigures& out) override {
    return fs_.ReadVolumeFigures(path, out);
  }
  VolumeDevice ReadVolumeDevice(uint32_t major, uint32_t minor, const std::string& source) override {
    return fs_.ReadVolumeDevice(major, minor, source);
  }

 private:
  FileSystem& fs_ = PosixFileSystem::Instance();
  std::function<void(FolderHandle)> before_;
};

// A folder deeper than the handles held, left by ".." once a subfolder is read: a
// subfolder renamed away while it is read leads ".." elsewhere, and the rest of the
// folder is still read from the folder itself; the folder itself renamed away keeps its
// inode, and the walk goes on in it. Whichever subfolder the disk lists first is the one
// read while the rename happens.
TEST_F(ScanReal, ClimbBackByDotDotReachesOnlyTheFolderLeft) {
  std::string deep;
  for (int i = 0; i < SearchDir::kHeldDepth + 4; ++i) deep += (i ? "/" : "") + std::string("d");
  for (const bool folderItself : {false, true}) {
    ambrel::testing::TempDir temp{"/tmp", "climb"};
    std::map<uint64_t, std::string> subfolders;  // inode -> path of deep's a and b
    auto make = [&](const std::string& rel, std::size_t bytes) {
      ASSERT_EQ(std::system(("mkdir -p " + temp.path + "/" + rel).c_str()), 0);
      std::string data(bytes, 'x');
      FILE* f = std::fopen((temp.path + "/" + rel + "/f").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
      struct stat st {};
      ASSERT_EQ(stat((temp.path + "/" + rel).c_str(), &st), 0);
      subfolders[st.st_ino] = rel;
    };
    make(deep + "/a", 1);
    make(deep + "/b", 1);
    make("elsewhere/a", 100000);  // what the rest would read in the wrong folder
    make("elsewhere/b", 100000);
    bool moved = false;
    HookedFileSystem fs([&](FolderHandle h) {
      uint64_t inode = 0;
      if (moved || !PosixFileSystem::Instance().Identify(h, nullptr, &inode)) return;
      auto it = subfolders.find(inode);
      if (it == subfolders.end() || it->second.rfind(deep + "/", 0) != 0) return;
      moved = true;
      const std::string from = folderItself ? deep : it->second;
      EXPECT_EQ(std::rename((temp.path + "/" + from).c_str(), (temp.path + "/elsewhere/moved").c_str()), 0);
    });
    FolderTree t;
    SearchDir s(t, fs);
    s.SetReadAheadThreads(0);
    ScanOptions o;
    o.rootPath = temp.path + "/";
    ASSERT_TRUE(s.Start(ScanFromPath, o));
    s.Join();
    ASSERT_TRUE(moved) << folderItself;
    for (const char* sub : {"/a", "/b"}) {
      NodeRef n = Find(t, deep + sub);
      ASSERT_NE(n, kNullNode) << sub << folderItself;
      EXPECT_EQ(t.node(n).size().value(), 1u) << sub << folderItself;
      EXPECT_EQ(t.node(n).totalFiles(), 1) << sub << folderItself;
    }
    EXPECT_TRUE(Finished(t, t.Root())) << folderItself;
    CheckTotals(t);
  }
}

TEST_F(ScanReal, SecondFileSystemIsNotEntered) {
  Mkdir("mnt");
  Mkdir("plain");
  Write("plain/x", 10);
  if (mount("tmpfs", (dir_ + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{dir_ + "/mnt"};
  Mkdir("mnt/sub");
  Write("mnt/inside", 5000);
  Write("mnt/sub/more", 5000);
  FolderTree tree;
  Scan(tree);
  NodeRef m = Child(tree, "mnt");
  EXPECT_STREQ(tree.node(m).name(), "mnt");
  EXPECT_EQ(tree.node(m).totalFiles(), 0);
  EXPECT_TRUE(Finished(tree, m));
  EXPECT_EQ(tree.node(tree.Root()).size().value(), 10u);
  EXPECT_EQ(counters_.mountsSkipped, 1u);

  // Rescanning the mount point, as the window's rescan does (reset, then a ScanCurrent
  // request), and walking to a folder on it read nothing of the other file system.
  for (int32_t request : {ScanCurrent, ScanFromPath}) {
    {
      MutexLock lock(tree.Mutex());
      tree.ResetForRescan(m);
      tree.SetCurrentFolder(m);
    }
    SearchDir scanner(tree, PosixFileSystem::Instance());
    ScanOptions o;
    o.rootPath = dir_ + "/";
    o.startPath = dir_ + "/mnt/sub";
    ASSERT_TRUE(scanner.Start(request, o, m));
    scanner.Join();
    EXPECT_EQ(tree.node(m).totalFiles(), 0) << request;
    EXPECT_EQ(tree.node(m).firstChild(), kNullNode) << request;
    EXPECT_TRUE(Finished(tree, m)) << request;
    EXPECT_EQ(tree.node(tree.Root()).size().value(), 10u) << request;
    EXPECT_EQ(tree.node(tree.Root()).totalFiles(), 1) << request;
    {
      MutexLock lock(tree.Mutex());
      EXPECT_EQ(tree.NodeCount(), 3u) << request;
    }
  }
}

TEST_F(ScanReal, DevShmIsScannedAsItsOwnVolume) {
  ambrel::testing::TempDir shmTemp("/dev/shm", "scan");
  if (shmTemp.path.empty()) GTEST_SKIP() << "no /dev/shm";
  const std::string shm = shmTemp.path;
  ASSERT_EQ(mkdir((shm + "/sub").c_str(), 0755), 0);
  int fd = open((shm + "/sub/f").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  FolderTree tree;
  SearchDir scanner(tree, PosixFileSystem::Instance());
  scanner.SetClusterSize(4096);
  ScanOptions o;
  o.rootPath = shm + "/";
  o.startPath = shm + "/sub";
  ASSERT_TRUE(scanner.Start(ScanFromPath, o));
  scanner.Join();
  EXPECT_EQ(tree.node(tree.Root()).size().value(), 3u);
  EXPECT_EQ(tree.node(tree.Root()).occupied().value(), 4096u);
  {
    MutexLock lock(scanner.TreeMutex());  // the scanner's tree is tree
    EXPECT_EQ(tree.PathOf(scanner.ScanCursor()), shm + "/sub");
  }
}

// Runs the scan as an unprivileged user in a child process (the test itself runs as
// root, which may read anything) and checks the forbidden folder there.
TEST_F(ScanReal, ForbiddenFolderIsReadAndEmptyForAnUnprivilegedUser) {
  Mkdir("open");
  Write("open/f", 10);
  Mkdir("closed");
  Mkdir("closed/inner");
  Write("closed/g", 1000);
  ASSERT_EQ(chmod((dir_ + "/closed").c_str(), 0700), 0);
  ASSERT_EQ(chmod((dir_ + "/open").c_str(), 0755), 0);
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  const int code = testing::AsNobody([&] {
    FolderTree tree;
    Scan(tree);
    NodeRef closed = Child(tree, "closed");
    FolderNode c = tree.node(closed);
    int code = 0;
    if (std::string(c.name()) != "closed")
      code = 11;
    else if (c.totalFiles() != 0 || c.firstChild() != kNullNode || !c.size().IsZero())
      code = 12;
    else if (c.has(kNodeIncomplete) || c.has(kNodeUnlisted))
      code = 13;
    else if (tree.node(tree.Root()).size().value() != 10)
      code = 14;
    else if (tree.node(tree.Root()).has(kNodeIncomplete))
      code = 15;
    return code;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace ambrel
