#include "core/file_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/PosixFileSystem.h"
#include "tests/FakeFileSystem.h"
#include "tests/temp_dir.h"

using namespace ambrel;

namespace {

class Listing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(tree_.CreateRoot(dir_ + "/"));
  }
  void Write(const std::string& rel, std::size_t bytes) {
    int fd = open((dir_ + "/" + rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << rel;
    std::string data(bytes, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
  }
  // A folder record below parent for an existing folder on disk.
  NodeRef Folder(NodeRef parent, const std::string& name) {
    NodeRef r = tree_.AppendFolder(name, kAttrDirectory, 0, 0);
    tree_.node(r).setParent(parent);
    if (tree_.node(parent).firstChild() == kNullNode) tree_.node(parent).setFirstChild(r);
    return r;
  }
  uint32_t List(NodeRef folder, std::vector<const uint8_t*>& rows, uint64_t cluster = 4096) {
    rows.clear();
    return listing_.ListFiles(tree_, folder, PosixFileSystem::Instance(), cluster, rows);
  }
  ambrel::testing::TempDir temp_{"/tmp", "listing"};
  const std::string dir_ = temp_.path;
  FolderTree tree_;
  FileListing listing_;
};

}  // namespace

TEST_F(Listing, TenThousandFilesGrowTwiceAndEveryReferenceStaysRight) {
  std::set<std::string> names;
  for (int i = 0; i < 10000; ++i) {
    char name[31];
    std::snprintf(name, sizeof name, "file_%025d", i);  // 30 characters
    names.insert(name);
    int fd = open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, name, static_cast<std::size_t>(i % 7)), i % 7);
    close(fd);
  }
  mkdir((dir_ + "/a_folder").c_str(), 0755);
  std::vector<const uint8_t*> rows;
  ASSERT_EQ(List(tree_.root, rows), 10000u);
  EXPECT_EQ(listing_.BytesUsed(), 590000u);
  EXPECT_EQ(listing_.BufferSize(), 786420u);
  std::set<std::string> seen;
  for (uint32_t i = 0; i < 10000; ++i) {
    FileEntry e(rows[i]);
    std::string name = e.name();
    ASSERT_EQ(name.size(), 30u);
    int n = std::atoi(name.c_str() + 5);
    EXPECT_EQ(e.size().value(), static_cast<uint64_t>(n % 7)) << name;
    EXPECT_EQ(e.occupied().value(), n % 7 ? 4096u : 0u) << name;
    EXPECT_EQ(e.parent(), tree_.root);
    EXPECT_EQ(e.attributes() & kAttrDirectory, 0u);
    EXPECT_NE(e.modified(), 0u);
    seen.insert(name);
    // Entries are packed back to back in enumeration order.
    if (i > 0) {
      EXPECT_EQ(rows[i], rows[i - 1] + 29 + 30);
    }
  }
  EXPECT_EQ(seen, names);

  // A second listing appended behind a row kept before: that row stays as it was, and
  // the new references are moved along when the buffer grows.
  std::vector<std::string> order;
  for (const uint8_t* r : rows) order.emplace_back(FileEntry(r).name());
  std::vector<const uint8_t*> more{nullptr};
  ASSERT_EQ(listing_.ListFiles(tree_, tree_.root, PosixFileSystem::Instance(), 4096, more), 10000u);
  ASSERT_EQ(more.size(), 10001u);
  EXPECT_EQ(more[0], nullptr);
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(FileEntry(more[i + 1]).name(), order[i]) << i;
}

TEST_F(Listing, SizesAttributesAndKindsOfEntries) {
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
  NodeRef sub = Folder(tree_.root, "sub");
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

TEST_F(Listing, FileRowsReadLikeFolderRows) {
  Write("f", 10);
  std::vector<const uint8_t*> rows;
  ASSERT_EQ(List(tree_.root, rows), 1u);
  // A folder row is the record's bytes from `created` on: the same accessors apply.
  FileEntry folderRow(tree_.bytes(tree_.root) + node_off::created);
  EXPECT_STREQ(folderRow.name(), (dir_ + "/").c_str());
  EXPECT_EQ(folderRow.attributes() & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(FileEntry(rows[0]).attributes() & kAttrDirectory, 0u);
}

// A folder with another file system mounted on it counts as read and empty in the tree:
// its listing is empty too, never the other file system's files.
TEST_F(Listing, MountPointListsNoFiles) {
  mkdir((dir_ + "/mnt").c_str(), 0755);
  Write("own", 1);
  if (mount("tmpfs", (dir_ + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    std::string at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{dir_ + "/mnt"};
  Write("mnt/other", 10);
  std::vector<const uint8_t*> rows;
  EXPECT_EQ(List(Folder(tree_.root, "mnt"), rows), 0u);
  EXPECT_EQ(List(tree_.root, rows), 1u);
}

TEST(ListingFake, UnreadableFolderAndDeepPaths) {
  FakeFileSystem fs("/vol/");
  fs.File("a/b/c/x.txt", 100);
  fs.Dir("locked")->unopenable = true;
  fs.File("locked/y", 1);
  FolderTree t;
  ASSERT_TRUE(t.CreateRoot("/vol/"));
  auto add = [&](NodeRef parent, const char* name) {
    NodeRef r = t.AppendFolder(name, kAttrDirectory, 0, 0);
    t.node(r).setParent(parent);
    return r;
  };
  NodeRef c = add(add(add(t.root, "a"), "b"), "c");
  NodeRef locked = add(t.root, "locked");
  FileListing l;
  std::vector<const uint8_t*> rows;
  ASSERT_EQ(l.ListFiles(t, c, fs, 512, rows), 1u);
  EXPECT_STREQ(FileEntry(rows[0]).name(), "x.txt");
  EXPECT_EQ(FileEntry(rows[0]).occupied().value(), 512u);
  rows.clear();
  EXPECT_EQ(l.ListFiles(t, locked, fs, 512, rows), 0u);
  EXPECT_EQ(fs.OpenHandles(), 0);
  FolderTree none;
  EXPECT_EQ(l.ListFiles(none, kNullNode, fs, 512, rows), 0u);
  EXPECT_TRUE(rows.empty());
}

TEST(ListingOccupied, AsTheScannerReckonsIt) {
  struct Case {
    uint32_t attributes;
    uint64_t size, allocated, cluster, occupied;
  };
  const Case cases[] = {
      {0, 0, 0, 4096, 0},
      {0, 1, 4096, 4096, 4096},
      {0, 4096, 4096, 4096, 4096},
      {0, 4097, 8192, 4096, 8192},
      {kAttrCompressed, 10000, 2048, 4096, 2048},
      {kAttrCompressed, 10000, kUnknownAllocation, 4096, 12288},
      {kAttrSparse, uint64_t{1} << 40, 4096, 4096, 4096},
      {0, 123, 0, 0, 123},
      {0, (uint64_t{1} << 48) + 5, 0, 4096, 4096},  // sizes are kept modulo 2^48
  };
  for (const Case& c : cases)
    EXPECT_EQ(OccupiedSize(c.attributes, c.size, c.allocated, c.cluster), c.occupied) << c.size;
}
