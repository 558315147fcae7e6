/*
 * Writes a file safely by putting the new content in a temporary file beside the target and
 * renaming it over the target only when every step has worked. A File holds the descriptor, the
 * open mode, a sticky write-failure flag and the target and temporary names. OpenByMode creates
 * the temporary, Write fills it, and Commit makes it durable and renames it. Close, or the
 * destructor, unlinks a temporary that was never committed, so the old target stays as it was.
 */
#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace ambrel {
namespace {

// Combined with the process id, this gives each temporary a distinct name; fetch_add is atomic, so
// threads opening at the same moment get different numbers.
std::atomic<unsigned> g_tempCounter{0};

// "/x/y" gives "/x", "/y" gives "/", and "y" gives ".".
std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), mode_(other.mode_), failed_(other.failed_),
      target_(std::move(other.target_)), temp_(std::move(other.temp_)) {
  // The moved-from object must not close the descriptor it no longer owns.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The descriptor this object holds is released, and its temporary removed, before it takes
    // over other's.
    Close();
    fd_ = other.fd_;
    mode_ = other.mode_;
    failed_ = other.failed_;
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.fd_ = -1;
  }
  return *this;
}

int64_t File::Size() const {
  struct stat st{};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t File::LastWriteTime() const {
  struct stat st{};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// read may return fewer bytes than asked, so the loop goes on; EINTR is retried. An end of file
// before n bytes returns false and leaves buf partly filled.
bool File::ReadExactly(void* buf, std::size_t n) {
  if (fd_ < 0) return false;
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    ssize_t got = ::read(fd_, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool File::Write(const void* data, std::size_t n) {
  // A failure sticks in failed_: every later Write returns false and Commit refuses.
  if (fd_ < 0 || mode_ != OpenMode::WriteNew || failed_) return false;
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd_, p, n);
    if (put < 0 && errno == EINTR) continue;
    // A write that returns 0 also counts as a failure, so the loop cannot spin forever.
    if (put <= 0) {
      failed_ = true;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool File::Commit() {
  if (fd_ < 0 || mode_ != OpenMode::WriteNew) return false;
  // fsync comes before the rename, so the target never names content that is not yet on disk.
  bool ok = !failed_ && ::fsync(fd_) == 0;
  // close runs even when an earlier step failed, so the descriptor is always released; its result
  // still counts.
  ok = (::close(fd_) == 0) && ok;
  fd_ = -1;
  if (ok) ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  // Cleared so that Close does not unlink a name the rename has already used.
  temp_.clear();
  // Make the rename itself durable; a failure here leaves the new file in place.
  int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

File OpenByMode(const std::string& path, OpenMode mode) {
  File f;
  f.mode_ = mode;
  // An empty path gives a File that is not open.
  if (path.empty()) return f;
  if (mode == OpenMode::Read) {
    f.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    return f;
  }
  if (!MakeFolders(FolderOf(path))) return f;
  // A fresh name in the same folder, so that the rename stays on one file system.
  for (int attempt = 0; attempt < 100 && f.fd_ < 0; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", static_cast<long>(::getpid()),
                  g_tempCounter.fetch_add(1));
    std::string temp = path + suffix;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      f.fd_ = fd;
      f.temp_ = std::move(temp);
      f.target_ = path;
    } else if (errno != EEXIST) {
      break;
    }
  }
  return f;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  File f = OpenByMode(path, OpenMode::Read);
  if (!f.IsOpen()) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  // The size is taken up front: a file that shrinks meanwhile fails the read, and one that grows
  // gives only its first size bytes.
  out.assign(static_cast<std::size_t>(size), '\0');
  if (!f.ReadExactly(out.data(), out.size())) return false;
  return true;
}

void AdviseLargeBuffer(void* p, std::size_t n) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // begin is rounded up and end down to 2 MiB boundaries, so only whole huge pages inside the
  // buffer are advised. For example, p = 0x1000 and n = 5 MiB give begin 0x200000 and end
  // 0x400000: one page of 2 MiB.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

bool MakeFolders(const std::string& path) {
  struct stat st{};
  if (path.empty()) return false;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = FolderOf(path);
  // The recursion stops at "/" or ".", because FolderOf returns them unchanged.
  if (parent != path && !MakeFolders(parent)) return false;
  // EEXIST is accepted because another thread or process may create the folder meanwhile; stat
  // then confirms that it is a folder.
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

int64_t CurrentFileTime() {
  struct timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

}  // namespace ambrel
