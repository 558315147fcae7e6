// The Windows platform layer on real folders under wine (or Windows): the ANSI file and
// drive services, Shift-JIS names whose second byte is the backslash, the program's own
// files (Drive_C.dat, Ambrel.ini) and the program directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/FileListing.h"
#include "core/FolderTree.h"
#include "core/ScanData.h"
#include "core/SearchDir.h"
#include "platform/FileIO.h"
#include "platform/win32/Win32FileSystem.h"
#include "settings/Settings.h"
#include "tests/scan_data_fixture.h"
#include "tests/win32/win32_test_util.h"
#include "view/Drives.h"

namespace ambrel {
namespace {

using test::kHyo;
using test::kSo;
using test::ReadBytes;

// Attributes and size of one enumerated entry. ReadFolder keys these by name, so tests need not
// care about enumeration order.
struct Seen {
  uint32_t attributes;
  uint64_t size;
};

// Gathers every entry Enumerate reports under h. A failing Enumerate fails the calling test
// through EXPECT_TRUE but still returns what was seen.
std::map<std::string, Seen> ReadFolder(Win32FileSystem& fs, FolderHandle h) {
  std::map<std::string, Seen> out;
  EXPECT_TRUE(fs.Enumerate(h, [&](const DirEntry& e) { out[std::string(e.name)] = Seen{e.attributes, e.size}; }));
  return out;
}

class Win32Platform : public test::Win32Folder {};

TEST_F(Win32Platform, FoldersAreOpenedByPathAndReadWithTheAnsiServices) {
  MkDir("a");
  MkDir("a\\b");
  PutFile("a\\f.txt", 10);
  PutFile("top.bin", 5000);
  Win32FileSystem fs;
  uint64_t device = 0;
  FolderHandle h = fs.OpenFolder(dir_ + "\\", &device);  // a trailing backslash is dropped
  ASSERT_NE(h, kNoFolder);
  EXPECT_EQ(fs.PathOf(h), dir_);
  // Only a and top.bin lie directly in the folder; f.txt is inside a, so it is not counted.
  std::map<std::string, Seen> seen = ReadFolder(fs, h);
  ASSERT_EQ(seen.size(), 2u);  // never "." or ".."
  EXPECT_TRUE(seen["a"].attributes & kAttrDirectory);
  EXPECT_FALSE(seen["top.bin"].attributes & kAttrDirectory);
  EXPECT_EQ(seen["top.bin"].size, 5000u);

  // What opens nothing: relative, missing, a file, names that are no single component.
  for (const std::string& bad : {std::string("a"), Path("missing"), Path("top.bin"), std::string("\\a")})
    EXPECT_EQ(fs.OpenFolder(bad), kNoFolder) << bad;
  // OpenChild opens only one existing folder name. A file, the dot names, an empty name and names
  // with either separator all give kNoFolder.
  for (const char* bad : {"top.bin", "..", ".", "", "a\\b", "a/b", "missing"})
    EXPECT_EQ(fs.OpenChild(h, bad), kNoFolder) << bad;

  FolderHandle a = fs.OpenChild(h, "a");
  ASSERT_NE(a, kNoFolder);
  EXPECT_EQ(fs.PathOf(a), Path("a"));
  FolderHandle up = fs.OpenParent(a);
  EXPECT_EQ(fs.PathOf(up), dir_);
  // Identify yields a device and index pair. The folder reopened through OpenParent matches the
  // first handle on both, while the child has its own index.
  uint64_t d1 = 0, i1 = 0, d2 = 0, i2 = 0, d3 = 0, i3 = 0;
  ASSERT_TRUE(fs.Identify(h, &d1, &i1));
  ASSERT_TRUE(fs.Identify(up, &d2, &i2));
  ASSERT_TRUE(fs.Identify(a, &d3, &i3));
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(i1, i2);
  EXPECT_NE(i1, i3);
  fs.Close(a);
  fs.Close(up);
  fs.Close(h);
  // A closed handle no longer has a path.
  EXPECT_EQ(fs.PathOf(h), "");  // closed

  // A drive root keeps its backslash in PathOf, unlike the trimmed folder path above, and it has
  // no parent.
  FolderHandle root = fs.OpenFolder("C:\\");
  ASSERT_NE(root, kNoFolder);
  EXPECT_EQ(fs.PathOf(root), "C:\\");
  EXPECT_EQ(fs.OpenParent(root), kNoFolder);
  fs.Close(root);
}

TEST_F(Win32Platform, ShiftJisNamesEndingInTheBackslashByteAreScannedFoundSavedAndLoaded) {
  // The code page is checked first because kSo and kHyo are Shift-JIS characters whose trail byte
  // is the backslash. Under another code page their bytes would mean something else.
  ASSERT_EQ(GetACP(), 932u) << "run under a Japanese locale (scripts/win32.sh sets LANG=ja_JP.UTF-8)";
  ASSERT_EQ(SystemCodePage(), CodePage::ShiftJis);
  const std::string so = kSo, soHyo = kSo + "\\" + kHyo;
  MkDir(so);
  MkDir(soHyo);
  PutFile(soHyo + "\\x.txt", 100);
  PutFile(so + "\\y" + kHyo + ".dat", 5000);
  MkDir("plain");
  PutFile("plain\\" + kSo + ".txt", 1);

  FolderTree tree;
  Win32FileSystem fs;
  {
    SearchDir scan(tree, fs);
    // The 4096-byte cluster decides the occupied sizes checked below.
    scan.SetClusterSize(4096);
    ScanOptions o;
    o.rootPath = "C:\\";
    o.startPath = dir_;
    o.subtreeOnly = true;
    ASSERT_TRUE(scan.Start(ScanFromPath, o));
    scan.Join();
  }
  EXPECT_STREQ(tree.node(tree.Root()).name(), "C:\\");
  NodeRef start = tree.FindPath(dir_);
  EXPECT_EQ(tree.PathOf(start), dir_);
  EXPECT_FALSE(tree.node(start).has(kNodeIncomplete));
  // The three folders below the start are so, soHyo and plain. The three files are x.txt, the .dat
  // file and plain's file.
  EXPECT_EQ(tree.node(start).totalFolders(), 3);
  EXPECT_EQ(tree.node(start).totalFiles(), 3);

  NodeRef s = tree.FindPath(Path(so));
  ASSERT_NE(s, start);
  EXPECT_EQ(tree.node(s).name(), so);
  EXPECT_EQ(tree.node(s).directFiles(), 1);
  // s holds its own 5000-byte file plus the 100 bytes in soHyo, 5100 in all. Occupied space rounds
  // each file up to whole clusters: 5000 bytes take two, 8192, and 100 bytes take one, 4096.
  EXPECT_EQ(tree.node(s).size().value(), 5100u);
  EXPECT_EQ(tree.node(s).occupied().value(), 8192u + 4096u);
  NodeRef h = tree.FindPath(Path(soHyo));
  // The node is named kHyo alone, so the backslash trail byte of kSo was not taken for a
  // separator.
  EXPECT_EQ(tree.node(h).name(), kHyo);
  EXPECT_EQ(tree.node(h).parent(), s);
  EXPECT_EQ(tree.PathOf(h), Path(soHyo));
  char buf[512];
  // BuildPath writes into a caller's fixed buffer and must give the same text as PathOf.
  ASSERT_NE(tree.BuildPath(h, buf, sizeof buf), nullptr);
  EXPECT_EQ(std::string(buf), Path(soHyo));

  // The file listing opens the folder by its names and lists the Shift-JIS file.
  FileListing listing;
  std::vector<const uint8_t*> rows;
  // ListFiles returns the count of file rows of s. Only its direct file is listed, not x.txt in
  // the child folder.
  ASSERT_EQ(listing.ListFiles(tree, s, fs, 4096, rows), 1u);
  EXPECT_EQ(std::string(FileEntry(rows[0]).name()), "y" + kHyo + ".dat");
  EXPECT_EQ(FileEntry(rows[0]).size().value(), 5000u);

  MkDir("prog");
  // Save and load must round-trip exactly: the loaded tree, formatted again, has to equal the
  // saved bytes.
  ASSERT_TRUE(SaveScanData(tree, Path("prog"), "C:\\", VolumeIdentity{}));
  const std::string saved = ReadBytes(Path("prog\\Drive_C.dat"));
  ASSERT_FALSE(saved.empty());
  Settings settings;
  settings.ProgramDir = Path("prog");
  FolderTree loaded;
  ASSERT_EQ(LoadScanData(loaded, settings.ProgramDir, "C:\\", VolumeIdentity{}), ScanDataLoad::Loaded);
  NodeRef lh = loaded.FindPath(Path(soHyo));
  EXPECT_EQ(loaded.PathOf(lh), Path(soHyo));
  EXPECT_EQ(loaded.node(loaded.FindPath(Path(so))).size().value(), 5100u);
  std::vector<uint8_t> again;
  ASSERT_TRUE(FormatScanData(loaded, again));
  EXPECT_EQ(std::string(again.begin(), again.end()), saved);
}

// The tree from BuildFixtureTree must save byte for byte as the stored fixture file, which pins
// the save format to that file.
TEST_F(Win32Platform, TheFixtureTreeSavesAsDriveCDatAndLoadsBack) {
  FolderTree tree;
  BuildFixtureTree(tree);
  ASSERT_TRUE(SaveScanData(tree, dir_, "C:\\", VolumeIdentity{}));
  std::vector<uint8_t> fixture = ReadFixture();
  ASSERT_FALSE(fixture.empty()) << FixturePath();
  EXPECT_EQ(ReadBytes(Path("Drive_C.dat")), std::string(fixture.begin(), fixture.end()));

  // The fixture in the program directory under another letter's name loads for that drive
  // only when its root says so: D:\ expects a root named "D:\".
  ASSERT_TRUE(MoveFileA(Path("Drive_C.dat").c_str(), Path("Drive_D.dat").c_str()));
  // SaveScanData also writes a .volume file beside the data, so it is renamed together with the
  // data file.
  ASSERT_TRUE(MoveFileA(Path("Drive_C.dat.volume").c_str(), Path("Drive_D.dat.volume").c_str()));
  Settings settings;
  settings.ProgramDir = dir_;
  FolderTree loaded;
  EXPECT_EQ(LoadScanData(loaded, settings.ProgramDir, "D:\\", VolumeIdentity{}), ScanDataLoad::Malformed);
  EXPECT_EQ(LoadScanData(loaded, settings.ProgramDir, "C:\\", VolumeIdentity{}), ScanDataLoad::Missing);
  EXPECT_EQ(LoadScanData(loaded, settings.ProgramDir, "relative", VolumeIdentity{}), ScanDataLoad::Missing);
  EXPECT_FALSE(SaveScanData(tree, dir_, "D:\\", VolumeIdentity{}));  // not the tree's root
}

TEST_F(Win32Platform, SettingsFileInShiftJisRoundTripsTheCategoryNames) {
  ASSERT_EQ(GetACP(), 932u) << "run under a Japanese locale (scripts/win32.sh sets LANG=ja_JP.UTF-8)";
  // The program holds its own texts in UTF-8; the file holds them in Shift-JIS.
  const std::string so = "\xE3\x82\xBD", hyo = "\xE8\xA1\xA8";  // ソ and 表 in UTF-8
  Settings s;
  s.ProgramDir = dir_;
  s.CategoryNames[2] = so + hyo + "=[x]";                 // Shift-JIS trail bytes equal to '\\', an '=', brackets
  s.CategoryNames[3] = so + so + so + so + so + so + so;  // 14 Shift-JIS bytes, the most a name holds
  s.FolderHistory = {Path(kHyo), "C:\\"};                 // paths are names: system code page bytes as they are
  // The saved text is searched for CRLF-separated lines rather than parsed, so line order and line
  // endings are part of what is checked.
  ASSERT_TRUE(SaveSettings(s, WindowBounds{1, 2, 300, 400}, {}));
  const std::string text = ReadBytes(Path("Ambrel.ini"));
  // 書庫 in Shift-JIS, the built-in name of Packed.
  EXPECT_NE(text.find("\r\n[Packed]\r\nPRatio=100\r\nColor=8421631\r\n\x8F\x91\x8C\xC9\r\n"), std::string::npos);
  // The UTF-8 name is written as kSo kHyo in Shift-JIS, with the '=' and the brackets kept as they
  // are.
  EXPECT_NE(text.find("\r\n" + kSo + kHyo + "=[x]\r\n"), std::string::npos);
  // History paths are already system code page bytes and are written unchanged, one per line under
  // [Folder].
  EXPECT_NE(text.find("\r\n[Folder]\r\n" + Path(kHyo) + "\r\nC:\\\r\n"), std::string::npos);

  Settings t;
  t.ProgramDir = dir_;
  ASSERT_TRUE(LoadSettings(t, WindowBounds{}).has_value());
  // Names come back in UTF-8. Index 0 was never set, yet it compares equal because both sides hold
  // the built-in name.
  EXPECT_EQ(t.CategoryNames, s.CategoryNames);
  EXPECT_EQ(t.CategoryNames[0], "\xE6\x9B\xB8\xE5\xBA\xAB");  // 書庫
  EXPECT_EQ(t.FolderHistory, s.FolderHistory);
  // MainW comes from the width 300 passed in the saved WindowBounds.
  EXPECT_EQ(t.MainW, 300);

  // A longer name is cut to 14 Shift-JIS bytes, never inside a character.
  s.CategoryNames[3] += so;
  // One ASCII byte plus seven so would need 15 bytes. The cut keeps six so, 13 bytes, rather than
  // splitting the seventh, while eight so (16 bytes) keeps seven.
  s.CategoryNames[4] = "a" + so + so + so + so + so + so + so;
  ASSERT_TRUE(SaveSettings(s, WindowBounds{1, 2, 300, 400}, {}));
  Settings u;
  u.ProgramDir = dir_;
  ASSERT_TRUE(LoadSettings(u, WindowBounds{}).has_value());
  EXPECT_EQ(u.CategoryNames[3], so + so + so + so + so + so + so);
  EXPECT_EQ(u.CategoryNames[4], "a" + so + so + so + so + so + so);
}

// A file of the user's named as a temporary of a save (of a process long gone) is never
// removed for its name; a save that cannot write says which file and why.
TEST_F(Win32Platform, SavesRemoveNoFileForItsNameAndTellWhyTheyFail) {
  const std::string users = "Ambrel.ini.tmp.4294967290.1";
  PutFile(users, 10);
  HANDLE h = CreateFileA(Path(users).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME old{};
  GetSystemTimeAsFileTime(&old);
  // FILETIME splits a count of 100-nanosecond units into two halves. ULARGE_INTEGER joins them so
  // that one hour, 3600 × 10,000,000 units, can be subtracted.
  ULARGE_INTEGER t{};
  t.LowPart = old.dwLowDateTime;
  t.HighPart = old.dwHighDateTime;
  t.QuadPart -= 3600ull * 10000000ull;  // an hour ago
  old.dwLowDateTime = t.LowPart;
  old.dwHighDateTime = t.HighPart;
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
  CloseHandle(h);
  Settings s;
  s.ProgramDir = dir_;
  ASSERT_TRUE(SaveSettings(s, WindowBounds{1, 2, 300, 400}, {}));
  // The user's file keeps its 10 bytes even though it is old and named like a temporary.
  EXPECT_EQ(ReadBytes(Path(users)).size(), 10u);

  Settings f;
  f.ProgramDir = Path("Ambrel.ini");  // a file, not a folder
  WriteFailure failure;
  // With ProgramDir naming a file, the write fails. The failure reports Ambrel.ini joined under
  // that ProgramDir, with a non-empty reason.
  EXPECT_FALSE(SaveSettings(f, WindowBounds{}, {}, nullptr, &failure));
  EXPECT_EQ(failure.path, win32::Join(Path("Ambrel.ini"), "Ambrel.ini"));
  EXPECT_FALSE(failure.reason.empty());
}

TEST_F(Win32Platform, ProgramDirectoryIsTheExecutablesFolder) {
  const std::string exe = ExecutablePath();
  ASSERT_GT(exe.size(), 3u);
  // The program directory is the executable path cut before its last backslash.
  EXPECT_EQ(FindProgramDir(), exe.substr(0, exe.find_last_of('\\')));

  MkDir(kHyo);
  PutFile(kHyo + "\\a.exe", 1);
  struct Case {
    std::string path, folder;
  };
  for (const Case& c : std::vector<Case>{
           {Path(kHyo + "\\a.exe"), Path(kHyo)},  // the trail byte is no separator
           {Path(kHyo), Path(kHyo)},
           {Path(kHyo) + "\\", Path(kHyo)},
           {"C:\\a.exe", "C:\\"},
           {"C:\\", "C:\\"},
       }) {
    std::string p = c.path;
    EXPECT_TRUE(TrimToFolder(p)) << c.path;
    EXPECT_EQ(p, c.folder) << c.path;
  }
  // A bare name with no backslash has no folder to trim to, so it fails.
  std::string none = "a.exe";
  EXPECT_FALSE(TrimToFolder(none));
  EXPECT_TRUE(IsFolder("C:\\"));
  EXPECT_TRUE(IsFolder(Path(kHyo)));
  EXPECT_FALSE(IsFolder(Path(kHyo + "\\a.exe")));
}

TEST_F(Win32Platform, ExitWithoutSaveDataDeletesEverySavedTreeFile) {
  // Only files named Drive_ plus one or more letters plus .dat are deleted, and the count returned
  // is 3. Drive_.dat, other.dat and the folder Drive_E.dat stay.
  for (const char* name : {"Drive_C.dat", "Drive_d.dat", "Drive_CD.dat", "Drive_.dat", "other.dat"}) PutFile(name, 3);
  MkDir("Drive_E.dat");
  EXPECT_EQ(DeleteAllScanData(dir_), 3);
  for (const char* gone : {"Drive_C.dat", "Drive_d.dat", "Drive_CD.dat"})
    EXPECT_EQ(GetFileAttributesA(Path(gone).c_str()), INVALID_FILE_ATTRIBUTES) << gone;
  for (const char* kept : {"Drive_.dat", "other.dat", "Drive_E.dat"})
    EXPECT_NE(GetFileAttributesA(Path(kept).c_str()), INVALID_FILE_ATTRIBUTES) << kept;
}

TEST_F(Win32Platform, FilesAreReplacedWholeOrNotAtAll) {
  const std::string target = Path("sub\\f.ini");
  {
    // Commit is what replaces the target. Data written without Commit is dropped when the File
    // closes.
    File f = OpenByMode(target, OpenMode::WriteNew);  // makes the missing folder
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Write("old", 3));
    ASSERT_TRUE(f.Commit());
  }
  {
    File f = OpenByMode(target, OpenMode::WriteNew);
    ASSERT_TRUE(f.IsOpen());
    ASSERT_TRUE(f.Write("new text", 8));
  }  // closed without Commit: the old file stays, no temporary file is left
  EXPECT_EQ(ReadBytes(target), "old");
  {
    File f = OpenByMode(target, OpenMode::WriteNew);
    ASSERT_TRUE(f.Write("new text", 8));
    ASSERT_TRUE(f.Commit());
  }
  EXPECT_EQ(ReadBytes(target), "new text");
  // Listing sub must show only f.ini, so neither the dropped write nor the committed one left a
  // temporary file behind.
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA(Path("sub\\*").c_str(), &fd);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    if (std::string(fd.cFileName) != "." && std::string(fd.cFileName) != "..") names.push_back(fd.cFileName);
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  EXPECT_EQ(names, std::vector<std::string>{"f.ini"});

  File r = OpenByMode(target, OpenMode::Read);
  ASSERT_TRUE(r.IsOpen());
  EXPECT_EQ(r.Size(), 8);
  // Both times are in FILETIME units of 100 ns, so 20,000,000 is two seconds and 600,000,000 is a
  // minute.
  const int64_t age = CurrentFileTime() - r.LastWriteTime();
  EXPECT_GE(age, -20000000);  // within two seconds of clock skew
  EXPECT_LT(age, 600000000);  // a minute
  char buf[8];
  EXPECT_TRUE(r.ReadExactly(buf, 8));
  // ReadExactly fails when fewer bytes than asked remain.
  EXPECT_FALSE(r.ReadExactly(buf, 1));  // the file ended
  EXPECT_FALSE(OpenByMode(Path("missing.ini"), OpenMode::Read).IsOpen());
  std::string whole;
  EXPECT_TRUE(ReadWholeFile(target, whole));
  EXPECT_EQ(whole, "new text");
}

TEST(Win32Drives, DrivesAreTheLettersPresent) {
  Win32FileSystem& fs = Win32FileSystem::Instance();
  DriveMenuItems items;
  // At least two drive letters must be present. Captions are sorted, and each is a letter, a colon
  // and a backslash.
  ASSERT_GE(BuildDriveMenu(fs, items), 2u);
  EXPECT_TRUE(std::is_sorted(items.captions.begin(), items.captions.end()));
  for (const std::string& c : items.captions) {
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c.substr(1), ":\\");
  }
  EXPECT_NE(std::find(items.captions.begin(), items.captions.end(), "C:\\"), items.captions.end());
  std::vector<MountRecord> volumes = ListVolumes(fs);
  ASSERT_EQ(volumes.size(), items.captions.size());
  // ListVolumes gives one record per caption, in the same order, with matching root paths.
  for (std::size_t i = 0; i < volumes.size(); ++i) EXPECT_EQ(RootPathOf(volumes[i].mountPoint), items.captions[i]);

