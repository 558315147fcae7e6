// The settings file as Linux keeps it: category names cut by UTF-8 bytes, the per-user
// configuration folder, files other editors wrote (other encodings, links), backups,
// what is no regular file, temporary files that killed saves left, and who may read what
// is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/ScanData.h"
#include "settings/Settings.h"
#include "tests/file_test_util.h"
#include "tests/scan_data_test_util.h"
#include "tests/settings_test_util.h"
#include "tests/temp_dir.h"

using namespace ambrel;
using ambrel::testing::GonePid;
using ambrel::testing::kDefaultFile;
using ambrel::testing::kDesigned;
using ambrel::testing::kDesignedWidths;
using ambrel::testing::MakeProvenLeftover;
using ambrel::testing::Parse;
using ambrel::testing::ReadFile;
using ambrel::testing::RunWithDeadline;
using ambrel::testing::SetAge;
using ambrel::testing::TempDir;
using ambrel::testing::WriteFile;

TEST(Settings, CategorySectionsArePositional) {
  // An extra empty line after the header shifts every line by one.
  Settings s = Parse("[Packed]\r\n\r\nPRatio=10\r\nColor=5\r\nArc\r\nZIP\r\n");
  EXPECT_EQ(s.PRatio[0], 100);
  EXPECT_EQ(s.Color[0], 8421631);
  EXPECT_EQ(s.CategoryNames[0], "Color=5");
  EXPECT_EQ(s.ExtensionLists.List(0), "ZIP");

  // Empty name and list lines keep the built-in values; the empty line before the next
  // header falls on counter 4 and keeps the list.
  s = Parse("[Picture]\r\nPRatio=10\r\nColor=5\r\n\r\n\r\n\r\n[Movie]\r\nPRatio=1\r\nColor=2\r\nM\r\nAVI\r\n\r\n");
  EXPECT_EQ(s.PRatio[1], 10);
  EXPECT_EQ(s.Color[1], 5);
  EXPECT_EQ(s.CategoryNames[1], BuiltInCategoryNames()[1]);
  EXPECT_EQ(s.ExtensionLists.List(1), BuiltInExtensionLists()[1]);
  EXPECT_EQ(s.CategoryNames[2], "M");
  EXPECT_EQ(s.ExtensionLists.List(2), "AVI");

  // [Other]: only its first line counts.
  s = Parse("[Other]\r\nColor=5\r\nPRatio=7\r\n");
  EXPECT_EQ(s.PRatio[6], 50);
  s = Parse("[other]\r\npratio=7\r\nColor=5\r\n");
  EXPECT_EQ(s.PRatio[6], 7);

  // Names are cut to 21 bytes and lists to 510, never inside a character.
  s = Parse("[HTML]\r\nPRatio=1\r\nColor=1\r\nあいうえおかきくけこ\r\n" + std::string(600, 'A') + "\r\n");
  EXPECT_EQ(s.CategoryNames[4], "あいうえおかき");
  EXPECT_EQ(s.ExtensionLists.List(4), std::string(510, 'A'));
}

TEST(Settings, FailedSaveLeavesTheOldFile) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  s.AutoStart = 1;
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths));
  std::string before = ReadFile(dir.file("Ambrel.ini"));
  // A program directory that is a file cannot hold the settings; the failure names the
  // file and the system's reason.
  Settings f;
  f.ProgramDir = dir.file("Ambrel.ini");
  WriteFailure failure;
  EXPECT_FALSE(SaveSettings(f, kDesigned, kDesignedWidths, nullptr, &failure));
  EXPECT_EQ(failure.path, dir.file("Ambrel.ini/Ambrel.ini"));
  EXPECT_EQ(failure.reason, std::strerror(ENOTDIR));
  // The settings file's name taken by a folder: the rename fails, the temporary file goes.
  Settings g;
  g.ProgramDir = dir.file("d");
  mkdir(g.ProgramDir.c_str(), 0755);
  mkdir((g.ProgramDir + "/Ambrel.ini").c_str(), 0755);
  WriteFile(g.ProgramDir + "/Ambrel.ini/x", "keep");
  EXPECT_FALSE(SaveSettings(g, kDesigned, kDesignedWidths, nullptr, &failure));
  EXPECT_EQ(failure.path, g.ProgramDir + "/Ambrel.ini");
  EXPECT_EQ(failure.reason, std::strerror(EISDIR));
  EXPECT_EQ(ReadFile(g.ProgramDir + "/Ambrel.ini/x"), "keep");
  EXPECT_EQ(std::system(("test $(ls -A '" + g.ProgramDir + "' | wc -l) -eq 1").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.file("Ambrel.ini")), before);
}

