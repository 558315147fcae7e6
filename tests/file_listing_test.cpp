/*
 * Tests for the folder file listing, which packs each file of a folder into one growing buffer as
 * a row and hands back pointers to the rows. Its rows share the layout of a folder record from
 * `created` on. A folder that cannot be opened, or a null folder, yields no rows. The occupied
 * size depends on attributes, allocation and cluster size. Real temporary folders come through the
 * fixture; deep paths and locked folders come from a fake file system.
 */
#include "core/FileListing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/FolderReading.h"
#include "platform/FileSystem.h"
#include "tests/fake_file_system.h"
#include "tests/file_listing_fixture.h"
#include "tests/temp_dir.h"

using namespace ambrel;

namespace {

using Listing = ambrel::testing::ListingFixture;

}  // namespace

TEST_F(Listing, TenThousandFilesGrowTwiceAndEveryReferenceStaysRight) {
#if defined(_WIN32)
  GTEST_SKIP() << "making 10,000 files takes minutes under wine; the buffer's growth is the same code everywhere";
#endif
  std::set<std::string> names;
  for (int i = 0; i < 10000; ++i) {
    char name[31];
    std::snprintf(name, sizeof name, "file_%025d", i);  // 30 characters
    names.insert(name);
    Write(name, static_cast<std::size_t>(i % 7));
  }
  ASSERT_TRUE(temp_.MakeFolder("a_folder"));
  std::vector<const uint8_t*> rows;
  ASSERT_EQ(List(tree_.Root(), rows), 10000u);
  // Each row is 29 bytes plus its 30-character name, so 10000 rows fill 59 × 10000 = 590000 bytes.
  EXPECT_EQ(listing_.BytesUsed(), 590000u);
  // The buffer holds more than the bytes used because it grew ahead of need.
  EXPECT_EQ(listing_.BufferSize(), 786420u);
  std::set<std::string> seen;
  for (uint32_t i = 0; i < 10000; ++i) {
    FileEntry e(rows[i]);
    std::string name = e.name();
    ASSERT_EQ(name.size(), 30u);
    int n = std::atoi(name.c_str() + 5);
    EXPECT_EQ(e.size().value(), static_cast<uint64_t>(n % 7)) << name;
    // With a 4096 cluster, sizes 1 to 6 each take one whole cluster, and a size of 0 takes
    // nothing.
    EXPECT_EQ(e.occupied().value(), n % 7 ? 4096u : 0u) << name;
    EXPECT_EQ(e.parent(), tree_.Root());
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
  // ListFiles appends to the vector rather than clearing it, so the nullptr stays at index 0 and
  // the new rows start at index 1.
  std::vector<const uint8_t*> more{nullptr};
  ASSERT_EQ(listing_.ListFiles(tree_, tree_.Root(), DefaultFileSystem(), 4096, more), 10000u);
  ASSERT_EQ(more.size(), 10001u);
  EXPECT_EQ(more[0], nullptr);
  for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(FileEntry(more[i + 1]).name(), order[i]) << i;
}

TEST_F(Listing, FileRowsReadLikeFolderRows) {
  Write("f", 10);
  std::vector<const uint8_t*> rows;
  ASSERT_EQ(List(tree_.Root(), rows), 1u);
  // A folder row is the record's bytes from `created` on: the same accessors apply.
  FileEntry folderRow(tree_.bytes(tree_.Root()) + node_off::created);
  EXPECT_STREQ(folderRow.name(), (dir_ + temp_.kSep).c_str());
  EXPECT_EQ(folderRow.attributes() & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(FileEntry(rows[0]).attributes() & kAttrDirectory, 0u);
}

TEST(ListingFake, UnreadableFolderAndDeepPaths) {
  FakeFileSystem fs("/vol/");
  fs.File("a/b/c/x.txt", 100);
  fs.Dir("locked")->unopenable = true;
  fs.File("locked/y", 1);
  FolderTree t;
  {
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot("/vol/"));
  }
  auto add = [&](NodeRef parent, const char* name) {
    MutexLock lock(t.Mutex());
    NodeRef r = t.AppendFolder(name, kAttrDirectory, 0, 0);
    t.node(r).setParent(parent);
    return r;
  };
  NodeRef c = add(add(add(t.Root(), "a"), "b"), "c");
  NodeRef locked = add(t.Root(), "locked");
  FileListing l;
  std::vector<const uint8_t*> rows;
  // With a 512-byte cluster, the 100-byte file occupies 512.
  ASSERT_EQ(l.ListFiles(t, c, fs, 512, rows), 1u);
  EXPECT_STREQ(FileEntry(rows[0]).name(), "x.txt");
  EXPECT_EQ(FileEntry(rows[0]).occupied().value(), 512u);
  rows.clear();
  EXPECT_EQ(l.ListFiles(t, locked, fs, 512, rows), 0u);
  // Failing to open the locked folder must leave no handle open.
  EXPECT_EQ(fs.OpenHandles(), 0);
  FolderTree none;
  // An empty tree asked for kNullNode yields no rows and leaves the vector as it was.
  EXPECT_EQ(l.ListFiles(none, kNullNode, fs, 512, rows), 0u);
  EXPECT_TRUE(rows.empty());
}

TEST(ListingOccupied, AsTheScannerReckonsIt) {
  struct Case {
    uint32_t attributes;
    uint64_t size, allocated, cluster, occupied;
  };
  // Plain files round up to the cluster, so 4097 becomes 8192. Compressed and sparse files take
  // their allocation, or round the size up when it is unknown: 10000 becomes 12288. A cluster of 0
  // keeps the size, and anything past 48 bits becomes kSize48Max.
  const Case cases[] = {
      {0, 0, 0, 4096, 0},
      {0, 1, 4096, 4096, 4096},
      {0, 4096, 4096, 4096, 4096},
      {0, 4097, 8192, 4096, 8192},
      {kAttrCompressed, 10000, 2048, 4096, 2048},
      {kAttrCompressed, 10000, kUnknownAllocation, 4096, 12288},
      {kAttrSparse, uint64_t{1} << 40, 4096, 4096, 4096},
      {0, 123, 0, 0, 123},
      {0, (uint64_t{1} << 48) + 5, 0, 4096, kSize48Max},  // beyond the format: the largest figure
      {kAttrSparse, uint64_t{1} << 50, uint64_t{1} << 49, 4096, kSize48Max},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OccupiedSize(c.attributes, c.size, c.allocated, c.cluster), c.occupied) << c.size;
}
