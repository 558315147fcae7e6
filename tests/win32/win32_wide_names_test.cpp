// Names the system code page cannot hold: Japanese names on a Western system, hangul and
// emoji on a Japanese one. They are listed escaped, opened through their escapes and
// counted whole, never lost or summed as nothing. The Windows test command runs this file
// twice: under the Japanese code page and, with AMBREL_TEST_OTHER_CODE_PAGE set, under a
// Western one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/FileListing.h"
#include "core/FolderTree.h"
#include "core/SearchDir.h"
#include "platform/Platform.h"
#include "platform/win32/Win32FileSystem.h"
#include "settings/Settings.h"
#include "tests/win32/win32_test_util.h"

namespace ambrel {
namespace {

class Win32WideNames : public test::Win32Folder {
 protected:
  std::wstring WidePath(const std::wstring& rel) {
    std::wstring base;
    EXPECT_TRUE(win32::WideFromName(dir_, base));
    return base + L"\\" + rel;
  }
  void MkDirW(const std::wstring& rel) { ASSERT_TRUE(CreateDirectoryW(WidePath(rel).c_str(), nullptr)); }
  void PutFileW(const std::wstring& rel, std::size_t size) {
    HANDLE h =
        CreateFileW(WidePath(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string data(size, 'x');
    DWORD put = 0;
    ASSERT_TRUE(size == 0 || WriteFile(h, data.data(), static_cast<DWORD>(size), &put, nullptr));
    CloseHandle(h);
  }
};

TEST_F(Win32WideNames, TheRunsCodePageIsTheOneAsked) {
  const bool other = std::getenv("AMBREL_TEST_OTHER_CODE_PAGE") != nullptr;
  EXPECT_EQ(GetACP() == 932, !other) << GetACP();
}

TEST_F(Win32WideNames, NamesOutsideTheCodePageAreEscapedOpenedAndSummed) {
  const bool japanese = GetACP() == 932;
  const std::wstring hyoSo = L"\u8868\u30BD", photo = L"\u5199\u771F.jpg", hangul = L"\uD55C\uAE00",
                     emoji = L"\U0001F600.txt";
  MkDirW(hyoSo);
  PutFileW(hyoSo + L"\\" + photo, 1000);
  MkDirW(hyoSo + L"\\" + hangul);
  PutFileW(hyoSo + L"\\" + hangul + L"\\a", 500);
  PutFileW(emoji, 10);

  // Each name escapes exactly the characters the page lacks, and reads back whole.
  struct Case {
    std::wstring wide;
    std::string escaped;  // when the page lacks every character outside ASCII
    bool japanese;        // whether it is all Japanese (held by code page 932)
  };
  const std::vector<Case> cases = {{hyoSo, "?8868?30BD", true},
                                   {photo, "?5199?771F.jpg", true},
                                   {hangul, "?D55C?AE00", false},
                                   {emoji, "?D83D?DE00.txt", false}};
  std::size_t escapedNames = 0;
  for (const Case& c : cases) {
    bool escaped = false;
    const std::string name = win32::NameFromWide(c.wide, &escaped);
    EXPECT_EQ(escaped, !(japanese && c.japanese)) << c.escaped;
    if (escaped) {
      EXPECT_EQ(name, c.escaped);
      ++escapedNames;
    }
    std::wstring back;
    ASSERT_TRUE(win32::WideFromName(name, back)) << c.escaped;
    EXPECT_EQ(back, c.wide) << c.escaped;
  }
  std::wstring none;
  for (const char* bad : {"?", "a?12", "?12G4", "?12"}) EXPECT_FALSE(win32::WideFromName(bad, none)) << bad;

  FolderTree tree;
  Win32FileSystem fs;
  {
    SearchDir scan(tree, fs);
    scan.SetClusterSize(4096);
    ScanOptions o;
    o.rootPath = "C:\\";
    o.startPath = dir_;
    o.subtreeOnly = true;
    ASSERT_TRUE(scan.Start(ScanFromPath, o));
    scan.Join();
  }
  EXPECT_EQ(fs.EscapedNames(), escapedNames);
  NodeRef start = tree.FindPath(dir_);
  ASSERT_EQ(tree.PathOf(start), dir_);
  EXPECT_FALSE(tree.node(start).has(kNodeIncomplete));
  EXPECT_EQ(tree.node(start).size().value(), 1510u);
  EXPECT_EQ(tree.node(start).totalFiles(), 3);
  EXPECT_EQ(tree.node(start).totalFolders(), 2);
  const std::string hyoSoName = win32::NameFromWide(hyoSo), hangulName = win32::NameFromWide(hangul);
  NodeRef inner = tree.FindPath(Path(hyoSoName + "\\" + hangulName));
  ASSERT_EQ(tree.PathOf(inner), Path(hyoSoName + "\\" + hangulName));
  EXPECT_EQ(tree.node(inner).size().value(), 500u);

  // The file listing opens the escaped folders by their names.
  FileListing listing;
  std::vector<const uint8_t*> rows;
  ASSERT_EQ(listing.ListFiles(tree, tree.FindPath(Path(hyoSoName)), fs, 4096, rows), 1u);
  EXPECT_EQ(std::string(FileEntry(rows[0]).name()), win32::NameFromWide(photo));
  EXPECT_EQ(FileEntry(rows[0]).size().value(), 1000u);
}

// Run by the test below in a copy of this program (skipped otherwise): the copy finds its
// own folder as the program folder and keeps its settings there.
TEST_F(Win32WideNames, ACopyKeepsItsSettingsInItsFolder) {
  if (std::getenv("AMBREL_TEST_PROGRAM_COPY") == nullptr) GTEST_SKIP() << "run in a copy of the program";
  Settings s;
  s.ProgramDir = FindProgramDir();
  ASSERT_TRUE(SaveSettings(s, WindowBounds{1, 2, 345, 400}, {}));
}

// A program folder named with characters the code page cannot hold ("\uD55C", hangul, in
// neither code page; "\u20AC", the euro sign, in the Western one only): a copy of this
// program there finds it, and the settings it writes are there to read back.
TEST_F(Win32WideNames, ProgramFolderOutsideTheCodePage) {
  const std::wstring folder = WidePath(L"\uD55C\u20AC");
  MkDirW(L"\uD55C\u20AC");
  const std::wstring copy = folder + L"\\ambrel_tests.exe";
  ASSERT_TRUE(CopyFileW(win32::WidePath(ExecutablePath()).c_str(), copy.c_str(), TRUE));
  std::wstring line = L"\"" + copy + L"\" --gtest_filter=Win32WideNames.ACopyKeepsItsSettingsInItsFolder";
  ASSERT_EQ(setenv("AMBREL_TEST_PROGRAM_COPY", "1", 1), 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No console: the copy's report stays out of this one's.
  const bool started =
      CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi);
  unsetenv("AMBREL_TEST_PROGRAM_COPY");
  ASSERT_TRUE(started);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(status, 0u);
  EXPECT_NE(GetFileAttributesW((folder + L"\\Ambrel.ini").c_str()), INVALID_FILE_ATTRIBUTES);
  Settings t;
  t.ProgramDir = win32::NameFromWide(folder);
  ASSERT_TRUE(LoadSettings(t, WindowBounds{}).has_value());
  EXPECT_EQ(t.MainW, 345);
}

}  // namespace
}  // namespace ambrel
