#include "platform/posix/PosixFileSystem.h"

#include "platform/posix/PosixStatRing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace ambrel {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// A name of one entry of a folder: not empty, not "." or "..", no "/" and no NUL.
bool OneComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

uint64_t DeviceOf(const struct statx& sx) { return makedev(sx.stx_dev_major, sx.stx_dev_minor); }

bool ReadWholeFile(const char* path, std::string& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

// Undoes the \xHH escaping of udev's /dev/disk/by-* names.
std::string UnescapeUdev(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      char hex[3] = {s[i + 2], s[i + 3], 0};
      char* end = nullptr;
      long v = std::strtol(hex, &end, 16);
      if (end == hex + 2) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The name in dir whose link leads to the block device dev, unescaped; empty if none.
std::string FindDeviceLink(const char* dir, dev_t dev) {
  DIR* d = opendir(dir);
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == dev) {
      found = UnescapeUdev(e->d_name);
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace

uint32_t PosixAttributes(uint32_t mode, std::string_view name, uint64_t size, uint64_t allocated, bool compressed) {
  uint32_t a = 0;
  if ((mode & S_IWUSR) == 0) a |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') a |= kAttrHidden;
  if (S_ISDIR(mode)) {
    a |= kAttrDirectory;
  } else if (S_ISLNK(mode)) {
    a |= kAttrSymlink;
  } else if (!S_ISREG(mode)) {
    a |= kAttrSystem;
  }
  if (!S_ISDIR(mode)) {
    if (allocated != kUnknownAllocation && allocated < size) a |= kAttrSparse;
    if (compressed) a |= kAttrCompressed;
  }
  return a;
}

PosixFileSystem& PosixFileSystem::Instance() {
  // Never destroyed: a call left behind on a mount that does not answer (BoundedCall)
  // may still run in it while the program ends.
  static PosixFileSystem& fs = *new PosixFileSystem;
  return fs;
}

FileSystem& DefaultFileSystem() { return PosixFileSystem::Instance(); }

FolderHandle PosixFileSystem::OpenFolder(const std::string& absolutePath, uint64_t* device) {
  if (absolutePath.empty() || absolutePath[0] != '/') return kNoFolder;
  int fd;
  do {
    fd = open(absolutePath.c_str(), kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFolder;
  if (device != nullptr) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return kNoFolder;
    }
    *device = st.st_dev;
  }
  return fd;
}

FolderHandle PosixFileSystem::OpenChild(FolderHandle parent, std::string_view name) {
  if (parent < 0 || !OneComponent(name)) return kNoFolder;
  std::string n(name);
  int fd;
  do {
    fd = openat(parent, n.c_str(), kFolderFlags);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFolder : fd;
}

FolderHandle PosixFileSystem::OpenChildOnVolume(FolderHandle parent, std::string_view name, bool deviceKnown,
                                                uint64_t device) {
  static std::atomic<bool> noOpenat2{false};
  if (noOpenat2.load(std::memory_order_relaxed))
    return FileSystem::OpenChildOnVolume(parent, name, deviceKnown, device);
  if (parent < 0 || !OneComponent(name)) return kNoFolder;
  std::string n(name);
  open_how how{};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, parent, n.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return static_cast<FolderHandle>(fd);
  if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL) {
    // No openat2 here (or refused by a filter): the default's check, from now on.
    noOpenat2.store(true, std::memory_order_relaxed);
    return FileSystem::OpenChildOnVolume(parent, name, deviceKnown, device);
  }
  return kNoFolder;  // EXDEV: a mount is on it; or gone, no folder, a link, no access
}

FolderHandle PosixFileSystem::OpenParent(FolderHandle folder) {
  if (folder < 0) return kNoFolder;
  int fd;
  do {
    fd = openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? kNoFolder : fd;
}

bool PosixFileSystem::Identify(FolderHandle folder, uint64_t* device, uint64_t* inode) {
  struct stat st;
  if (folder < 0 || fstat(folder, &st) != 0) return false;
  if (device) *device = st.st_dev;
  if (inode) *inode = st.st_ino;
  return true;
}

bool PosixFileSystem::MountOf(FolderHandle folder, uint64_t* device, bool* mountRoot) {
  struct statx sx;
  if (folder < 0 || statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) != 0) return false;
  if (device != nullptr) *device = DeviceOf(sx);
  if (mountRoot != nullptr)
    *mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return true;
}

void PosixFileSystem::Close(FolderHandle folder) {
  if (folder >= 0) close(folder);
}

int PosixFileSystem::HandleBudget() {
  // Descriptors beyond the soft limit are free to take up to the hard limit; a scan that
  // reads ahead keeps a few thousand folders open, the rest stays for the program.
  static const int budget = [] {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 256;
    const rlim_t want = r.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(r.rlim_max, 65536);
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < want) {
      struct rlimit raised = r;
      raised.rlim_cur = want;
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
    }
    const rlim_t limit = r.rlim_cur == RLIM_INFINITY ? 65536 : std::min<rlim_t>(r.rlim_cur, 65536);
    return static_cast<int>(limit / 4);
  }();
  return budget;
}

uint64_t PosixFileSystem::ThreadWaits() {
  rusage u{};
  if (getrusage(RUSAGE_THREAD, &u) != 0) return 0;
  return static_cast<uint64_t>(u.ru_nvcsw);
}

namespace {

constexpr unsigned kStatMask =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_BTIME;
constexpr int kStatFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// An entry of a getdents64 buffer waiting for its statx.
struct Pending {
  const char* name;
  unsigned char type;
  uint64_t inode;
};

// What a thread reads a folder with: the getdents64 buffer (32 KiB take about a thousand
// entries a call) and the entries of one batch.
struct EnumerateScratch {
  static constexpr std::size_t kBufSize = 32 * 1024;
  std::unique_ptr<char[]> buf{new char[kBufSize]};
  std::vector<Pending> pending;
  std::vector<const char*> names;
  int rc[PosixStatRing::kEntries];
  struct statx answers[PosixStatRing::kEntries];
};

std::atomic<int> g_statBatching{static_cast<int>(PosixFileSystem::StatBatching::Never)};
thread_local bool t_diskBound = false;

// Gives e and the statx answer (rc: 0 or -errno) of one entry to fn, as the folder read
// gives it: an entry gone since is left out, one whose details cannot be read is given
// with its kind only.
void Deliver(const Pending& p, int rc, const struct statx& sx, const std::function<void(const DirEntry&)>& fn) {
  DirEntry e;
  e.name = std::string_view(p.name);
  if (rc != 0) {
    if (rc == -ENOENT) return;  // gone since the folder was read
    e.statFailed = true;
    e.inode = p.inode;
    e.allocated = 0;
    uint32_t mode = p.type == DT_DIR                           ? S_IFDIR | S_IRWXU
                    : p.type == DT_LNK                         ? S_IFLNK | S_IRWXU
                    : p.type == DT_REG || p.type == DT_UNKNOWN ? S_IFREG | S_IRWXU
                                                               : S_IFIFO | S_IRWXU;
    e.attributes = PosixAttributes(mode, e.name, 0, 0, false);
    fn(e);
    return;
  }
  e.size = sx.stx_size;
  e.allocated = (sx.stx_mask & STATX_BLOCKS) ? sx.stx_blocks * 512 : kUnknownAllocation;
  e.writeTime = sx.stx_mtime.tv_sec;
  // A birth time of 0 (some file systems report it for inodes made without one) is
  // none: the last-write time stands in, as where no birth time is kept.
  const bool born = (sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
  e.birthTime = born ? sx.stx_btime.tv_sec : e.writeTime;
  e.device = DeviceOf(sx);
  e.inode = sx.stx_ino;
  e.links = sx.stx_nlink;
  bool compressed = (sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) && (sx.stx_attributes & STATX_ATTR_COMPRESSED);
  e.attributes = PosixAttributes(sx.stx_mode, e.name, e.size, e.allocated, compressed);
  e.mountPoint = S_ISDIR(sx.stx_mode) && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                 (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  fn(e);
}

// The ring to batch this thread's statx calls with now, or null for one call at a time.
PosixStatRing* BatchingRing() {
  const auto mode = static_cast<PosixFileSystem::StatBatching>(g_statBatching.load(std::memory_order_relaxed));
  if (mode == PosixFileSystem::StatBatching::Never) return nullptr;
  if (mode == PosixFileSystem::StatBatching::WhileWaiting && !t_diskBound) return nullptr;
  return PosixStatRing::ForThisThread();
}

}  // namespace

void PosixFileSystem::SetStatBatching(StatBatching mode) {
  g_statBatching.store(static_cast<int>(mode), std::memory_order_relaxed);
}

PosixFileSystem::StatBatching PosixFileSystem::GetStatBatching() {
  return static_cast<StatBatching>(g_statBatching.load(std::memory_order_relaxed));
}

void PosixFileSystem::ReadsWaitForDisk(bool waiting) { t_diskBound = waiting; }

bool PosixFileSystem::Enumerate(FolderHandle folder, const std::function<void(const DirEntry&)>& fn,
                                const std::atomic<bool>* cancel) {
  if (folder < 0) return false;
  // One scratch per thread: the scanner reads one folder at a time on each thread. A
  // callback that enumerates another folder gets one of its own.
  thread_local EnumerateScratch shared;
  thread_local bool sharedBusy = false;
  std::unique_ptr<EnumerateScratch> own;
  bool useShared = !sharedBusy;
  if (!useShared) own = std::make_unique<EnumerateScratch>();
  struct Release {
    bool active;
    ~Release() {
      if (active) sharedBusy = false;
    }
  } release{useShared};
  if (useShared) sharedBusy = true;
  EnumerateScratch& scratch = useShared ? shared : *own;
  char* const buf = scratch.buf.get();
  auto cancelled = [cancel] { return cancel != nullptr && cancel->load(std::memory_order_relaxed); };
  // A handle read before is at its end: nothing at all (not even "." and "..") on the
  // first read means rewinding and reading again. Fresh handles need no rewind.
  bool first = true;
  for (;;) {
    long n = syscall(SYS_getdents64, folder, buf, EnumerateScratch::kBufSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0 && first) {
      first = false;
      if (lseek(folder, 0, SEEK_SET) < 0) return false;
      continue;
    }
    first = false;
    if (n == 0) return true;
    std::vector<Pending>& pending = scratch.pending;
    pending.clear();
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      pending.push_back(Pending{name, d->d_type, d->d_ino});
    }
    // Taken at each buffer: a thread's reads may start or stop waiting for the disk.
    PosixStatRing* ring = pending.size() > 1 ? BatchingRing() : nullptr;
    for (std::size_t i = 0; i < pending.size();) {
      if (cancelled()) return false;
      if (ring != nullptr) {
        const unsigned count =
            static_cast<unsigned>(std::min<std::size_t>(PosixStatRing::kEntries, pending.size() - i));
        scratch.names.clear();
        for (unsigned k = 0; k < count; ++k) scratch.names.push_back(pending[i + k].name);
        if (ring->Stat(folder, scratch.names.data(), count, kStatFlags, kStatMask, scratch.answers, scratch.rc)) {
          for (unsigned k = 0; k < count; ++k) {
            if (k > 0 && cancelled()) return false;
            if (scratch.rc[k] == 0 || scratch.rc[k] == -ENOENT) {
              Deliver(pending[i + k], scratch.rc[k], scratch.answers[k], fn);
              continue;
            }
            // Any other answer is asked again directly, so that a batch never says
            // less than a call of its own would.
            struct statx sx;
            const int rc = statx(folder, pending[i + k].name, kStatFlags, kStatMask, &sx) == 0 ? 0 : -errno;
            Deliver(pending[i + k], rc, sx, fn);
          }
          i += count;
          continue;
        }
        ring = nullptr;  // the ring failed: one call at a time from here on
      }
      struct statx sx;
      const int rc = statx(folder, pending[i].name, kStatFlags, kStatMask, &sx) == 0 ? 0 : -errno;
      Deliver(pending[i], rc, sx, fn);
      ++i;
    }
  }
}

bool PosixFileSystem::ReadMountInfo(std::string& text) { return ReadWholeFile("/proc/self/mountinfo", text); }

bool PosixFileSystem::ReadVolumeFigures(const std::string& path, VolumeFigures& out) {
  struct statvfs v;
  if (statvfs(path.c_str(), &v) != 0) return false;
  out.fragmentSize = v.f_frsize ? v.f_frsize : v.f_bsize;
  out.totalBlocks = v.f_blocks;
  out.freeBlocks = v.f_bavail;
  out.fsid = v.f_fsid;
  // The folder's birth time, where the file system keeps one (0 stands for none).
  struct statx sx;
  out.folderBirthNs = 0;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    out.folderBirthNs = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  return true;
}

VolumeDevice PosixFileSystem::ReadVolumeDevice(uint32_t major, uint32_t minor, const std::string& source) {
  (void)source;
  VolumeDevice out;
  if (major == 0) return out;  // no block device behind the mount
  dev_t dev = makedev(major, minor);
  out.label = FindDeviceLink("/dev/disk/by-label", dev);
  out.uuid = FindDeviceLink("/dev/disk/by-uuid", dev);
  std::string sys = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  char real[PATH_MAX];
  if (realpath(sys.c_str(), real) != nullptr) {
    std::string r(real);
    std::string disk = r;
    struct stat st;
    if (stat((r + "/partition").c_str(), &st) == 0) disk = r.substr(0, r.rfind('/'));
    std::string base = disk.substr(disk.rfind('/') + 1);
    out.floppy = base.rfind("fd", 0) == 0;
    out.optical = base.rfind("sr", 0) == 0;
    std::string removable;
    if (ReadWholeFile((disk + "/removable").c_str(), removable))
      out.removable = !removable.empty() && removable[0] == '1';
  }
  return out;
}

}  // namespace ambrel
