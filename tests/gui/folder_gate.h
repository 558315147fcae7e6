// A gate on one folder for the window tests that act while a scan runs: every opening of
// the folder by another thread (the scanner's worker and its read-ahead) waits until
// releaseWhen holds, so the scan cannot end before the test has acted, however the
// threads are scheduled. The interface thread (the one that made the gate) is never held.
// Built on a fanotify permission mark, which needs root and a kernel that offers it;
// armed() is false otherwise and the test should skip.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ambrel::testing {

class FolderGate {
 public:
  // releaseWhen is asked on the gate's own thread: it may read atomics only. After it
  // held once the gate lets everything through.
  FolderGate(const std::string& folder, std::function<bool()> releaseWhen)
      : releaseWhen_(std::move(releaseWhen)), owner_(static_cast<pid_t>(::syscall(SYS_gettid))) {
    fd_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_TID, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, folder.c_str()) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~FolderGate() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FolderGate(const FolderGate&) = delete;
  FolderGate& operator=(const FolderGate&) = delete;

  bool armed() const { return fd_ >= 0; }
  // Some thread waited at the gate.
  bool held() const { return held_; }

 private:
  void Run() {
    std::vector<int> waiting;  // event file descriptors not yet answered
    bool open = false;
    while (true) {
      if (!open && (done_ || releaseWhen_())) open = true;
      if (open) {
        for (int f : waiting) Answer(f);
        waiting.clear();
        if (done_) break;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) continue;
      alignas(fanotify_event_metadata) char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) continue;
      auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (ssize_t len = n; FAN_EVENT_OK(m, len); m = FAN_EVENT_NEXT(m, len)) {
        if (m->fd < 0) continue;
        if (open || m->pid == owner_) {
          Answer(m->fd);
        } else {
          held_ = true;
          waiting.push_back(m->fd);
        }
      }
    }
  }
  void Answer(int eventFd) {
    fanotify_response r{eventFd, FAN_ALLOW};
    (void)!::write(fd_, &r, sizeof r);
    ::close(eventFd);
  }

  std::function<bool()> releaseWhen_;
  pid_t owner_;
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::atomic<bool> held_{false};
  std::thread thread_;
};

}  // namespace ambrel::testing
