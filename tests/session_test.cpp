// The run without a window: a volume of its own (a tmpfs mounted for the test) opened,
// scanned, closed and opened again, as the window and ambrel-scan run it.
#include "session/Session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "core/Baseline.h"
#include "core/ScanData.h"
#include "core/SearchDir.h"
#include "platform/posix/PosixFileSystem.h"
#include "settings/Settings.h"
#include "tests/temp_dir.h"
#include "view/GridGeometry.h"
#include "view/Rows.h"

namespace ambrel {
namespace {

namespace stdfs = std::filesystem;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp.path.empty());
    base = temp.path;
    programDir = base + "/program";
    volume = base + "/volume";
    stdfs::create_directories(programDir);
    stdfs::create_directories(volume);
    if (geteuid() != 0 || std::system(("mount -t tmpfs -o size=4m tmpfs '" + volume + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "cannot mount a tmpfs";
    mounted = true;
    Write(volume + "/a/b/big.bin", 40000);
    Write(volume + "/a/small.txt", 1000);
    Write(volume + "/c/x.doc", 2000);
  }
  void TearDown() override {
    if (mounted) std::system(("umount '" + volume + "'").c_str());
  }

  static void Write(const std::string& path, std::size_t bytes) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }

  // Opens the volume as the window does, with no saved tree expected or one expected.
  void Open(Session& s) {
    root = s.DriveOfPath(volume + "/a");
    ASSERT_EQ(root, volume + "/");
    ASSERT_TRUE(s.SwitchVolume(root));
    EXPECT_EQ(s.DriveRoot(), root);
    EXPECT_GT(s.driveInfo().clusterSize, 0u);
    EXPECT_EQ(s.LoadSavedTree(), "");
  }

  void ScanWhole(Session& s, const std::string& from) {
    s.SetStartPath(from);
    ASSERT_TRUE(s.StartScan(ScanFromPath));
    s.scanner().Join();
    ASSERT_TRUE(s.tree().HasTree());
    ASSERT_FALSE(s.TreeIncomplete());
  }

  uint64_t RootSize(Session& s) {
    MutexLock lock(s.tree().Mutex());
    return s.tree().node(s.tree().Root()).size().value();
  }

  std::vector<std::string> SavedFiles() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(programDir))
      if (IsSavedTreeFileName(e.path().filename().string())) names.push_back(e.path().filename().string());
    return names;
  }

  PosixFileSystem& fs = PosixFileSystem::Instance();
  RecordingGridHost host;
  ambrel::testing::TempDir temp{"/tmp", "session"};
  std::string base, programDir, volume, root;
  bool mounted = false;
};

TEST_F(SessionTest, AScannedTreeIsSavedAtCloseAndLoadedWhenTheVolumeOpensAgain) {
  uint64_t scanned = 0;
  {
    Session s(fs, programDir, nullptr, host);
    EXPECT_EQ(s.settings().ProgramDir, programDir);
    s.settings().SaveData = 1;
    s.settings().AutoStart = 1;
    Open(s);
    EXPECT_FALSE(s.tree().HasTree());
    EXPECT_TRUE(s.ScanAtOpen());  // no tree yet
    ScanWhole(s, volume + "/a");
    scanned = RootSize(s);
    EXPECT_GE(scanned, 43000u);
    // The folder shown: its rows are built and its path handed to the host.
    s.FindFolder(volume + "/a");
    EXPECT_EQ(s.ShowFolder(), kNullNode);
    EXPECT_EQ(host.path(), volume + "/a");
    ASSERT_EQ(s.rows().rowCount, 2);  // the folder's own row and b (ShowFile is off)
    EXPECT_EQ(std::string(RowName(s.rows().rows[1])), "b");
    const uint64_t generation = s.treeGeneration();
    EXPECT_TRUE(s.Close());
    EXPECT_FALSE(s.tree().HasTree());
    EXPECT_EQ(s.rows().rowCount, 0);
    EXPECT_EQ(s.treeGeneration(), generation + 1);
  }
  EXPECT_EQ(SavedFiles().size(), 3u);  // the tree, its file system and its hard-link table

  Session again(fs, programDir, nullptr, host);
  again.settings().AutoStart = 1;
  Open(again);
  ASSERT_TRUE(again.tree().HasTree());
  EXPECT_FALSE(again.ScanAtOpen());  // a finished tree is shown, not scanned again
  EXPECT_EQ(RootSize(again), scanned);
  again.FindFolder(volume + "/a/b");
  EXPECT_EQ(again.ShowFolder(), kNullNode);
  EXPECT_EQ(host.path(), volume + "/a/b");
}