TEST(Settings, ProgramDirectory) {
  TempDir dir;
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  mkdir(dir.file("sub").c_str(), 0755);
  WriteFile(dir.file("sub/prog"), "x");
  const Case cases[] = {
      {dir.file("sub/prog"), true, dir.file("sub")},
      {dir.file("sub/"), true, dir.file("sub")},
      {dir.file("sub"), true, dir.file("sub")},
      {"/", true, "/"},
      {"/a.out", true, "/"},
      {"plainname", false, "plainname"},
  };
  for (const Case& c : cases) {
    std::string p = c.in;
    EXPECT_EQ(TrimToFolder(p), c.ok) << c.in;
    EXPECT_EQ(p, c.out) << c.in;
  }
  EXPECT_TRUE(IsFolder("/"));
  EXPECT_TRUE(IsFolder(dir.path));
  EXPECT_FALSE(IsFolder(dir.file("sub/prog")));
  EXPECT_FALSE(IsFolder(dir.file("none")));

  EXPECT_EQ(FindProgramDir(dir.file("sub/prog")), dir.file("sub"));
  // A folder the program may not write to gives the per-user configuration folder.
  for (const char* ro : {"/proc/version", "/sys/kernel", "/proc/self/status"}) {
    std::string folder = ro;
    TrimToFolder(folder);
    if (access(folder.c_str(), W_OK) == 0) continue;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.file("cfg").c_str(), 1);
    EXPECT_EQ(FindProgramDir(ro), dir.file("cfg") + "/ambrel");
    if (old) {
      setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    break;
  }
  // The running executable's folder (the test binary's build folder is writable).
  EXPECT_TRUE(IsFolder(FindProgramDir()));
}

