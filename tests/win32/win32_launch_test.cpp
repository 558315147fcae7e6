// Starting external programs on Windows: each argument arrives as exactly one, however it
// is spelled, through no shell.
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
    const std::string record = Path("record" + std::to_string(k++));
    ASSERT_EQ(setenv("AMBREL_ARGV_RECORD", record.c_str(), 1), 0);
    ASSERT_EQ(StartDetached(Recorder(), {a, "next"}), 0);
    // Under wine a record that has just appeared cannot always be opened at once.
    std::vector<std::string> got;
    bool read = false;
    for (int tries = 0; tries < 50 && !read; ++tries) {
      read = testing::ReadArgvRecord(record, got);
      if (!read) Sleep(100);
    }
    ASSERT_TRUE(read);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], "next");
  }
  unsetenv("AMBREL_ARGV_RECORD");
}

TEST_F(Win32LaunchTest, AProgramThatCannotBeStartedGivesItsReason) {
  EXPECT_EQ(StartDetached(Path("no-such-program.exe"), {"x"}), ENOENT);
  EXPECT_EQ(StartDetached("", {"x"}), ENOENT);
  EXPECT_EQ(StartDetached(dir_, {"x"}), EACCES);  // a folder cannot be run
}

}  // namespace
}  // namespace ambrel::test
