// Saved trees on disk as Linux names them after their volume (Drive_-.dat for "/"),
// with the hard links beside them, their age, files that are no regular file, stale
// temporaries of a process that is gone, and trees scanned from real folders.
#include "core/ScanData.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/ContentHash.h"
#include "core/HardLinkTable.h"
#include "core/SearchDir.h"
#include "platform/FileIO.h"
#include "platform/posix/PosixFileSystem.h"
#include "settings/Settings.h"
#include "tests/fake_file_system.h"
#include "tests/file_test_util.h"
#include "tests/scan_data_test_util.h"
#include "tests/temp_dir.h"
#include "tests/tree_builder.h"
#include "view/Drives.h"

namespace ambrel {
// Damages a tree's record count on purpose.
struct FolderTreeTamper {
  // Adds change to the record count under the tree's own lock, so the caller must not already hold
  // it. The cast makes a negative change wrap: -10 becomes 4294967286, and adding that modulo 2^32
  // lowers the count by 10.
  static void AddToCount(FolderTree& t, int change) EXCLUDES(t.Mutex()) {
    MutexLock lock(t.Mutex());
    t.nodeCount_ += static_cast<uint32_t>(change);
  }
};
}  // namespace ambrel

using namespace ambrel;
using ambrel::testing::GonePid;
using ambrel::testing::MakeProvenLeftover;
using ambrel::testing::RunWithDeadline;
using ambrel::testing::SetAge;
using ambrel::testing::TempDir;

using ambrel::testing::AddFolder;
using ambrel::testing::Adopt;
using ambrel::testing::BuildTree;
using ambrel::testing::ExpectSameTrees;
using ambrel::testing::Find;
using ambrel::testing::Image;
using ambrel::testing::PutU32;
using ambrel::testing::ReadBytes;
using ambrel::testing::StorageOrder;
using ambrel::testing::U32;
using ambrel::testing::WriteBytes;
using ambrel::testing::WriteSavedTree;

TEST(ScanData, RootOnlyTreeIsSeventyBytes) {
  TempDir dir;
  FolderTree t;
  {
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot("/"));
  }
  ASSERT_TRUE(SaveScanData(t, dir.path, "/", VolumeIdentity{}));
  std::vector<uint8_t> b = ReadBytes(dir.file("Drive_-.dat"));
  // The bytes that follow the first 4 form the root's record; its fields are read at 4 plus their
  // node_off offsets.
  ASSERT_EQ(b.size(), 70u);  // 4 + 64 + "/" + NUL
  // The leading u32 is the record count, 1 for a lone root.
  EXPECT_EQ(U32(b, 0), 1u);
  EXPECT_EQ(U32(b, 4 + node_off::firstChild), 0u);
  // The root's record begins at byte 4, the value held in its next field.
  EXPECT_EQ(U32(b, 4 + node_off::next), 4u);
  EXPECT_EQ(U32(b, 4 + node_off::parent), 0u);
  EXPECT_EQ(U32(b, 4 + node_off::flags), 0x30010u);
  // The name starts right after the 64-byte record, at 4 + 64 = 68, and ends with a NUL.
  EXPECT_EQ(b[68], '/');
  EXPECT_EQ(b[69], 0);
  // Nothing else in the folder but its file system and hard links beside it: the
  // temporary files were renamed.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 3").c_str()), 0);
  // The hard-link and volume companions are written beside the tree file even when the tree has no
  // hard links.
  EXPECT_EQ(access(dir.file("Drive_-.dat.links").c_str(), F_OK), 0);
  EXPECT_EQ(access(dir.file("Drive_-.dat.volume").c_str(), F_OK), 0);

  Settings s;
  s.ProgramDir = dir.path;
  FolderTree u;
  // The load finds Drive_-.dat through the program folder and the root "/", the same pair the save
  // used.
  ASSERT_EQ(LoadScanData(u, s.ProgramDir, "/", VolumeIdentity{}), ScanDataLoad::Loaded);
  {
    MutexLock lock(u.Mutex());
    EXPECT_EQ(u.NodeCount(), 1u);
  }
  EXPECT_STREQ(u.node(u.Root()).name(), "/");
  MutexLock lock(u.Mutex());
  // After a load the current folder is the root.
  EXPECT_EQ(u.CurrentFolder(), u.Root());
  // The first append after a load takes a new block.
  NodeRef c = u.AppendFolder("a", kAttrDirectory, 0, 0);
  // The appended handle is at least kPageSize, well above the loaded root's offset of 4, so new
  // records never take handles in the adopted image's range.
  EXPECT_GE(c, static_cast<NodeRef>(FolderTree::kPageSize));
}

