// The largest files and kinds that the scan keeps (ScanFileList), against an independent
// walk of generated trees (hard links between folders, sparse files, names of any bytes):
// every answer it gives is the walk's, after a full scan, a rescan of a folder, a folder
// taken out of the tree, with a list smaller than the tree and as a user who cannot read
// a folder; where it cannot be sure (a subtree not read yet, a loaded tree, kinds after a
// change, the list turned off) it gives no answer and the walk answers.
#include "core/ScanFileList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ScanData.h"
#include "core/SearchDir.h"
#include "core/TreeOps.h"
#include "platform/posix/PosixFileSystem.h"
#include "settings/Settings.h"
#include "tests/as_nobody.h"
#include "tests/survey_oracle.h"
#include "tests/temp_dir.h"

using namespace ambrel;
using namespace ambrel::testing;

namespace {

// Scans top as a volume of its own. options change what is read first (and whether the
// rest is read).
void Scan(FolderTree& tree, const std::string& top, int32_t request = ScanFromPath, NodeRef folder = kNullNode,
          bool keep = true, const std::string& start = std::string(), bool subtreeOnly = false) {
  SearchDir scanner(tree, PosixFileSystem::Instance());
  Settings s;
  scanner.SetExtensionLists(s.ExtensionLists.Load());
  scanner.SetClusterSize(static_cast<uint32_t>(ClusterOf(top)));
  scanner.SetKeepFileList(keep);
  ScanOptions o;
  o.rootPath = top + "/";
  o.startPath = start.empty() ? top : start;
  o.subtreeOnly = subtreeOnly;
  ASSERT_TRUE(scanner.Start(request, o, folder));
  scanner.Join();
}

NodeRef Find(FolderTree& tree, const std::string& path) {
  MutexLock lock(tree.Mutex());
  return tree.FindDeepest(path);
}

// The kept list's answer for folder, or nothing.
std::optional<SurveyResult> Kept(FolderTree& tree, NodeRef folder, std::size_t n, bool types,
                                 const std::string* onlyType = nullptr) {
  SurveyOptions options;
  options.count = n;
  options.types = types;
  if (onlyType != nullptr) {
    options.onlyType = true;
    options.type = *onlyType;
  }
  SurveyResult r;
  MutexLock lock(tree.Mutex());
  if (!tree.FileList().Answer(tree, folder, options, &r)) return std::nullopt;
  return r;
}

// Every folder of the tree below top on disk, top included.
std::vector<std::string> FoldersOf(const std::string& top) {
  std::vector<std::string> v{top};
  for (const auto& e : std::filesystem::recursive_directory_iterator(top))
    if (e.is_directory() && !e.is_symlink()) v.push_back(e.path().string());
  return v;
}

// Each folder's answer, where the list gives one, is the walk's. Returns how many
// folders it answered.
int ExpectAnswersAgree(FolderTree& tree, const std::string& top, std::size_t n, const std::string& when) {
  int answered = 0;
  for (const std::string& folder : FoldersOf(top)) {
    const NodeRef f = Find(tree, folder);
    if (f == kNullNode) continue;
    const auto r = Kept(tree, f, n, false);
    if (!r) continue;
    ++answered;
    EXPECT_EQ(Compare(*r, Walk(folder, ClusterOf(top)), n, nullptr, false), "") << when << ": " << folder;
  }
  return answered;
}

}  // namespace

TEST(ScanFileList, AnswersEveryFolderOfAWholeScanAsTheWalkDoes) {
  for (unsigned seed : {1u, 2u, 3u}) {
    TempDir dir;
    Generate(dir.path, seed);
    FolderTree tree;
    Scan(tree, dir.path);
    const Oracle o = Walk(dir.path, ClusterOf(dir.path));
    const NodeRef root = Find(tree, dir.path);
    for (std::size_t n : {std::size_t{1}, std::size_t{25}, std::size_t{100}, std::size_t{1000}}) {
      const auto r = Kept(tree, root, n, true);
      ASSERT_TRUE(r) << "seed " << seed << ": the root is answered at the scan's end";
      EXPECT_EQ(Compare(*r, o, n), "") << "seed " << seed << ", " << n << " largest";
    }
    for (const std::string type : {"txt", "jpg", "", "\xff\xfe", "gz"}) {
      const auto r = Kept(tree, root, 10, false, &type);
      ASSERT_TRUE(r);
      EXPECT_EQ(Compare(*r, o, 10, &type), "") << "seed " << seed << " type " << type;
    }
    // Every name is listed in a tree this small: every folder is answered.
    EXPECT_EQ(ExpectAnswersAgree(tree, dir.path, 7, "seed " + std::to_string(seed)),
              static_cast<int>(FoldersOf(dir.path).size()));
  }
}

