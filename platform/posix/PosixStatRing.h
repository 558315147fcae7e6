// Batches of statx calls through io_uring: the statx calls of a folder's entries are
// handed to the kernel together and answered in any order, so that the reads of inodes
// that are not in memory wait for the disk side by side instead of one after the other.
//
// One ring per thread (ForThisThread), made on its first use and closed when the thread
// ends (a forked child makes its own). Where io_uring cannot be used (built without liburing, a kernel before 5.6 or
// without its statx, /proc/sys/kernel/io_uring_disabled, a seccomp filter that refuses
// it), there is no ring and the caller makes its statx calls itself; once the kernel has
// refused, no thread asks again.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>

namespace ambrel {

class PosixStatRing {
 public:
  // Calls answered by one Stat at most.
  static constexpr unsigned kEntries = 64;

  // The calling thread's ring, or null when io_uring cannot be used here.
  static PosixStatRing* ForThisThread();
  // Whether rings can be made in this process (makes the calling thread's to find out).
  static bool Available() { return ForThisThread() != nullptr; }
  // The statx calls answered through rings so far, in the whole process.
  static uint64_t Answered();

  ~PosixStatRing();
  PosixStatRing(const PosixStatRing&) = delete;
  PosixStatRing& operator=(const PosixStatRing&) = delete;

  // statx(folder, names[i], flags, mask, &out[i]) for i < count (at most kEntries), all
  // in flight at once; rc[i] is 0 or the call's -errno. False when the ring failed as a
  // whole: the caller makes the calls itself, and this thread has no ring from then on.
  bool Stat(int folder, const char* const* names, unsigned count, int flags, unsigned mask, struct statx* out, int* rc);

 private:
  struct Ring;
  explicit PosixStatRing(std::unique_ptr<Ring> ring);
  std::unique_ptr<Ring> ring_;
};

}  // namespace ambrel
