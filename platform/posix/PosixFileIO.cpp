#include "platform/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/ContentHash.h"

namespace ambrel {
namespace {

std::atomic<unsigned> g_tempCounter{0};

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename in path's folder durable; a failure leaves the renamed file in place.
void SyncFolderOf(const std::string& path) {
  int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// What a name holds when it is not a regular file, as a noun phrase.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

std::string NotRegularText(mode_t mode) { return std::string("is ") + KindOf(mode) + ", not a regular file"; }

// Moves from to to unless to exists; errno EEXIST when it does.
bool RenameNoReplace(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the flag: link (never replaces) and unlink, else look first.
  if (::link(from, to) == 0) {
    ::unlink(from);  // should this fail, the rename that follows replaces the old name anyway
    return true;
  }
  if (errno == EEXIST) return false;
  struct stat st {};
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from, to) == 0;
}

// The proof of an open regular file: a hash of its inode and its whole content, read from
// the start (ProvenTemporaryName). False when it cannot be read.
bool ProofOf(int fd, uint64_t& proof) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ContentHash hash;
  const uint64_t ino = static_cast<uint64_t>(st.st_ino);
  hash.Add(reinterpret_cast<const uint8_t*>(&ino), sizeof ino);
  std::vector<uint8_t> buf(std::size_t{1} << 20);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buf.data(), buf.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    hash.Add(buf.data(), static_cast<std::size_t>(got));
    at += got;
  }
  proof = hash.Value();
  return true;
}

std::string ProvenName(const std::string& target, uint64_t proof) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(proof));
  return target + ".tmp." + digits;
}

// Gives the unnamed file fd the name name (never replacing anything). The /proc route
// needs no privilege; AT_EMPTY_PATH is for a system without /proc.
bool LinkUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

int64_t File::Size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t File::LastWriteTime() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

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

void File::FailWrite(unsigned long code) {
  failed_ = true;
  if (writeError_.empty()) writeError_ = std::strerror(static_cast<int>(code));
}

