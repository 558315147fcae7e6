// The file listing of folders that only POSIX systems hold: symbolic links, sparse
// files, names that are no valid text, hidden by their dot, and mount points.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/FileListing.h"
#include "tests/file_listing_fixture.h"
#include "tests/temp_dir.h"

using namespace ambrel;

namespace {

class PosixListing : public ambrel::testing::ListingFixture {};

}  // namespace

TEST_F(PosixListing, SizesAttributesAndKindsOfEntries) {
  mkdir((dir_ + "/sub").c_str(), 0755);
  mkdir((dir_ + "/sub/inner").c_str(), 0755);
  Write("sub/zero", 0);
  Write("sub/one", 1);
  Write("sub/.hidden", 5000);
  Write("sub/\xff\xfe bad\nname", 7);
  ASSERT_EQ(symlink("inner", (dir_ + "/sub/link").c_str()), 0);
  int fd = open((dir_ + "/sub/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(ftruncate(fd, int64_t{3} << 30), 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/sub/sparse").c_str(), &st), 0);
  NodeRef sub = Folder(tree_.Root(), "sub");
  std::vector<const uint8_t*> rows;
  uint32_t n = List(sub, rows);
  ASSERT_EQ(n, 6u);  // "inner" is a folder and never a file row
  std::map<std::string, FileEntry> byName;
  for (uint32_t i = 0; i < n; ++i) byName.emplace(FileEntry(rows[i]).name(), FileEntry(rows[i]));
  ASSERT_EQ(byName.count("inner"), 0u);
  EXPECT_EQ(byName.at("zero").occupied().value(), 0u);
  EXPECT_EQ(byName.at("one").occupied().value(), 4096u);
  EXPECT_EQ(byName.at(".hidden").occupied().value(), 8192u);
  EXPECT_EQ(byName.at(".hidden").attributes() & kAttrHidden, kAttrHidden);
  EXPECT_EQ(byName.at("\xff\xfe bad\nname").size().value(), 7u);
  EXPECT_EQ(byName.at("link").attributes() & (kAttrSymlink | kAttrDirectory), kAttrSymlink);
  EXPECT_EQ(byName.at("sparse").size().value(), uint64_t{3} << 30);
  EXPECT_EQ(byName.at("sparse").occupied().value(), static_cast<uint64_t>(st.st_blocks) * 512);
  EXPECT_EQ(byName.at("sparse").attributes() & kAttrSparse, kAttrSparse);
  for (auto& [name, e] : byName) {
    EXPECT_EQ(e.parent(), sub);
    EXPECT_EQ(e.attributes() & ~0xFFFFu, 0u);
  }
  // No cluster size: the size as it is.
  n = List(sub, rows, 0);
  for (uint32_t i = 0; i < n; ++i) {
    FileEntry e(rows[i]);
    if (std::string(e.name()) == "one") {
      EXPECT_EQ(e.occupied().value(), 1u);
    }
  }
  // A folder without files.
  NodeRef inner = Folder(sub, "inner");
  EXPECT_EQ(List(inner, rows), 0u);
  // A folder that is gone.
  std::system(("rm -rf '" + dir_ + "/sub/inner'").c_str());
  EXPECT_EQ(List(inner, rows), 0u);
}

// A folder with another file system mounted on it counts as read and empty in the tree:
// its listing is empty too, never the other file system's files.
TEST_F(PosixListing, MountPointListsNoFiles) {
  mkdir((dir_ + "/mnt").c_str(), 0755);
  Write("own", 1);
  if (mount("tmpfs", (dir_ + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{dir_ + "/mnt"};
  Write("mnt/other", 10);
  std::vector<const uint8_t*> rows;
  EXPECT_EQ(List(Folder(tree_.Root(), "mnt"), rows), 0u);
  EXPECT_EQ(List(tree_.Root(), rows), 1u);
}
