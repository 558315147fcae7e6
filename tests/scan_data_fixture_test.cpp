// The scan data format is the same in the Linux and the Windows build: both builds write
// the same bytes for the same tree, and both load tests/data/Drive_C.dat (written by the
// Windows build) and write it back byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "core/ScanData.h"
#include "tests/scan_data_fixture.h"

namespace ambrel {
namespace {

TEST(ScanDataFixture, BothBuildsWriteTheSameBytes) {
  FolderTree tree;
  BuildFixtureTree(tree);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(FormatScanData(tree, bytes));
  std::vector<uint8_t> fixture = ReadFixture();
  ASSERT_FALSE(fixture.empty()) << FixturePath();
  EXPECT_EQ(bytes, fixture);
}

TEST(ScanDataFixture, TheFixtureLoadsAndWritesBackByteForByte) {
  std::vector<uint8_t> fixture = ReadFixture();
  ASSERT_FALSE(fixture.empty()) << FixturePath();
  FolderTree tree;
  std::unique_ptr<uint8_t[]> image(new uint8_t[fixture.size()]);
  std::copy(fixture.begin(), fixture.end(), image.get());
  ASSERT_EQ(AdoptScanImage(tree, std::move(image), fixture.size(), "C:\\"), ScanDataLoad::Loaded);
  {
    MutexLock lock(tree.Mutex());
    EXPECT_EQ(tree.NodeCount(), kFixtureFolders);
  }
  EXPECT_EQ(tree.Separator(), '\\');
  {
    MutexLock lock(tree.Mutex());
    NodeRef deep = tree.FindPath("C:\\Program Files\\Ambrel\\data");
    EXPECT_EQ(tree.PathOf(deep), "C:\\Program Files\\Ambrel\\data");
    EXPECT_EQ(tree.node(tree.Root()).size().value(), kFixtureRootSize);
    EXPECT_TRUE(tree.node(tree.FindPath("C:\\tmp")).has(kNodeIncomplete));
  }
  std::vector<uint8_t> again;
  ASSERT_TRUE(FormatScanData(tree, again));
  EXPECT_EQ(again, fixture);
}

}  // namespace
}  // namespace ambrel
