// Helpers for the tests of the program's own files: a run with a deadline (a read that
// waits on a named pipe would otherwise hang the test run), a process id that is known to
// be gone, and file times set into the past.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <utility>

#include "platform/FileIO.h"

namespace ambrel::testing {

// Runs f on its own thread and gives its result. When it has not returned within a
// deadline far beyond any normal run, the test fails, and the named pipes in pipes are
// opened for writing and closed again until f returns: that ends every open or read
// waiting on them.
template <class F>
auto RunWithDeadline(F f, std::initializer_list<std::string> pipes = {}) {
  auto result = std::async(std::launch::async, std::move(f));
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after 20 s (a named pipe was opened and waited on)";
    do {
      for (const std::string& p : pipes) {
        int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    } while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
  }
  return result.get();
}

// The id of a process that has ended and been reaped.
inline pid_t GonePid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Sets a file's last-write time the given number of seconds into the past (the link
// itself for a symbolic link).
inline void SetAge(const std::string& path, long seconds) {
  struct timespec ts[2];
  ::clock_gettime(CLOCK_REALTIME, &ts[0]);
  ts[0].tv_sec -= seconds;
  ts[1] = ts[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What a save of target killed between linking its finished temporary and renaming it
// leaves in folder: a file holding bytes under its proven temporary name, last written
// ageSeconds ago. Returns its path.
inline std::string MakeProvenLeftover(const std::string& folder, const std::string& target, const std::string& bytes,
                                      long ageSeconds) {
  const std::string partial = folder + "/leftover.being.made";
  std::ofstream(partial, std::ios::binary) << bytes;
  const std::string name = ProvenTemporaryName(folder + "/" + target, partial);
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(std::rename(partial.c_str(), name.c_str()), 0);
  SetAge(name, ageSeconds);
  return name;
}

}  // namespace ambrel::testing
