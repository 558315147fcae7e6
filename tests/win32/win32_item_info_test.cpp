// The facts of the item-information window on Windows, read from real files.
#include "platform/ItemInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/win32/win32_test_util.h"

namespace ambrel::test {
namespace {

using Win32ItemInfoTest = Win32Folder;

// The hard link g.txt gives f.txt a link count of two, and both names report the same inode.
// Allocated space may round up past the 5000 bytes written.
TEST_F(Win32ItemInfoTest, FilesAndFoldersShowTheirKindSizeTimesAndLinks) {
  PutFile("f.txt", 5000);
  ASSERT_TRUE(CreateHardLinkA(Path("g.txt").c_str(), Path("f.txt").c_str(), nullptr));
  ItemInfo f = ReadItemInfo(Path("f.txt"));
  ASSERT_EQ(f.error, 0);
  EXPECT_EQ(KindText(f.mode), "ファイル");
  EXPECT_EQ(PermissionText(f.mode), "rw-r--r-- (0644)");
  EXPECT_EQ(f.size, 5000u);
  EXPECT_GE(f.allocated, 5000u);
  EXPECT_EQ(f.links, 2u);
  EXPECT_EQ(ReadItemInfo(Path("g.txt")).inode, f.inode);
  EXPECT_GT(f.modified, 1600000000);
  EXPECT_GT(f.born, 1600000000);
  EXPECT_GE(f.changed, f.modified);
  EXPECT_NE(TimeText(f.modified), "-");
  EXPECT_FALSE(f.owner.empty());

  // Setting the read-only attribute clears every write bit, so the permission text drops from 0644
  // to 0444.
  ASSERT_TRUE(SetFileAttributesA(Path("f.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(PermissionText(ReadItemInfo(Path("f.txt")).mode), "r--r--r-- (0444)");

  MkDir(kHyo);
  PutFile(kHyo + "\\run.exe", 1);
  // A folder shows execute bits in its permissions, and so does a file named with .exe. Both are
  // expected as 0755.
  ItemInfo d = ReadItemInfo(Path(kHyo));
  ASSERT_EQ(d.error, 0);
  EXPECT_EQ(KindText(d.mode), "フォルダ");
  EXPECT_EQ(PermissionText(d.mode), "rwxr-xr-x (0755)");
  EXPECT_EQ(PermissionText(ReadItemInfo(Path(kHyo + "\\run.exe")).mode), "rwxr-xr-x (0755)");

  // A missing item gives ENOENT, and so does a path below a missing folder.
  EXPECT_EQ(ReadItemInfo(Path("missing")).error, ENOENT);
  EXPECT_EQ(ReadItemInfo(Path("missing\\deeper")).error, ENOENT);
  // A time of -1 has no text and shows as a dash.
  EXPECT_EQ(TimeText(-1), "-");
}

TEST_F(Win32ItemInfoTest, ASymbolicLinkShowsItselfAndItsTarget) {
  MkDir("target");
  const std::string link = Path("link");
  // Wine reports success without making the link.
  if (!CreateSymbolicLinkA(link.c_str(), Path("target").c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "symbolic links cannot be made here";
  // The link is read as itself, not followed. Its kind is the link's own, and linkTarget holds the
  // folder it points to.
  ItemInfo l = ReadItemInfo(link);
  ASSERT_EQ(l.error, 0);
  EXPECT_EQ(KindText(l.mode), "シンボリックリンク");
  EXPECT_EQ(l.linkTarget, Path("target"));
}

}  // namespace
}  // namespace ambrel::test
