// A real folder tree read into a FolderTree the way the scanner reads it, for the tests
// of the folder operations that follow the tree (core/TreeOps.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/TreeOps.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "tests/temp_dir.h"

namespace ambrel::testing {

inline void MakeDir(const std::string& p) { ASSERT_TRUE(std::filesystem::create_directory(p)) << p; }
inline void MakeFile(const std::string& p, std::size_t size = 10) {
  std::ofstream f(p, std::ios::binary);
  f << std::string(size, 'x');
}
inline bool Exists(const std::string& p) { return PathExists(p); }

// Reads the real folder at path into the tree below parent the way the scanner does:
// a folder's subfolders are appended together, then each is read; totals go up at once.
// Folders named in unread stay unlisted and incomplete (with their ancestors incomplete).
inline void ReadInto(FolderTree& t, NodeRef f, const std::string& path, const std::set<std::string>& unread) {
  FolderNode n = t.node(f);
  n.clear(kNodeUnlisted);
  std::vector<FileSystem::ListedEntry> entries;
  ASSERT_TRUE(DefaultFileSystem().ListFolderAt(path, entries)) << path;
  std::vector<std::string> dirs;
  int files = 0;
  uint64_t size = 0;
  for (const FileSystem::ListedEntry& e : entries) {
    if ((e.info.attributes & (kAttrDirectory | kAttrSymlink)) == kAttrDirectory) {
      dirs.push_back(e.name);
    } else {
      ++files;
      size += e.info.size;
    }
  }
  std::sort(dirs.begin(), dirs.end());
  n.setDirectFiles(files);
  for (NodeRef a = f; a != kNullNode; a = t.node(a).parent()) {
    FolderNode an = t.node(a);
    an.setTotalFiles(an.totalFiles() + files);
    Size48 s = an.size();
    AddSize48(s, Size48::From(size));
    an.setSize(s);
  }
  std::vector<NodeRef> kids;
  for (const std::string& name : dirs) {
    MutexLock lock(t.Mutex());
    NodeRef c = t.AppendFolder(name, kAttrDirectory, 0, 0);
    ASSERT_NE(c, kNullNode);
    t.node(c).setParent(f);
    if (n.firstChild() == kNullNode) n.setFirstChild(c);
    for (NodeRef a = f; a != kNullNode; a = t.node(a).parent()) t.node(a).setTotalFolders(t.node(a).totalFolders() + 1);
    kids.push_back(c);
  }
  n.setDirectFolders(static_cast<int32_t>(kids.size()));
  bool incomplete = false;
  for (std::size_t i = 0; i < kids.size(); ++i) {
    std::string childPath = path + kPathSeparator + dirs[i];
    if (unread.count(dirs[i]) != 0) {
      incomplete = true;
      continue;
    }
    ReadInto(t, kids[i], childPath, unread);
    if (t.node(kids[i]).has(kNodeIncomplete)) incomplete = true;
  }
  if (!incomplete) n.clear(kNodeIncomplete);
}

// The tree's folder, the trash's data folder (XDG_DATA_HOME while the test runs) and a
// folder outside the tree.
class TreeOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ASSERT_FALSE(data_.empty());
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  void Read(const std::set<std::string>& unread = {}) {
    {
      MutexLock lock(tree_.Mutex());
      ASSERT_TRUE(tree_.CreateRoot(dir_ + kPathSeparator));
    }
    ReadInto(tree_, tree_.Root(), dir_, unread);
  }
  NodeRef Find(const std::string& rel) EXCLUDES(tree_.Mutex()) {
    MutexLock lock(tree_.Mutex());
    NodeRef r = tree_.FindDeepest(P(rel));
    return tree_.PathOf(r) == P(rel) ? r : kNullNode;
  }
  // The path of rel ('/' between its names) in the tree's folder.
  std::string P(const std::string& rel) const { return temp_.file(rel); }
  // The tree, the trash's data folder and a folder outside the tree.
  ambrel::testing::TempDir temp_{{}, "tree-ops"}, dataTemp_{{}, "tree-ops-data"}, outside_{{}, "tree-ops-out"};
  const std::string dir_ = temp_.path, data_ = dataTemp_.path;
  FolderTree tree_;
};

}  // namespace ambrel::testing