bool File::Write(const void* data, std::size_t n) {
  if (fd_ < 0 || mode_ != OpenMode::WriteNew || failed_) return false;
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd_, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      FailWrite(put < 0 ? errno : ENOSPC);
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool File::FinishWrite() {
  if (fd_ < 0 || mode_ != OpenMode::WriteNew) return false;
  if (!failed_ && ::fsync(fd_) != 0) FailWrite(errno);
  // An unnamed temporary gets its proven name now; until the rename that follows, a
  // killed process leaves only a file that RemoveStaleTemporaries can tell for its own.
  if (!failed_ && temp_.empty()) {
    uint64_t proof = 0;
    if (!ProofOf(fd_, proof)) {
      FailWrite(errno != 0 ? errno : EIO);
    } else {
      std::string name = ProvenName(target_, proof);
      if (LinkUnnamed(fd_, name))
        temp_ = std::move(name);
      else
        FailWrite(errno);
    }
  }
  if (::close(fd_) != 0 && !failed_) FailWrite(errno);
  fd_ = -1;
  if (failed_) {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  return true;
}

bool File::Commit() {
  if (!FinishWrite()) return false;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    FailWrite(errno);
    ::unlink(temp_.c_str());
    temp_.clear();
    return false;
  }
  temp_.clear();
  SyncFolderOf(target_);
  return true;
}

bool File::CommitKeepingOld(const std::string& backup, std::string* keptAs) {
  if (keptAs != nullptr) keptAs->clear();
  if (!FinishWrite()) return false;
  struct stat st {};
  std::string kept;
  if (::lstat(target_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    for (int i = 0; i < 100 && kept.empty(); ++i) {
      std::string name = i == 0 ? backup : backup + "." + std::to_string(i);
      if (RenameNoReplace(target_.c_str(), name.c_str())) {
        kept = std::move(name);
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (kept.empty()) {
      FailWrite(errno);
      ::unlink(temp_.c_str());
      temp_.clear();
      return false;
    }
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    FailWrite(errno);
    ::unlink(temp_.c_str());
    temp_.clear();
    // The old file goes back under its name (nothing took it meanwhile).
    if (!kept.empty()) RenameNoReplace(kept.c_str(), target_.c_str());
    return false;
  }
  temp_.clear();
  SyncFolderOf(target_);
  if (keptAs != nullptr) *keptAs = std::move(kept);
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
  if (path.empty()) {
    f.failure_ = OpenFailure::Missing;
    return f;
  }
  if (mode == OpenMode::Read) {
    // Look before opening, so that a device is never opened at all; then open without
    // waiting (a named pipe put in place meanwhile would block a plain open until a
    // writer came) and check what was opened. A symbolic link is followed: the file it
    // leads to must be a regular file like any other.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      const int err = errno;
      f.failure_ = err == ENOENT || err == ENOTDIR ? OpenFailure::Missing : OpenFailure::Unreadable;
      if (f.failure_ == OpenFailure::Unreadable) f.reason_ = std::string("cannot be read: ") + std::strerror(err);
      return f;
    }
    if (!S_ISREG(st.st_mode)) {
      f.failure_ = OpenFailure::NotRegular;
      f.reason_ = NotRegularText(st.st_mode);
      return f;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      f.failure_ = err == ENOENT  ? OpenFailure::Missing
                   : err == ENXIO ? OpenFailure::NotRegular
                                  : OpenFailure::Unreadable;
      if (f.failure_ == OpenFailure::NotRegular) f.reason_ = "is not a regular file";
      if (f.failure_ == OpenFailure::Unreadable) f.reason_ = std::string("cannot be read: ") + std::strerror(err);
      return f;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      f.failure_ = OpenFailure::NotRegular;
      f.reason_ = NotRegularText(st.st_mode);
      ::close(fd);
      return f;
    }
    // Reads of a regular file wait as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    f.fd_ = fd;
    return f;
  }
  f.target_ = path;
  const std::string folder = FolderOf(path);
  errno = 0;
  if (!MakeFolders(folder)) {
    f.FailWrite(errno != 0 ? errno : ENOTDIR);
    return f;
  }
  // An unnamed file in the same folder, so that the rename stays on one file system. Read
  // too: its proof is read back at Commit. 0600 whatever the umask (which can only take
  // bits away).
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    f.fd_ = fd;
    return f;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    f.FailWrite(errno);
    return f;
  }
  // A file system without unnamed files: a fresh name.
  for (int attempt = 0; attempt < 100 && f.fd_ < 0; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", static_cast<long>(::getpid()), g_tempCounter.fetch_add(1));
    std::string temp = path + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      f.fd_ = fd;
      f.temp_ = std::move(temp);
    } else if (errno != EEXIST) {
      f.FailWrite(errno);
      break;
    }
  }
  if (f.fd_ < 0 && f.writeError_.empty()) f.FailWrite(EEXIST);
  return f;
}

// A file that ends first leaves errno as it was: it counts as an input/output error.
std::string File::ReadFailure() const {
  return std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
}

namespace {

// Removes the regular files of folder whose names pass keep and for which remove(folder
// descriptor, name, details) holds (never through a link). Returns how many went.
template <typename Keep, typename Remove>
int RemoveListed(const std::string& folder, Keep keep, Remove remove) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir))
    if (keep(std::string_view(e->d_name))) names.emplace_back(e->d_name);
  int removed = 0;
  for (const std::string& nm : names) {
    struct stat st {};
    if (::fstatat(fd, nm.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || !remove(fd, nm, st))
      continue;
    if (::unlinkat(fd, nm.c_str(), 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

int RemoveStaleTemporaries(const std::string& folder, bool (*isTarget)(std::string_view target)) {
  const int64_t now = CurrentFileTime();
  return RemoveListed(
      folder,
      [isTarget](std::string_view name) {
        std::string_view target;
        uint64_t proof = 0;
        return ParseProvenTemporaryName(name, target, proof) && isTarget(target);
      },
      [now](int dir, const std::string& name, const struct stat& st) {
        const int64_t written = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (st.st_nlink != 1 || now - written <= kStaleTemporaryAge * 10000000LL) return false;
        std::string_view target;
        uint64_t proof = 0, actual = 0;
        ParseProvenTemporaryName(name, target, proof);
        // The very file looked at (no link followed, nothing swapped in), whole.
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return false;
        struct stat opened {};
        const bool same = ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev;
        const bool proven = same && ProofOf(fd, actual) && actual == proof;
        ::close(fd);
        return proven;
      });
}

std::string ProvenTemporaryName(const std::string& target, const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string();
  uint64_t proof = 0;
  const bool ok = ProofOf(fd, proof);
  ::close(fd);
  return ok ? ProvenName(target, proof) : std::string();
}

std::string FreeBackupName(const std::string& backup) {
  for (int i = 0; i < 100; ++i) {
    std::string name = i == 0 ? backup : backup + "." + std::to_string(i);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
  }
  return std::string();
}

int RemoveRegularFiles(const std::string& folder, bool (*matches)(std::string_view name)) {
  return RemoveListed(folder, matches, [](int, const std::string&, const struct stat&) { return true; });
}

void AdviseLargeBuffer(void* p, std::size_t n) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

bool MakeFolders(const std::string& path) {
  struct stat st {};
  if (path.empty()) return false;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
  }
  std::string parent = FolderOf(path);
  if (parent != path && !MakeFolders(parent)) return false;
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

int64_t CurrentFileTime() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

}  // namespace ambrel
