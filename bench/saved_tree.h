// A folder tree made in memory as a complete scan leaves it, for the benchmarks of the
// saved tree: breadth first, the children of each folder appended together as a scan
// does; names of 6 to 20 bytes, fan-out of 2 to 17.
#pragma once

#include <chrono>
#include <cstdio>
#include <string_view>
#include <vector>

#include "core/FolderTree.h"

namespace ambrel_bench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

inline void BuildSavedTree(ambrel::FolderTree& t, int count) {
  using namespace ambrel;
  MutexLock lock(t.Mutex());
  t.CreateRoot("/");
  std::vector<NodeRef> queue{t.Root()};
  int made = 0;
  char name[32];
  for (std::size_t q = 0; q < queue.size() && made < count; ++q) {
    NodeRef parent = queue[q];
    int kids = 2 + static_cast<int>((q * 7919) % 16);
    for (int k = 0; k < kids && made < count; ++k, ++made) {
      int n = std::snprintf(name, sizeof name, "dir%0*d", 3 + made % 15, made);
      FolderFigures own;
      own.files = made % 11;
      own.size = Size48::From(static_cast<uint64_t>(made) * 4099);
      NodeRef r = t.AppendReadFolder(parent, std::string_view(name, static_cast<std::size_t>(n)), kAttrDirectory,
                                     PackFields(2024, 1, 2, 3, 4), PackFields(2025, 5, 6, 7, 8), own, true);
      queue.push_back(r);
    }
  }
}

}  // namespace ambrel_bench