namespace {

// UTF-16 of an ASCII-and-BMP UTF-8 text, with its byte order mark.
std::string Utf16(const std::string& utf8, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    uint32_t c;
    if (b < 0x80) {
      c = b;
      i += 1;
    } else if (b < 0xE0) {
      c = (b & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
      i += 2;
    } else {
      c = (b & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
      i += 3;
    }
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

std::string Lines(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Files written by other editors: what is read, and whether the save keeps the old file
// as Ambrel.ini.bak before it writes its own (CR LF) file.
TEST(Settings, FilesFromOtherEditors) {
  const std::vector<std::string> lines = {"[Option]", "AutoStart=1", "OpenDate=9",   "[Folder]", "/home/日本", "/tmp",
                                          "",         "[Program]",   "/usr/bin/one", "",         "/opt/three"};
  const std::vector<std::string> history = {"/home/日本", "/tmp"};
  const std::array<std::string, 3> programs = {"/usr/bin/one", "", "/opt/three"};
  struct Case {
    const char* what;
    std::string bytes;
    bool read;  // the values above are read; else every value is its default
    SettingsFileState state;
    const char* problem;
  };
  const Case cases[] = {
      {"CR LF", Lines(lines, "\r\n"), true, SettingsFileState::Read, ""},
      {"LF", Lines(lines, "\n"), true, SettingsFileState::Read, ""},
      {"CR", Lines(lines, "\r"), true, SettingsFileState::Read, ""},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + Lines(lines, "\n"), true, SettingsFileState::Read, ""},
      {"UTF-16LE", Utf16(Lines(lines, "\r\n"), false), true, SettingsFileState::Read, ""},
      {"UTF-16BE", Utf16(Lines(lines, "\n"), true), true, SettingsFileState::Read, ""},
      {"empty file", "", false, SettingsFileState::Read, ""},
      {"blank lines only", "\r\n\n \r\n", false, SettingsFileState::Read, ""},
      {"UTF-16 of odd length", Utf16(Lines(lines, "\n"), false) + "x", false, SettingsFileState::NotRead,
       "is UTF-16 text that does not decode"},
      {"UTF-16 with a lone surrogate",
       Utf16("[Option]\n", false) + std::string("\x00\xD8", 2) + Utf16("A", false).substr(2), false,
       SettingsFileState::NotRead, "is UTF-16 text that does not decode"},
      {"a NUL byte", Lines(lines, "\r\n") + std::string(1, '\0') + "x\r\n", false, SettingsFileState::NotRead,
       "holds NUL bytes: it is not text"},
      {"binary",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0\0",
                   12) +
           "AutoStart=1",
       false, SettingsFileState::NotRead, "holds NUL bytes: it is not text"},
      {"text of something else", "Dear diary,\n[today] was fine.\nx=1\n", false, SettingsFileState::NotRead,
       "holds no settings: no section header or key that this program knows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string ini = dir.file("Ambrel.ini");
    WriteFile(ini, c.bytes);
    Settings s;
    s.ProgramDir = dir.path;
    EXPECT_EQ(LoadSettings(s, kDesigned).has_value(), c.state == SettingsFileState::Read);
    EXPECT_EQ(s.fileState, c.state);
    EXPECT_EQ(s.fileProblem, c.problem);
    EXPECT_EQ(s.AutoStart, c.read ? 1 : 0);
    EXPECT_EQ(s.OpenDate, c.read ? 9 : 0);
    EXPECT_EQ(s.FolderHistory, c.read ? history : std::vector<std::string>{});
    EXPECT_EQ(s.ProgramPaths, (c.read ? programs : std::array<std::string, 3>{}));

    std::string kept;
    ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths, &kept));
    const bool backup = c.state == SettingsFileState::NotRead;
    EXPECT_EQ(kept, backup ? ini + ".bak" : "");
    EXPECT_EQ(Exists(ini + ".bak"), backup);
    if (backup) {
      EXPECT_EQ(ReadFile(ini + ".bak"), c.bytes);
    }
    // The new file is the program's own, in CR LF, and reads back the same values.
    EXPECT_EQ(ReadFile(ini), FormatSettings(s));
    Settings again;
    again.ProgramDir = dir.path;
    ASSERT_TRUE(LoadSettings(again, kDesigned).has_value());
    EXPECT_EQ(again.FolderHistory, s.FolderHistory);
    EXPECT_EQ(again.ProgramPaths, s.ProgramPaths);
    EXPECT_EQ(again.AutoStart, s.AutoStart);
  }
}

TEST(Settings, BackupsAreNeverReplaced) {
  TempDir dir;
  const std::string ini = dir.file("Ambrel.ini");
  WriteFile(ini + ".bak", "first");
  WriteFile(ini + ".bak.1", "second");
  for (const char* bytes : {"third", "fourth"}) {
    WriteFile(ini, bytes);
    Settings s;
    s.ProgramDir = dir.path;
    LoadSettings(s, kDesigned);
    ASSERT_EQ(s.fileState, SettingsFileState::NotRead);
    std::string kept;
    ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths, &kept));
    EXPECT_EQ(ReadFile(kept), bytes);
    // A second save in the same run writes over its own file only.
    ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths, &kept));
    EXPECT_EQ(kept, "");
  }
  EXPECT_EQ(ReadFile(ini + ".bak"), "first");
  EXPECT_EQ(ReadFile(ini + ".bak.1"), "second");
  EXPECT_EQ(ReadFile(ini + ".bak.2"), "third");
  EXPECT_EQ(ReadFile(ini + ".bak.3"), "fourth");
  EXPECT_EQ(ReadFile(ini), kDefaultFile);
}

