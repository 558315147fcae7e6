#include "platform/posix/PosixStatRing.h"

#include <cerrno>

#if AMBREL_HAVE_LIBURING
#include <liburing.h>
#include <pthread.h>

#include <atomic>
#endif

namespace ambrel {

#if AMBREL_HAVE_LIBURING

namespace {

// Set once the kernel has refused a ring or its statx: no thread asks again.
std::atomic<bool> g_refused{false};
// Counts the forks of the process: a forked child's copy of a thread's ring is mapped
// to its parent's ring, so the child makes its own (see ForThisThread).
std::atomic<unsigned> g_forks{0};
std::atomic<uint64_t> g_answered{0};

// Errors of io_uring_setup that say io_uring is not to be had here at all (missing,
// disabled, filtered); others (out of memory, descriptors) concern one thread's try.
bool RefusedForGood(int error) { return error == ENOSYS || error == EPERM || error == EACCES || error == EINVAL; }

}  // namespace

// The ring and the results the kernel writes. A ring that fails with calls in flight is
// never freed (see Stat), so the kernel never writes into memory given back.
struct PosixStatRing::Ring {
  io_uring ring{};
  struct statx results[kEntries];
  bool broken = false;
  unsigned fork = g_forks.load(std::memory_order_relaxed);
  ~Ring() { io_uring_queue_exit(&ring); }
};

PosixStatRing::PosixStatRing(std::unique_ptr<Ring> ring) : ring_(std::move(ring)) {}

PosixStatRing::~PosixStatRing() {
  if (ring_ != nullptr && ring_->broken) (void)ring_.release();  // calls may still be in flight
}

uint64_t PosixStatRing::Answered() { return g_answered.load(std::memory_order_relaxed); }

PosixStatRing* PosixStatRing::ForThisThread() {
  thread_local std::unique_ptr<PosixStatRing> mine;
  thread_local bool tried = false;
  static const bool watched = pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); }) == 0;
  if (mine != nullptr && mine->ring_->fork != g_forks.load(std::memory_order_relaxed)) {
    // Made before a fork, by the parent's thread: let go of this process's copy of it.
    if (mine->ring_->broken) mine->ring_->broken = false;  // its calls were the parent's
    mine.reset();
    tried = false;
  }
  if (mine != nullptr) return mine->ring_->broken ? nullptr : mine.get();
  if (tried || !watched || g_refused.load(std::memory_order_relaxed)) return nullptr;
  tried = true;
  auto ring = std::make_unique<Ring>();
  const int rc = io_uring_queue_init(kEntries, &ring->ring, 0);
  if (rc < 0) {
    if (RefusedForGood(-rc)) g_refused.store(true, std::memory_order_relaxed);
    (void)ring.release();  // nothing was set up: nothing to exit
    return nullptr;
  }
  // statx came with Linux 5.6, as did the probe itself.
  io_uring_probe* probe = io_uring_get_probe_ring(&ring->ring);
  const bool statx = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_STATX);
  if (probe != nullptr) io_uring_free_probe(probe);
  if (!statx) {
    g_refused.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  mine.reset(new PosixStatRing(std::move(ring)));
  return mine.get();
}

bool PosixStatRing::Stat(int folder, const char* const* names, unsigned count, int flags, unsigned mask,
                         struct statx* out, int* rc) {
  Ring& r = *ring_;
  if (r.broken || count > kEntries) return false;
  for (unsigned i = 0; i < count; ++i) {
    io_uring_sqe* sqe = io_uring_get_sqe(&r.ring);
    if (sqe == nullptr) {  // cannot happen with an empty ring of kEntries: give the rest back
      r.broken = true;
      return false;
    }
    io_uring_prep_statx(sqe, folder, names[i], flags, mask, &r.results[i]);
    io_uring_sqe_set_data64(sqe, i);
  }
  unsigned got = 0;
  while (got < count) {
    const int s = io_uring_submit_and_wait(&r.ring, count - got);
    if (s < 0 && s != -EINTR && s != -EAGAIN && s != -EBUSY) {
      // The ring failed: its calls may be in flight, so it and its results stay
      // allocated for good, and the caller makes the calls itself.
      r.broken = true;
      return false;
    }
    unsigned head, seen = 0;
    io_uring_cqe* cqe;
    io_uring_for_each_cqe(&r.ring, head, cqe) {
      const uint64_t i = io_uring_cqe_get_data64(cqe);
      if (i < count) rc[i] = cqe->res;
      ++seen;
    }
    io_uring_cq_advance(&r.ring, seen);
    got += seen;
  }
  g_answered.fetch_add(count, std::memory_order_relaxed);
  // Copied out: the caller's callbacks may read another folder through this ring.
  for (unsigned i = 0; i < count; ++i)
    if (rc[i] == 0) out[i] = r.results[i];
  return true;
}

#else  // built without liburing: never a ring

struct PosixStatRing::Ring {};
PosixStatRing::PosixStatRing(std::unique_ptr<Ring> ring) : ring_(std::move(ring)) {}
PosixStatRing::~PosixStatRing() = default;
PosixStatRing* PosixStatRing::ForThisThread() { return nullptr; }
uint64_t PosixStatRing::Answered() { return 0; }
bool PosixStatRing::Stat(int, const char* const*, unsigned, int, unsigned, struct statx*, int*) { return false; }

#endif

}  // namespace ambrel
