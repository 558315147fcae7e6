// Checks of scanned trees shared by the scanner's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/FolderTree.h"

namespace ambrel::testing {

// Walks the tree: every non-removed record's totals equal its own files plus its
// children's, and nodeCount matches.
inline void CheckTotals(const FolderTree& tree) EXCLUDES(tree.Mutex()) {
  MutexLock lock(tree.Mutex());
  uint32_t count = 0;
  std::function<void(NodeRef, int64_t&, int64_t&, uint64_t&)> walk = [&](NodeRef f, int64_t& folders, int64_t& files,
                                                                         uint64_t& size) REQUIRES(tree.Mutex()) {
    ++count;
    FolderNode n = tree.node(f);
    int64_t subFolders = 0, subFiles = 0;
    uint64_t subSize = 0;
    int direct = 0;
    tree.ForEachChild(f, [&](NodeRef c) {
      ++direct;
      int64_t cf = 0, cfi = 0;
      uint64_t cs = 0;
      walk(c, cf, cfi, cs);
      subFolders += 1 + cf;
      subFiles += cfi;
      subSize += cs;
    });
    if (n.firstChild() == kNullNode) direct = 0;
    EXPECT_EQ(n.directFolders(), direct) << tree.PathOf(f);
    EXPECT_EQ(n.totalFolders(), subFolders) << tree.PathOf(f);
    EXPECT_EQ(n.totalFiles(), subFiles + n.directFiles()) << tree.PathOf(f);
    EXPECT_GE(n.size().value(), subSize) << tree.PathOf(f);
    folders = n.totalFolders();
    files = n.totalFiles();
    size = n.size().value();
  };
  int64_t a, b;
  uint64_t c;
  walk(tree.Root(), a, b, c);
  EXPECT_EQ(count, tree.NodeCount());
}

inline NodeRef Find(FolderTree& tree, const std::string& rel) EXCLUDES(tree.Mutex()) {
  MutexLock lock(tree.Mutex());
  return tree.FindDeepest(tree.node(tree.Root()).name() + rel);
}

inline bool Finished(FolderTree& tree, NodeRef r) EXCLUDES(tree.Mutex()) {
  MutexLock lock(tree.Mutex());
  return !tree.node(r).has(kNodeIncomplete) && !tree.node(r).has(kNodeUnlisted);
}

}  // namespace ambrel::testing