TEST(ScanData, SaveAndLoadKeepEveryField) {
  TempDir dir;
  FolderTree t;
  BuildTree(t, 20000);  // many blocks
  {
    MutexLock lock(t.Mutex());
    // More than four blocks held means the save and the load both have to cross block boundaries.
    ASSERT_GT(t.BytesHeld(), 4 * kNodeBlockSize);
  }
  ASSERT_TRUE(SaveScanData(t, dir.path, "/", VolumeIdentity{}));
  std::vector<uint8_t> first = ReadBytes(dir.file("Drive_-.dat"));
  Settings s;
  s.ProgramDir = dir.path;
  FolderTree u;
  ASSERT_EQ(LoadScanData(u, s.ProgramDir, "/", VolumeIdentity{}), ScanDataLoad::Loaded);
  // The loaded tree must match the built one field for field.
  ExpectSameTrees(t, u);
  // The saved tree is untouched by saving.
  EXPECT_EQ(Image(t), first);
  // Saving the loaded tree gives the same bytes; paths and lookups work on it.
  EXPECT_EQ(Image(u), first);
  NodeRef last;
  {
    MutexLock lock(u.Mutex());
    // LastNode is read under the lock; PathOf below is called without it, as elsewhere in these
    // tests.
    last = u.LastNode();
  }
  const std::string path = u.PathOf(last);
  {
    MutexLock lock(u.Mutex());
    // The path of the last record must lead back to that same record.
    EXPECT_EQ(u.FindPath(path), last);
  }
  // A loaded tree grows: appended folders go into new blocks and save again.
  NodeRef a = AddFolder(u, last, "new", 1, 5);
  AddFolder(u, a, "newer", 2, 7);
  FolderTree v;
  // Adopt loads straight from the in-memory image of the grown tree, without a file on disk.
  ASSERT_EQ(Adopt(v, Image(u)), ScanDataLoad::Loaded);
  ExpectSameTrees(u, v);
  {
    MutexLock lock(v.Mutex());
    // The newest folder is the last record of the reloaded tree, so appended records come last in
    // storage order.
    EXPECT_EQ(v.FindPath(path + "/new/newer"), v.LastNode());
  }
}

TEST(ScanData, AgeInDayUnits) {
  // One unit is 201 × 4294967296 = 863288426496 ticks of 100 ns, about 86329 seconds, a little
  // under a day.
  constexpr int64_t kUnit = int64_t{201} << 32;  // 100-ns units
  const int64_t now = CurrentFileTime();
  EXPECT_EQ(ScanDataAgeDays(now, now), 0);
  EXPECT_EQ(ScanDataAgeDays(now - 7 * kUnit, now), 7);
  EXPECT_EQ(ScanDataAgeDays(now - 8 * kUnit, now), 8);
  // This is 2^32 ticks short of 8 units, so the count is truncated down to 7.
  EXPECT_EQ(ScanDataAgeDays(now - 8 * kUnit + (int64_t{1} << 32), now), 7);
  EXPECT_EQ(ScanDataAgeDays(now + 3 * kUnit, now), -3);  // a file from the future
  // Half a unit rounds down to 0, not up.
  EXPECT_EQ(ScanDataAgeDays(now - kUnit / 2, now), 0);

  TempDir dir;
  FolderTree t;
  {
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot("/"));
  }
  ASSERT_TRUE(SaveScanData(t, dir.path, "/", VolumeIdentity{}));
  Settings s;
  s.ProgramDir = dir.path;
  s.OldCheck = 1;
  s.OpenDate = 7;
  std::string file = dir.file("Drive_-.dat");
  auto setAge = [&](double units) {
    // Converts units to seconds: 7.5 units give about 647466 s and 8.5 units about 733795 s.
    double seconds = units * 201.0 * 4294967296.0 / 1e7;
    struct timespec ts[2];
    // The same past time is set as both the access and the modification time of the saved file.
    clock_gettime(CLOCK_REALTIME, &ts[0]);
    ts[0].tv_sec -= static_cast<time_t>(seconds);
    ts[1] = ts[0];
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), ts, 0), 0);
  };
  FolderTree u;
  setAge(7.5);
  // At 7.5 units the file counts as 7 days old, which is not more than OpenDate 7, so it loads.
  EXPECT_EQ(LoadScanData(u, s.ProgramDir, "/", VolumeIdentity{}, SavedTreeAgeLimit(s)), ScanDataLoad::Loaded);
  setAge(8.5);
  // At 8.5 units the file is 8 days old, more than 7, and the load refuses it.
  const ScanDataLoadResult old = LoadScanData(u, s.ProgramDir, "/", VolumeIdentity{}, SavedTreeAgeLimit(s));
  EXPECT_EQ(old.code, ScanDataLoad::TooOld);
  EXPECT_EQ(old.reason, "'" + file + "' is 8 days old, more than 7");
  // The refused load also clears the tree that the previous load filled.
  EXPECT_FALSE(u.HasTree());
  s.OldCheck = 0;
  // With OldCheck off, the same 8-day-old file loads again.
  EXPECT_EQ(LoadScanData(u, s.ProgramDir, "/", VolumeIdentity{}, SavedTreeAgeLimit(s)), ScanDataLoad::Loaded);
}