TEST(ScanFileList, AListSmallerThanTheTreeAnswersOnlyWhereItIsSure) {
  for (unsigned seed : {11u, 12u}) {
    TempDir dir;
    Generate(dir.path, seed);
    FolderTree tree;
    tree.FileList().SetCapacity(40);  // the tree holds about 350 names: the floor rises
    Scan(tree, dir.path);
    {
      MutexLock lock(tree.Mutex());
      EXPECT_GT(tree.FileList().Floor(), 0u);
      EXPECT_LE(tree.FileList().Listed(), 80u);
    }
    const NodeRef root = Find(tree, dir.path);
    const Oracle o = Walk(dir.path, ClusterOf(dir.path));
    const auto r = Kept(tree, root, 25, true);
    ASSERT_TRUE(r) << "seed " << seed;
    EXPECT_EQ(Compare(*r, o, 25), "") << "seed " << seed;
    EXPECT_FALSE(Kept(tree, root, 100, false)) << "seed " << seed << ": more than the list can vouch for";
    // Some folders are answered, some are left to the walk; each answer is the walk's.
    const int answered = ExpectAnswersAgree(tree, dir.path, 3, "seed " + std::to_string(seed));
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, static_cast<int>(FoldersOf(dir.path).size()));
    // Files smaller than every one let go, read after: they must not stand in for those.
    for (int i = 0; i < 5; ++i) Write(dir.path + "/d0/tiny" + std::to_string(i), 1);
    const HoldingReset reset = ResetFoldersHolding(tree, {dir.path + "/d0/tiny0"});
    ASSERT_EQ(reset.reset.size(), 1u);
    Scan(tree, dir.path, ScanCurrent, reset.reset[0]);
    ExpectAnswersAgree(tree, dir.path, 3, "seed " + std::to_string(seed) + ", small files read last");
  }
}

