// The program's own files at the platform layer: what a read accepts, and which
// temporary files of interrupted saves are cleared away.
#include "platform/FileIO.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

#include "tests/file_test_util.h"
#include "tests/temp_dir.h"

using namespace ambrel;
using ambrel::testing::GonePid;
using ambrel::testing::RunWithDeadline;
using ambrel::testing::SetAge;
using ambrel::testing::TempDir;

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(FileIO, ReadTakesRegularFilesOnlyAndNeverWaits) {
  TempDir dir;
  WriteFile(dir.file("real"), "text");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    OpenFailure failure;
    const char* reason;
  };
  const Case cases[] = {
      {"regular file", [&](const std::string& p) { WriteFile(p, "text"); }, OpenFailure::None, ""},
      {"link to a regular file",
       [&](const std::string& p) { ASSERT_EQ(symlink(dir.file("real").c_str(), p.c_str()), 0); }, OpenFailure::None,
       ""},
      {"nothing", [](const std::string&) {}, OpenFailure::Missing, ""},
      {"named pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, OpenFailure::NotRegular,
       "is a named pipe, not a regular file"},
      {"link to a named pipe",
       [&](const std::string& p) {
         ASSERT_EQ(mkfifo((p + ".fifo").c_str(), 0644), 0);
         ASSERT_EQ(symlink((p + ".fifo").c_str(), p.c_str()), 0);
       },
       OpenFailure::NotRegular, "is a named pipe, not a regular file"},
      {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, OpenFailure::NotRegular,
       "is a folder, not a regular file"},
      {"link to a character device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/null", p.c_str()), 0); },
       OpenFailure::NotRegular, "is a character device, not a regular file"},
      {"socket",
       [](const std::string& p) {
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof a.sun_path);
         std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
         ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         close(s);
       },
       OpenFailure::NotRegular, "is a socket, not a regular file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("f" + std::to_string(n++));
    c.make(path);
    auto [failure, reason, read] = RunWithDeadline(
        [&path] {
          File f = OpenByMode(path, OpenMode::Read);
          std::string bytes;
          std::string why;
          const bool ok = ReadWholeFile(path, bytes, &why);
          EXPECT_EQ(ok, f.IsOpen());
          EXPECT_EQ(why, f.FailureReason());
          return std::make_tuple(f.Failure(), f.FailureReason(), bytes);
        },
        {path, path + ".fifo"});
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(reason, c.reason);
    if (c.failure == OpenFailure::None) {
      EXPECT_EQ(read, "text");
    }
  }
}

TEST(FileIO, OnlyStaleTemporariesOfGoneProcessesAreRemoved) {
  TempDir dir;
  const std::string gone = std::to_string(GonePid());
  const std::string own = std::to_string(getpid());
  struct Case {
    std::string name;
    long age;      // seconds since last written
    bool regular;  // else a symbolic link to a regular file
    bool removed;
  };
  const Case cases[] = {
      {"Drive_-.dat.tmp." + gone + ".0", 3600, true, true},
      {"Drive_home.dat.tmp." + gone + ".17", 3600, true, true},
      {"Drive_-.dat.tmp." + own + ".0", 3600, true, false},    // this process lives
      {"Drive_-.dat.tmp.1.0", 3600, true, false},              // init lives
      {"Drive_-.dat.tmp." + gone + ".1", 5, true, false},      // just written
      {"Drive_-.dat.tmp." + gone + ".2", 3600, false, false},  // a link is never followed nor removed
      {"Ambrel.ini.tmp." + gone + ".0", 3600, true, false},    // not a target asked for
      {"Drive_-.dat.tmp." + gone, 3600, true, false},          // not the temporaries' name
      {"Drive_-.dat.tmp." + gone + ".0.old", 3600, true, false},
      {"Drive_-.dat.tmp.x" + gone + ".0", 3600, true, false},
      {"Drive_-.dat", 3600, true, false},
  };
  WriteFile(dir.file("target"), "keep");
  for (const Case& c : cases) {
    if (c.regular) {
      WriteFile(dir.file(c.name), "partial");
    } else {
      ASSERT_EQ(symlink(dir.file("target").c_str(), dir.file(c.name).c_str()), 0);
    }
    SetAge(dir.file(c.name), c.age);
  }
  // A folder of the same shape stays too.
  const std::string folder = dir.file("Drive_x.dat.tmp." + gone + ".3");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  SetAge(folder, 3600);

  auto isScanData = [](std::string_view t) { return t.starts_with("Drive_") && t.ends_with(".dat"); };
  EXPECT_EQ(RemoveStaleTemporaries(dir.path, isScanData), 2);
  for (const Case& c : cases) EXPECT_EQ(Exists(dir.file(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(Exists(folder));
  EXPECT_EQ(std::system(("test \"$(cat '" + dir.file("target") + "')\" = keep").c_str()), 0);
  EXPECT_EQ(RemoveStaleTemporaries(dir.file("missing"), isScanData), 0);
}
