// The tree following the folder operations: deleting empty folders on a real folder tree,
// removing gone folders, the delete choice and the texts for the user.
#include "core/tree_ops.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/temp_dir.h"

namespace ambrel {
namespace {

void MakeDir(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; }
void MakeFile(const std::string& p, std::size_t size = 10) {
  std::ofstream f(p, std::ios::binary);
  f << std::string(size, 'x');
}
bool Exists(const std::string& p) { return PathExists(p); }

// Reads the real folder at path into the tree below parent the way the scanner does:
// a folder's subfolders are appended together, then each is read; totals go up at once.
// Folders named in unread stay unlisted and incomplete (with their ancestors incomplete).
void ReadInto(FolderTree& t, NodeRef f, const std::string& path, const std::set<std::string>& unread) {
  FolderNode n = t.node(f);
  n.clear(kNodeUnlisted);
  DIR* d = ::opendir(path.c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> dirs;
  int files = 0;
  uint64_t size = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    ASSERT_EQ(::lstat((path + "/" + name).c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      dirs.push_back(name);
    } else {
      ++files;
      size += static_cast<uint64_t>(st.st_size);
    }
  }
  ::closedir(d);
  std::sort(dirs.begin(), dirs.end());
  n.setDirectFiles(files);
  for (NodeRef a = f; a != kNullNode; a = t.node(a).parent()) {
    FolderNode an = t.node(a);
    an.setTotalFiles(an.totalFiles() + files);
    Size48 s = an.size();
    AddSize48(s, Size48::From(size));
    an.setSize(s);
  }
  std::vector<NodeRef> kids;
  for (const std::string& name : dirs) {
    NodeRef c = t.AppendFolder(name, kAttrDirectory, 0, 0);
    ASSERT_NE(c, kNullNode);
    t.node(c).setParent(f);
    if (n.firstChild() == kNullNode) n.setFirstChild(c);
    for (NodeRef a = f; a != kNullNode; a = t.node(a).parent()) t.node(a).setTotalFolders(t.node(a).totalFolders() + 1);
    kids.push_back(c);
  }
  n.setDirectFolders(static_cast<int32_t>(kids.size()));
  bool incomplete = false;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    std::string childPath = path + "/" + dirs[i];
    if (unread.count(dirs[i]) != 0) {
      incomplete = true;
      continue;
    }
    ReadInto(t, kids[i], childPath, unread);
    if (t.node(kids[i]).has(kNodeIncomplete)) incomplete = true;
  }
  if (!incomplete) n.clear(kNodeIncomplete);
}

class TreeOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ASSERT_FALSE(data_.empty());
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }
  void TearDown() override {
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
      if (::umount2(it->c_str(), 0) != 0) ::umount2(it->c_str(), MNT_DETACH);
    ::unsetenv("XDG_DATA_HOME");
  }
  void Read(const std::set<std::string>& unread = {}) {
    ASSERT_TRUE(tree_.CreateRoot(dir_ + "/"));
    ReadInto(tree_, tree_.root, dir_, unread);
  }
  NodeRef Find(const std::string& rel) {
    NodeRef keep = tree_.currentFolder;
    NodeRef r = tree_.FindPath(dir_ + "/" + rel);
    tree_.currentFolder = keep;
    return tree_.PathOf(r) == dir_ + "/" + rel ? r : kNullNode;
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  // Mounts a small tmpfs (from empty) or binds the folder from onto path; false when this
  // machine does not allow it. Unmounted in TearDown.
  bool Mount(const std::string& path, const std::string& from = std::string()) {
    const int r = from.empty() ? ::mount("ambrel-test", path.c_str(), "tmpfs", 0, "size=1m")
                               : ::mount(from.c_str(), path.c_str(), nullptr, MS_BIND, nullptr);
    if (r == 0) mounts_.push_back(path);
    return r == 0;
  }

  // The tree, the trash's data folder and a folder outside the tree.
  ambrel::testing::TempDir temp_{"/tmp", "tree-ops"}, dataTemp_{"/tmp", "tree-ops-data"},
      outside_{"/tmp", "tree-ops-out"};
  const std::string dir_ = temp_.path, data_ = dataTemp_.path;
  std::vector<std::string> mounts_;
  FolderTree tree_;
};

TEST_F(TreeOpsTest, EmptyBranchesGoAsHighUpAsTheyAreEmpty) {
  // A holds B (empty), C (holding only the empty D) and E (holding a file).
  MakeDir(P("A"));
  MakeDir(P("A/B"));
  MakeDir(P("A/C"));
  MakeDir(P("A/C/D"));
  MakeDir(P("A/E"));
  MakeFile(P("A/E/file"), 100);
  Read();
  NodeRef a = Find("A");
  ASSERT_NE(a, kNullNode);
  tree_.currentFolder = a;
  const int32_t rootFolders = tree_.node(tree_.root).totalFolders();
  const uint32_t count = tree_.nodeCount;
  std::vector<std::string> asked;
  EmptySweepResult r = DeleteEmptyFolders(tree_, a, [&](const FileItem& f) {
    asked.push_back(f.path);
    return RemoveEmptyFolder(f);
  });
  EXPECT_EQ(asked, (std::vector<std::string>{P("A/B"), P("A/C")}));  // D goes with C
  EXPECT_EQ(r.removed, 2);
  EXPECT_TRUE(r.stayed.empty());
  EXPECT_FALSE(r.currentMoved);
  EXPECT_FALSE(Exists(P("A/B")));
  EXPECT_FALSE(Exists(P("A/C")));
  EXPECT_TRUE(Exists(P("A/E/file")));
  EXPECT_EQ(tree_.node(a).totalFolders(), 1);
  EXPECT_EQ(tree_.node(a).directFolders(), 1);
  EXPECT_EQ(tree_.node(tree_.root).totalFolders(), rootFolders - 3);
  EXPECT_EQ(tree_.nodeCount, count - 3);
  EXPECT_EQ(tree_.node(a).totalFiles(), 1);
  EXPECT_FALSE(Exists(data_ + "/Trash"));  // nothing went to the trash
}

TEST_F(TreeOpsTest, UnreadFoldersAndTheRootAreLeftAlone) {
  MakeDir(P("A"));
  MakeDir(P("A/U"));
  MakeDir(P("A/U/V"));
  MakeDir(P("A/B"));
  Read({"U"});
  NodeRef a = Find("A");
  ASSERT_TRUE(tree_.node(a).has(kNodeIncomplete));
  EmptySweepResult r = DeleteEmptyFolders(tree_, tree_.root);
  EXPECT_EQ(r.removed, 1);
  EXPECT_TRUE(Exists(P("A/U/V")));
  EXPECT_FALSE(Exists(P("A/B")));
  EXPECT_TRUE(Exists(P("A")));
  // A tree of nothing but empty folders: the root itself never goes.
  (void)std::system(("rm -rf '" + P("A") + "'").c_str());
  MakeDir(P("only"));
  Read();
  r = DeleteEmptyFolders(tree_, tree_.root);
  EXPECT_EQ(r.removed, 1);
  EXPECT_TRUE(Exists(dir_));
  EXPECT_EQ(tree_.nodeCount, 1u);
}

TEST_F(TreeOpsTest, RemovedCurrentFolderHandsOverToItsParent) {
  MakeDir(P("A"));
  MakeDir(P("A/C"));
  MakeDir(P("A/C/D"));
  MakeFile(P("A/f"));
  Read();
  NodeRef c = Find("A/C");
  tree_.currentFolder = c;
  EmptySweepResult r = DeleteEmptyFolders(tree_, c);
  EXPECT_TRUE(r.currentMoved);
  EXPECT_EQ(tree_.currentFolder, Find("A"));
  EXPECT_FALSE(Exists(P("A/C")));
}

TEST_F(TreeOpsTest, FilesThatAppearedSinceTheScanKeepTheirFolders) {
  MakeDir(P("A"));
  MakeDir(P("A/B"));
  MakeDir(P("A/X"));
  MakeDir(P("A/L"));
  MakeDir(P("full"));
  MakeFile(P("full/precious"));
  Read();
  MakeFile(P("A/B/new"));  // after the scan
  ASSERT_EQ(::symlink(P("full").c_str(), P("A/L/link").c_str()), 0);
  EmptySweepResult r = DeleteEmptyFolders(tree_, Find("A"));
  EXPECT_EQ(r.removed, 1);  // X only; A, B and L stay, and say why
  ASSERT_EQ(r.stayed.size(), 3u);
  for (const FileStay& s : r.stayed) EXPECT_EQ(s.reason, StayReason::kHoldsFiles) << s.path;
  EXPECT_FALSE(Exists(P("A/X")));
  EXPECT_TRUE(Exists(P("A/B/new")));
  EXPECT_TRUE(Exists(P("full/precious")));
  EXPECT_NE(Find("A/B"), kNullNode);
  EXPECT_EQ(Find("A/X"), kNullNode);
}

// A tree read before something was mounted inside it: nothing at or below the mount point
// is removed (the empty folders of the same names on the mounted file systems included),
// each such folder stays and says why, and the tree keeps them. A folder that merely holds
// a mount point stays too, while the empty branches beside the mount point still go.
TEST_F(TreeOpsTest, NothingAtOrBelowAMountPointMadeSinceTheScanIsTouched) {
  MakeDir(P("full"));  // holds a file: the sweep goes on to its children
  MakeDir(P("full/e"));
  MakeFile(P("full/f"));
  MakeDir(P("bare"));  // empty as read: the sweep takes it as a whole
  MakeDir(P("bare/e"));
  MakeDir(P("gone"));    // beside the mounts: still goes
  MakeDir(P("holder"));  // empty as read, a mount point inside by now
  MakeDir(P("holder/b"));
  MakeDir(P("holder/m"));
  const std::string out = outside_.path;
  MakeDir(out + "/e");
  Read();
  if (!Mount(P("full"))) GTEST_SKIP() << "no tmpfs mount allowed here";
  MakeDir(P("full/e"));                                // on the tmpfs
  ASSERT_TRUE(Mount(P("bare"), out)) << "bind mount";  // same file system, another mount
  ASSERT_TRUE(Mount(P("holder/m")));
  MakeDir(P("holder/m/e"));
  EmptySweepResult r = DeleteEmptyFolders(tree_, tree_.root);
  EXPECT_EQ(r.removed, 2);
  EXPECT_FALSE(Exists(P("gone")));
  EXPECT_FALSE(Exists(P("holder/b")));
  EXPECT_TRUE(Exists(P("full/e")));
  EXPECT_TRUE(Exists(out + "/e"));
  EXPECT_TRUE(Exists(P("holder/m/e")));
  const std::vector<std::pair<std::string, std::string>> stays = {{P("bare"), ""},               // itself a mount point
                                                                  {P("full/e"), P("full")},      // below one
                                                                  {P("holder"), P("holder/m")},  // holding one
                                                                  {P("holder/m"), ""}};
  ASSERT_EQ(r.stayed.size(), stays.size());
  for (std::size_t i = 0; i < stays.size(); ++i) {
    EXPECT_EQ(r.stayed[i].path, stays[i].first);
    EXPECT_EQ(r.stayed[i].detail, stays[i].second);
    EXPECT_EQ(r.stayed[i].reason, StayReason::kOtherFileSystem) << r.stayed[i].path;
    EXPECT_NE(Find(stays[i].first.substr(dir_.size() + 1)), kNullNode);
  }
  EXPECT_NE(Find("bare/e"), kNullNode);
  for (const std::string& m : {P("holder/m"), P("bare"), P("full")}) ASSERT_EQ(::umount2(m.c_str(), 0), 0) << m;
  mounts_.clear();
  EXPECT_TRUE(Exists(P("full/e")));  // the volume's own, hidden under the mounts, too
  EXPECT_TRUE(Exists(P("bare/e")));
}

// A folder on the way that became a symbolic link since the scan: the path now leads
// elsewhere, so what it names there is not the folder that was read.
TEST_F(TreeOpsTest, AFolderReplacedByALinkIsNotFollowed) {
  MakeDir(P("lnk"));
  MakeDir(P("lnk/e"));
  MakeFile(P("lnk/f"));
  const std::string out = outside_.path;
  MakeDir(out + "/e");
  Read();
  (void)std::system(("rm -rf '" + P("lnk") + "'").c_str());
  ASSERT_EQ(::symlink(out.c_str(), P("lnk").c_str()), 0);
  EmptySweepResult r = DeleteEmptyFolders(tree_, tree_.root);
  EXPECT_EQ(r.removed, 0);
  EXPECT_TRUE(Exists(out + "/e"));
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].path, P("lnk/e"));
  EXPECT_EQ(r.stayed[0].reason, StayReason::kReplaced);
  EXPECT_EQ(r.stayed[0].detail, P("lnk"));
  EXPECT_NE(Find("lnk/e"), kNullNode);
}

