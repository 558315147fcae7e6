// Starting external programs on Windows: each argument arrives as exactly one, however it
// is spelled, through no shell, and characters the code page cannot hold arrive whole.
// The recorder writes what it got in UTF-8.
#include "platform/Launch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/argv_record.h"
#include "tests/win32/win32_test_util.h"

namespace ambrel::test {
namespace {

using Win32LaunchTest = Win32Folder;

// argv_recorder.exe, built beside the test program.
std::string Recorder() { return win32::Join(win32::FolderOf(ExecutablePath()), "argv_recorder.exe"); }

// The arguments program recorded when started with args (empty when it recorded none).
std::vector<std::string> Started(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& record) {
  std::vector<std::string> got;
  if (setenv("AMBREL_ARGV_RECORD", record.c_str(), 1) != 0) return got;
  const int started = StartDetached(program, args);
  unsetenv("AMBREL_ARGV_RECORD");
  EXPECT_EQ(started, 0);
  if (started != 0) return got;
  // Under wine a record that has just appeared cannot always be opened at once.
  for (int tries = 0; tries < 50; ++tries) {
    if (testing::ReadArgvRecord(record, got)) break;
    got.clear();
    Sleep(100);
  }
  return got;
}

TEST_F(Win32LaunchTest, TheProgramGetsEachArgumentAsExactlyOne) {
  const std::vector<std::string> args = {
      "C:\\My Photos",
      "it's \"quoted\" & %PATH% ^ | > * ;",
      "C:\\folder with blanks\\",
      "a\\\\\"b\\c",
      "line\nbreak\ttab",
      "",
      "-n",
      // Shift-JIS characters whose trail byte is the backslash, before a quote and at the end.
      "C:\\" + kHyo + " " + kSo,
      kSo + "\"" + kHyo,
  };
  int k = 0;
  for (const std::string& a : args) {
    SCOPED_TRACE(a);
    const std::vector<std::string> got = Started(Recorder(), {a, "next"}, Path("record" + std::to_string(k++)));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], FromSystemText(a));
    EXPECT_EQ(got[1], "next");
  }
}

// A program in a folder named with characters the code page cannot hold, given such an
// argument: the program's text holds them escaped, and they reach the program as they
// are. Run under both code pages: "\u20AC" (the euro sign) is held by the Western one
// only, "\uD55C" (hangul) by neither.
TEST_F(Win32LaunchTest, NamesOutsideTheCodePageReachTheProgram) {
  std::wstring base;
  ASSERT_TRUE(win32::WideFromName(dir_, base));
  const std::wstring folder = base + L"\\\uD55C \u20AC";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(win32::WidePath(Recorder()).c_str(), (folder + L"\\rec.exe").c_str(), TRUE));
  const std::string program = win32::NameFromWide(folder + L"\\rec.exe");
  ASSERT_NE(program.find("?D55C"), std::string::npos) << program;
  const std::string arg = win32::NameFromWide(L"C:\\\uD55C\\\u20AC \"x\"\\");
  const std::vector<std::string> got = Started(program, {arg, "next"}, Path("record"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "C:\\\xED\x95\x9C\\\xE2\x82\xAC \"x\"\\");  // in UTF-8
  EXPECT_EQ(got[1], "next");
}

TEST_F(Win32LaunchTest, AProgramThatCannotBeStartedGivesItsReason) {
  EXPECT_EQ(StartDetached(Path("no-such-program.exe"), {"x"}), ENOENT);
  EXPECT_EQ(StartDetached("", {"x"}), ENOENT);
  EXPECT_EQ(StartDetached(dir_, {"x"}), EACCES);  // a folder cannot be run
  // Text that is not the program's: a '?' that starts no escape.
  EXPECT_EQ(StartDetached(Path("a?b.exe"), {"x"}), ENOENT);
  EXPECT_EQ(StartDetached(Recorder(), {"why?"}), EINVAL);
}

}  // namespace
}  // namespace ambrel::test