TEST(ScanData, MissingFileLeavesNoTree) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  FolderTree t;
  // The tree is filled first, to show that a failed load empties it.
  BuildTree(t, 10);
  // "/media/usb/" maps to Drive_media-usb.dat, which was never written to this folder.
  EXPECT_EQ(LoadScanData(t, s.ProgramDir, "/media/usb/", VolumeIdentity{}), ScanDataLoad::Missing);
  EXPECT_FALSE(t.HasTree());
  {
    MutexLock lock(t.Mutex());
    EXPECT_EQ(t.NodeCount(), 0u);
  }
}

// A named pipe or a folder under the file's name: the load returns at once, as if there
// were no file, with one line that says why; a plain missing file says nothing.
TEST(ScanData, WhatIsNoRegularFileCountsAsMissingWithANotice) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  const std::string file = dir.file("Drive_-.dat");
  struct Case {
    const char* what;
    int (*make)(const char* path);
    std::string notice;
  };
  const Case cases[] = {
      {"nothing", [](const char*) { return 0; }, ""},
      {"named pipe", [](const char* p) { return mkfifo(p, 0644); },
       "'" + file + "' is a named pipe, not a regular file; no saved tree is loaded from it"},
      {"folder", [](const char* p) { return mkdir(p, 0755); },
       "'" + file + "' is a folder, not a regular file; no saved tree is loaded from it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the pipe or folder left by the previous case before the next one is made.
    std::system(("rm -rf '" + file + "'").c_str());
    ASSERT_EQ(c.make(file.c_str()), 0);
    FolderTree t;
    BuildTree(t, 10);
    // The notice starts with text so the check sees it overwritten, even when it becomes empty.
    std::string notice = "stale";
    // The load runs under RunWithDeadline, given the file's path, since the load must return at
    // once even for a pipe.
    const ScanDataLoad r = RunWithDeadline(
        [&] { return LoadScanData(t, s.ProgramDir, "/", VolumeIdentity{}, std::nullopt, &notice).code; }, {file});
    EXPECT_EQ(r, ScanDataLoad::Missing);
    EXPECT_FALSE(t.HasTree());
    EXPECT_EQ(notice, c.notice);
  }
}

TEST(ScanData, SaveRemovesOnlyTheirOwnLeftTemporaries) {
  TempDir dir;
  // A pid with no running process, used in the temporary name made by hand below.
  const std::string gone = std::to_string(GonePid());
  std::vector<std::string> stale;
  for (const char* target : {"Drive_-.dat", "Drive_home.dat", "Drive_-.dat.links", "Drive_-.dat.volume"})
    stale.push_back(MakeProvenLeftover(dir.path, target, target, 3600));
  // Both must survive the save: the leftover of Ambrel.ini, and a temporary name built by hand
  // with the gone pid rather than made by MakeProvenLeftover.
  std::vector<std::string> kept = {MakeProvenLeftover(dir.path, "Ambrel.ini", "[Option]", 3600),
                                   dir.file("Drive_photos.dat.tmp." + gone + ".1")};
  WriteBytes(kept[1], {1});
  SetAge(kept[1], 3600);
  FolderTree t;
  BuildTree(t, 10);
  ASSERT_TRUE(SaveScanData(t, dir.path, "/", VolumeIdentity{}));
  for (const std::string& name : stale) EXPECT_NE(access(name.c_str(), F_OK), 0) << name;
  for (const std::string& name : kept) EXPECT_EQ(access(name.c_str(), F_OK), 0) << name;
  // The exit without SaveData clears them too.
  const std::string again = MakeProvenLeftover(dir.path, "Drive_-.dat", "again", 3600);
  // The count of 2 does not include the .links and .volume companions the save wrote beside
  // Drive_-.dat.
  EXPECT_EQ(DeleteAllScanData(dir.path), 2);  // Drive_-.dat and the temporary
  EXPECT_NE(access(again.c_str(), F_OK), 0);
  for (const std::string& name : kept) EXPECT_EQ(access(name.c_str(), F_OK), 0) << name;
}

TEST(ScanData, MalformedFileOnDiskStaysAndCountsAsAbsent) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  // A 100-byte file of filler bytes, not a valid tree.
  WriteSavedTree(dir.file("Drive_-.dat"), std::vector<uint8_t>(100, 0x41));
  FolderTree t;
  EXPECT_EQ(LoadScanData(t, s.ProgramDir, "/", VolumeIdentity{}), ScanDataLoad::Malformed);
  EXPECT_FALSE(t.HasTree());
  // The malformed file stays on disk at its full 100 bytes.
  EXPECT_EQ(ReadBytes(dir.file("Drive_-.dat")).size(), 100u);
  WriteBytes(dir.file("Drive_-.dat"), {});
  const ScanDataLoadResult empty = LoadScanData(t, s.ProgramDir, "/", VolumeIdentity{});
  EXPECT_EQ(empty.code, ScanDataLoad::Malformed);
  // The lower bound 69 is one byte less than the 70-byte root-only file; the upper bound is the
  // largest uint32_t.
  EXPECT_EQ(empty.reason, "'" + dir.file("Drive_-.dat") + "': the file is 0 bytes long, outside 69 to 4294967295");
}