TEST_F(TreeOpsTest, OnlyFoldersGoneFromDiskLeaveTheTree) {
  MakeDir(P("A"));
  MakeDir(P("A/B"));
  MakeFile(P("A/B/f"), 1000);
  MakeDir(P("A/C"));
  MakeFile(P("A/C/f"), 50);
  Read();
  NodeRef a = Find("A"), b = Find("A/B"), c = Find("A/C");
  (void)std::system(("rm -rf '" + P("A/B") + "'").c_str());
  EXPECT_EQ(RemoveGoneFolders(tree_, {b, c, b}), 1);
  EXPECT_EQ(tree_.node(a).size().value(), 50u);
  EXPECT_EQ(tree_.node(tree_.root).size().value(), 50u);
  EXPECT_EQ(tree_.node(a).totalFiles(), 1);
}

TEST(DeleteChoiceTest, ModifiersAndSettings) {
  struct Case {
    bool useTrash, silent, shift, ctrl, toTrash, ask;
  };
  const Case cases[] = {
      {false, false, false, false, false, true},  // Del, trash off: for good, asked
      {true, false, false, false, true, true},    // Del, trash on
      {true, true, true, false, false, false},    // Shift+Del always for good
      {false, false, false, true, true, true},    // Ctrl+Del always to the trash
      {true, false, true, true, false, true},     // Shift wins over Ctrl
  };
  for (const Case& c : cases) {
    DeleteChoice d = ChooseDelete(c.useTrash, c.silent, c.shift, c.ctrl);
    EXPECT_EQ(d.toTrash, c.toTrash);
    EXPECT_EQ(d.ask, c.ask);
  }
}

