// Runs part of a test as the unprivileged user 65534 (no groups), in a child process of
// its own: a test run as root sees every folder readable otherwise. Needs root.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ambrel {
namespace testing {

// fn's result as the child's exit status; 99 when the user could not be taken, 98 when
// the child did not exit normally.
template <class Fn>
int AsNobody(Fn fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(99);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 98;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

}  // namespace testing
}  // namespace ambrel