// A named pipe, a folder or a device under the name: start-up passes it over at once,
// with the reason; the save keeps a pipe or link as the backup and leaves a folder alone.
TEST(Settings, WhatIsNoRegularFileIsPassedOverAtOnce) {
  struct Case {
    const char* what;
    int (*make)(const char* path);
    const char* problem;
    bool saved;
  };
  const Case cases[] = {
      {"named pipe", [](const char* p) { return mkfifo(p, 0644); }, "is a named pipe, not a regular file", true},
      {"link to a device", [](const char* p) { return symlink("/dev/zero", p); },
       "is a character device, not a regular file", true},
      {"folder", [](const char* p) { return mkdir(p, 0755); }, "is a folder, not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string ini = dir.file("Ambrel.ini");
    ASSERT_EQ(c.make(ini.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(lstat(ini.c_str(), &before), 0);
    Settings s;
    s.ProgramDir = dir.path;
    const bool laidOut = RunWithDeadline([&s] { return LoadSettings(s, kDesigned).has_value(); }, {ini});
    EXPECT_FALSE(laidOut);
    EXPECT_EQ(s.fileState, SettingsFileState::NotRead);
    EXPECT_EQ(s.fileProblem, c.problem);
    EXPECT_EQ(s.AutoStart, 0);

    std::string kept;
    EXPECT_EQ(SaveSettings(s, kDesigned, kDesignedWidths, &kept), c.saved);
    struct stat after {};
    if (c.saved) {
      EXPECT_EQ(kept, ini + ".bak");
      ASSERT_EQ(lstat(kept.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);  // the very node, moved aside untouched
      EXPECT_EQ(ReadFile(ini), kDefaultFile);
    } else {
      ASSERT_EQ(lstat(ini.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_FALSE(Exists(ini + ".bak"));
    }
  }
}

TEST(Settings, SaveRemovesOnlyItsOwnLeftTemporaries) {
  TempDir dir;
  const std::string gone = std::to_string(GonePid());
  const std::string leftover = MakeProvenLeftover(dir.path, "Ambrel.ini", "[Option]\r\nAutoStart=1\r\n", 3600);
  const std::string ofTree = MakeProvenLeftover(dir.path, "Drive_-.dat", "tree", 3600);
  const std::string users = dir.file("Ambrel.ini.tmp." + gone + ".0");  // named as earlier versions named theirs
  WriteFile(users, "the user's own");
  SetAge(users, 3600);
  Settings s;
  s.ProgramDir = dir.path;
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths));
  EXPECT_FALSE(Exists(leftover));
  EXPECT_TRUE(Exists(ofTree));
  EXPECT_EQ(ReadFile(users), "the user's own");
}

// What the program writes is the user's alone: its files 0600 (also one that was 0644
// before the save) and a folder it makes 0700, whatever the umask lets through; a folder
// that exists keeps its mode.
TEST(Settings, FilesAreTheUsersAlone) {
  TempDir dir;
  const mode_t oldMask = umask(022);
  auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  Settings made;
  made.ProgramDir = dir.file("config/ambrel");  // as the per-user folder is on a first run
  ASSERT_TRUE(SaveSettings(made, kDesigned, kDesignedWidths));
  FolderTree t;
  ambrel::testing::BuildTree(t, 10);
  ASSERT_TRUE(SaveScanData(t, made.ProgramDir, "/", VolumeIdentity{}));
  EXPECT_EQ(modeOf(dir.file("config")), 0700u);
  EXPECT_EQ(modeOf(made.ProgramDir), 0700u);
  for (const char* name : {"/Ambrel.ini", "/Drive_-.dat", "/Drive_-.dat.links", "/Drive_-.dat.volume"})
    EXPECT_EQ(modeOf(made.ProgramDir + name), 0600u) << name;

  Settings existing;
  existing.ProgramDir = dir.file("portable");
  ASSERT_EQ(mkdir(existing.ProgramDir.c_str(), 0755), 0);
  WriteFile(existing.ProgramDir + "/Ambrel.ini", "[Option]\r\n");
  ASSERT_EQ(chmod((existing.ProgramDir + "/Ambrel.ini").c_str(), 0644), 0);
  ASSERT_TRUE(SaveSettings(existing, kDesigned, kDesignedWidths));
  EXPECT_EQ(modeOf(existing.ProgramDir), 0755u);
  EXPECT_EQ(modeOf(existing.ProgramDir + "/Ambrel.ini"), 0600u);
  umask(oldMask);
}

// The start says which name the unreadable file will be kept under, and the save keeps it
// under that very name.
TEST(Settings, BackupIsKeptUnderTheNameTold) {
  TempDir dir;
  const std::string ini = dir.file("Ambrel.ini");
  WriteFile(ini, "not settings");
  WriteFile(ini + ".bak", "an earlier backup");
  Settings s;
  s.ProgramDir = dir.path;
  EXPECT_FALSE(LoadSettings(s, kDesigned).has_value());
  ASSERT_EQ(s.fileState, SettingsFileState::NotRead);
  const std::string told = SettingsBackupPath(s);
  EXPECT_EQ(told, ini + ".bak.1");
  std::string kept;
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths, &kept));
  EXPECT_EQ(kept, told);
  EXPECT_EQ(ReadFile(told), "not settings");
  EXPECT_EQ(ReadFile(ini + ".bak"), "an earlier backup");
}

// A settings file of a million history lines reads the entries kept and what follows.
TEST(Settings, HugeHistoryFileReadsWhatIsKept) {
  TempDir dir;
  std::string text = "[Folder]\r\n";
  for (int i = 0; i < 1000000; ++i) text += "/folder/number/" + std::to_string(i) + "\r\n";
  text += "[Option]\r\nSaveData=1\r\n";
  WriteFile(dir.file("Ambrel.ini"), text);
  Settings s;
  s.ProgramDir = dir.path;
  ASSERT_TRUE(LoadSettings(s, kDesigned).has_value());
  ASSERT_EQ(s.FolderHistory.size(), static_cast<std::size_t>(kHistorySaved));
  EXPECT_EQ(s.FolderHistory[0], "/folder/number/0");
  EXPECT_EQ(s.SaveData, 1);
}

// The file is read in pieces: a line end, a UTF-16 unit or a surrogate pair that falls on
// the border between two pieces reads as the whole text read at once does.
TEST(Settings, ReadInPiecesAsAtOnce) {
  TempDir dir;
  constexpr std::size_t kPiece = 64 * 1024;
  auto check = [&dir](const std::string& bytes, const std::string& what) {
    WriteFile(dir.file("Ambrel.ini"), bytes);
    Settings loaded;
    loaded.ProgramDir = dir.path;
    ASSERT_TRUE(LoadSettings(loaded, kDesigned).has_value()) << what;
    const std::optional<std::string> text = SettingsTextOf(bytes, nullptr);
    ASSERT_TRUE(text.has_value()) << what;
    EXPECT_EQ(FormatSettings(loaded), FormatSettings(Parse(*text))) << what;
  };
  const std::string head = "[Option]\r\nAutoStart=1\r\n[Future]\r\n";
  for (std::size_t shift = 0; shift < 6; ++shift) {
    // A CR LF whose CR is the last byte of the first piece, or close to it, in [Program],
    // where every line counts: the line after it is program 2.
    const std::string program = "[Option]\r\nAutoStart=1\r\n[Program]\r\n";
    const std::string filler(kPiece - program.size() - 4 + shift, 'c');
    check(program + filler + "\r\n/bin/b\r\n/bin/c\r\n", "CR LF, shift " + std::to_string(shift));
    check(program + filler + "\r/bin/b\r/bin/c\r", "CR, shift " + std::to_string(shift));
  }
  // UTF-16LE: a surrogate pair (U+1F600) on the border, in a carried line.
  auto utf16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  for (std::size_t shift = 0; shift < 4; ++shift) {
    const std::string before = "\xFF\xFE" + utf16(head);
    const std::string filler = utf16(std::string((kPiece - before.size()) / 2 - 4 + shift, 'c') + "\r\n");
    check(before + filler + utf16("x=") + std::string("\x3D\xD8\x00\xDE", 4) + utf16("\r\n[Program]\r\n/bin/a\r\n"),
          "UTF-16, shift " + std::to_string(shift));
  }
}