TEST(ScanData, LargeFilesAreCheckedAcrossTheirReadPieces) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  FolderTree t;
  BuildTree(t, 40000);
  const std::vector<uint8_t> good = Image(t);
  ASSERT_GT(good.size(), 3u << 20);  // read in several pieces
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    ScanDataLoad result;
  };
  const Case cases[] = {
      {"whole", [](auto&) {}, ScanDataLoad::Loaded},
      {"trailing bytes", [](auto& b) { b.insert(b.end(), 3000, 'x'); }, ScanDataLoad::Loaded},
      {"ends inside the last record", [](auto& b) { b.resize(b.size() - 30); }, ScanDataLoad::Malformed},
      {"one record more counted", [](auto& b) { PutU32(b, 0, U32(b, 0) + 1); }, ScanDataLoad::Malformed},
      {"last name without NUL", [](auto& b) { b.back() = 'q'; }, ScanDataLoad::Malformed},
      {"broken record in the second piece",
       [](auto& b) {
         // Walks the records: each is 64 bytes, then a name and its NUL, so the step is 65 plus
         // the name's length.
         std::size_t at = 4;
         while (at < (1u << 20) + 100) at += 65 + std::strlen(reinterpret_cast<const char*>(b.data() + at + 64));
         // Points the parent of the first record past 1 MiB + 100 at an offset that is no record
         // start, 3 bytes into that record.
         PutU32(b, at + node_off::parent, static_cast<uint32_t>(at + 3));
       },
       ScanDataLoad::Malformed},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.change(b);
    WriteSavedTree(dir.file("Drive_-.dat"), b);
    std::vector<uint8_t> links;
    // A hard-link file is formatted for each changed image, so only the tree bytes decide the
    // result, not a stale or missing companion.
    ASSERT_TRUE(FormatHardLinks(t, b, links));
    WriteBytes(dir.file("Drive_-.dat.links"), links);
    FolderTree u;
    EXPECT_EQ(LoadScanData(u, s.ProgramDir, "/", VolumeIdentity{}), c.result) << c.what;
    if (c.result == ScanDataLoad::Loaded) {
      ExpectSameTrees(t, u);
    } else {
      // Every refused case must leave the tree empty.
      EXPECT_FALSE(u.HasTree()) << c.what;
    }
  }
}

TEST(ScanData, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  FolderTree t;
  BuildTree(t, 100, "/media/usb key/");
  ASSERT_TRUE(SaveScanData(t, dir.path, "/media/usb key/", VolumeIdentity{}));
  // The space in the mount point is escaped as \x20 in the file name.
  const std::string file = dir.file("Drive_media-usb\\x20key.dat");
  std::vector<uint8_t> before = ReadBytes(file);
  ASSERT_EQ(before.size(), Image(t).size());

  // A count that the chain does not hold: nothing is written, the tree is unchanged.
  FolderTree u;
  BuildTree(u, 100, "/media/usb key/");
  // One more folder, so u's bytes would differ from the saved file if the save went through.
  AddFolder(u, u.Root(), "more", 0, 0);
  std::vector<uint8_t> uImage = Image(u);
  // Raising the count by 5, then lowering it to 5 below the true value, makes both saves refuse;
  // the final +5 restores it.
  FolderTreeTamper::AddToCount(u, 5);
  EXPECT_FALSE(SaveScanData(u, dir.path, "/media/usb key/", VolumeIdentity{}));
  FolderTreeTamper::AddToCount(u, -10);
  EXPECT_FALSE(SaveScanData(u, dir.path, "/media/usb key/", VolumeIdentity{}));
  FolderTreeTamper::AddToCount(u, 5);
  // The refused saves did not change the tree.
  EXPECT_EQ(Image(u), uImage);
  EXPECT_EQ(ReadBytes(file), before);
  // The wrong volume's root, or no volume: nothing is written.
  EXPECT_FALSE(SaveScanData(u, dir.path, "/media/other/", VolumeIdentity{}));
  EXPECT_FALSE(SaveScanData(u, dir.path, "", VolumeIdentity{}));
  FolderTree none;
  // A tree with no root writes nothing.
  EXPECT_FALSE(SaveScanData(none, dir.path, "/", VolumeIdentity{}));
  // A folder that cannot be written.
  EXPECT_FALSE(SaveScanData(u, file + "/sub", "/media/usb key/", VolumeIdentity{}));
  EXPECT_EQ(ReadBytes(file), before);
  // Only the three files of the first save remain: the tree, its .links file and its .volume file.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 3").c_str()), 0);
}

