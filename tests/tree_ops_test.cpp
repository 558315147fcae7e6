// The tree following the folder operations: deleting empty folders on a real folder tree,
// removing gone folders, the delete choice and the texts for the user (with links and
// mount points: tree_ops_posix_test.cpp).
#include "core/TreeOps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tree_ops_fixture.h"

namespace ambrel {
namespace {

using testing::Exists;
using testing::MakeDir;
using testing::MakeFile;
using testing::TreeOpsTest;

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
  {
    MutexLock lock(tree_.Mutex());
    tree_.SetCurrentFolder(a);
  }
  const int32_t rootFolders = tree_.node(tree_.Root()).totalFolders();
  uint32_t count;
  {
    MutexLock lock(tree_.Mutex());
    count = tree_.NodeCount();
  }
  std::vector<std::string> asked;
  EmptySweepResult r = DeleteEmptyFolders(tree_, a, [&](const FileItem& f) {
    asked.push_back(f.path);
    return RemoveEmptyFolder(f);
  });
  EXPECT_EQ(asked, (std::vector<std::string>{P("A/B"), P("A/C")}));  // D goes with C
  EXPECT_EQ(r.removed, 2);
  EXPECT_TRUE(r.stayed.empty());
  EXPECT_EQ(r.newCurrent, kNullNode);
  EXPECT_FALSE(Exists(P("A/B")));
  EXPECT_FALSE(Exists(P("A/C")));
  EXPECT_TRUE(Exists(P("A/E/file")));
  EXPECT_EQ(tree_.node(a).totalFolders(), 1);
  EXPECT_EQ(tree_.node(a).directFolders(), 1);
  EXPECT_EQ(tree_.node(tree_.Root()).totalFolders(), rootFolders - 3);
  {
    MutexLock lock(tree_.Mutex());
    EXPECT_EQ(tree_.NodeCount(), count - 3);
  }
  EXPECT_EQ(tree_.node(a).totalFiles(), 1);
  EXPECT_FALSE(Exists(data_ + "/Trash"));  // nothing went to the trash
}

// The sweep on a worker: a stop request ends it between folders; the tree is not touched
// until the sweep is applied, and then loses exactly the folders that left the disk.
TEST_F(TreeOpsTest, AStoppedSweepLeavesTheRestAndTheTreeLosesOnlyWhatWent) {
  MakeDir(P("A"));
  MakeFile(P("A/file"));  // A stays: its three empty folders are swept one by one
  for (const char* d : {"A/B", "A/C", "A/D"}) MakeDir(P(d));
  Read();
  const NodeRef a = Find("A");
  ASSERT_NE(a, kNullNode);
  auto nodes = [this] {
    MutexLock lock(tree_.Mutex());
    return tree_.NodeCount();
  };
  const uint32_t count = nodes();
  FileOpProgress progress;
  std::vector<std::string> asked;
  EmptySweepResult r = SweepEmptyFolders(
      tree_, a,
      [&](const FileItem& f) {
        asked.push_back(f.path);
        progress.RequestStop();  // while the first folder is removed
        return RemoveEmptyFolder(f);
      },
      &progress);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(Exists(asked[0]));
  int left = 0;
  for (const char* d : {"A/B", "A/C", "A/D"}) left += Exists(P(d)) ? 1 : 0;
  EXPECT_EQ(left, 2);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(progress.Items(), 1u);
  EXPECT_EQ(nodes(), count);  // the sweep only reads the tree
  ApplyEmptySweep(tree_, r);
  EXPECT_EQ(r.removed, 1);
  EXPECT_EQ(nodes(), count - 1);
  EXPECT_EQ(tree_.node(a).directFolders(), 2);
}

// After a move the folders that hold its destination and its sources are read again: the
// deepest folder of the tree that holds each path is emptied and made unread, once (one
// inside another is passed over), and a current folder inside one moves up to it.
TEST_F(TreeOpsTest, FoldersHoldingChangedPathsAreMadeUnread) {
  MakeDir(P("A"));
  MakeDir(P("A/B"));
  MakeDir(P("A/B/C"));
  MakeFile(P("A/B/C/f"), 100);
  MakeDir(P("D"));
  MakeFile(P("D/g"), 10);
  MakeDir(P("E"));
  MakeFile(P("E/h"), 1);
  Read();
  const NodeRef b = Find("A/B"), d = Find("D"), e = Find("E");
  const NodeRef c = Find("A/B/C");
  {
    MutexLock lock(tree_.Mutex());
    tree_.SetCurrentFolder(c);
  }
  const uint64_t rootSize = tree_.node(tree_.Root()).size().value();
  const HoldingReset reset = ResetFoldersHolding(
      tree_, {P("A/B/made/by/the/move"), P("A/B/C"), P("D"), P("D"), outside_.path + "/x", "relative"});
  EXPECT_EQ(reset.reset, (std::vector<NodeRef>{b, d}));
  EXPECT_EQ(reset.newCurrent, b);
  EXPECT_TRUE(tree_.node(b).has(kNodeUnlisted));
  EXPECT_TRUE(tree_.node(tree_.Root()).has(kNodeIncomplete));
  EXPECT_EQ(tree_.node(Find("A")).size().value(), 0u);
  EXPECT_FALSE(tree_.node(e).has(kNodeUnlisted));
  EXPECT_EQ(tree_.node(tree_.Root()).size().value(), rootSize - 110);
}

TEST_F(TreeOpsTest, UnreadFoldersAndTheRootAreLeftAlone) {
  MakeDir(P("A"));
  MakeDir(P("A/U"));
  MakeDir(P("A/U/V"));
  MakeDir(P("A/B"));
  Read({"U"});
  NodeRef a = Find("A");
  ASSERT_TRUE(tree_.node(a).has(kNodeIncomplete));
  EmptySweepResult r = DeleteEmptyFolders(tree_, tree_.Root());
  EXPECT_EQ(r.removed, 1);
  EXPECT_TRUE(Exists(P("A/U/V")));
  EXPECT_FALSE(Exists(P("A/B")));
  EXPECT_TRUE(Exists(P("A")));
  // A tree of nothing but empty folders: the root itself never goes.
  std::filesystem::remove_all(P("A"));
  MakeDir(P("only"));
  Read();
  r = DeleteEmptyFolders(tree_, tree_.Root());
  EXPECT_EQ(r.removed, 1);
  EXPECT_TRUE(Exists(dir_));
  {
    MutexLock lock(tree_.Mutex());
    EXPECT_EQ(tree_.NodeCount(), 1u);
  }
}

TEST_F(TreeOpsTest, RemovedCurrentFolderHandsOverToItsParent) {
  MakeDir(P("A"));
  MakeDir(P("A/C"));
  MakeDir(P("A/C/D"));
  MakeFile(P("A/f"));
  Read();
  NodeRef c = Find("A/C");
  {
    MutexLock lock(tree_.Mutex());
    tree_.SetCurrentFolder(c);
  }
  EmptySweepResult r = DeleteEmptyFolders(tree_, c);
  EXPECT_EQ(r.newCurrent, Find("A"));
  EXPECT_FALSE(Exists(P("A/C")));
}

TEST_F(TreeOpsTest, OnlyFoldersGoneFromDiskLeaveTheTree) {
  MakeDir(P("A"));
  MakeDir(P("A/B"));
  MakeFile(P("A/B/f"), 1000);
  MakeDir(P("A/C"));
  MakeFile(P("A/C/f"), 50);
  Read();
  NodeRef a = Find("A"), b = Find("A/B"), c = Find("A/C");
  std::filesystem::remove_all(P("A/B"));
  EXPECT_EQ(RemoveGoneFolders(tree_, {b, c, b}), 1);
  EXPECT_EQ(tree_.node(a).size().value(), 50u);
  EXPECT_EQ(tree_.node(tree_.Root()).size().value(), 50u);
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
  // Stopped by the person: before the item was begun, or inside it with the rest left.
  EXPECT_EQ(StayText({"/a", StayReason::kStopped, 0, ""}), "/a: 中止したため、処理しませんでした");
  EXPECT_EQ(StayText({"/a", StayReason::kStopped, 0, "/a/b", true}),
            "/a: 中止したため、まだ処理していない部分が残っています [/a/b]");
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