TEST(ScanFileList, ARescannedFolderAndARemovedOneLeaveExactAnswers) {
  TempDir dir;
  Generate(dir.path, 21);
  FolderTree tree;
  Scan(tree, dir.path);
  // A folder changes on disk and is read again (フォルダ再検索).
  const std::string d0 = dir.path + "/d0";
  Write(d0 + "/new-largest.bin", 5000000);
  for (const auto& e : std::filesystem::directory_iterator(d0))
    if (e.is_regular_file() && e.path().filename().string().rfind("link", 0) != 0) {
      std::filesystem::remove(e.path());
      break;
    }
  // The program deleted or replaced a file there: nothing above it is answered any more.
  MarkFilesChanged(tree, {d0 + "/new-largest.bin"});
  EXPECT_FALSE(Kept(tree, Find(tree, dir.path), 10, false)) << "a file changed below";
  EXPECT_FALSE(Kept(tree, Find(tree, d0), 10, false));
  EXPECT_FALSE(Kept(tree, Find(tree, dir.path), 0, true));
  for (const std::string& other : FoldersOf(dir.path))
    if (other != dir.path && other.rfind(d0, 0) != 0 && d0.rfind(other + "/", 0) != 0) {
      EXPECT_TRUE(Kept(tree, Find(tree, other), 10, false)) << other << " holds nothing that changed";
    }
  HoldingReset reset = ResetFoldersHolding(tree, {d0 + "/new-largest.bin"});
  ASSERT_EQ(reset.reset.size(), 1u);
  EXPECT_FALSE(Kept(tree, Find(tree, dir.path), 10, false)) << "not read yet";
  Scan(tree, dir.path, ScanCurrent, reset.reset[0]);
  Oracle o = Walk(dir.path, ClusterOf(dir.path));
  auto r = Kept(tree, Find(tree, dir.path), 50, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(Compare(*r, o, 50, nullptr, false), "");
  EXPECT_TRUE(std::any_of(r->largest.begin(), r->largest.end(),
                          [](const SurveyFile& f) { return f.name == "new-largest.bin"; }));
  // The kinds cannot tell what the folder held before: the walk answers them.
  EXPECT_FALSE(Kept(tree, Find(tree, dir.path), 0, true));
  // Every name is listed once in a tree this small: every folder is answered, whole.
  EXPECT_EQ(ExpectAnswersAgree(tree, dir.path, 1000, "after the rescan"), static_cast<int>(FoldersOf(dir.path).size()));

  // A folder leaves the disk and the tree (a delete).
  const std::string gone = d0;
  const NodeRef g = Find(tree, gone);
  std::filesystem::remove_all(gone);
  ASSERT_EQ(RemoveGoneFolders(tree, {g}), 1);
  o = Walk(dir.path, ClusterOf(dir.path));
  r = Kept(tree, Find(tree, dir.path), 1000, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(Compare(*r, o, 1000, nullptr, false), "");
  EXPECT_EQ(ExpectAnswersAgree(tree, dir.path, 1000, "after the delete"), static_cast<int>(FoldersOf(dir.path).size()));
}

TEST(ScanFileList, NoAnswerWhereTheScanDidNotSeeEveryFile) {
  TempDir dir;
  Generate(dir.path, 31);
  // A scan of one subtree only: that subtree is answered, the root is not.
  {
    FolderTree tree;
    Scan(tree, dir.path, ScanFromPath, kNullNode, true, dir.path + "/d0", true);
    EXPECT_FALSE(Kept(tree, Find(tree, dir.path), 5, false));
    const auto r = Kept(tree, Find(tree, dir.path + "/d0"), 5, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(Compare(*r, Walk(dir.path + "/d0", ClusterOf(dir.path)), 5, nullptr, false), "");
  }
  // The list turned off.
  {
    FolderTree tree;
    Scan(tree, dir.path, ScanFromPath, kNullNode, false);
    EXPECT_FALSE(Kept(tree, Find(tree, dir.path), 5, true));
    EXPECT_FALSE(Kept(tree, Find(tree, dir.path), 5, false));
  }
  // A saved tree read back and its scan resumed: the files were not seen by this scan.
  {
    TempDir prog;
    FolderTree tree;
    Scan(tree, dir.path, ScanFromPath, kNullNode, true, dir.path + "/d0", true);
    ASSERT_TRUE(SaveScanData(tree, prog.path, dir.path + "/", VolumeIdentity{}));
    FolderTree loaded;
    ASSERT_EQ(LoadScanData(loaded, prog.path, dir.path + "/", VolumeIdentity{}), ScanDataLoad::Loaded);
    Scan(loaded, dir.path);
    EXPECT_FALSE(Kept(loaded, Find(loaded, dir.path), 5, true));
    EXPECT_FALSE(Kept(loaded, Find(loaded, dir.path), 5, false));
    EXPECT_FALSE(Kept(loaded, Find(loaded, dir.path + "/d0"), 5, false));
    // Its root read again (フォルダ再検索 of the root): the scan sees every file again.
    const NodeRef root = Find(loaded, dir.path);
    {
      MutexLock lock(loaded.Mutex());
      loaded.ResetForRescan(root);
    }
    Scan(loaded, dir.path, ScanCurrent, root);
    const auto r = Kept(loaded, root, 20, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(Compare(*r, Walk(dir.path, ClusterOf(dir.path)), 20), "");
  }
}

TEST(ScanFileList, AFolderTheUserCannotReadCountsAsTheWalkCountsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user";
  TempDir dir;
  Generate(dir.path, 41);
  ASSERT_EQ(mkdir((dir.path + "/closed").c_str(), 0700), 0);
  Write(dir.path + "/closed/huge.bin", 900000);
  chmod(dir.path.c_str(), 0755);
  const int status = AsNobody([&] {
    FolderTree tree;
    Scan(tree, dir.path);
    const Oracle o = Walk(dir.path, ClusterOf(dir.path));
    if (o.files.count("closed/huge.bin")) return 3;
    const auto r = Kept(tree, Find(tree, dir.path), 50, true);
    if (!r) return 4;
    if (!Compare(*r, o, 50).empty()) return 1;
    return r->unreadable == 1 ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}
