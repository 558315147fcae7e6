// The shell's file operations (SHFileOperationA) on real folders: deletion for good and
// to the recycle bin, moves, the empty-folder sweep, and the identity check that keeps an
// item replaced since its capture from being touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "tests/win32/win32_test_util.h"

namespace ambrel {
namespace {

using test::kHyo;
using test::ReadBytes;

class Win32FileOps : public test::Win32Folder {
 protected:
  std::vector<FileItem> Capture(const std::vector<std::string>& rel) {
    std::vector<std::string> paths;
    for (const std::string& r : rel) paths.push_back(Path(r));
    CaptureResult c = CaptureItems(paths);
    EXPECT_TRUE(c.stayed.empty());
    return c.items;
  }
  bool Exists(const std::string& rel) { return PathExists(Path(rel)); }
};

TEST_F(Win32FileOps, CaptureLeavesOutItemsBelowAnotherAndReportsMissingOnes) {
  MkDir(kHyo);
  MkDir(kHyo + "\\in");
  PutFile("f.txt", 3);
  CaptureResult c = CaptureItems({Path(kHyo), Path(kHyo + "\\in"), Path("f.txt"), Path("missing")});
  ASSERT_EQ(c.items.size(), 2u);
  EXPECT_EQ(c.items[0].path, Path(kHyo));
  EXPECT_TRUE(c.items[0].IsFolder());
  EXPECT_FALSE(c.items[1].IsFolder());
  EXPECT_EQ(c.items[1].size, 3u);
  ASSERT_EQ(c.stayed.size(), 1u);
  EXPECT_EQ(c.stayed[0].reason, StayReason::kMissing);
}

TEST_F(Win32FileOps, RemovalTakesFoldersWholeAndSparesAReplacedItem) {
  MkDir(kHyo);
  MkDir(kHyo + "\\deep");
  PutFile(kHyo + "\\deep\\a.txt", 10);
  PutFile(kHyo + "\\ro.txt", 10);
  SetFileAttributesA(Path(kHyo + "\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  PutFile("later.txt", 1);
  std::vector<FileItem> items = Capture({kHyo, "later.txt"});
  // later.txt is replaced by another file of the same name after the capture (the old
  // one is kept elsewhere, so that the new one cannot reuse its file index).
  ASSERT_TRUE(MoveFileA(Path("later.txt").c_str(), Path("kept.txt").c_str()));
  PutFile("later.txt", 2);
  FileOpReport r = RemoveItems(items);
  EXPECT_EQ(r.gone, std::vector<std::string>{Path(kHyo)});
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kReplaced);
  EXPECT_FALSE(Exists(kHyo));
  EXPECT_EQ(ReadBytes(Path("later.txt")).size(), 2u);

  // Gone before the operation: missing, nothing else touched.
  PutFile("gone.txt", 1);
  items = Capture({"gone.txt"});
  ASSERT_TRUE(DeleteFileA(Path("gone.txt").c_str()));
  r = RemoveItems(items);
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kMissing);
}

TEST_F(Win32FileOps, TheRecycleBinTakesTheItemFromItsPlace) {
  MkDir("bin");
  PutFile("bin\\x.txt", 5);
  FileOpReport r = TrashItems(Capture({"bin"}));
  EXPECT_TRUE(r.AllDone()) << (r.stayed.empty() ? "" : r.stayed[0].path);
  EXPECT_FALSE(Exists("bin"));
}

TEST_F(Win32FileOps, MovesIntoAFolderAndRefusesWhatCannotBeMoved) {
  MkDir("src");
  MkDir("src\\" + kHyo);
  PutFile("src\\" + kHyo + "\\a.txt", 7);
  PutFile("src\\f.txt", 4);
  MkDir("clash");
  MkDir("dest");
  PutFile("dest\\clash", 1);  // a file where the folder "clash" would go
  FileOpReport r = MoveItems(Capture({"src\\" + kHyo, "src\\f.txt", "clash"}), Path("dest"));
  EXPECT_EQ(r.gone, (std::vector<std::string>{Path("src\\" + kHyo), Path("src\\f.txt")}));
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kKindClash);
  EXPECT_EQ(ReadBytes(Path("dest\\" + kHyo + "\\a.txt")).size(), 7u);
  EXPECT_EQ(ReadBytes(Path("dest\\f.txt")).size(), 4u);

