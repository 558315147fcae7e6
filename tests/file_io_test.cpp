// The program's own files at the platform layer: what a read accepts, and which
// temporary files of interrupted saves are cleared away.
#include "platform/FileIO.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
using ambrel::testing::MakeProvenLeftover;
using ambrel::testing::RunWithDeadline;
using ambrel::testing::SetAge;
using ambrel::testing::TempDir;

namespace {

// Writes the bytes as given and replaces any file already at path. It serves both for fixtures and
// for the user's own files.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// lstat rather than stat, so a symbolic link counts as present on its own, even when its target is
// gone.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Each case makes one kind of entry at a fresh path. A regular file, reached directly or through a
// link, must read as "text". Anything else must fail with NotRegular and a reason that names its
// kind, or with Missing.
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
         // The pipe sits beside the link, so the kind check must follow links; "f4.fifo" is also
         // handed to the deadline below.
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
         // Binding creates the socket file on disk, and closing the socket leaves that file in
         // place.
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         // sun_path has fixed room, so a longer temporary path would be cut and bind somewhere
         // else.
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
    // Paths f0, f1, … give each case its own name, so no case meets another's entry.
    const std::string path = dir.file("f" + std::to_string(n++));
    c.make(path);
    // Opening a named pipe for reading blocks until a writer comes, so the body runs under a
    // deadline. The deadline is handed the path and the pipe a link may point at.
    auto [failure, reason, read] = RunWithDeadline(
        [&path] {
          File f = OpenByMode(path, OpenMode::Read);
          std::string bytes;
          std::string why;
          const bool ok = ReadWholeFile(path, bytes, &why);
          // OpenByMode and ReadWholeFile must agree on both success and reason.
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

// Only a finished temporary that a save linked under its proven name and never renamed
// goes; a file is never removed for its name alone.
TEST(FileIO, OnlyProvenTemporariesAreRemoved) {
  TempDir dir;
  const std::string gone = std::to_string(GonePid());
  // Two proven leftovers of scan-data targets, aged 3600: the only ones expected to go.
  const std::string removed1 = MakeProvenLeftover(dir.path, "Drive_-.dat", "finished tree", 3600);
  const std::string removed2 = MakeProvenLeftover(dir.path, "Drive_home.dat", "another", 3600);
  // Aged only 5, so it counts as a save that may still be running.
  const std::string fresh = MakeProvenLeftover(dir.path, "Drive_x.dat", "a save of another process", 5);
  // Proven, but its target name fails isScanData.
  const std::string otherTarget = MakeProvenLeftover(dir.path, "Ambrel.ini", "[Option]", 3600);
  const std::string changed = MakeProvenLeftover(dir.path, "Drive_y.dat", "as linked", 3600);
  // Same file, new bytes: it no longer holds what the save linked.
  std::ofstream(changed, std::ios::binary) << "written since";  // the same file, other bytes
  SetAge(changed, 3600);
  const std::string linked = MakeProvenLeftover(dir.path, "Drive_z.dat", "also elsewhere", 3600);
  // A second hard link to the leftover keeps it.
  ASSERT_EQ(link(linked.c_str(), dir.file("my-hard-link").c_str()), 0);
  const std::string copied = MakeProvenLeftover(dir.path, "Drive_c.dat", "copied", 3600);
  // cp then mv puts a new file with the same bytes under the name.
  ASSERT_EQ(
      std::system(("cp '" + copied + "' '" + copied + ".copy' && mv '" + copied + ".copy' '" + copied + "'").c_str()),
      0);
  SetAge(copied, 3600);
  const std::string pointed = MakeProvenLeftover(dir.path, "Drive_p.dat", "pointed at", 3600);
  // The name becomes a symbolic link to the moved file, and neither the link nor its target may
  // go.
  ASSERT_EQ(rename(pointed.c_str(), dir.file("pointed").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("pointed").c_str(), pointed.c_str()), 0);
  // The user's own files, named as the temporaries of earlier versions or of this one.
  const std::string users[] = {dir.file("Drive_photos.dat.tmp.99999.1"), dir.file("Drive_-.dat.tmp." + gone + ".0"),
                               dir.file("Drive_-.dat.tmp.0123456789abcdef"), dir.file("Drive_-.dat")};
  // Shaped like temporaries, one even carrying the pid of a gone process, but no save ever made
  // them.
  for (const std::string& u : users) {
    WriteFile(u, "the user's own");
    SetAge(u, 3600);
  }
  // A folder of the same shape stays too.
  ASSERT_EQ(mkdir(dir.file("Drive_f.dat.tmp.0000000000000000").c_str(), 0755), 0);

  // Only Drive_*.dat targets count as scan data here.
  auto isScanData = [](std::string_view t) { return t.starts_with("Drive_") && t.ends_with(".dat"); };
  // Exactly removed1 and removed2.
  EXPECT_EQ(RemoveStaleTemporaries(dir.path, isScanData), 2);
  EXPECT_FALSE(Exists(removed1));
  EXPECT_FALSE(Exists(removed2));
  for (const std::string& stays : {fresh, otherTarget, changed, linked, copied, pointed, dir.file("pointed")})
    EXPECT_TRUE(Exists(stays)) << stays;
  for (const std::string& u : users) EXPECT_TRUE(Exists(u)) << u;
  EXPECT_TRUE(Exists(dir.file("Drive_f.dat.tmp.0000000000000000")));
  // A folder that does not exist gives 0 rather than an error.
  EXPECT_EQ(RemoveStaleTemporaries(dir.file("missing"), isScanData), 0);
}

// A save killed while it writes leaves nothing in the folder; what a save writes is the
// user's alone (0600) whatever the umask, in a folder it made for the user alone (0700).
TEST(FileIO, KilledSaveLeavesNothingAndFilesArePrivate) {
  TempDir dir;
  const std::string folder = dir.file("new/ambrel");
  const pid_t child = fork();
  if (child == 0) {
    File f = OpenByMode(folder + "/Drive_-.dat", OpenMode::WriteNew);
    if (!f.IsOpen() || !f.Write("partial", 7)) _exit(1);
    // _exit skips destructors and atexit handlers, so nothing in File can tidy up after the
    // partial write.
    _exit(0);  // killed before Commit: no destructor runs
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // ls -A lists hidden entries too; empty output means nothing was left.
  EXPECT_EQ(std::system(("test -z \"$(ls -A '" + folder + "')\"").c_str()), 0) << "left behind in " << folder;

  // umask 0 so only the modes the code asks for limit the bits checked below.
  const mode_t old = umask(0);
  File f = OpenByMode(folder + "/Ambrel.ini", OpenMode::WriteNew);
  ASSERT_TRUE(f.IsOpen());
  ASSERT_TRUE(f.Write("x", 1));
  ASSERT_TRUE(f.Commit());
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((folder + "/Ambrel.ini").c_str(), &st), 0);
  // 07777 keeps the setuid, setgid and sticky bits in the comparison, so they must be clear as
  // well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(dir.file("new").c_str(), &st), 0);
  // The intermediate folder "new", made on the way, is 0700 too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}