TEST(StayTextTest, SaysWhatStayedAndWhy) {
  EXPECT_EQ(StayText({"/a/b", StayReason::kSystemError, EACCES, "/a/b/c"}), "/a/b: アクセスが拒否されました [/a/b/c]");
  EXPECT_EQ(StayText({"/a", StayReason::kReplaced, 0, ""}),
            "/a: 検索の後で別のものに置き換えられたため、処理しませんでした");
  // A mount point: the item is one, lies in one, or holds one and stayed whole (the trash,
  // a move, empty-folder removal) or in part (removal for good, a move by copying).
  const struct {
    FileStay stay;
    const char* text;
  } mounts[] = {
      {{"/a/m", StayReason::kOtherFileSystem, 0, ""}, "/a/m: マウントポイントのため、処理しませんでした"},
      {{"/a/m/e", StayReason::kOtherFileSystem, 0, "/a/m"},
       "/a/m/e: マウントポイントの中にあるため、処理しませんでした [/a/m]"},
      {{"/a", StayReason::kOtherFileSystem, 0, "/a/b/m"},
       "/a: 中にマウントポイントがあるため、処理しませんでした [/a/b/m]"},
      {{"/a", StayReason::kOtherFileSystem, 0, "/a/b/m", true},
       "/a: 中にマウントポイントがあるため、その部分を残しました [/a/b/m]"},
      {{"/ab", StayReason::kOtherFileSystem, 0, "/a"},  // a name that only begins alike
       "/ab: 中にマウントポイントがあるため、処理しませんでした [/a]"},
  };
  for (const auto& c : mounts) EXPECT_EQ(StayText(c.stay), c.text);
  EXPECT_NE(StayText({"/a", StayReason::kSystemError, EXDEV, ""}).find("18"), std::string::npos);
  // A name never breaks the line, and bytes that are not UTF-8 show as themselves.
  EXPECT_EQ(StayText({"/a\nb", StayReason::kSystemError, EACCES, "/a\nb/\xff"}),
            "/a\\nb: アクセスが拒否されました [/a\\nb/\\xff]");
  EXPECT_EQ(ShortSizeText(0), "0 B");
  EXPECT_EQ(ShortSizeText(999), "999 B");
  EXPECT_EQ(ShortSizeText(1536), "1.50 KB");
  EXPECT_EQ(ShortSizeText(uint64_t{500} << 20), "500 MB");
  EXPECT_EQ(ShortSizeText(uint64_t{12} << 30), "12.0 GB");
}

}  // namespace
}  // namespace ambrel
