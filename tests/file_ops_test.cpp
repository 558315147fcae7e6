// File operations on real temporary folders: removal for good, the trash, moves within
// and across file systems (/dev/shm is a second one), empty-folder removal.
#include "platform/FileOps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/TreeOps.h"
#include "tests/as_nobody.h"
#include "tests/gui/folder_gate.h"
#include "tests/temp_dir.h"

namespace ambrel {
namespace {

void RemoveAll(const std::string& path) {
  std::string cmd = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
  (void)std::system(cmd.c_str());
}

void MakeDir(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; }
void MakeFile(const std::string& p, const std::string& content = "data") {
  std::ofstream f(p, std::ios::binary);
  f << content;
  ASSERT_TRUE(f.good()) << p;
}
std::string ReadFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
bool Exists(const std::string& p) { return PathExists(p); }
uint64_t InodeOf(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

// Unmounts every mount at or below root, deepest first (lazily when busy), wherever a test
// put it; also those a failing operation moved elsewhere below root.
void UnmountAllUnder(const std::string& root) {
  for (int round = 0; round < 8; ++round) {
    std::ifstream mounts("/proc/self/mounts");
    std::vector<std::string> found;
    std::string line;
    while (std::getline(mounts, line)) {
      std::istringstream fields(line);
      std::string source, escaped, target;
      fields >> source >> escaped;
      for (std::size_t i = 0; i < escaped.size(); ++i) {  // "\ooo" stands for one byte
        if (escaped[i] == '\\' && i + 3 < escaped.size()) {
          target.push_back(static_cast<char>(std::stoi(escaped.substr(i + 1, 3), nullptr, 8)));
          i += 3;
        } else {
          target.push_back(escaped[i]);
        }
      }
      if (target == root || target.rfind(root + "/", 0) == 0) found.push_back(target);
    }
    if (found.empty()) return;
    for (auto it = found.rbegin(); it != found.rend(); ++it)
      if (::umount2(it->c_str(), 0) != 0) ::umount2(it->c_str(), MNT_DETACH);
  }
}
bool IsLink(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<FileItem> Capture(const std::vector<std::string>& paths) {
  CaptureResult c = CaptureItems(paths);
  EXPECT_TRUE(c.stayed.empty());
  return c.items;
}

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override { UnmountAllUnder(dir_); }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  // A second file system: a fresh folder on /dev/shm.
  std::string Shm() {
    extra_.push_back(std::make_unique<ambrel::testing::TempDir>("/dev/shm", "ops"));
    return extra_.back()->path;
  }
  // Mounts a small tmpfs on path; false when this machine does not allow it.
  bool MountTmpfs(const std::string& path) { return ::mount("ambrel-test", path.c_str(), "tmpfs", 0, "size=1m") == 0; }
  // Makes and mounts a fresh 32 MB ext4 image (one block group) on P(name), made with the
  // extra mkfs options; empty when mounting is not possible here.
  std::string MountExt4(const std::string& name, const std::string& mkfsOptions) {
    const std::string img = P(name + ".img"), mnt = P(name);
    if (::mkdir(mnt.c_str(), 0755) != 0) return std::string();
    const std::string cmd = "truncate -s 32M '" + img + "' && mkfs.ext4 -q -F -b 4096 " + mkfsOptions + " '" + img +
                            "' >/dev/null 2>&1 && mount -o loop '" + img + "' '" + mnt + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0 ? mnt : std::string();
  }
  bool Bind(const std::string& from, const std::string& to) {
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }

  ambrel::testing::TempDir temp_{"/tmp", "ops"};
  const std::string dir_ = temp_.path;
  std::vector<std::unique_ptr<ambrel::testing::TempDir>> extra_;
};

TEST_F(FileOpsTest, CaptureLeavesOutItemsUnderAnotherSelectedItem) {
  MakeDir(P("a"));
  MakeDir(P("a/b"));
  MakeDir(P("ab"));
  CaptureResult c = CaptureItems({P("a/b"), P("a/"), P("ab"), P("gone"), P("a")});
  ASSERT_EQ(c.items.size(), 2u);
  EXPECT_EQ(c.items[0].path, P("a"));   // trailing slash dropped; a/b goes with a
  EXPECT_EQ(c.items[1].path, P("ab"));  // a prefix that is no ancestor stays in
  ASSERT_EQ(c.stayed.size(), 1u);
  EXPECT_EQ(c.stayed[0].path, P("gone"));
  EXPECT_EQ(c.stayed[0].reason, StayReason::kMissing);
  EXPECT_TRUE(c.items[0].IsFolder());

  CaptureResult longOne = CaptureItems({"/" + std::string(5000, 'x')});
  ASSERT_EQ(longOne.stayed.size(), 1u);
  EXPECT_EQ(longOne.stayed[0].reason, StayReason::kTooLong);
}

TEST_F(FileOpsTest, RemoveForGoodNeverFollowsLinksAndKeepsWhatIsOutside) {
  MakeDir(P("full"));
  MakeFile(P("full/keep.txt"), "precious");
  MakeDir(P("victim"));
  MakeDir(P("victim/sub"));
  MakeFile(P("victim/sub/f"), "x");
  ASSERT_EQ(::symlink(P("full").c_str(), P("victim/link-to-full").c_str()), 0);
  ASSERT_EQ(::symlink(P("full/keep.txt").c_str(), P("victim/sub/link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink(P("full").c_str(), P("toplink").c_str()), 0);
  MakeFile(P("plain"), "y");

  FileOpReport r = RemoveItems(Capture({P("victim"), P("toplink"), P("plain")}));
  EXPECT_TRUE(r.AllDone());
  EXPECT_EQ(r.gone.size(), 3u);
  EXPECT_FALSE(Exists(P("victim")));
  EXPECT_FALSE(Exists(P("toplink")));
  EXPECT_FALSE(Exists(P("plain")));
  EXPECT_EQ(ReadFile(P("full/keep.txt")), "precious");
}

TEST_F(FileOpsTest, NamesOfAnyBytesAndDeepTreesAreRemoved) {
  const std::string odd = std::string("bad\xff\xfe name\n\"quote'") + "\x01";
  MakeDir(P(odd));
  MakeFile(P(odd + "/" + odd), "z");
  // Deeper than the removal keeps descriptors open for, and longer than PATH_MAX.
  std::string deep = P("deep");
  MakeDir(deep);
  std::string cur = deep;
  const std::filesystem::path oldCwd = std::filesystem::current_path();
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(::chdir(cur.c_str()), 0);
    ASSERT_EQ(::mkdir("level-with-a-longish-name", 0755), 0);
    cur = "level-with-a-longish-name";
    ASSERT_EQ(::chdir(cur.c_str()), 0);
    MakeFile("file");
    cur = ".";
  }
  std::filesystem::current_path(oldCwd);
  FileOpReport r = RemoveItems(Capture({P(odd), deep}));
  EXPECT_TRUE(r.AllDone()) << (r.stayed.empty() ? "" : r.stayed[0].detail);
  EXPECT_FALSE(Exists(P(odd)));
  EXPECT_FALSE(Exists(deep));
}

TEST_F(FileOpsTest, AFolderReplacedSinceCaptureIsNotTouched) {
  MakeDir(P("f"));
  MakeFile(P("f/old"), "old");
  std::vector<FileItem> items = Capture({P("f")});
  ASSERT_EQ(::rename(P("f").c_str(), P("f-moved").c_str()), 0);
  MakeDir(P("f"));
  MakeFile(P("f/new"), "new");

  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(op);
    FileOpReport r = op == 0 ? RemoveItems(items) : op == 1 ? TrashItems(items) : MoveItems(items, P("dest"));
    ASSERT_EQ(r.stayed.size(), 1u);
    EXPECT_EQ(r.stayed[0].reason, StayReason::kReplaced);
    EXPECT_TRUE(r.gone.empty());
    EXPECT_EQ(ReadFile(P("f/new")), "new");
    EXPECT_EQ(ReadFile(P("f-moved/old")), "old");
  }
  // Gone since capture: reported gone, so the tree may drop it.
  ASSERT_EQ(::rename(P("f").c_str(), P("f2").c_str()), 0);
  FileOpReport gone = RemoveItems(items);
  EXPECT_EQ(gone.gone, std::vector<std::string>{P("f")});
}

TEST_F(FileOpsTest, AMountPointInsideIsNeverEntered) {
  MakeDir(P("outer"));
  MakeDir(P("outer/empty"));
  MakeDir(P("outer/mnt"));
  if (!MountTmpfs(P("outer/mnt"))) GTEST_SKIP() << "no tmpfs mount allowed here";
  MakeFile(P("outer/mnt/on-other-fs"), "other");
  MakeFile(P("outer/file"));

  FileOpReport r = RemoveItems(Capture({P("outer")}));
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kOtherFileSystem);
  EXPECT_EQ(r.stayed[0].detail, P("outer/mnt"));
  EXPECT_EQ(ReadFile(P("outer/mnt/on-other-fs")), "other");
  EXPECT_FALSE(Exists(P("outer/file")));  // what is on the item's own file system goes
  EXPECT_FALSE(Exists(P("outer/empty")));

  FileOpReport e = RemoveEmptyFolder(Capture({P("outer")})[0]);
  ASSERT_EQ(e.stayed.size(), 1u);
  EXPECT_EQ(e.stayed[0].reason, StayReason::kOtherFileSystem);
}

// Reaching a path from the volume's root: links on the way are not followed, mount points
// on the way or at the end are not entered, and paths that are not below the root are bad.
TEST_F(FileOpsTest, CaptureBelowReachesOnlyWhatLiesAtThatPlaceOfTheVolume) {
  MakeDir(P("a"));
  MakeDir(P("a/b"));
  MakeFile(P("f"));
  MakeDir(P("m"));
  ASSERT_EQ(::symlink(P("a").c_str(), P("l").c_str()), 0);
  const struct {
    std::string path;
    bool captured;
    StayReason reason;
    std::string detail;
  } cases[] = {
      {P("a/b"), true, StayReason::kMissing, ""},
      {P("l"), true, StayReason::kMissing, ""},  // the link itself, as a link
      {P("l/b"), false, StayReason::kReplaced, P("l")},
      {P("f/x"), false, StayReason::kMissing, ""},
      {P("none/x"), false, StayReason::kMissing, ""},
      {P("a/../a/b"), false, StayReason::kSystemError, ""},
      {dir_, false, StayReason::kSystemError, ""},
      {dir_ + "-other/a", false, StayReason::kSystemError, ""},
      {P("m/x"), false, StayReason::kOtherFileSystem, P("m")},  // with a mount on m
      {P("m"), false, StayReason::kOtherFileSystem, ""},
  };
  // From the system's root: reached, unless a mount on the way (a /tmp of its own) stops it.
  CaptureResult fromRoot = CaptureBelow("/", {P("a/b")});
  EXPECT_TRUE(fromRoot.items.size() == 1 || fromRoot.stayed.at(0).reason == StayReason::kOtherFileSystem);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.path == P("m/x")) {
      if (!MountTmpfs(P("m"))) GTEST_SKIP() << "no tmpfs mount allowed here";
      MakeDir(P("m/x"));
    }
    CaptureResult r = CaptureBelow(dir_ + "/", {c.path});
    ASSERT_EQ(r.items.size() + r.stayed.size(), 1u);
    if (c.captured) {
      ASSERT_EQ(r.items.size(), 1u);
      FileItem plain = Capture({c.path})[0];
      EXPECT_EQ(r.items[0].path, c.path);
      EXPECT_EQ(r.items[0].inode, plain.inode);
      EXPECT_EQ(r.items[0].mode, plain.mode);
      EXPECT_EQ(r.items[0].handle, plain.handle);
      continue;
    }
    ASSERT_EQ(r.stayed.size(), 1u);
    EXPECT_EQ(r.stayed[0].reason, c.reason);
    EXPECT_EQ(r.stayed[0].detail, c.detail);
    EXPECT_EQ(r.stayed[0].error, c.reason == StayReason::kSystemError ? EINVAL : 0);
  }
}

using testing::AsNobody;

TEST_F(FileOpsTest, WhatTheSystemRefusesStaysWithItsReason) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  MakeDir(P("t"));
  MakeDir(P("t/locked"));
  MakeFile(P("t/locked/f"));
  MakeFile(P("t/loose"));
  ASSERT_EQ(::system(("chown -R 65534:65534 '" + P("t") + "'").c_str()), 0);
  ASSERT_EQ(::chmod(P("t/locked").c_str(), 0555), 0);  // no write: f cannot go
  std::vector<FileItem> items = Capture({P("t")});
  int rc = AsNobody([&] {
    FileOpReport r = RemoveItems(items);
    if (r.stayed.size() != 1) return 1;
    if (r.stayed[0].reason != StayReason::kSystemError || r.stayed[0].error != EACCES) return 2;
    if (r.stayed[0].detail != P("t/locked/f")) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(Exists(P("t/locked/f")));
  EXPECT_FALSE(Exists(P("t/loose")));
}

class TrashTest : public FileOpsTest {
 protected:
  void SetUp() override {
    FileOpsTest::SetUp();
    const char* old = std::getenv("XDG_DATA_HOME");
    oldData_ = old ? old : "";
    hadData_ = old != nullptr;
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }
  void TearDown() override {
    if (hadData_)
      ::setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    UnmountAllUnder(data_);
    FileOpsTest::TearDown();
  }
  ambrel::testing::TempDir dataTemp_{"/tmp", "ops"};
  const std::string data_ = dataTemp_.path;
  std::string oldData_;
  bool hadData_ = false;
};

TEST_F(TrashTest, HomeTrashGetsFilesAndInfoWithEncodedPath) {
  EXPECT_EQ(HomeTrashPath(), data_ + "/Trash");
  const std::string odd = "a b%\xff";
  MakeDir(P(odd));
  MakeFile(P(odd + "/inside"), "keep me");
  MakeFile(P("x.txt"), "first");
  FileOpReport r = TrashItems(Capture({P(odd), P("x.txt")}));
  EXPECT_TRUE(r.AllDone());
  EXPECT_EQ(r.gone.size(), 2u);
  EXPECT_EQ(ReadFile(data_ + "/Trash/files/" + odd + "/inside"), "keep me");
  std::string info = ReadFile(data_ + "/Trash/info/" + odd + ".trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + EncodeTrashPath(P("")) + "a%20b%25%FF\nDeletionDate=", 0), 0u) << info;
  EXPECT_EQ(info.size(), std::string("[Trash Info]\nPath=\nDeletionDate=2026-01-01T00:00:00\n").size() +
                             EncodeTrashPath(P(odd)).size());

  // A second item of the same name gets another name in the trash.
  MakeFile(P("x.txt"), "second");
  r = TrashItems(Capture({P("x.txt")}));
  EXPECT_TRUE(r.AllDone());
  EXPECT_EQ(ReadFile(data_ + "/Trash/files/x.txt"), "first");
  EXPECT_EQ(ReadFile(data_ + "/Trash/files/x.txt.2"), "second");
  EXPECT_TRUE(Exists(data_ + "/Trash/info/x.txt.2.trashinfo"));
}

TEST_F(TrashTest, ItemsOnAnotherFileSystemGoToThatVolumesTrash) {
  std::string shm = Shm();
  const std::string name = shm.substr(shm.rfind('/') + 1);
  MakeDir(shm + "/folder");
  MakeFile(shm + "/folder/f", "shm data");
  FileOpReport r = TrashItems(Capture({shm + "/folder"}));
  ASSERT_TRUE(r.AllDone()) << static_cast<int>(r.stayed[0].reason) << " " << r.stayed[0].error;
  const std::string can = "/dev/shm/.Trash-" + std::to_string(::getuid());
  // The trash entry takes the first free name; find ours by its info file's Path.
  std::string found;
  for (int k = 1; k < 100 && found.empty(); ++k) {
    std::string n = k == 1 ? "folder" : "folder." + std::to_string(k);
    std::string info = ReadFile(can + "/info/" + n + ".trashinfo");
    if (info.find("Path=" + name + "/folder\n") != std::string::npos) found = n;
  }
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(ReadFile(can + "/files/" + found + "/f"), "shm data");
  struct stat st;
  ASSERT_EQ(::stat(can.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  RemoveAll(can + "/files/" + found);
  ::unlink((can + "/info/" + found + ".trashinfo").c_str());
  EXPECT_FALSE(Exists(data_ + "/Trash/files/folder"));  // never copied into the home trash
}

// A same-named file at the destination and its kin, within one volume and across two: a name that exists
// at the destination (at the top and inside a merged folder) is found before anything
// moves, and is replaced only when it was listed, the answer was to replace it and it is
// still what was listed. Everything else of the item moves by rename within a volume; across
// volumes an item moves whole or stays whole, but for the names the person chose to keep.
TEST_F(FileOpsTest, ANameThatExistsAtTheDestinationIsReplacedOnlyWhenConfirmed) {
  enum class Late { kNone, kAppeared, kChanged };
  struct Case {
    const char* name;
    bool across;
    bool listed;  // the plan's list is handed to the move
    ExistingAnswer answer;
    Late late;  // what happens at the destination after the plan
  };
  const Case cases[] = {
      {"within-replace", false, true, ExistingAnswer::kReplace, Late::kNone},
      {"within-skip", false, true, ExistingAnswer::kSkip, Late::kNone},
      {"within-unasked", false, false, ExistingAnswer::kReplace, Late::kNone},
      {"within-appeared", false, true, ExistingAnswer::kReplace, Late::kAppeared},
      {"within-changed", false, true, ExistingAnswer::kReplace, Late::kChanged},
      {"across-replace", true, true, ExistingAnswer::kReplace, Late::kNone},
      {"across-skip", true, true, ExistingAnswer::kSkip, Late::kNone},
      {"across-unasked", true, false, ExistingAnswer::kReplace, Late::kNone},
      {"across-appeared", true, true, ExistingAnswer::kReplace, Late::kAppeared},
      {"across-changed", true, true, ExistingAnswer::kReplace, Late::kChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = P(c.name), dest = c.across ? Shm() : P(std::string(c.name) + "-dest");
    MakeDir(src);
    MakeFile(src + "/name.txt", "SRC");
    MakeDir(src + "/tree");
    MakeDir(src + "/tree/sub");
    MakeFile(src + "/tree/sub/new.txt", "new");
    MakeFile(src + "/tree/same.txt", "from source");
    if (!c.across) MakeDir(dest);
    MakeFile(dest + "/name.txt", "DST");
    MakeDir(dest + "/tree");
    MakeFile(dest + "/tree/same.txt", "old");
    MakeFile(dest + "/tree/kept.txt", "kept");
    const std::vector<FileItem> items = Capture({src + "/name.txt", src + "/tree"});

    MovePlan plan = PlanMove(items, dest);
    ASSERT_EQ(plan.existing.size(), 2u);
    EXPECT_EQ(plan.existing[0].path, dest + "/name.txt");
    EXPECT_EQ(plan.existing[0].source, src + "/name.txt");
    EXPECT_EQ(plan.existing[1].path, dest + "/tree/same.txt");
    EXPECT_EQ(plan.existing[1].source, src + "/tree/same.txt");
    EXPECT_EQ(plan.needed > 0, c.across);
    EXPECT_TRUE(plan.Fits());
    if (c.late == Late::kAppeared) {
      MakeFile(src + "/tree/late.txt", "late source");
      MakeFile(dest + "/tree/late.txt", "late");
    } else if (c.late == Late::kChanged) {
      MakeFile(dest + "/tree/same.txt", "changed since");
    }
    FileOpReport r = MoveItems(items, dest, c.listed ? plan.existing : std::vector<ExistingName>{}, c.answer);

    const bool replaced = c.listed && c.answer == ExistingAnswer::kReplace;
    // name.txt: a file of the same name waits at the destination. It is replaced only on the answer to replace it.
    EXPECT_EQ(ReadFile(dest + "/name.txt"), replaced ? "SRC" : "DST");
    EXPECT_EQ(Exists(src + "/name.txt"), !replaced);
    // tree: what exists at the destination is never lost.
    EXPECT_EQ(ReadFile(dest + "/tree/kept.txt"), "kept");
    // Across volumes the tree moves whole or stays whole, but for the kept names.
    const bool treeReplaced = replaced && c.late == Late::kNone;
    const bool treeStaysWhole = c.across && !treeReplaced && c.answer != ExistingAnswer::kSkip;
    const bool sameReplaced = replaced && c.late != Late::kChanged && !treeStaysWhole;
    EXPECT_EQ(ReadFile(dest + "/tree/same.txt"), sameReplaced               ? "from source"
                                                 : c.late == Late::kChanged ? "changed since"
                                                                            : "old");
    if (c.late == Late::kAppeared) {
      EXPECT_EQ(ReadFile(dest + "/tree/late.txt"), "late");
    }
    EXPECT_EQ(ReadFile(src + "/tree/same.txt"), sameReplaced ? "" : "from source");
    EXPECT_EQ(ReadFile(dest + "/tree/sub/new.txt"), treeStaysWhole ? "" : "new");
    EXPECT_EQ(Exists(src + "/tree/sub/new.txt"), treeStaysWhole);
    // What stayed, and why.
    std::vector<std::string> why;
    for (const FileStay& s : r.stayed)
      why.push_back(s.path + " " + std::to_string(static_cast<int>(s.reason)) + " " + s.detail);
    std::vector<std::string> expected;
    const auto reason = [](StayReason x) { return std::to_string(static_cast<int>(x)); };
    if (!replaced) {
      const StayReason nameWhy = c.listed ? StayReason::kSkipped : StayReason::kExists;
      expected.push_back(src + "/name.txt " + reason(nameWhy) + " ");
    }
    if (!treeReplaced) {
      const StayReason treeWhy = c.answer == ExistingAnswer::kSkip ? StayReason::kSkipped : StayReason::kExists;
      const std::string at = c.late == Late::kAppeared ? "/tree/late.txt" : "/tree/same.txt";
      expected.push_back(src + "/tree " + reason(treeWhy) + " " + src + at);
    }
    EXPECT_EQ(why, expected);
    for (const FileStay& s : r.stayed) EXPECT_EQ(s.partly, !treeStaysWhole && s.path == src + "/tree") << s.path;
    // No temporary copy is left behind.
    EXPECT_EQ(std::system(("test -z \"$(find '" + dest + "' -name '.ambrel-move-*')\"").c_str()), 0);
  }
}

TEST_F(FileOpsTest, MoveWithinAVolumeRenamesAndMerges) {
  MakeDir(P("src"));
  MakeDir(P("src/sub"));
  MakeFile(P("src/sub/new.txt"), "new");
  MakeDir(P("src/clash"));
  MakeDir(P("other"));
  MakeFile(P("other/o"), "o");
  MakeDir(P("dest"));
  MakeDir(P("dest/src"));
  MakeFile(P("dest/src/kept.txt"), "kept");
  MakeFile(P("dest/src/clash"), "a file");
  const uint64_t inode = InodeOf(P("src/sub/new.txt"));

  std::vector<FileItem> items = Capture({P("src"), P("other")});
  EXPECT_TRUE(PlanMove(items, P("dest")).existing.empty());  // a folder never replaces a file
  FileOpReport r = MoveItems(items, P("dest"));
  ASSERT_EQ(r.stayed.size(), 1u);  // src stays: its "clash" folder meets a file
  EXPECT_EQ(r.stayed[0].path, P("src"));
  EXPECT_EQ(r.stayed[0].reason, StayReason::kKindClash);
  EXPECT_EQ(r.stayed[0].detail, P("src/clash"));
  EXPECT_EQ(r.gone, std::vector<std::string>{P("other")});
  EXPECT_EQ(ReadFile(P("dest/other/o")), "o");
  EXPECT_EQ(ReadFile(P("dest/src/sub/new.txt")), "new");
  EXPECT_EQ(InodeOf(P("dest/src/sub/new.txt")), inode);  // renamed, not copied
  EXPECT_EQ(ReadFile(P("dest/src/kept.txt")), "kept");
  EXPECT_EQ(ReadFile(P("dest/src/clash")), "a file");
  EXPECT_TRUE(Exists(P("src/clash")));
  EXPECT_FALSE(Exists(P("src/sub")));

  // The destination is made when missing, and only for a move that goes ahead: a folder
  // never moves into itself, and that refusal makes nothing.
  MakeDir(P("m"));
  r = MoveItems(Capture({P("m")}), P("made/on/demand"));
  EXPECT_TRUE(r.AllDone());
  EXPECT_TRUE(Exists(P("made/on/demand/m")));
  r = MoveItems(Capture({P("made")}), P("made/on/x/y"));
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kIntoItself);
  EXPECT_FALSE(Exists(P("made/on/x")));
  r = MoveItems(Capture({P("made")}), P("made"));
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kIntoItself);
  r = MoveItems(Capture({P("made/on")}), P("made"));
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kSameFolder);
  r = MoveItems(Capture({P("made/on")}), "relative/path");
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kBadDestination);
  MakeDir(P("m2"));
  const std::vector<FileItem> gone = Capture({P("m2")});
  ASSERT_EQ(::rmdir(P("m2").c_str()), 0);
  r = MoveItems(gone, P("never/made"));  // nothing to move: nothing is made
  EXPECT_EQ(r.gone, std::vector<std::string>{P("m2")});
  EXPECT_FALSE(Exists(P("never")));
  EXPECT_TRUE(Exists(P("made/on/demand/m")));
}

TEST_F(FileOpsTest, MoveAcrossVolumesCopiesThenRemovesEachSource) {
  std::string shm = Shm();
  MakeDir(P("tree"));
  MakeDir(P("tree/sub"));
  std::string big(300000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  MakeFile(P("tree/sub/big.bin"), big);
  MakeFile(P("tree/name\xff\n"), "odd");
  ASSERT_EQ(::symlink("../elsewhere", P("tree/sub/rel-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(P("tree/sub/pipe").c_str(), 0640), 0);
  ASSERT_EQ(::chmod(P("tree/sub/big.bin").c_str(), 0640), 0);
  MakeFile(P("single"), "one file");
  MakeDir(shm + "/tree");
  MakeFile(shm + "/tree/untouched.txt", "untouched");

  FileOpReport r = MoveItems(Capture({P("tree"), P("single")}), shm);
  EXPECT_TRUE(r.AllDone()) << (r.stayed.empty() ? "" : StayText(r.stayed[0]));
  EXPECT_EQ(r.gone.size(), 2u);
  EXPECT_FALSE(Exists(P("tree")));
  EXPECT_FALSE(Exists(P("single")));
  EXPECT_EQ(ReadFile(shm + "/single"), "one file");
  EXPECT_TRUE(ReadFile(shm + "/tree/sub/big.bin") == big);
  EXPECT_EQ(ReadFile(shm + "/tree/untouched.txt"), "untouched");
  EXPECT_EQ(ReadFile(shm + "/tree/name\xff\n"), "odd");
  EXPECT_TRUE(IsLink(shm + "/tree/sub/rel-link"));
  struct stat st;
  ASSERT_EQ(::lstat((shm + "/tree/sub/pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat((shm + "/tree/sub/big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary copy is left behind.
  EXPECT_EQ(std::system(("test -z \"$(find '" + shm + "' -name '.ambrel-move-*')\"").c_str()), 0);
}

// A nearly full volume: a 512 KiB tmpfs. Eight files of 100 KB do not fit: the
// move is refused before anything is copied, with the figures. A folder whose files are two
// links of one 100 KB file and a 100 MB sparse file fits, because the links stay links and
// the holes stay holes; its times and modes arrive with it.
TEST_F(FileOpsTest, AMoveOntoANearlyFullVolumeFitsWholeOrNotAtAll) {
  MakeDir(P("small"));
  if (::mount("ambrel-test", P("small").c_str(), "tmpfs", 0, "size=512k") != 0) GTEST_SKIP() << "no tmpfs mount";
  const std::string small = P("small");
  const std::string block(100 * 1000, 'x');
  std::vector<std::string> eight;
  MakeDir(P("eight"));
  for (int i = 0; i < 8; ++i) {
    eight.push_back(P("eight/f" + std::to_string(i)));
    MakeFile(eight.back(), block);
  }
  std::vector<FileItem> items = Capture(eight);
  MovePlan plan = PlanMove(items, small);
  EXPECT_FALSE(plan.Fits());
  EXPECT_GE(plan.needed, 8u * 100 * 1000);
  EXPECT_LE(plan.available, 512u * 1024);
  FileOpReport r = MoveItems(items, small);
  ASSERT_EQ(r.stayed.size(), 8u);
  for (const FileStay& s : r.stayed) EXPECT_EQ(s.reason, StayReason::kNoSpace) << s.path;
  for (const std::string& f : eight) EXPECT_EQ(ReadFile(f), block);
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + small + "')\"").c_str()), 0) << "something arrived";

  MakeDir(P("linked"));
  MakeDir(P("linked/sub"));
  MakeFile(P("linked/sub/a"), block);
  ASSERT_EQ(::link(P("linked/sub/a").c_str(), P("linked/b").c_str()), 0);
  const off_t sparseSize = 100 * 1000 * 1000;
  {
    std::ofstream f(P("linked/sparse"), std::ios::binary);
    f << "head";
    f.seekp(sparseSize - 4);
    f << "tail";
  }
  ASSERT_EQ(::chmod(P("linked/sparse").c_str(), 0604), 0);
  ASSERT_EQ(::chmod(P("linked/sub").c_str(), 0750), 0);
  const struct timespec fileTimes[2] = {{1000000000, 0}, {1234567890, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("linked/sparse").c_str(), fileTimes, 0), 0);
  const struct timespec dirTimes[2] = {{1000000000, 0}, {1111111111, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("linked/sub").c_str(), dirTimes, 0), 0);
  items = Capture({P("linked")});
  plan = PlanMove(items, small);
  EXPECT_TRUE(plan.Fits()) << plan.needed << " of " << plan.available;
  r = MoveItems(items, small);
  EXPECT_TRUE(r.AllDone()) << (r.stayed.empty() ? "" : StayText(r.stayed[0]));
  EXPECT_FALSE(Exists(P("linked")));
  struct stat a, b, sparse, sub;
  ASSERT_EQ(::lstat((small + "/linked/sub/a").c_str(), &a), 0);
  ASSERT_EQ(::lstat((small + "/linked/b").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);
  EXPECT_EQ(ReadFile(small + "/linked/b"), block);
  ASSERT_EQ(::lstat((small + "/linked/sparse").c_str(), &sparse), 0);
  EXPECT_EQ(sparse.st_size, sparseSize);
  EXPECT_LT(sparse.st_blocks * 512, 64 * 1024);
  EXPECT_EQ(sparse.st_mode & 07777, 0604u);
  EXPECT_EQ(sparse.st_mtim.tv_sec, fileTimes[1].tv_sec);
  EXPECT_EQ(sparse.st_mtim.tv_nsec, fileTimes[1].tv_nsec);
  std::ifstream in(small + "/linked/sparse", std::ios::binary);
  char head[5] = {}, tail[5] = {}, middle[5] = {1, 1, 1, 1, 0};
  in.read(head, 4);
  in.seekg(sparseSize / 2);
  in.read(middle, 4);
  in.seekg(sparseSize - 4);
  in.read(tail, 4);
  EXPECT_STREQ(head, "head");
  EXPECT_STREQ(tail, "tail");
  EXPECT_EQ(std::string(middle, 4), std::string(4, '\0'));
  ASSERT_EQ(::lstat((small + "/linked/sub").c_str(), &sub), 0);
  EXPECT_EQ(sub.st_mode & 07777, 0750u);
  EXPECT_EQ(sub.st_mtim.tv_sec, dirTimes[1].tv_sec);
}

// A copy that fails part way (a file the mover cannot read) is removed whole from the
// destination, and its source stays whole; the report names the entry that failed.
TEST_F(FileOpsTest, AFailedCopyAcrossVolumesKeepsTheSourceWholeAndLeavesNoPart) {
  std::string shm = Shm();
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shm.c_str(), 0777), 0);
  MakeDir(P("t"));
  MakeDir(P("t/a"));
  MakeFile(P("t/a/readable"), "r");
  MakeFile(P("t/secret"), "s");
  MakeFile(P("t/z-after"), "z");
  ASSERT_EQ(::system(("chown -R 65534:65534 '" + P("t") + "'").c_str()), 0);
  ASSERT_EQ(::chown(P("t/secret").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(P("t/secret").c_str(), 0600), 0);  // nobody cannot read it
  std::vector<FileItem> items = Capture({P("t")});
  int rc = AsNobody([&] {
    FileOpReport r = MoveItems(items, shm);
    if (r.stayed.size() != 1 || r.stayed[0].error != EACCES) return 1;
    if (r.stayed[0].detail != P("t/secret") || r.stayed[0].partly) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadFile(P("t/secret")), "s");
  EXPECT_EQ(ReadFile(P("t/a/readable")), "r");
  EXPECT_EQ(ReadFile(P("t/z-after")), "z");
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + shm + "')\"").c_str()), 0) << "a part of the copy is left";
}

TEST_F(FileOpsTest, EmptyFolderRemovalRemovesOnlyFoldersHoldingNoFiles) {
  struct Case {
    const char* name;
    void (*build)(const std::string& root);
    bool removed;
    StayReason reason;
  };
  const Case cases[] = {
      {"nested empty folders",
       [](const std::string& r) {
         MakeDir(r + "/a");
         MakeDir(r + "/a/b");
         MakeDir(r + "/c");
       },
       true, StayReason::kMissing},
      {"a file deep down",
       [](const std::string& r) {
         MakeDir(r + "/a");
         MakeDir(r + "/b");
         MakeFile(r + "/b/f");
       },
       false, StayReason::kHoldsFiles},
      {"a link to a full folder", [](const std::string& r) { ASSERT_EQ(::symlink("/usr", (r + "/link").c_str()), 0); },
       false, StayReason::kHoldsFiles},
      {"a dangling link", [](const std::string& r) { ASSERT_EQ(::symlink("/nonexistent", (r + "/link").c_str()), 0); },
       false, StayReason::kHoldsFiles},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string root = P(c.name);
    MakeDir(root);
    c.build(root);
    FileOpReport r = RemoveEmptyFolder(Capture({root})[0]);
    EXPECT_EQ(!Exists(root), c.removed);
    if (c.removed) {
      EXPECT_TRUE(r.AllDone());
    } else {
      ASSERT_EQ(r.stayed.size(), 1u);
      EXPECT_EQ(r.stayed[0].reason, c.reason);
      EXPECT_TRUE(Exists(root + "/a") || !Exists(root + "/b") || Exists(root + "/b/f"));
    }
  }
  // Nothing at all is removed when a file lies inside: the empty "a" stays too.
  EXPECT_TRUE(Exists(P("a file deep down/a")));
}

// On ext4 a folder made right after one was removed gets the freed inode number, and so
// does a link or a file; the operations must still tell the replacement from the item.
// Each operation counts what it did, as the disk tells it beforehand: removal and a copy
// across volumes every entry (the items, the folders and files in them), a copy every byte
// of the files too; the trash and a rename the items. Stopped before it begins, an operation
// changes nothing and says so for each item.
TEST_F(TrashTest, OperationsCountWhatTheyDoAndAStopBeforehandChangesNothing) {
  enum class Op { kRemove, kTrash, kMoveAcross, kMoveWithin };
  const struct {
    const char* name;
    Op op;
    bool countsEntries, countsBytes;
  } cases[] = {{"remove", Op::kRemove, true, false},
               {"trash", Op::kTrash, false, false},
               {"move-across", Op::kMoveAcross, true, true},
               {"move-within", Op::kMoveWithin, false, false}};
  const std::string across = Shm();
  for (const auto& c : cases) {
    for (bool stopFirst : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (stopFirst ? " stopped" : ""));
      RemoveAll(P("t"));
      RemoveAll(P("within"));
      RemoveAll(across + "/t");
      RemoveAll(across + "/one.txt");
      MakeDir(P("t"));
      MakeDir(P("t/sub"));
      MakeFile(P("t/sub/a"), std::string(5000, 'a'));
      MakeFile(P("t/sub/b"), std::string(300, 'b'));
      MakeFile(P("t/c"), std::string(70, 'c'));
      MakeFile(P("one.txt"), "single");
      MakeDir(P("within"));
      uint64_t entries = 2, bytes = 6;  // the two items, and one.txt's bytes
      for (const auto& e : std::filesystem::recursive_directory_iterator(P("t"))) {
        ++entries;
        if (e.is_regular_file()) bytes += e.file_size();
      }
      const std::vector<FileItem> items = Capture({P("t"), P("one.txt")});
      FileOpProgress progress;
      if (stopFirst) progress.RequestStop();
      FileOpReport r;
      switch (c.op) {
        case Op::kRemove: r = RemoveItems(items, &progress); break;
        case Op::kTrash: r = TrashItems(items, &progress); break;
        case Op::kMoveAcross: r = MoveItems(items, across, {}, ExistingAnswer::kSkip, &progress); break;
        case Op::kMoveWithin: r = MoveItems(items, P("within"), {}, ExistingAnswer::kSkip, &progress); break;
      }
      if (stopFirst) {
        ASSERT_EQ(r.stayed.size(), 2u);
        for (const FileStay& s : r.stayed) EXPECT_EQ(s.reason, StayReason::kStopped) << s.path;
        EXPECT_EQ(ReadFile(P("t/sub/a")), std::string(5000, 'a'));
        EXPECT_EQ(ReadFile(P("one.txt")), "single");
        EXPECT_EQ(progress.Items() + progress.Entries() + progress.Bytes(), 0u);
        continue;
      }
      EXPECT_TRUE(r.AllDone()) << (r.stayed.empty() ? "" : StayText(r.stayed[0]));
      EXPECT_EQ(progress.Items(), 2u);
      EXPECT_EQ(progress.Entries(), c.countsEntries ? entries : 0u);
      EXPECT_EQ(progress.Bytes(), c.countsBytes ? bytes : 0u);
    }
  }
}

// Looking through a move's items across volumes heeds a stop, between items and inside
// the walk of a folder: asked for after the stop, or stopped while it walks, it looks at
// nothing more (such a plan is never acted on); asked for without, it finds what the
// copies need and the names that exist at the destination. A fanotify gate holds the walk
// at t/sub while the stop is asked for.
TEST_F(TrashTest, PlanningAMoveHeedsAStop) {
  const std::string across = Shm();
  RemoveAll(P("t"));
  RemoveAll(across + "/t");
  RemoveAll(across + "/one.txt");
  MakeDir(P("t"));
  MakeDir(P("t/sub"));
  MakeFile(P("t/sub/a"), std::string(5000, 'a'));
  MakeFile(P("one.txt"), "single");
  MakeDir(across + "/t");
  MakeFile(across + "/t/c", "old");
  MakeFile(across + "/one.txt", "old");
  enum class Stop { kNone, kBefore, kInWalk };
  for (Stop stop : {Stop::kNone, Stop::kBefore, Stop::kInWalk}) {
    SCOPED_TRACE(static_cast<int>(stop));
    const std::vector<FileItem> items = Capture(stop == Stop::kInWalk ? std::vector<std::string>{P("t")}
                                                                      : std::vector<std::string>{P("t"), P("one.txt")});
    FileOpProgress progress;
    if (stop == Stop::kBefore) progress.RequestStop();
    std::atomic<bool> stopped{false};
    std::optional<testing::FolderGate> gate;
    if (stop == Stop::kInWalk) {
      gate.emplace(P("t/sub"), [&] { return stopped.load(); });
      if (!gate->armed()) GTEST_SKIP() << "no fanotify gate here";
    }
    MovePlan plan;
    std::thread planner([&] { plan = PlanMove(items, across, &progress); });
    if (gate) {
      while (!gate->held()) std::this_thread::yield();
      progress.RequestStop();
      stopped = true;
    }
    planner.join();
    EXPECT_EQ(plan.needed > 0, stop == Stop::kNone);
    EXPECT_EQ(plan.existing.size(), stop == Stop::kNone ? 1u : 0u);
  }
  RemoveAll(across + "/t");
  RemoveAll(across + "/one.txt");
}

TEST_F(TrashTest, AReplacementThatReusesTheInodeNumberIsLeftAlone) {
  enum class Then { kUntouched, kFolderWithFile, kLinkForFolder, kFileForFile };
  enum class Op { kRemove, kTrash, kMove };
  struct Fs {
    const char* name;
    const char* mkfs;
  };
  // With birth times (256-byte inodes) and without (128-byte inodes, whole seconds).
  const Fs systems[] = {{"ext4", "-I 256"}, {"ext4-small-inodes", "-I 128"}};
  int n = 0;
  for (const Fs& fs : systems) {
    const std::string mnt = MountExt4(fs.name, fs.mkfs);
    if (mnt.empty()) GTEST_SKIP() << "no loop-mounted ext4 here";
    for (Then then : {Then::kUntouched, Then::kFolderWithFile, Then::kLinkForFolder, Then::kFileForFile}) {
      for (Op op : {Op::kRemove, Op::kTrash, Op::kMove}) {
        SCOPED_TRACE(std::string(fs.name) + " case " + std::to_string(static_cast<int>(then)) + " op " +
                     std::to_string(static_cast<int>(op)));
        const std::string w = mnt + "/w" + std::to_string(n++);
        MakeDir(w);
        const std::string x = w + "/X";
        const bool folder = then != Then::kFileForFile;
        std::vector<FileItem> items;
        bool reused = then == Then::kUntouched;
        for (int attempt = 0; attempt < 5 && !reused; ++attempt) {
          RemoveAll(x);
          if (folder) {
            MakeDir(x);
            MakeFile(x + "/old", "old");
          } else {
            MakeFile(x, "old");
          }
          items = Capture({x});
          RemoveAll(x);  // as `rm -rf X` would, while the question is open
          if (then == Then::kFolderWithFile) {
            MakeDir(x);
            MakeFile(x + "/keep", "new");
          } else if (then == Then::kLinkForFolder) {
            ASSERT_EQ(::symlink(w.c_str(), x.c_str()), 0);
          } else {
            MakeFile(x, "new");
          }
          reused = InodeOf(x) == items[0].inode;
        }
        if (then == Then::kUntouched) {
          MakeDir(x);
          MakeFile(x + "/old", "old");
          items = Capture({x});
        }
        ASSERT_TRUE(reused) << "the replacement never got the old inode number";
        FileOpReport r = op == Op::kRemove  ? RemoveItems(items)
                         : op == Op::kTrash ? TrashItems(items)
                                            : MoveItems(items, w + "/dest");
        if (then == Then::kUntouched) {
          EXPECT_TRUE(r.AllDone());
          EXPECT_FALSE(Exists(x));
          continue;
        }
        ASSERT_EQ(r.stayed.size(), 1u);
        EXPECT_EQ(r.stayed[0].reason, StayReason::kReplaced);
        EXPECT_TRUE(r.gone.empty());
        if (then == Then::kLinkForFolder) {
          EXPECT_TRUE(IsLink(x));
        } else {
          EXPECT_EQ(ReadFile(then == Then::kFolderWithFile ? x + "/keep" : x), "new");
        }
        EXPECT_FALSE(Exists(w + "/dest/X"));
      }
    }
  }
}

// Where the file system keeps neither birth times nor file handles (ramfs), the change
// time stands in: an item changed since it was captured is left alone as well.
TEST_F(FileOpsTest, WithoutBirthTimeOrHandleAChangedItemIsLeftAlone) {
  MakeDir(P("ram"));
  if (::mount("ambrel-test", P("ram").c_str(), "ramfs", 0, nullptr) != 0) GTEST_SKIP() << "no ramfs here";
  MakeDir(P("ram/same"));
  MakeFile(P("ram/same/f"));
  MakeDir(P("ram/changed"));
  std::vector<FileItem> items = Capture({P("ram/same"), P("ram/changed")});
  ASSERT_TRUE(items[1].hasChange);
  // File times come from the coarse clock, or from a floor that other file systems' fine
  // stamps may have moved past it: let the clock get beyond the captured time first.
  struct timespec now {};
  do {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (now.tv_sec < items[1].changeSec ||
           (now.tv_sec == items[1].changeSec && static_cast<uint32_t>(now.tv_nsec) <= items[1].changeNsec));
  MakeFile(P("ram/changed/written-meanwhile"), "new");
  FileOpReport r = RemoveItems(items);
  EXPECT_EQ(r.gone, std::vector<std::string>{P("ram/same")});
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kReplaced);
  EXPECT_EQ(ReadFile(P("ram/changed/written-meanwhile")), "new");
}

// A bind mount of a folder of the same file system (and a file bound onto a file) inside
// the item: nothing at or below a mount point is removed, trashed or moved, by any route.
TEST_F(TrashTest, BindMountsInsideAreNeverEnteredNorMoved) {
  const std::string loop = MountExt4("loop", "");
  if (loop.empty()) GTEST_SKIP() << "no loop-mounted ext4 here";
  MakeDir(P("src"));
  MakeFile(P("src/precious"), "precious");
  MakeDir(P("src/empty"));
  MakeFile(P("src-file"), "bound file");
  MakeDir(P("src-folders"));
  MakeDir(P("src-folders/empty"));

  enum class Op { kRemove, kRemoveMountItself, kTrash, kTrashMountItself, kMoveAcross, kMoveWithin, kRemoveEmpty };
  for (Op op : {Op::kRemove, Op::kRemoveMountItself, Op::kTrash, Op::kTrashMountItself, Op::kMoveAcross,
                Op::kMoveWithin, Op::kRemoveEmpty}) {
    SCOPED_TRACE(static_cast<int>(op));
    const std::string x = P("x\t " + std::to_string(static_cast<int>(op)));  // escaped in the mount table
    MakeDir(x);
    MakeDir(x + "/a");
    MakeDir(x + "/bm");
    if (op == Op::kRemoveEmpty) {
      ASSERT_TRUE(Bind(P("src-folders"), x + "/bm"));
    } else {
      MakeFile(x + "/a/f", "own");
      MakeFile(x + "/fm", "");
      ASSERT_TRUE(Bind(P("src"), x + "/bm"));
      ASSERT_TRUE(Bind(P("src-file"), x + "/fm"));
    }
    const bool itself = op == Op::kRemoveMountItself || op == Op::kTrashMountItself;
    std::vector<FileItem> items = Capture({itself ? x + "/bm" : x});
    FileOpReport r;
    switch (op) {
      case Op::kRemove:
      case Op::kRemoveMountItself: r = RemoveItems(items); break;
      case Op::kTrash:
      case Op::kTrashMountItself: r = TrashItems(items); break;
      case Op::kMoveAcross: r = MoveItems(items, loop); break;
      case Op::kMoveWithin: r = MoveItems(items, P("dest")); break;
      case Op::kRemoveEmpty: r = RemoveEmptyFolder(items[0]); break;
    }
    ASSERT_EQ(r.stayed.size(), 1u);
    EXPECT_EQ(r.stayed[0].reason, StayReason::kOtherFileSystem);
    EXPECT_EQ(r.stayed[0].partly, op == Op::kRemove);  // only removal for good goes on past it
    EXPECT_TRUE(r.gone.empty());
    EXPECT_EQ(ReadFile(P("src/precious")), "precious");
    EXPECT_TRUE(Exists(P("src/empty")));
    EXPECT_EQ(ReadFile(P("src-file")), "bound file");
    EXPECT_TRUE(Exists(P("src-folders/empty")));
    EXPECT_TRUE(Exists(x + "/bm/" + (op == Op::kRemoveEmpty ? "empty" : "precious")));
    if (itself) {
      EXPECT_EQ(r.stayed[0].detail, "");
    } else {
      EXPECT_TRUE(r.stayed[0].detail == x + "/bm" || r.stayed[0].detail == x + "/fm") << r.stayed[0].detail;
    }
    if (op == Op::kRemove) {
      EXPECT_FALSE(Exists(x + "/a"));  // what is outside the mounts still goes
    } else if (op != Op::kRemoveEmpty && !itself) {
      EXPECT_EQ(ReadFile(x + "/a/f"), "own");  // the whole folder stays where it was
    }
    EXPECT_FALSE(Exists(loop + "/" + x.substr(x.rfind('/') + 1)));
    EXPECT_FALSE(Exists(P("dest/" + x.substr(x.rfind('/') + 1))));
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + data_ + "/Trash/files' 2>/dev/null)\"").c_str()), 0);
  }
}

}  // namespace
}  // namespace ambrel
