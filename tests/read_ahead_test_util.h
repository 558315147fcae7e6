// Helpers of the read-ahead tests: a fake volume with every kind of entry the scanner
// treats apart, and the saved-tree image of a scan, to compare trees byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/FolderTree.h"
#include "core/ScanData.h"
#include "core/SearchDir.h"
#include "tests/fake_file_system.h"

namespace ambrel {
namespace testing {

inline uint64_t Mix(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A fake volume with wide folders (40 and 39 subfolders, so that later passes run),
// random depth, hard links across folders, sparse and compressed files, a folder that
// cannot be opened, one whose reading breaks off and a mounted file system.
inline void BuildFake(FakeFileSystem& fs) {
  uint64_t seed = 7;
  for (int i = 0; i < 40; ++i) fs.File("wide40/s" + std::to_string(i) + "/f.txt", 10 + i);
  for (int i = 0; i < 39; ++i) fs.Dir("wide39/s" + std::to_string(i) + "/deeper");
  std::vector<std::string> dirs = {""};
  for (int i = 0; i < 400; ++i) {
    std::string parent = dirs[Mix(seed) % dirs.size()];
    std::string d = (parent.empty() ? "" : parent + "/") + "d" + std::to_string(i);
    fs.Dir(d);
    dirs.push_back(d);
  }
  for (int i = 0; i < 1500; ++i) {
    std::string dir = dirs[Mix(seed) % dirs.size()];
    std::string name = (dir.empty() ? "" : dir + "/") + "file" + std::to_string(i) + (i % 3 ? ".jpg" : ".zip");
    FakeFileSystem::Node* n = fs.File(name, Mix(seed) % 100000);
    if (i % 50 == 0) n->allocated = n->size / 3;  // sparse
    if (i % 70 == 0) {
      n->extraAttributes = kAttrCompressed;
      n->allocated = n->size / 2;
    }
  }
  for (int i = 0; i < 30; ++i)
    for (int k = 0; k < 3; ++k) {
      FakeFileSystem::Node* n =
          fs.File(dirs[Mix(seed) % dirs.size()] + "/link" + std::to_string(i) + "_" + std::to_string(k), 5000 + i);
      n->inode = 900000 + i;
      n->links = 3;
    }
  fs.File("d3/locked/secret", 100);
  fs.Find("d3/locked")->unopenable = true;
  fs.File("d4/broken/a", 1);
  fs.File("d4/broken/b", 2);
  fs.Find("d4/broken")->failAfter = 1;
  fs.File("d5/mnt/x", 1);
  fs.Find("d5/mnt")->device = 9;
}

// Every job the read-ahead prepared or ran gave its room back by the end of the scan:
// room lost would leave the helpers less and less to read ahead with.
inline void ExpectRoomGivenBack(const SearchDir& s) {
  const ScanCounters c = s.Counters();
  EXPECT_EQ(c.readAheadJobsHeld, 0);
  EXPECT_EQ(c.readAheadBytesHeld, 0u);
}

inline std::vector<uint8_t> Image(const FolderTree& t) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(FormatScanData(t, out));
  return out;
}

// ioHelpers: how far the helpers may grow while reads wait (-1: as many as helpers).
inline std::vector<uint8_t> ScanImage(FileSystem& fs, const std::string& root, int helpers, uint32_t cluster = 4096,
                                      ScanCounters* counters = nullptr, int ioHelpers = -1) {
  FolderTree t;
  SearchDir s(t, fs);
  s.SetReadAheadThreads(helpers);
  s.SetReadAheadIoThreads(ioHelpers < 0 ? helpers : ioHelpers);
  s.SetClusterSize(cluster);
  auto lists = std::make_shared<ExtensionLists>();
  (*lists)[0] = "zip";
  (*lists)[1] = "jpg";
  s.SetExtensionLists(lists);
  ScanOptions o;
  o.rootPath = root;
  o.startPath = root;
  EXPECT_TRUE(s.Start(ScanFromPath, o));
  s.Join();
  EXPECT_FALSE(t.node(t.Root()).has(kNodeIncomplete));
  ExpectRoomGivenBack(s);
  if (counters) *counters = s.Counters();
  return Image(t);
}

}  // namespace testing
}  // namespace ambrel