TEST_F(SessionTest, AnotherVolumeKeepsTheTreeAndClosingWithoutSaveDataDeletesEverySavedTree) {
  Session s(fs, programDir, nullptr, host);
  s.settings().SaveData = 0;
  Open(s);
  ScanWhole(s, volume);
  // Switching volumes keeps the tree to resume, whatever SaveData says.
  ASSERT_TRUE(s.SwitchVolume("/"));
  EXPECT_FALSE(s.tree().HasTree());
  EXPECT_EQ(SavedFiles().size(), 3u);
  Write(programDir + "/Drive_other.dat", 10);
  EXPECT_TRUE(s.Close());
  EXPECT_TRUE(SavedFiles().empty());
}

// Another file system mounted where the saved one was (a stick swapped under the same
// mount point): the saved tree is neither resumed nor compared with, the window is told
// why, and the saved files stay until the tree of the file system now there replaces them.
TEST_F(SessionTest, ASavedTreeOfAnotherFileSystemAtTheSameMountPointIsNotUsed) {
  {
    Session s(fs, programDir, nullptr, host);
    s.settings().SaveData = 1;
    Open(s);
    ScanWhole(s, volume);
    ASSERT_TRUE(s.Close());
  }
  const std::string dat = programDir + "/" + ScanDataFileName(volume + "/");
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string saved = bytes(dat);
  ASSERT_EQ(std::system(("umount '" + volume + "'").c_str()), 0);
  ASSERT_EQ(std::system(("mount -t tmpfs -o size=4m tmpfs '" + volume + "'").c_str()), 0);
  Write(volume + "/other/o.bin", 300);

  Session s(fs, programDir, nullptr, host);
  s.settings().SaveData = 1;
  s.settings().AutoStart = 1;
  ASSERT_TRUE(s.SwitchVolume(volume + "/"));
  ScanDataLoadResult result;
  const std::string notice = s.LoadSavedTree(&result);
  EXPECT_EQ(result.code, ScanDataLoad::OtherVolume);
  EXPECT_TRUE(notice.starts_with("'" + dat + "' was saved from another file system at this mount point (")) << notice;
  EXPECT_TRUE(notice.ends_with("); no saved tree is loaded from it")) << notice;
  EXPECT_FALSE(s.tree().HasTree());
  EXPECT_TRUE(s.baseline().Empty());
  EXPECT_TRUE(s.ScanAtOpen());
  std::string again;
  EXPECT_FALSE(s.LoadBaseline(&again, &result));
  EXPECT_EQ(result.code, ScanDataLoad::OtherVolume);
  EXPECT_EQ(again, notice);
  EXPECT_EQ(SavedFiles().size(), 3u);
  EXPECT_EQ(bytes(dat), saved);

  // The tree of the file system now there replaces it and is used from then on.
  ScanWhole(s, volume);
  ASSERT_TRUE(s.Close());
  Session next(fs, programDir, nullptr, host);
  Open(next);
  ASSERT_TRUE(next.tree().HasTree());
  EXPECT_EQ(RootSize(next), 300u);
  EXPECT_FALSE(next.baseline().Empty());
}

TEST_F(SessionTest, AnUnreadFolderIsLeftToTheCallerToScanWhileIdle) {
  Session s(fs, programDir, nullptr, host);
  Open(s);
  ScanWhole(s, volume);
  {
    MutexLock lock(s.tree().Mutex());
    const NodeRef c = s.tree().FindPath(volume + "/c");
    ASSERT_NE(c, kNullNode);
    s.tree().ResetForRescan(c);
  }
  EXPECT_TRUE(s.TreeIncomplete());
  s.FindFolder(volume + "/c");
  const NodeRef unread = s.ShowFolder();  // unread and no scan runs: the caller starts one
  ASSERT_NE(unread, kNullNode);
  ASSERT_TRUE(s.StartScan(ScanCurrent, false, unread));
  s.scanner().Join();
  EXPECT_FALSE(s.TreeIncomplete());
  EXPECT_EQ(s.ShowFolder(), kNullNode);
  EXPECT_EQ(host.path(), volume + "/c");
}

