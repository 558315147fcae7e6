// Builders and checks of saved-tree images for the scan data tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/FolderTree.h"
#include "core/ScanData.h"
#include "tests/tree_builder.h"

namespace ambrel::testing {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Writes bytes as the saved tree at datPath (a Drive_<key>.dat), with the volume file
// beside it bound to them, for a file system of which nothing is known (VolumeIdentity{}).
inline void WriteSavedTree(const std::string& datPath, const std::vector<uint8_t>& bytes) {
  WriteBytes(datPath, bytes);
  WriteBytes(datPath + ".volume", FormatVolumeFile(VolumeIdentity{}, bytes));
}

inline uint32_t U32(const std::vector<uint8_t>& b, std::size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline void PutU32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Appends a read folder below parent with own files and size, carrying totals upward as
// the scanner does; shares and dates vary with the name so that every field is checked.
inline NodeRef AddFolder(FolderTree& t, NodeRef parent, const std::string& name, int files, uint64_t size,
                         bool read = true) {
  MutexLock lock(t.Mutex());
  NodeRef r = AppendReadFolder(t, parent, name, kAttrDirectory | (name.size() & 3),
                               PackFields(2020, 1 + name.size() % 12, 3, 4, 5),
                               PackFields(2024, 6, 7, 8, static_cast<int>(name.size() % 60)), files, size, size * 2,
                               read ? kNodeUnlisted | kNodeIncomplete : 0);
  EXPECT_NE(r, kNullNode);
  FolderNode n = t.node(r);
  for (int i = 0; i < kCategoryCount; ++i) n.setShare(i, static_cast<uint16_t>((size + i * 977) % 8000));
  return r;
}

// A tree of about `count` folders over many blocks: breadth first, the children of each
// folder appended together, names of varying length (Japanese ones included).
inline void BuildTree(FolderTree& t, int count, const std::string& root = "/") {
  {
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot(root));
  }
  t.node(t.Root()).clear(kNodeUnlisted);
  std::vector<NodeRef> queue{t.Root()};
  int made = 0;
  for (std::size_t q = 0; q < queue.size() && made < count; ++q) {
    int kids = 1 + static_cast<int>(queue[q] % 7);
    for (int k = 0; k < kids && made < count; ++k, ++made) {
      std::string name = "d" + std::to_string(made) + std::string(static_cast<std::size_t>(made % 23), 'x');
      if (made % 5 == 0) name += "日本語";
      queue.push_back(AddFolder(t, queue[q], name, made % 13, static_cast<uint64_t>(made) * 100003, made % 9 != 0));
    }
  }
}

// Records in storage order, removed ones skipped: what a save writes.
inline std::vector<NodeRef> StorageOrder(const FolderTree& t) REQUIRES(t.Mutex()) {
  std::vector<NodeRef> seen;
  NodeRef r = t.Root();
  for (uint32_t i = 0; i < t.NodeCount(); ++i) {
    while (t.node(r).has(kNodeRemoved)) r = t.node(r).next();
    seen.push_back(r);
    r = t.node(r).next();
  }
  return seen;
}

// Every field of every record, by position in storage order; references by position.
// The two locks are taken in address order, so that callers passing the trees either way
// round never take them in opposite orders; the analysis cannot follow the choice.
inline void ExpectSameTrees(const FolderTree& a, const FolderTree& b) NO_THREAD_SAFETY_ANALYSIS {
  const bool aFirst = &a.Mutex() < &b.Mutex();
  MutexLock first(aFirst ? a.Mutex() : b.Mutex());
  MutexLock second(aFirst ? b.Mutex() : a.Mutex());
  ASSERT_EQ(a.NodeCount(), b.NodeCount());
  std::vector<NodeRef> ra = StorageOrder(a), rb = StorageOrder(b);
  std::map<NodeRef, std::size_t> ia, ib;
  for (std::size_t i = 0; i < ra.size(); ++i) ia[ra[i]] = i, ib[rb[i]] = i;
  auto index = [](std::map<NodeRef, std::size_t>& m, NodeRef r) -> long {
    return r == kNullNode ? -1 : static_cast<long>(m.at(r));
  };
  for (std::size_t i = 0; i < ra.size(); ++i) {
    FolderNode x = a.node(ra[i]), y = b.node(rb[i]);
    SCOPED_TRACE(x.name());
    EXPECT_STREQ(x.name(), y.name());
    EXPECT_EQ(index(ia, x.firstChild()), index(ib, y.firstChild()));
    EXPECT_EQ(index(ia, x.parent()), index(ib, y.parent()));
    for (int s = 0; s < kCategoryCount; ++s) EXPECT_EQ(x.share(s), y.share(s));
    EXPECT_EQ(x.directFolders(), y.directFolders());
    EXPECT_EQ(x.directFiles(), y.directFiles());
    EXPECT_EQ(x.totalFolders(), y.totalFolders());
    EXPECT_EQ(x.totalFiles(), y.totalFiles());
    EXPECT_EQ(x.created(), y.created());
    EXPECT_EQ(x.modified(), y.modified());
    EXPECT_EQ(x.size(), y.size());
    EXPECT_EQ(x.occupied(), y.occupied());
    EXPECT_EQ(x.flags(), y.flags());
  }
}

inline NodeRef Find(FolderTree& t, const std::string& rel) EXCLUDES(t.Mutex()) {
  MutexLock lock(t.Mutex());
  return t.FindDeepest(t.node(t.Root()).name() + rel);
}

inline std::vector<uint8_t> Image(const FolderTree& t) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(FormatScanData(t, out));
  return out;
}

inline ScanDataLoadResult Adopt(FolderTree& t, const std::vector<uint8_t>& bytes, std::string_view root = "/") {
  std::unique_ptr<uint8_t[]> img(new uint8_t[bytes.size() + 1]);
  std::memcpy(img.get(), bytes.data(), bytes.size());
  return AdoptScanImage(t, std::move(img), bytes.size(), root);
}

}  // namespace ambrel::testing
