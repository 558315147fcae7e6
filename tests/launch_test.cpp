// Starting external programs: one argument per path, bytes unchanged, no shell.
#include "platform/Launch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/temp_dir.h"
#include "tests/tools/argv_record.h"

namespace ambrel {
namespace {

TEST(LaunchTest, TheProgramGetsEachPathAsExactlyOneArgument) {
  ambrel::testing::TempDir temp("/tmp", "launch");
  ASSERT_FALSE(temp.path.empty());
  const std::string dir = temp.path;
  // These paths contain spaces, shell metacharacters, control characters, bytes that are not valid
  // UTF-8 and a leading dash, and each must arrive unchanged as a single argument.
  const std::vector<std::string> paths = {
      "/home/user/My Photos",
      "/tmp/it's \"quoted\" & $(echo no) `no` ; | > *",
      "/tmp/line\nbreak\ttab",
      std::string("/tmp/not-utf8-\xff\xfe\x80-\x82\xa0"),
      "-n",
      "/",
  };
  int k = 0;
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    const std::string record = dir + "/record" + std::to_string(k++);
    // The recorder program writes its arguments to the file named by this variable, and a new file
    // for each path keeps the records apart.
    ASSERT_EQ(::setenv("AMBREL_ARGV_RECORD", record.c_str(), 1), 0);
    ASSERT_EQ(StartDetached(AMBREL_ARGV_RECORDER, {p}), 0);
    std::vector<std::string> args;
    ASSERT_TRUE(testing::ReadArgvRecord(record, args));
    // Exactly one argument means the path was neither split nor joined by extra arguments.
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], p);
  }
  ::unsetenv("AMBREL_ARGV_RECORD");
  // A failed start returns an errno value: a missing program and an empty path both give ENOENT.
  EXPECT_EQ(StartDetached(dir + "/no-such-program", {"x"}), ENOENT);
  EXPECT_EQ(StartDetached("", {"x"}), ENOENT);
  EXPECT_EQ(StartDetached(dir, {"x"}), EACCES);  // a folder cannot be run
}

}  // namespace
}  // namespace ambrel