TEST(ScanData, ExitDeletesEverySavedTree) {
  TempDir dir;
  for (const char* f :
       {"Drive_-.dat", "Drive_home.dat", "Drive_media-usb\\x20key.dat", "Drive_.dat", "Ambrel.ini",
        "Drive_x.dat.tmp.1.2", "drive_y.dat", "Drive_-.dat.links", "Drive_gone.dat.links", "Drive_x.dat.links.tmp.1.2"})
    WriteBytes(dir.file(f), {1});
  // A folder that carries a saved tree's name.
  mkdir(dir.file("Drive_dir.dat").c_str(), 0755);
  // Of the names checked below, Drive_home.dat and both .links files go, even the one with no
  // matching .dat. Ambrel.ini, Drive_.dat, the lower-case drive_y.dat and the .links temporary
  // stay. The returned count is 3.
  EXPECT_EQ(DeleteAllScanData(dir.path), 3);
  std::vector<uint8_t> one{1};
  EXPECT_EQ(ReadBytes(dir.file("Ambrel.ini")), one);
  EXPECT_EQ(ReadBytes(dir.file("Drive_.dat")), one);
  EXPECT_EQ(ReadBytes(dir.file("drive_y.dat")), one);
  EXPECT_EQ(access(dir.file("Drive_home.dat").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir.file("Drive_-.dat.links").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir.file("Drive_gone.dat.links").c_str(), F_OK), -1);
  EXPECT_EQ(ReadBytes(dir.file("Drive_x.dat.links.tmp.1.2")), one);
  // A folder that does not exist deletes nothing and returns 0.
  EXPECT_EQ(DeleteAllScanData(dir.file("missing")), 0);
}

