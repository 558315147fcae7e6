// A folder tree with a root record for a fresh temporary folder, and the folder file
// listing run on it through the platform's file system.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/FileListing.h"
#include "core/FolderTree.h"
#include "platform/FileSystem.h"
#include "tests/temp_dir.h"

namespace ambrel::testing {

class ListingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    MutexLock lock(tree_.Mutex());
    ASSERT_TRUE(tree_.CreateRoot(dir_ + temp_.kSep));
  }
  void Write(const std::string& rel, std::size_t bytes) { ASSERT_TRUE(temp_.PutFile(rel, bytes)) << rel; }
  // A folder record below parent for an existing folder on disk.
  NodeRef Folder(NodeRef parent, const std::string& name) {
    MutexLock lock(tree_.Mutex());
    NodeRef r = tree_.AppendFolder(name, kAttrDirectory, 0, 0);
    tree_.node(r).setParent(parent);
    if (tree_.node(parent).firstChild() == kNullNode) tree_.node(parent).setFirstChild(r);
    return r;
  }
  uint32_t List(NodeRef folder, std::vector<const uint8_t*>& rows, uint64_t cluster = 4096) {
    rows.clear();
    return listing_.ListFiles(tree_, folder, DefaultFileSystem(), cluster, rows);
  }
  ambrel::testing::TempDir temp_{{}, "listing"};
  const std::string dir_ = temp_.path;
  FolderTree tree_;
  FileListing listing_;
};

}  // namespace ambrel::testing
