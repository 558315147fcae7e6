// A mutex and its scoped lock that Clang's thread-safety analysis (-Wthread-safety)
// understands, with the annotation macros. The macros expand to nothing on other
// compilers.
//
// Mutex is a std::mutex: code that locks it through std::lock_guard<std::mutex> or
// std::unique_lock<std::mutex> compiles and behaves as before (the analysis does not see
// those locks); code in core/ locks it with MutexLock, which the analysis follows.
#pragma once

#include <mutex>

#if defined(__clang__)
#define AMBREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define AMBREL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) AMBREL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY AMBREL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) AMBREL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) AMBREL_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) AMBREL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) AMBREL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) AMBREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) AMBREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) AMBREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) AMBREL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) AMBREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) AMBREL_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS AMBREL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace ambrel {

class CAPABILITY("mutex") Mutex : public std::mutex {
 public:
  void lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { std::mutex::lock(); }
  void unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { std::mutex::unlock(); }
  bool try_lock() TRY_ACQUIRE(true) NO_THREAD_SAFETY_ANALYSIS { return std::mutex::try_lock(); }
  // Locks, first trying for a moment without sleeping: for locks held a few instructions
  // at a time, where a sleep would cost a wake-up per turn.
  void LockSpinning() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    for (int i = 0; i < 100; ++i) {
      if (std::mutex::try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    std::mutex::lock();
  }
};

// Holds a Mutex for its scope; Unlock and Lock let go of it and take it again inside the
// scope. Native() is the held lock for std::condition_variable (a wait lets go of the
// mutex and has it again when it returns, so the analysis sees it held throughout).
class SCOPED_CAPABILITY MutexLock {
 public:
  struct Spinning {};
  explicit MutexLock(Mutex& m) ACQUIRE(m) NO_THREAD_SAFETY_ANALYSIS : m_(m), lock_(m) {}
  MutexLock(Mutex& m, Spinning) ACQUIRE(m) NO_THREAD_SAFETY_ANALYSIS : m_(m) {
    m_.LockSpinning();
    Adopt();
  }
  ~MutexLock() RELEASE() NO_THREAD_SAFETY_ANALYSIS {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { lock_.unlock(); }
  void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { lock_.lock(); }
  void LockSpinning() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS {
    m_.LockSpinning();
    Adopt();
  }
  std::unique_lock<std::mutex>& Native() { return lock_; }

 private:
  // Makes lock_ own the mutex just taken.
  void Adopt() { lock_ = std::unique_lock<std::mutex>(m_, std::adopt_lock); }
  Mutex& m_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace ambrel