TEST(ScanData, FileNamesEscapeTheMountPoint) {
  struct Case {
    const char* root;
    const char* file;
  };
  const Case cases[] = {
      {"/", "Drive_-.dat"},
      {"/home/", "Drive_home.dat"},
      {"/home", "Drive_home.dat"},
      {"/media/usb key/", "Drive_media-usb\\x20key.dat"},
      {"/a/.b/-c/é/", "Drive_a-.b-\\x2dc-\\xc3\\xa9.dat"},
      {"/.x/", "Drive_\\x2ex.dat"},
      {"//mnt//data//", "Drive_mnt-data.dat"},
      {"/a\\b:c_d/", "Drive_a\\x5cb:c_d.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanDataFileName(c.root), c.file) << c.root;
}

TEST(ScanData, ScannedTreeSavesAndLoadsWhole) {
  TempDir dir;
  const std::string vol = dir.file("vol");
  // Includes a non-ASCII name and a hidden folder, so both must survive the save.
  for (const char* d : {"vol", "vol/a", "vol/a/b", "vol/a/b/c", "vol/日本", "vol/.hidden", "vol/e", "vol/e/f"})
    mkdir(dir.file(d).c_str(), 0755);
  for (const char* f : {"vol/x.zip", "vol/a/p.jpg", "vol/a/b/c/doc.pdf", "vol/日本/t.txt", "vol/e/f/g.exe"})
    WriteBytes(dir.file(f), std::vector<uint8_t>(std::strlen(f) * 1000, 7));
  FolderTree t;
  SearchDir scanner(t, PosixFileSystem::Instance());
  Settings s;
  s.ProgramDir = dir.file("prog");
  scanner.SetExtensionLists(s.ExtensionLists.Load());
  scanner.SetClusterSize(4096);
  ScanOptions o;
  // The root is given with a trailing slash, the start path without one.
  o.rootPath = vol + "/";
  o.startPath = vol;
  ASSERT_TRUE(scanner.Start(ScanFromPath, o));
  scanner.Join();
  {
    MutexLock lock(t.Mutex());
    // The eight folders made above, with vol as the root.
    ASSERT_EQ(t.NodeCount(), 8u);
  }
  // A finished scan is needed, so that the saved tree is whole.
  ASSERT_FALSE(t.node(t.Root()).has(kNodeIncomplete));
  ASSERT_TRUE(SaveScanData(t, s.ProgramDir, vol + "/", VolumeIdentity{}));
  FolderTree u;
  ASSERT_EQ(LoadScanData(u, s.ProgramDir, vol + "/", VolumeIdentity{}), ScanDataLoad::Loaded);
  ExpectSameTrees(t, u);
  // Find takes a path relative to the root; FindPath needs the full path.
  const NodeRef c = Find(u, "a/b/c");
  MutexLock lock(u.Mutex());
  EXPECT_EQ(u.FindPath(vol + "/a/b/c"), c);
}

TEST(ScanData, SavedMidScanResumesWithTheUnreadFoldersOnly) {
  TempDir dir;
  FakeFileSystem fs;
  // Gives 144 files, one in each t<i>/u<j>/v.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) fs.File("t" + std::to_string(i) + "/u" + std::to_string(j) + "/v/f", 100);
  // Root + 12 t folders + 144 u folders + 144 v folders = 301.
  const int folders = 1 + 12 + 144 + 144;
  ScanOptions o;
  o.rootPath = fs.rootPath();
  o.startPath = fs.rootPath();
  FolderTree t;
  {
    SearchDir scanner(t, fs);
    scanner.SetReadAheadThreads(0);  // enumerations counted as the worker makes them
    int seen = 0;
    fs.SetEnumerateHook([&](const std::string&) {
      // Stops the scan at its 40th enumeration, leaving folders unread.
      if (++seen == 40) scanner.Stop();
    });
    ASSERT_TRUE(scanner.Start(ScanFromPath, o));
    scanner.Join();
    // Clears the hook before the scope ends, since it refers to the scanner and to seen, both
    // destroyed there.
    fs.SetEnumerateHook(nullptr);
  }
  ASSERT_TRUE(t.node(t.Root()).has(kNodeIncomplete));
  const int readBefore = fs.TotalEnumerations();
  // Fewer than 301 folders were read before the save.
  ASSERT_LT(readBefore, folders);
  ASSERT_TRUE(SaveScanData(t, dir.path, fs.rootPath(), VolumeIdentity{}));

  Settings s;
  s.ProgramDir = dir.path;
  FolderTree u;
  ASSERT_EQ(LoadScanData(u, s.ProgramDir, fs.rootPath(), VolumeIdentity{}), ScanDataLoad::Loaded);
  ExpectSameTrees(t, u);
  // Resumes on the loaded tree with the same options and file system.
  SearchDir scanner(u, fs);
  scanner.SetReadAheadThreads(0);
  ASSERT_TRUE(scanner.Start(ScanFromPath, o));
  scanner.Join();
  // Every folder was read exactly once over the two runs: the resumed scan read only
  // the folders that the saved tree marked unread.
  EXPECT_EQ(fs.MaxEnumerations(), 1);
  EXPECT_EQ(fs.TotalEnumerations(), folders);
  {
    MutexLock lock(u.Mutex());
    EXPECT_EQ(u.NodeCount(), static_cast<uint32_t>(folders));
  }
  EXPECT_FALSE(u.node(u.Root()).has(kNodeIncomplete));
  // 144 files of 100 bytes each give 14400 bytes.
  EXPECT_EQ(u.node(u.Root()).totalFiles(), 144);
  EXPECT_EQ(u.node(u.Root()).size().value(), 14400u);
  // The grown tree saves and loads again.
  FolderTree v;
  ASSERT_EQ(Adopt(v, Image(u), fs.rootPath()), ScanDataLoad::Loaded);
  ExpectSameTrees(u, v);
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime calls these on every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
// Allocations are recorded only while this is set, that is, while fn runs.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
void OnMalloc(const volatile void*, std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  // compare_exchange_weak reloads seen when it fails. The loop ends once size is no longer the
  // larger value or the swap took place.
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
// Frees are of no interest here, but the hook install call takes a free hook as well.
void OnFree(const volatile void*) {}
#endif

// The largest single allocation made while fn runs; none where the build cannot tell.
std::optional<std::size_t> LargestAllocationDuring(const std::function<void()>& fn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Installed once per process; a non-zero return counts as installed.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  // Resets the maximum so that earlier runs do not leak into this one.
  largest = 0;
  watching = true;
  fn();
  watching = false;
  // When the hooks could not be installed, nothing is known, so no value is returned.
  if (hooked) return largest.load();
  return std::nullopt;
#else
  fn();
  return std::nullopt;
#endif
}

// The hard-link file's own checksum (its last 8 bytes) written anew after a change.
void Reseal(std::vector<uint8_t>& b) {
  // Hashes everything except the 8 bytes that hold the checksum.
  ContentHash h;
  h.Add(b.data(), b.size() - 8);
  const uint64_t v = h.Value();
  // Stores the value in host byte order over the last 8 bytes.
  std::memcpy(b.data() + b.size() - 8, &v, 8);
}

}  // namespace

TEST(ScanData, HardLinksTravelBesideTheTreeAndABadCompanionLoadsNothing) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  FolderTree t;
  {
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot("/"));
  }
  t.node(t.Root()).clear(kNodeUnlisted);
  const NodeRef a = AddFolder(t, t.Root(), "a", 2, 1000);
  const NodeRef b = AddFolder(t, t.Root(), "b", 1, 600);
  // Added unread, so it keeps kNodeUnlisted and counts as no folder read.
  const NodeRef u = AddFolder(t, t.Root(), "unread", 0, 0, false);
  ASSERT_TRUE(t.node(u).has(kNodeUnlisted));
  HardLinkTable::Entry e;
  e.counter = a;
  e.size = 500;
  e.occupied = 4096;
  e.mask = 1u << 1;  // Picture
  e.holders = {b};
  e.links = 3;  // one link outside the tree
  // The key is volume 7 and inode 4242; insertion must succeed.
  ASSERT_TRUE(t.HardLinks().Insert({7, 4242}, e));
  t.HardLinks().SetVolume(7);
  ASSERT_TRUE(SaveScanData(t, dir.path, "/", VolumeIdentity{}));
  const std::vector<uint8_t> dat = ReadBytes(dir.file("Drive_-.dat"));
  const std::vector<uint8_t> good = ReadBytes(dir.file("Drive_-.dat.links"));
  // 48-byte header, one 48-byte file entry, one 4-byte holder and an 8-byte checksum; the cases
  // below edit these offsets.
  ASSERT_EQ(good.size(), 48u + 48 + 4 + 8);

  FolderTree v;
  ASSERT_EQ(LoadScanData(v, s.ProgramDir, "/", VolumeIdentity{}), ScanDataLoad::Loaded);
  ASSERT_EQ(v.HardLinks().size(), 1u);
  EXPECT_EQ(v.HardLinks().Volume(), 7u);
  v.HardLinks().ForEach([&](const HardLinkTable::FileId& id, const HardLinkTable::Entry& x) {
    EXPECT_EQ(id.inode, 4242u);
    // Stored handles map back to the same paths after the load.
    EXPECT_EQ(v.PathOf(x.counter), "/a");
    ASSERT_EQ(x.holders.size(), 1u);
    EXPECT_EQ(v.PathOf(x.holders[0]), "/b");
    EXPECT_EQ(x.size, 500u);
    EXPECT_EQ(x.occupied, 4096u);
    EXPECT_EQ(x.mask, 1u << 1);
    EXPECT_EQ(x.links, 3u);
  });
  // A loaded record's handle is its file offset.
  uint32_t aOffset, unreadOffset;
  {
    MutexLock lock(v.Mutex());
    // FindDeepest yields the handles whose offsets the cases below forge.
    aOffset = v.FindDeepest("/a");
    unreadOffset = v.FindDeepest("/unread");
  }
  ASSERT_EQ(v.PathOf(unreadOffset), "/unread");
  // Removing the counting folder moves the file's sizes to the holder.
  const uint64_t rootBefore = v.node(v.Root()).size().value();
  {
    MutexLock lock(v.Mutex());
    v.RemoveSubtree(v.FindPath("/a"), true);
    // Removing /a, which counted the 500-byte file, moves it to holder /b: 600 + 500 = 1100.
    EXPECT_EQ(v.node(v.FindPath("/b")).size().value(), 1100u);
  }
  // The root loses /a's 1000 bytes and gains back the 500 now counted under /b.
  EXPECT_EQ(v.node(v.Root()).size().value(), rootBefore - 1000 + 500);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>& dat, std::vector<uint8_t>& links)> change;  // empty links: none
    ScanDataLoad result;
    std::string reason;  // what the result says of the hard-link file
  };
  const Case cases[] = {
      {"no hard-link file", [](auto&, auto& l) { l.clear(); }, ScanDataLoad::LinksMissing, "cannot be opened"},
      {"the tree saved again without it", [](auto& d, auto&) { d[4 + node_off::created] ^= 1; },
       ScanDataLoad::LinksStale, "was written for another save"},
      {"cut short", [](auto&, auto& l) { l.resize(l.size() - 4); }, ScanDataLoad::LinksMalformed,
       "has counts or flags its size does not hold"},
      {"another kind of file", [](auto&, auto& l) { l[0] = 'X'; }, ScanDataLoad::LinksMalformed,
       "is no hard-link file"},
      {"a later version",
       [](auto&, auto& l) {
         // Header offset 8 holds the version; resealing keeps the checksum valid so the version
         // check is reached.
         PutU32(l, 8, 3);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed, "has version 3, not 2"},
      {"a link count in a version 1 file",
       [](auto&, auto& l) {
         // Version 1 carries no link counts, so the entry's count of 3 is out of range in the
         // entry at 48.
         PutU32(l, 8, 1);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed, "has an entry out of range at offset 48"},
      {"more files than the tree counts",
       [](auto&, auto& l) {
         // Two zeroed 48-byte entries after the first, with the file entry count at offset 12
         // raised to 3. The tree holds 3 files: 2 in a and 1 in b.
         l.insert(l.begin() + 96, 96, 0);  // two entries more
         PutU32(l, 12, 3);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed, "has 3 file entries and 1 holder entries, more links than the tree's 3 files"},
      {"more holders than the tree counts",
       [](auto&, auto& l) {
         // Two more 4-byte holders before the checksum, with the holder count at offset 16 raised
         // to 3.
         l.insert(l.end() - 8, 8, 0);  // two holders more
         PutU32(l, 16, 3);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed, "has 1 file entries and 3 holder entries, more links than the tree's 3 files"},
      {"a count the size does not hold", [](auto&, auto& l) { PutU32(l, 12, 2); }, ScanDataLoad::LinksMalformed,
       "has counts or flags its size does not hold"},
      {"a byte changed", [](auto&, auto& l) { l[48 + 16] ^= 0x40; }, ScanDataLoad::LinksMalformed,
       "fails its checksum"},
      {"a counter that is no record",
       [=](auto&, auto& l) {
         // The counter at entry offset 32 is moved one byte past /a's record start.
         PutU32(l, 48 + 32, aOffset + 1);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed,
       "names a counting folder at offset " + std::to_string(aOffset + 1) + " that is no folder read"},
      {"a counter never read",
       [=](auto&, auto& l) {
         PutU32(l, 48 + 32, unreadOffset);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed,
       "names a counting folder at offset " + std::to_string(unreadOffset) + " that is no folder read"},
      {"a holder never read",
       [=](auto&, auto& l) {
         // The first holder, at byte 96, now names the unread folder.
         PutU32(l, 96, unreadOffset);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed,
       "names a holding folder at offset " + std::to_string(unreadOffset) + " that is no folder read"},
      {"more holders than held",
       [](auto&, auto& l) {
         // Entry offset 40 now claims 2 holders where there is 1.
         PutU32(l, 48 + 40, 2);
         Reseal(l);
       },
       ScanDataLoad::LinksMalformed, "names more holders than it holds"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = dat, l = good;
    c.change(d, l);
    WriteSavedTree(dir.file("Drive_-.dat"), d);
    ::unlink(dir.file("Drive_-.dat.links").c_str());
    if (!l.empty()) WriteBytes(dir.file("Drive_-.dat.links"), l);
    FolderTree w;
    const ScanDataLoadResult r = LoadScanData(w, s.ProgramDir, "/", VolumeIdentity{});
    EXPECT_EQ(r.code, c.result) << c.what;
    EXPECT_EQ(r.reason, "'" + dir.file("Drive_-.dat") + "': its hard-link file '" + dir.file("Drive_-.dat.links") +
                            "' " + c.reason)
        << c.what;
    EXPECT_FALSE(w.HasTree()) << c.what;
    EXPECT_TRUE(w.HardLinks().empty()) << c.what;
    // A refused load leaves the tree file on disk as written.
    EXPECT_EQ(ReadBytes(dir.file("Drive_-.dat")), d) << c.what;  // both files stay
  }

  // A version 1 file (no link counts) loads with every count unknown.
  std::vector<uint8_t> v1 = good;
  // Version 1, with the entry's link count at offset 44 zeroed so the entry is valid for that
  // version.
  PutU32(v1, 8, 1);
  PutU32(v1, 48 + 44, 0);
  Reseal(v1);
  WriteSavedTree(dir.file("Drive_-.dat"), dat);
  WriteBytes(dir.file("Drive_-.dat.links"), v1);
  FolderTree old;
  ASSERT_EQ(LoadScanData(old, s.ProgramDir, "/", VolumeIdentity{}), ScanDataLoad::Loaded);
  // Every entry from a version 1 file reads 0 links, meaning unknown.
  old.HardLinks().ForEach([](const HardLinkTable::FileId&, const HardLinkTable::Entry& x) { EXPECT_EQ(x.links, 0u); });
}

// A hard-link file of the size its counts call for but far more files than the tree
// counts (a forged header over 96 MB of holes) is refused from its header: nothing the
// size of its counts is allocated or read.
TEST(ScanData, AHardLinkFileCountingMoreFilesThanTheTreeIsRefusedBeforeItIsRead) {
  TempDir dir;
  FolderTree t;
  {
    MutexLock lock(t.Mutex());
    ASSERT_TRUE(t.CreateRoot("/"));
  }
  t.node(t.Root()).clear(kNodeUnlisted);
  AddFolder(t, t.Root(), "a", 2, 1000);
  ASSERT_TRUE(SaveScanData(t, dir.path, "/", VolumeIdentity{}));
  std::vector<uint8_t> head = ReadBytes(dir.file("Drive_-.dat.links"));
  // Keeps only the 48-byte header.
  head.resize(48);
  constexpr uint32_t kEntries = 2000000;
  PutU32(head, 12, kEntries);
  // Two million entries and no holders, set in the header.
  PutU32(head, 16, 0);
  WriteBytes(dir.file("Drive_-.dat.links"), head);
  // 48 + 48 × 2000000 + 8 = 96000056 bytes, mostly holes, so the size matches the counts.
  ASSERT_EQ(::truncate(dir.file("Drive_-.dat.links").c_str(), 48 + 48 * off_t{kEntries} + 8), 0);
  FolderTree u;
  ScanDataLoadResult r;
  const std::optional<std::size_t> most =
      LargestAllocationDuring([&] { r = LoadScanData(u, dir.path, "/", VolumeIdentity{}); });
  EXPECT_EQ(r.code, ScanDataLoad::LinksMalformed);
  EXPECT_TRUE(r.reason.ends_with("has 2000000 file entries and 0 holder entries, more links than the tree's 2 files"))
      << r.reason;
  EXPECT_FALSE(u.HasTree());
  if (most.has_value()) {
    // Less than 1 MiB was allocated at once, far below the 96 MB the entries would need, so the
    // header alone decided.
    EXPECT_LT(*most, std::size_t{1} << 20);
  }
}