  // A destination inside the item, the item's own folder, a relative destination.
  MkDir("box");
  MkDir("box\\inner");
  std::vector<FileItem> box = Capture({"box"});
  EXPECT_EQ(MoveItems(box, Path("box\\inner")).stayed.at(0).reason, StayReason::kIntoItself);
  EXPECT_EQ(MoveItems(box, dir_).stayed.at(0).reason, StayReason::kSameFolder);
  EXPECT_EQ(MoveItems(box, "relative").stayed.at(0).reason, StayReason::kBadDestination);
  EXPECT_TRUE(Exists("box\\inner"));

  // A missing destination is made.
  r = MoveItems(box, Path("new"));
  EXPECT_TRUE(r.AllDone());
  EXPECT_TRUE(Exists("new\\box\\inner"));
}

// A name that exists at the destination, at the top and inside a merged folder, is
// replaced only when the plan listed it and the answer was to replace it; on スキップ the
// rest moves; unasked, nothing of the same name is touched.
TEST_F(Win32FileOps, AMoveReplacesANameThatExistsOnlyOnTheAnswer) {
  struct Case {
    const char* name;
    bool listed;
    ExistingAnswer answer;
  };
  const Case cases[] = {{"replace", true, ExistingAnswer::kReplace},
                        {"skip", true, ExistingAnswer::kSkip},
                        {"unasked", false, ExistingAnswer::kReplace}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = std::string(c.name) + "-src", dest = std::string(c.name) + "-dest";
    MkDir(src);
    MkDir(src + "\\" + kHyo);
    PutFile(src + "\\f.txt", 4);
    PutFile(src + "\\" + kHyo + "\\same.txt", 5);
    PutFile(src + "\\" + kHyo + "\\new.txt", 6);
    MkDir(dest);
    MkDir(dest + "\\" + kHyo);
    PutFile(dest + "\\f.txt", 1);
    PutFile(dest + "\\" + kHyo + "\\same.txt", 2);
    std::vector<FileItem> items = Capture({src + "\\f.txt", src + "\\" + kHyo});
    MovePlan plan = PlanMove(items, Path(dest));
    ASSERT_EQ(plan.existing.size(), 2u);
    EXPECT_EQ(plan.existing[0].path, Path(dest + "\\f.txt"));
    EXPECT_EQ(plan.existing[1].path, Path(dest + "\\" + kHyo + "\\same.txt"));
    FileOpReport r = MoveItems(items, Path(dest), c.listed ? plan.existing : std::vector<ExistingName>{}, c.answer);
    const bool replaced = c.listed && c.answer == ExistingAnswer::kReplace;
    EXPECT_EQ(ReadBytes(Path(dest + "\\f.txt")).size(), replaced ? 4u : 1u);
    EXPECT_EQ(ReadBytes(Path(dest + "\\" + kHyo + "\\same.txt")).size(), replaced ? 5u : 2u);
    EXPECT_EQ(ReadBytes(Path(dest + "\\" + kHyo + "\\new.txt")).size(), 6u);
    EXPECT_EQ(r.stayed.size(), replaced ? 0u : 2u);
    const StayReason why = c.listed ? StayReason::kSkipped : StayReason::kExists;
    for (const FileStay& s : r.stayed) EXPECT_EQ(s.reason, why) << s.path;
  }
  // A refused move makes no destination.
  MkDir("box");
  EXPECT_EQ(MoveItems(Capture({"box"}), Path("box\\a\\b")).stayed.at(0).reason, StayReason::kIntoItself);
  EXPECT_FALSE(Exists("box\\a"));
}

TEST_F(Win32FileOps, EmptyFolderRemovalOnlyWhenNothingButFoldersLiesBelow) {
  MkDir("e");
  MkDir("e\\" + kHyo);
  MkDir("e\\" + kHyo + "\\x");
  MkDir("full");
  MkDir("full\\sub");
  PutFile("full\\sub\\f", 1);
  std::vector<FileItem> items = Capture({"e", "full"});
  FileOpReport r = RemoveEmptyFolder(items[0]);
  EXPECT_TRUE(r.AllDone());
  EXPECT_FALSE(Exists("e"));
  r = RemoveEmptyFolder(items[1]);
  ASSERT_EQ(r.stayed.size(), 1u);
  EXPECT_EQ(r.stayed[0].reason, StayReason::kHoldsFiles);
  EXPECT_EQ(r.stayed[0].detail, Path("full\\sub\\f"));
  EXPECT_TRUE(Exists("full\\sub\\f"));
}

}  // namespace
}  // namespace ambrel
