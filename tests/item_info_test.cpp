// The facts of the program's own properties window, read from real files.
#include "platform/ItemInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "tests/temp_dir.h"

namespace ambrel {
namespace {

TEST(ItemInfoTest, ReadsKindSizesOwnerAndPermissionsWithoutFollowingLinks) {
  ambrel::testing::TempDir temp("/tmp", "info");
  ASSERT_FALSE(temp.path.empty());
  const std::string dir = temp.path;
  { std::ofstream(dir + "/f") << std::string(5000, 'a'); }
  // Mode 04750 adds the setuid bit to rwxr-x---, so PermissionText is expected to show 's' in the
  // owner's execute slot.
  ASSERT_EQ(::chmod((dir + "/f").c_str(), 04750), 0);
  ASSERT_EQ(::symlink("f", (dir + "/link").c_str()), 0);

  ItemInfo f = ReadItemInfo(dir + "/f");
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(KindText(f.mode), "ファイル");
  EXPECT_EQ(f.size, 5000u);
  EXPECT_GE(f.allocated, 4096u);
  // The file belongs to the user running the test, so this expects the test to run as root.
  EXPECT_EQ(f.owner, "root");
  EXPECT_EQ(PermissionText(f.mode), "rwsr-x--- (4750)");
  EXPECT_EQ(f.links, 1u);

  ItemInfo l = ReadItemInfo(dir + "/link");
  EXPECT_EQ(KindText(l.mode), "シンボリックリンク");
  EXPECT_EQ(l.linkTarget, "f");

  ItemInfo d = ReadItemInfo(dir);
  EXPECT_EQ(KindText(d.mode), "フォルダ");
  // Only the folder's kind bits are kept and its permissions are replaced by 01777, so the sticky
  // bit's 't' is checked whatever the temporary folder's real mode is.
  EXPECT_EQ(PermissionText((d.mode & ~07777u) | 01777u), "rwxrwxrwt (1777)");

  EXPECT_EQ(ReadItemInfo(dir + "/missing").error, ENOENT);
  // Only the length of the epoch text is checked, because the local time zone changes its digits.
  EXPECT_EQ(TimeText(-1), "-");
  EXPECT_EQ(TimeText(0).size(), std::string("1970/01/01 00:00:00").size());
}

}  // namespace
}  // namespace ambrel
