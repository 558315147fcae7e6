#include "platform/Launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace ambrel {

int StartDetached(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return ENOENT;
  // Everything the children need is prepared before fork: after it only
  // async-signal-safe calls are made.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return e;
  }
  if (child == 0) {
    // The middle child starts a session and leaves at once, so that the program is
    // adopted by init and never becomes this program's zombie.
    ::close(pipeFds[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int e = errno;
      (void)!::write(pipeFds[1], &e, sizeof e);
      ::_exit(1);
    }
    if (grandchild == 0) {
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) {
        ::dup2(null, 0);
        if (null != 0) ::close(null);
      }
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execvp(argv[0], argv.data());
      int e = errno;
      (void)!::write(pipeFds[1], &e, sizeof e);
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec (close-on-exec); otherwise it carries errno.
  int e = 0;
  ssize_t n;
  do {
    n = ::read(pipeFds[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(pipeFds[0]);
  return n == static_cast<ssize_t>(sizeof e) ? (e != 0 ? e : ECHILD) : 0;
}

}  // namespace ambrel
