// The tree behind tests/data/Drive_C.dat: a drive root with ASCII names, every field set,
// one unfinished folder and one removed subtree (which the file leaves out).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "tests/tree_builder.h"

namespace ambrel {

constexpr uint32_t kFixtureFolders = 7;
constexpr uint64_t kFixtureRootSize = 5000000000ULL + 3000 + 12345 + 77;

inline NodeRef AddFixtureFolder(FolderTree& t, NodeRef parent, const char* name, int files, uint64_t size,
                                uint32_t attributes, bool finished = true) {
  MutexLock lock(t.Mutex());
  NodeRef r = AppendReadFolder(t, parent, name, kAttrDirectory | attributes, PackFields(2024, 5, 6, 7, 8),
                               PackFields(2025, 1, 2, 3, 4), files, size, (size + 4095) / 4096 * 4096,
                               finished ? kNodeUnlisted | kNodeIncomplete : kNodeUnlisted);
  FolderNode n = t.node(r);
  n.setShare(0, 12500);
  n.setShare(5, 777);
  return r;
}

inline void BuildFixtureTree(FolderTree& t) {
  {
    MutexLock lock(t.Mutex());
    t.CreateRoot("C:\\");
  }
  NodeRef root = t.Root();
  t.node(root).clear(kNodeUnlisted);
  NodeRef pf = AddFixtureFolder(t, root, "Program Files", 0, 0, kAttrReadOnly);
  NodeRef users = AddFixtureFolder(t, root, "Users", 2, 3000, 0);
  NodeRef tmp = AddFixtureFolder(t, root, "tmp", 1, 77, kAttrHidden, false);
  NodeRef amb = AddFixtureFolder(t, pf, "Ambrel", 3, 12345, kAttrArchive);
  AddFixtureFolder(t, amb, "data", 1, 5000000000ULL, kAttrCompressed);
  NodeRef gone = AddFixtureFolder(t, users, "gone", 4, 400, 0);
  AddFixtureFolder(t, gone, "below", 1, 10, 0);
  AddFixtureFolder(t, users, "Public", 0, 0, kAttrSystem);
  (void)tmp;
  MutexLock lock(t.Mutex());
  t.RemoveSubtree(gone, true);
}

inline std::string FixturePath() {
#if defined(AMBREL_TEST_SOURCE_DIR)
  // __FILE__ may be relative (a compiler cache rewrites paths), so the build says where.
  std::string dir = AMBREL_TEST_SOURCE_DIR;
#else
  std::string here = __FILE__;
  std::string dir = here.substr(0, here.find_last_of("/\\"));
#endif
#if defined(_WIN32)
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;  // wine's drive of the Unix root
#endif
  return dir + "/data/Drive_C.dat";
}

inline std::vector<uint8_t> ReadFixture() {
  std::ifstream in(FixturePath(), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace ambrel