// Opening a volume as the window (scan as AutoStart says, else show the start folder)
// and ambrel-scan (always scan; the saved tree resumed, compared with or not read) ask.
TEST_F(SessionTest, OpeningAVolumeReadsWhatWasAskedAndScansOrShowsTheStartFolder) {
  using Use = Session::SavedTreeUse;
  enum Saved { NoFile, Finished, FolderCUnread };
  struct Case {
    const char* what;
    Saved saved;
    int autoStart;
    Use use;
    bool scanAlways;
    bool used, scanned, baseline;
    int rows;  // the rows shown right after opening (-1: a scan builds them)
  };
  const std::string missing = "there is no file '" + programDir + "/" + ScanDataFileName(volume + "/") + "'";
  const Case cases[] = {
      {"finished saved tree shown", Finished, 1, Use::Resume, false, true, false, true, 2},
      {"no saved tree, AutoStart on", NoFile, 1, Use::Resume, false, false, true, false, -1},
      {"no saved tree, AutoStart off", NoFile, 0, Use::Resume, false, false, false, false, 0},
      {"unread start folder scanned first", FolderCUnread, 0, Use::Resume, false, true, true, true, -1},
      {"saved tree not read", Finished, 1, Use::None, true, true, true, false, -1},
      {"saved tree compared with", Finished, 0, Use::CompareOnly, true, true, true, true, -1},
      {"nothing to compare with", NoFile, 1, Use::CompareOnly, true, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : stdfs::directory_iterator(programDir)) stdfs::remove(e.path());
    if (c.saved != NoFile) {
      Session before(fs, programDir, nullptr, host);
      before.settings().SaveData = 1;
      Open(before);
      ScanWhole(before, volume);
      if (c.saved == FolderCUnread) {
        MutexLock lock(before.tree().Mutex());
        before.tree().ResetForRescan(before.tree().FindPath(volume + "/c"));
      }
      ASSERT_TRUE(before.Close());
    }
    Session s(fs, programDir, nullptr, host);
    s.settings().AutoStart = c.autoStart;
    s.SetStartPath(volume + (c.saved == FolderCUnread ? "/c" : "/a"));
    Session::OpenRequest request;
    request.savedTree = c.use;
    request.scanAlways = c.scanAlways;
    int told = 0;
    request.figuresRead = [&](bool read) {
      EXPECT_TRUE(read);
      EXPECT_FALSE(s.tree().HasTree());  // before the saved tree is read
      ++told;
    };
    const Session::Opened opened = s.OpenVolume(volume + "/", request);
    EXPECT_TRUE(opened.switched);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(opened.figuresRead);
    EXPECT_EQ(opened.savedTreeUsed, c.used);
    EXPECT_EQ(opened.savedTreeUnused, c.used ? "" : missing);
    EXPECT_EQ(opened.notice, "");
    EXPECT_EQ(opened.scanStarted, c.scanned);
    EXPECT_EQ(s.baseline().Empty(), !c.baseline);
    if (c.rows >= 0) {
      EXPECT_EQ(s.rows().rowCount, c.rows);
    }
    s.scanner().Join();
    if (c.scanned) {
      EXPECT_FALSE(s.TreeIncomplete());
      EXPECT_GE(RootSize(s), 43000u);
    }
    // The open volume again: nothing is done.
    const Session::Opened again = s.OpenVolume(volume + "/", request);
    EXPECT_FALSE(again.switched);
    EXPECT_FALSE(again.scanStarted);
    EXPECT_EQ(told, 1);
  }
}

// Records what the scanner reports of its start-path walk, as the window is told it.
class StartReports : public ScanObserver {
 public:
  void StartFolderReached(NodeRef f, uint64_t g) override {
    folder = f;
    generation = g;
    ++reports;
  }
  void RebuildRows() override {}
  void ScanEnded() override {}
  std::atomic<NodeRef> folder{kNullNode};
  std::atomic<uint64_t> generation{0};
  std::atomic<int> reports{0};
};

// Navigation is the session's: the scanner reports the folder its walk ended at without
// making it current, and the session goes there only while that folder is still in the
// same tree; a folder taken out of the tree is never gone to.
TEST_F(SessionTest, TheScansStartFolderIsGoneToOnlyWhileItIsInTheSameTree) {
  StartReports reported;
  Session s(fs, programDir, &reported, host);
  Open(s);
  ScanWhole(s, volume + "/a/b");
  ASSERT_EQ(reported.reports.load(), 1);
  const NodeRef b = reported.folder;
  const uint64_t generation = reported.generation;
  auto current = [&] {
    MutexLock lock(s.tree().Mutex());
    return s.tree().PathOf(s.tree().CurrentFolder());
  };
  EXPECT_EQ(current(), root);  // the scanner left the current folder alone
  s.GoToScanStart(b, generation);
  EXPECT_EQ(current(), volume + "/a/b");
  EXPECT_EQ(host.path(), volume + "/a/b");  // and the rows were rebuilt
  ASSERT_TRUE(s.GoToRoot());

  // a (and b with it) leaves the tree: neither a report nor a click goes there.
  NodeRef a;
  {
    MutexLock lock(s.tree().Mutex());
    a = s.tree().node(b).parent();
    s.tree().RemoveSubtree(a, true);
  }
  for (const NodeRef gone : {a, b}) EXPECT_FALSE(s.GoTo(gone)) << gone;
  s.GoToScanStart(b, generation);
  EXPECT_EQ(current(), root);

  // A tree read anew holds b's handle again, but a report from the old tree is stale.
  s.ReleaseTree(false);
  ScanWhole(s, volume);
  ASSERT_EQ(reported.reports.load(), 2);
  s.GoToScanStart(b, generation);
  EXPECT_EQ(current(), root);
  EXPECT_TRUE(s.GoTo(b));
  EXPECT_EQ(current(), volume + "/a/b");
  EXPECT_FALSE(s.GoTo(kNullNode));
  EXPECT_EQ(current(), volume + "/a/b");
}

}  // namespace
}  // namespace ambrel