  DriveInfo info;
  ASSERT_TRUE(ReadDriveInfo(fs, "C:\\", info));
  EXPECT_EQ(info.kind, DriveFixed);
  EXPECT_EQ(info.rootPath, "C:\\");
  EXPECT_GT(info.clusterSize, 0u);
  EXPECT_GT(info.totalClusters, 0u);
  EXPECT_LE(info.freeClusters, info.totalClusters);
  EXPECT_FALSE(info.fsName.empty());
  EXPECT_LE(info.fsName.size(), 15u);

  // A letter that is not present: nothing is read and the record stays all zero.
  char absent = 0;
  // Searches from Y down toward D for a letter absent from the menu, stopping at the first. The
  // assert fails if every letter is present.
  for (char l = 'Y'; l > 'C' && absent == 0; --l)
    if (std::find(items.captions.begin(), items.captions.end(), std::string(1, l) + ":\\") == items.captions.end())
      absent = l;
  ASSERT_NE(absent, 0);
  const std::string gone = std::string(1, absent) + ":\\";
  EXPECT_FALSE(ReadDriveInfo(fs, gone, info));
  EXPECT_EQ(info.kind, 0);
  EXPECT_EQ(info.rootPath, "");
  EXPECT_EQ(info.clusterSize, 0u);
  EXPECT_FALSE(ReadDriveInfo(fs, "relative", info));

  // DriveOfPath matches the letter in either case and accepts a bare C:. It gives an empty result
  // for C:x, a path without a drive, or a drive not in the captions.
  EXPECT_EQ(DriveOfPath(items.captions, "c:\\Windows\\system32"), "C:\\");
  EXPECT_EQ(DriveOfPath(items.captions, "C:"), "C:\\");
  EXPECT_EQ(DriveOfPath(items.captions, gone + "x"), "");
  EXPECT_EQ(DriveOfPath(items.captions, "Windows"), "");
  EXPECT_EQ(DriveOfPath(items.captions, "C:x"), "");
  // DriveKey keeps only the letter, and the scan data file name is Drive_ plus that letter plus
  // .dat.
  EXPECT_EQ(DriveKey("C:\\"), "C");
  EXPECT_EQ(ScanDataFileName("D:\\"), "Drive_D.dat");
}

}  // namespace
}  // namespace ambrel
