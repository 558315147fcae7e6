// A slow or dead mount for the tests: the FUSE file system of tests/tools/slow_fs.cpp
// showing a real folder, mounted in a child process. Hang() stops the file system's
// process, so that every call on the mount waits in the kernel as on a network mount
// whose server is gone (and, as there, a process waiting can still be killed); Answer()
// lets it go on. The object's end
// kills the file system (which fails every waiting call), unmounts it lazily and reaps
// the child, so that no test leaves a mount or a stuck thread behind, whatever it did.
//
// Needs root, /dev/fuse and the slow_fs program (AMBREL_SLOW_FS): without them
// Mounted() is false and Why() says what was missing, for GTEST_SKIP.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace ambrel::testing {

class SlowFs {
 public:
  // Mounts source at mountPoint (an existing empty folder), each lookup, getattr, readdir
  // and statfs waiting delayUs first. With noCache the kernel keeps no names or
  // attributes, so that every call reaches the file system (and hangs with it). options:
  // more of slow_fs's options ("--hang-reads-file=PATH").
  SlowFs(const std::string& source, const std::string& mountPoint, long delayUs = 0, bool noCache = true,
         const std::vector<std::string>& options = {})
      : mountPoint_(mountPoint) {
#ifndef AMBREL_SLOW_FS
    why_ = "slow_fs was not built (no libfuse3)";
    (void)source;
    (void)delayUs;
    (void)noCache;
    (void)options;
#else
    if (::geteuid() != 0) {
      why_ = "mounting needs root";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "no /dev/fuse";
      return;
    }
    struct stat before;
    if (::stat(mountPoint.c_str(), &before) != 0) {
      why_ = "no mount point";
      return;
    }
    std::vector<std::string> args = {
        AMBREL_SLOW_FS,
        source,
        mountPoint,
        "-f",
        "--delay-us=" + std::to_string(delayUs),
        "-o",
        noCache ? "fsname=slowfs,attr_timeout=0,entry_timeout=0,negative_timeout=0" : "fsname=slowfs"};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pid_ < 0) {
      why_ = "fork failed";
      return;
    }
    // Mounted when the mount point's device changes; 10 s at most.
    for (int i = 0; i < 1000; ++i) {
      struct stat now;
      if (::stat(mountPoint.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
        mounted_ = true;
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    why_ = "the FUSE file system could not be mounted";
#endif
  }
  ~SlowFs() { Unmount(); }
  SlowFs(const SlowFs&) = delete;
  SlowFs& operator=(const SlowFs&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }

  // Every call from now on waits until Answer().
  // Returns once every thread of the file system has stopped (10 s at most), so that no
  // call is answered after it.
  void Hang() const {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGSTOP);
    for (int i = 0; i < 1000 && !AllStopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void Answer() const {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  // Ends the file system: waiting calls fail, the mount goes (lazily, should something
  // still hold it), the child is reaped. Called by the destructor too.
  void Unmount() {
    Answer();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (mounted_) {
      if (::umount2(mountPoint_.c_str(), 0) != 0) ::umount2(mountPoint_.c_str(), MNT_DETACH);
      mounted_ = false;
    }
  }

 private:
  // Whether every thread of the file system's process is stopped ("T" in its stat).
  bool AllStopped() const {
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
      std::FILE* f = std::fopen((t.path() / "stat").c_str(), "r");
      if (f == nullptr) continue;
      char line[512] = {};
      const bool read = std::fgets(line, sizeof line, f) != nullptr;
      std::fclose(f);
      const char* close = read ? std::strrchr(line, ')') : nullptr;
      if (close == nullptr || close[1] != ' ' || close[2] != 'T') return false;
    }
    return !ec;
  }

  std::string mountPoint_;
  std::string why_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

}  // namespace ambrel::testing
