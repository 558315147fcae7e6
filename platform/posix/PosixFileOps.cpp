// File operations through directory descriptors (see platform/FileOps.h).
#include "platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace ambrel {

bool FileItem::IsFolder() const { return S_ISDIR(mode); }

namespace {

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Descriptors the removal walk keeps open at most; deeper folders reopen their parent
// through ".." (checked by device and inode) when they are done.
constexpr std::size_t kMaxOpenDirs = 64;

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Reset(); }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

bool SameItem(const struct stat& st, uint64_t dev, uint64_t ino) {
  return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
}

// One entry as statx tells it: the classic fields, and where it is mounted.
struct Meta {
  struct stat st {};
  bool mountRoot = false;  // the root of a mount (bind mounts of folders and files included)
  bool hasMntId = false;
  uint64_t mntId = 0;      // the mount it lies in
  bool hasBirth = false;
  struct statx_timestamp birth {};
};

// statx of name in dirFd (of dirFd itself when name is empty), never following a final
// link nor starting an automount. Returns 0 or errno.
int StatAt(int dirFd, const char* name, Meta& m) {
  m = Meta();
  struct statx sx;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
  if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &sx) != 0) {
    if (errno != ENOSYS) return errno;
    // No statx: the classic fields alone; a mount is then told by its device only.
    return ::fstatat(dirFd, name, &m.st, flags & ~AT_NO_AUTOMOUNT) == 0 ? 0 : errno;
  }
  m.st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  m.st.st_ino = static_cast<ino_t>(sx.stx_ino);
  m.st.st_mode = sx.stx_mode;
  m.st.st_nlink = sx.stx_nlink;
  m.st.st_uid = sx.stx_uid;
  m.st.st_gid = sx.stx_gid;
  m.st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  m.st.st_size = static_cast<off_t>(sx.stx_size);
  m.st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  m.st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  m.st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
  m.st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  m.st.st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  m.mountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  m.hasMntId = (sx.stx_mask & STATX_MNT_ID) != 0;
  m.mntId = sx.stx_mnt_id;
  m.hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
  m.birth = sx.stx_btime;
  return 0;
}

// Whether entry, met inside a folder described by folder, is a mount point: the root of a
// mount, in another mount, or on another device. Such an entry is never entered nor removed.
bool CrossesMount(const Meta& entry, const Meta& folder) {
  return entry.mountRoot || entry.st.st_dev != folder.st.st_dev ||
         (entry.hasMntId && folder.hasMntId && entry.mntId != folder.mntId);
}

// The file handle of what fd names (type and bytes); empty when the file system gives none.
std::string HandleOf(int fd) {
  alignas(struct file_handle) unsigned char buf[sizeof(struct file_handle) + MAX_HANDLE_SZ];
  auto* h = reinterpret_cast<struct file_handle*>(buf);
  h->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (::name_to_handle_at(fd, "", h, &mountId, AT_EMPTY_PATH) != 0) return std::string();
  std::string out(reinterpret_cast<const char*>(&h->handle_type), sizeof h->handle_type);
  out.append(reinterpret_cast<const char*>(buf + sizeof(struct file_handle)), h->handle_bytes);
  return out;
}

// Fills the identity of item from what fd names (opened with O_PATH | O_NOFOLLOW).
void FillIdentity(int fd, const Meta& m, FileItem& item) {
  item.device = static_cast<uint64_t>(m.st.st_dev);
  item.inode = static_cast<uint64_t>(m.st.st_ino);
  item.mode = m.st.st_mode;
  item.size = static_cast<uint64_t>(m.st.st_size);
  item.hasBirth = m.hasBirth;
  item.birthSec = m.birth.tv_sec;
  item.birthNsec = m.birth.tv_nsec;
  item.handle = HandleOf(fd);
  item.hasChange = item.handle.empty() && (!item.hasBirth || (item.birthSec == 0 && item.birthNsec == 0));
  item.changeSec = m.st.st_ctim.tv_sec;
  item.changeNsec = static_cast<uint32_t>(m.st.st_ctim.tv_nsec);
}

// Whether what fd names (described by m) is the captured item.
bool SameIdentity(const FileItem& item, int fd, const Meta& m) {
  if ((m.st.st_mode & S_IFMT) != (item.mode & S_IFMT) || !SameItem(m.st, item.device, item.inode))
    return false;
  if (item.hasBirth && (!m.hasBirth || m.birth.tv_sec != item.birthSec || m.birth.tv_nsec != item.birthNsec))
    return false;
  if (!item.handle.empty() && HandleOf(fd) != item.handle) return false;
  if (item.hasChange && (m.st.st_ctim.tv_sec != item.changeSec ||
                         static_cast<uint32_t>(m.st.st_ctim.tv_nsec) != item.changeNsec))
    return false;
  return true;
}

std::string StripTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Splits an absolute path into its parent folder and its last name. The root has no name.
void SplitPath(const std::string& path, std::string& parent, std::string& name) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    parent = ".";
    name = path;
    return;
  }
  parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  name = path.substr(slash + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

StayReason ReasonOfErrno(int e) {
  if (e == ENOENT || e == ENOTDIR) return StayReason::kMissing;
  if (e == ENAMETOOLONG) return StayReason::kTooLong;
  return StayReason::kSystemError;
}

// The first failure met while working on one item.
struct Failure {
  bool any = false;
  StayReason reason = StayReason::kSystemError;
  int error = 0;
  std::string detail;
  bool partly = false;  // the work went on past the failure (see FileStay::partly)

  void Note(StayReason r, int e, const std::string& where) {
    if (any) return;
    any = true;
    reason = r;
    error = e;
    detail = where;
  }
  void NoteErrno(int e, const std::string& where) {
    Note(e == ENAMETOOLONG ? StayReason::kTooLong : StayReason::kSystemError, e, where);
  }
};

// A captured item found again: its parent folder open, its name, and the item itself held
// open (O_PATH, never following a link) so that its inode number stays taken until the
// operation is done; meta describes it.
struct Pinned {
  Fd parent;
  std::string name;
  Fd item;
  Meta meta;
};

// Opens the parent folder of item.path and checks that its name still names the captured
// item, and that the item is no mount point.
bool OpenAndCheck(const FileItem& item, Pinned& p, Failure& fail) {
  std::string parent;
  SplitPath(item.path, parent, p.name);
  if (p.name.empty() || p.name == "." || p.name == "..") {
    fail.Note(StayReason::kSystemError, EBUSY, std::string());
    return false;
  }
  p.parent = Fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!p.parent.ok()) {
    int e = errno;
    fail.Note(ReasonOfErrno(e), e, std::string());
    return false;
  }
  p.item = Fd(::openat(p.parent.get(), p.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  int e = p.item.ok() ? StatAt(p.item.get(), "", p.meta) : errno;
  if (e != 0) {
    fail.Note(ReasonOfErrno(e), e, std::string());
    return false;
  }
  if (!SameIdentity(item, p.item.get(), p.meta)) {
    fail.Note(StayReason::kReplaced, 0, std::string());
    return false;
  }
  if (p.meta.mountRoot) {
    fail.Note(StayReason::kOtherFileSystem, 0, std::string());
    return false;
  }
  return true;
}

// Checks, right before the pinned item is removed or moved by its name, that the name still
// names it (type, device and inode, which the held item keeps unique, and birth time) and
// that no mount covers it.
bool Recheck(const Pinned& p, Failure& fail) {
  Meta now;
  int e = StatAt(p.parent.get(), p.name.c_str(), now);
  if (e != 0) {
    fail.Note(e == ENOENT ? StayReason::kMissing : ReasonOfErrno(e), e == ENOENT ? 0 : e, std::string());
    return false;
  }
  if ((now.st.st_mode & S_IFMT) != (p.meta.st.st_mode & S_IFMT) ||
      !SameItem(now.st, p.meta.st.st_dev, p.meta.st.st_ino) || now.hasBirth != p.meta.hasBirth ||
      now.birth.tv_sec != p.meta.birth.tv_sec || now.birth.tv_nsec != p.meta.birth.tv_nsec) {
    fail.Note(StayReason::kReplaced, 0, std::string());
    return false;
  }
  if (now.mountRoot || (now.hasMntId && p.meta.hasMntId && now.mntId != p.meta.mntId)) {
    fail.Note(StayReason::kOtherFileSystem, 0, std::string());
    return false;
  }
  return true;
}

// Opens the folder name inside dirFd without following a link and checks that it is the
// folder described by expect (device and inode) and lies in the mount of within without
// being a mount's root. Returns an invalid Fd on failure with errno set: ESTALE when
// another folder was met, EXDEV when a mount point was.
Fd OpenCheckedDir(int dirFd, const char* name, const struct stat& expect, const Meta& within) {
  Fd fd(::openat(dirFd, name, kDirFlags));
  if (!fd.ok()) return fd;
  Meta m;
  if (int e = StatAt(fd.get(), "", m); e != 0) {
    errno = e;
    return Fd();
  }
  if (!SameItem(m.st, static_cast<uint64_t>(expect.st_dev), static_cast<uint64_t>(expect.st_ino))) {
    errno = ESTALE;
    return Fd();
  }
  if (m.mountRoot || m.st.st_dev != within.st.st_dev ||
      (m.hasMntId && within.hasMntId && m.mntId != within.mntId)) {
    errno = EXDEV;
    return Fd();
  }
  return fd;
}

// Notes why OpenCheckedDir failed.
void NoteOpenFailure(Failure& fail, int e, const std::string& where) {
  if (e == ESTALE)
    fail.Note(StayReason::kReplaced, 0, where);
  else if (e == EXDEV)
    fail.Note(StayReason::kOtherFileSystem, 0, where);
  else
    fail.NoteErrno(e, where);
}

// The names in a folder, "." and ".." left out. Returns false (errno set) when the folder
// cannot be read.
bool ReadNames(int dirFd, std::vector<std::string>& names,
               std::vector<unsigned char>* types = nullptr) {
  names.clear();
  if (types != nullptr) types->clear();
  int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return false;
  DIR* d = ::fdopendir(dupFd);
  if (d == nullptr) {
    int e = errno;
    ::close(dupFd);
    errno = e;
    return false;
  }
  ::rewinddir(d);
  errno = 0;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view n(ent->d_name);
    if (n != "." && n != "..") {
      names.emplace_back(n);
      if (types != nullptr) types->push_back(ent->d_type);
    }
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  errno = e;
  return e == 0;
}

enum class WalkMode {
  kRemoveAll,    // remove everything (files, links, folders) but mount points and what holds them
  kCheckEmpty,   // remove nothing; fail at the first entry that is no folder
  kRemoveEmpty,  // remove folders only; any other entry keeps the folders above it
  kCheckMounts,  // remove nothing; fail at the first mount point
};

// Works through the folder open in top (the item itself, already checked), deepest first.
// Returns true when everything inside is gone (kRemoveAll, kRemoveEmpty), only folders
// were found (kCheckEmpty) or no mount point was (kCheckMounts). A mount point is never
// entered nor removed. The item folder itself is not removed here.
bool WalkTree(Fd top, const std::string& itemPath, WalkMode mode, Failure& fail) {
  Meta topMeta;
  if (int e = StatAt(top.get(), "", topMeta); e != 0) {
    fail.NoteErrno(e, std::string());
    return false;
  }
  const bool checkOnly = mode == WalkMode::kCheckEmpty || mode == WalkMode::kCheckMounts;
  struct Frame {
    Fd fd;
    Meta meta;
    std::string name;  // name inside the parent frame
    std::vector<std::string> names;
    std::size_t next = 0;
    bool clean = true;
    std::vector<unsigned char> types;  // d_type of each name (DT_UNKNOWN when not told)
  };
  std::vector<Frame> stack;
  auto where = [&](const std::string& leaf) {
    std::string p = itemPath;
    for (std::size_t i = 1; i < stack.size(); ++i) p = Join(p, stack[i].name);
    return leaf.empty() ? p : Join(p, leaf);
  };
  stack.push_back(Frame{std::move(top), topMeta, std::string(), {}, 0, true, {}});
  if (!ReadNames(stack.back().fd.get(), stack.back().names, &stack.back().types)) {
    fail.NoteErrno(errno, std::string());
    return false;
  }
  while (true) {
    Frame& f = stack.back();
    if (f.next < f.names.size()) {
      const std::size_t index = f.next++;
      const std::string& name = f.names[index];
      // What the folder listing says is no folder is unlinked without a stat of its own:
      // unlinkat refuses a folder (EISDIR) and a mount point (EBUSY); on any refusal the
      // stat decides.
      if (mode == WalkMode::kRemoveAll && index < f.types.size() && f.types[index] != DT_DIR &&
          f.types[index] != DT_UNKNOWN) {
        if (::unlinkat(f.fd.get(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
      }
      Meta m;
      if (int e = StatAt(f.fd.get(), name.c_str(), m); e != 0) {
        if (e == ENOENT) continue;  // gone meanwhile
        fail.NoteErrno(e, where(name));
        f.clean = false;
        if (checkOnly) return false;
        continue;
      }
      if (CrossesMount(m, f.meta)) {
        fail.Note(StayReason::kOtherFileSystem, 0, where(name));
        f.clean = false;
        if (checkOnly) return false;
        continue;
      }
      if (!S_ISDIR(m.st.st_mode)) {
        if (mode == WalkMode::kCheckMounts) continue;
        if (mode != WalkMode::kRemoveAll) {
          fail.Note(StayReason::kHoldsFiles, 0, where(name));
          f.clean = false;
          if (mode == WalkMode::kCheckEmpty) return false;
          continue;
        }
        if (::unlinkat(f.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
          fail.NoteErrno(errno, where(name));
          f.clean = false;
        }
        continue;
      }
      Fd child = OpenCheckedDir(f.fd.get(), name.c_str(), m.st, f.meta);
      if (!child.ok()) {
        if (errno == ENOENT) continue;
        NoteOpenFailure(fail, errno, where(name));
        f.clean = false;
        if (checkOnly) return false;
        continue;
      }
      std::vector<std::string> names;
      std::vector<unsigned char> types;
      if (!ReadNames(child.get(), names, &types)) {
        fail.NoteErrno(errno, where(name));
        f.clean = false;
        if (checkOnly) return false;
        continue;
      }
      std::string childName = name;
      if (stack.size() >= kMaxOpenDirs) stack[stack.size() - kMaxOpenDirs].fd.Reset();
      stack.push_back(Frame{std::move(child), m, std::move(childName), std::move(names), 0, true,
                            std::move(types)});
      continue;
    }
    // Folder f is done.
    if (stack.size() == 1) return f.clean;
    Frame done = std::move(stack.back());
    stack.pop_back();
    Frame& parent = stack.back();
    if (!parent.fd.ok()) {
      // Reopen the parent through "..", which must be the very folder left before.
      Fd up(::openat(done.fd.get(), "..", kDirFlags));
      struct stat upSt;
      if (!up.ok() || ::fstat(up.get(), &upSt) != 0 || upSt.st_dev != parent.meta.st.st_dev ||
          upSt.st_ino != parent.meta.st.st_ino) {
        fail.Note(StayReason::kReplaced, 0, where(std::string()));
        return false;
      }
      parent.fd = std::move(up);
    }
    done.fd.Reset();
    if (!done.clean) {
      parent.clean = false;
      continue;
    }
    if (checkOnly) continue;
    if (::unlinkat(parent.fd.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      int e = errno;
      stack.push_back(std::move(done));  // for where()
      std::string w = where(std::string());
      stack.pop_back();
      if ((e == ENOTEMPTY || e == EEXIST) && mode == WalkMode::kRemoveEmpty)
        fail.Note(StayReason::kHoldsFiles, 0, w);
      else
        fail.NoteErrno(e, w);
      parent.clean = false;
    }
  }
}

void Finish(const std::vector<FileItem>& items, const std::vector<Failure>& fails,
            FileOpReport& report) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!PathExists(items[i].path)) {
      report.gone.push_back(items[i].path);
      continue;
    }
    const Failure& f = fails[i];
    if (f.any)
      report.stayed.push_back(FileStay{items[i].path, f.reason, f.error,
                                       f.detail == items[i].path ? std::string() : f.detail,
                                       f.partly && !f.detail.empty() && f.detail != items[i].path});
    else
      report.stayed.push_back(FileStay{items[i].path, StayReason::kSystemError, EEXIST, std::string()});
  }
}

// Opens the pinned folder and walks it whole in mode; false (noted) on any failure.
bool WalkPinned(const Pinned& p, const FileItem& item, WalkMode mode, Failure& fail) {
  Fd dir = OpenCheckedDir(p.parent.get(), p.name.c_str(), p.meta.st, p.meta);
  if (!dir.ok()) {
    NoteOpenFailure(fail, errno, std::string());
    return false;
  }
  return WalkTree(std::move(dir), item.path, mode, fail);
}

// The path the system gives for what fd names (/proc/self/fd), in the form the mount
// table uses; empty when it cannot be had.
std::string KernelPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return std::string();
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

// The first mount point at or below the folder dir (a kernel path) in this process's mount
// table (/proc/self/mountinfo, its octal escapes undone) into found, "" when none. False
// when the table cannot be read.
bool ListedMountBelow(const std::string& dir, std::string& found) {
  found.clear();
  std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (f == nullptr) return false;
  char* line = nullptr;
  std::size_t cap = 0;
  bool any = false;
  while (::getline(&line, &cap, f) > 0 && found.empty()) {
    any = true;
    // id parent major:minor root mount-point ...
    std::string_view rest(line);
    for (int field = 0; field < 4 && !rest.empty(); ++field) {
      std::size_t sp = rest.find(' ');
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
    }
    std::string point;
    for (std::size_t i = 0; i < rest.size() && rest[i] != ' ' && rest[i] != '\n'; ++i) {
      if (rest[i] == '\\' && i + 3 < rest.size() && rest[i + 1] >= '0' && rest[i + 1] <= '3') {
        point.push_back(static_cast<char>((rest[i + 1] - '0') * 64 + (rest[i + 2] - '0') * 8 + (rest[i + 3] - '0')));
        i += 3;
      } else {
        point.push_back(rest[i]);
      }
    }
    if (point == dir || (point.size() > dir.size() && point.compare(0, dir.size(), dir) == 0 &&
                         (dir == "/" || point[dir.size()] == '/')))
      found = point;
  }
  std::free(line);
  std::fclose(f);
  return any;
}

// Whether the pinned folder holds no mount point anywhere below it (else noted). The
// process's mount table answers at once; the folder is walked whole instead when the table
// cannot be read or when walk asks for it (a copy reads the whole folder anyway).
bool HoldsNoMount(const Pinned& p, const FileItem& item, bool walk, Failure& fail) {
  if (!walk) {
    const std::string dir = KernelPath(p.item.get());
    std::string found;
    if (!dir.empty() && ListedMountBelow(dir, found)) {
      if (found.empty()) return true;
      fail.Note(StayReason::kOtherFileSystem, 0, item.path + found.substr(dir.size()));
      return false;
    }
  }
  return WalkPinned(p, item, WalkMode::kCheckMounts, fail);
}

// Removes one checked item (file, link or folder) for good.
void RemoveOne(const FileItem& item, Failure& fail) {
  Pinned p;
  if (!OpenAndCheck(item, p, fail)) return;
  const bool folder = S_ISDIR(p.meta.st.st_mode);
  if (folder && !WalkPinned(p, item, WalkMode::kRemoveAll, fail)) {
    fail.partly = true;  // the walk removes what it can past each failure
    return;
  }
  if (!Recheck(p, fail)) return;
  if (::unlinkat(p.parent.get(), p.name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
    fail.NoteErrno(errno, std::string());
}

// ---- trash ----

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// Makes dir and its missing parents (mode for the ones made). Returns 0 or errno.
int MakeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return ENOENT;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent, name;
  SplitPath(dir, parent, name);
  if (parent != dir && !name.empty()) {
    int e = MakeDirs(parent, mode);
    if (e != 0) return e;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

// The device of the nearest existing folder on the way to path.
bool DeviceOfNearest(std::string path, dev_t& dev) {
  while (true) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      dev = st.st_dev;
      return true;
    }
    if (path == "/" || path.empty()) return false;
    std::string parent, name;
    SplitPath(path, parent, name);
    path = parent;
  }
}

// The mount top of the file system that holds folder dir (canonical path): the highest
// folder on its way up that is still on that file system.
std::string MountTop(const std::string& canonicalDir, dev_t dev) {
  std::string top = canonicalDir;
  while (top != "/") {
    std::string parent, name;
    SplitPath(top, parent, name);
    struct stat st;
    if (::lstat(parent.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = parent;
  }
  return top;
}

// A trash folder ready for use: files/ and info/ open.
struct TrashCan {
  std::string root;      // the trash folder
  std::string topdir;    // "" for the home trash (Path lines absolute)
  Fd files, info;
};

// Opens (making when missing) root/files and root/info. Returns 0 or errno.
int OpenCan(TrashCan& can) {
  for (const char* sub : {"files", "info"}) {
    std::string p = Join(can.root, sub);
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  can.files = Fd(::open(Join(can.root, "files").c_str(), kDirFlags));
  if (!can.files.ok()) return errno;
  can.info = Fd(::open(Join(can.root, "info").c_str(), kDirFlags));
  if (!can.info.ok()) return errno;
  return 0;
}

// The trash at the top of a file system other than the home trash's, or errno.
int TopdirCan(const std::string& topdir, TrashCan& can) {
  const std::string uid = std::to_string(::getuid());
  std::string shared = Join(topdir, ".Trash");
  struct stat st;
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    std::string mine = Join(shared, uid);
    if (::mkdir(mine.c_str(), 0700) == 0 || errno == EEXIST) {
      struct stat ms;
      if (::lstat(mine.c_str(), &ms) == 0 && S_ISDIR(ms.st_mode) && ms.st_uid == ::getuid()) {
        can.root = mine;
        can.topdir = topdir;
        if (OpenCan(can) == 0) return 0;
      }
    }
  }
  std::string own = Join(topdir, ".Trash-" + uid);
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  if (::lstat(own.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return EPERM;
  can.root = own;
  can.topdir = topdir;
  return OpenCan(can);
}

std::string DeletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Puts one checked item into the can.
void TrashInto(TrashCan& can, int parentFd, const std::string& name, const FileItem& item,
               const std::string& canonicalPath, Failure& fail) {
  std::string infoPath = canonicalPath;
  if (!can.topdir.empty()) {
    std::string prefix = can.topdir == "/" ? "/" : can.topdir + "/";
    if (infoPath.compare(0, prefix.size(), prefix) == 0) infoPath = infoPath.substr(prefix.size());
  }
  const std::string text = "[Trash Info]\nPath=" + EncodeTrashPath(infoPath) +
                           "\nDeletionDate=" + DeletionDate() + "\n";
  // Reserve a name by making its info file exclusively.
  std::string trashName;
  Fd info;
  for (int k = 1; k < 10000 && !info.ok(); ++k) {
    std::string candidate = k == 1 ? name : name + "." + std::to_string(k);
    if (candidate.size() > NAME_MAX - 10) candidate = candidate.substr(0, 200) + "." + std::to_string(k);
    struct stat st;
    if (::fstatat(can.files.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    std::string infoName = candidate + ".trashinfo";
    info = Fd(::openat(can.info.get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!info.ok()) {
      if (errno == EEXIST) continue;
      fail.NoteErrno(errno, std::string());
      return;
    }
    trashName = candidate;
  }
  if (!info.ok()) {
    fail.Note(StayReason::kSystemError, EEXIST, std::string());
    return;
  }
  const std::string infoName = trashName + ".trashinfo";
  bool written = WriteAll(info.get(), text.data(), text.size());
  int closeErr = ::close(info.release()) == 0 ? 0 : errno;
  if (!written || closeErr != 0) {
    fail.NoteErrno(written ? closeErr : errno, std::string());
    ::unlinkat(can.info.get(), infoName.c_str(), 0);
    return;
  }
  // The identity check right before the move.
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameItem(st, item.device, item.inode)) {
    fail.Note(errno == ENOENT ? StayReason::kMissing : StayReason::kReplaced, 0, std::string());
    ::unlinkat(can.info.get(), infoName.c_str(), 0);
    return;
  }
  int e = RenameNoReplace(parentFd, name.c_str(), can.files.get(), trashName.c_str());
  if (e != 0) {
    fail.Note(e == EXDEV ? StayReason::kNoTrash : StayReason::kSystemError, e, std::string());
    ::unlinkat(can.info.get(), infoName.c_str(), 0);
    return;
  }
  // Something swapped in between the check and the rename: put it back.
  if (::fstatat(can.files.get(), trashName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !SameItem(st, item.device, item.inode)) {
    if (RenameNoReplace(can.files.get(), trashName.c_str(), parentFd, name.c_str()) == 0)
      ::unlinkat(can.info.get(), infoName.c_str(), 0);
    fail.Note(StayReason::kReplaced, 0, std::string());
  }
}

// ---- move ----

// Whether the folder open in dirFd is the item (dev, ino) or lies below it.
bool InsideOf(int dirFd, uint64_t dev, uint64_t ino) {
  Fd cur(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  for (int depth = 0; cur.ok() && depth < 4096; ++depth) {
    struct stat st;
    if (::fstat(cur.get(), &st) != 0) return false;
    if (SameItem(st, dev, ino)) return true;
    Fd up(::openat(cur.get(), "..", kDirFlags));
    struct stat upSt;
    if (!up.ok() || ::fstat(up.get(), &upSt) != 0) return false;
    if (upSt.st_dev == st.st_dev && upSt.st_ino == st.st_ino) return false;  // the root
    cur = std::move(up);
  }
  return false;
}

std::string TempName() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[40];
  std::snprintf(buf, sizeof buf, ".ambrel-move-%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

void CopyMeta(int fd, const struct stat& st) {
  // Owner first: a change of owner may clear set-id bits that the mode then restores.
  (void)::fchown(fd, st.st_uid, st.st_gid);
  (void)::fchmod(fd, st.st_mode & 07777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(fd, times);
}

class Mover {
 public:
  Mover(const Meta& item, const std::string& itemPath, Failure& fail)
      : item_(item), itemPath_(itemPath), fail_(fail) {}

  // Moves the entry name of srcDir (described by st) to name in dstDir. Returns true when
  // the source entry is gone.
  bool Move(int srcDir, const std::string& name, const struct stat& st, int dstDir,
            const std::string& where) {
    struct stat dst;
    bool exists = ::fstatat(dstDir, name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists) {
      int e = RenameNoReplace(srcDir, name.c_str(), dstDir, name.c_str());
      if (e == 0) return true;
      if (e == EEXIST) {
        exists = ::fstatat(dstDir, name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
      } else if (e != EXDEV) {
        fail_.NoteErrno(e, where);
        return false;
      }
    }
    bool srcDirKind = S_ISDIR(st.st_mode);
    if (exists && srcDirKind != S_ISDIR(dst.st_mode)) {
      fail_.Note(StayReason::kKindClash, 0, where);
      return false;
    }
    if (exists && !srcDirKind) {
      // A file of the same name is replaced.
      if (::renameat(srcDir, name.c_str(), dstDir, name.c_str()) == 0) return true;
      if (errno != EXDEV) {
        fail_.NoteErrno(errno, where);
        return false;
      }
      return CopyNonFolder(srcDir, name, st, dstDir, where);
    }
    if (srcDirKind) return MoveFolderContents(srcDir, name, st, dstDir, exists, where);
    return CopyNonFolder(srcDir, name, st, dstDir, where);
  }

 private:
  // Moves a folder entry by entry into dstDir/name (made when missing: across file
  // systems; merged into when present), then removes the emptied source folder.
  bool MoveFolderContents(int srcDir, const std::string& name, const struct stat& st,
                          int dstDir, bool exists, const std::string& where) {
    Fd src = OpenCheckedDir(srcDir, name.c_str(), st, item_);
    if (!src.ok()) {
      NoteOpenFailure(fail_, errno, where);
      return false;
    }
    bool made = false;
    if (!exists) {
      if (::mkdirat(dstDir, name.c_str(), 0700) != 0 && errno != EEXIST) {
        fail_.NoteErrno(errno, where);
        return false;
      }
      made = true;
    }
    Fd dst(::openat(dstDir, name.c_str(), kDirFlags));
    if (!dst.ok()) {
      fail_.NoteErrno(errno, where);
      return false;
    }
    std::vector<std::string> names;
    if (!ReadNames(src.get(), names)) {
      fail_.NoteErrno(errno, where);
      return false;
    }
    bool clean = true;
    for (const std::string& child : names) {
      Meta cm;
      if (int e = StatAt(src.get(), child.c_str(), cm); e != 0) {
        if (e == ENOENT) continue;
        fail_.NoteErrno(e, Join(where, child));
        clean = false;
        continue;
      }
      if (CrossesMount(cm, item_)) {
        fail_.Note(StayReason::kOtherFileSystem, 0, Join(where, child));
        clean = false;
        continue;
      }
      if (!Move(src.get(), child, cm.st, dst.get(), Join(where, child))) clean = false;
    }
    if (made) CopyMeta(dst.get(), st);
    if (!clean) return false;
    if (::unlinkat(srcDir, name.c_str(), AT_REMOVEDIR) != 0) {
      fail_.NoteErrno(errno, where);
      return false;
    }
    return true;
  }

  // Copies a file, link or special file into dstDir under a temporary name, renames it
  // over name, and only then removes the source.
  bool CopyNonFolder(int srcDir, const std::string& name, const struct stat& st, int dstDir,
                     const std::string& where) {
    std::string tmp = TempName();
    if (S_ISREG(st.st_mode)) {
      Fd in(::openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      struct stat inSt;
      if (!in.ok() || ::fstat(in.get(), &inSt) != 0) {
        fail_.NoteErrno(errno, where);
        return false;
      }
      if (inSt.st_dev != st.st_dev || inSt.st_ino != st.st_ino) {
        fail_.Note(StayReason::kReplaced, 0, where);
        return false;
      }
      Fd out(::openat(dstDir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!out.ok()) {
        fail_.NoteErrno(errno, where);
        return false;
      }
      std::vector<char> buf(1 << 17);
      bool ok = true;
      int err = 0;
      while (true) {
        ssize_t r = ::read(in.get(), buf.data(), buf.size());
        if (r < 0) {
          if (errno == EINTR) continue;
          ok = false;
          err = errno;
          break;
        }
        if (r == 0) break;
        if (!WriteAll(out.get(), buf.data(), static_cast<std::size_t>(r))) {
          ok = false;
          err = errno;
          break;
        }
      }
      if (ok) CopyMeta(out.get(), inSt);
      if (::close(out.release()) != 0 && ok) {
        ok = false;
        err = errno;
      }
      if (!ok) {
        ::unlinkat(dstDir, tmp.c_str(), 0);
        fail_.NoteErrno(err, where);
        return false;
      }
    } else if (S_ISLNK(st.st_mode)) {
      std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
      ssize_t n = ::readlinkat(srcDir, name.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
        fail_.NoteErrno(n < 0 ? errno : ENAMETOOLONG, where);
        return false;
      }
      target[static_cast<std::size_t>(n)] = 0;
      if (::symlinkat(target.data(), dstDir, tmp.c_str()) != 0) {
        fail_.NoteErrno(errno, where);
        return false;
      }
      (void)::fchownat(dstDir, tmp.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      (void)::utimensat(dstDir, tmp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      if (::mknodat(dstDir, tmp.c_str(), st.st_mode, st.st_rdev) != 0) {
        fail_.NoteErrno(errno, where);
        return false;
      }
    } else {
      fail_.Note(StayReason::kSystemError, EOPNOTSUPP, where);
      return false;
    }
    if (::renameat(dstDir, tmp.c_str(), dstDir, name.c_str()) != 0) {
      fail_.NoteErrno(errno, where);
      ::unlinkat(dstDir, tmp.c_str(), 0);
      return false;
    }
    if (::unlinkat(srcDir, name.c_str(), 0) != 0) {
      fail_.NoteErrno(errno, where);
      return false;
    }
    return true;
  }

  Meta item_;  // the item moved: every entry must lie in its mount
  std::string itemPath_;
  Failure& fail_;
};

// The paths that a capture takes: trailing slashes stripped, each once, in the given order,
// without those that lie under another of the paths (they go with it).
std::vector<std::string> PathsToCapture(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> chosen;
  std::vector<std::string> clean;
  clean.reserve(paths.size());
  for (const std::string& p : paths) {
    clean.push_back(StripTrailingSlashes(p));
    chosen.insert(clean.back());
  }
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& p : clean) {
    if (!seen.insert(p).second) continue;  // the same path twice
    bool underChosen = false;
    for (std::size_t s = p.rfind('/'); s != std::string::npos && s > 0; s = p.rfind('/', s - 1)) {
      if (chosen.count(p.substr(0, s)) != 0) {
        underChosen = true;
        break;
      }
    }
    if (!underChosen && p.size() > 1 && p[0] == '/' && chosen.count("/") != 0) underChosen = true;
    if (!underChosen) out.push_back(p);
  }
  return out;
}

// Reaches path (below base, the open folder topFd described by topMeta) one name at a time
// without following a link and without leaving top's mount, and fills item with what it
// names. False with stay (path set) saying why: the entry met on the way is its detail.
bool ReachBelow(int topFd, const Meta& topMeta, const std::string& base, const std::string& path,
                FileItem& item, FileStay& stay) {
  std::vector<std::string> names;
  for (std::size_t i = base == "/" ? 0 : base.size(); i < path.size();) {  // path[i] is a '/'
    std::size_t slash = path.find('/', i + 1);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(i + 1, slash - i - 1);
    if (name == "." || name == "..") return false;  // stays with EINVAL
    if (!name.empty()) names.push_back(std::move(name));
    i = slash;
  }
  if (names.empty()) return false;
  auto stays = [&](StayReason r, int e, const std::string& at) {
    stay.reason = r;
    stay.error = r == StayReason::kSystemError ? e : 0;
    stay.detail = at == path ? std::string() : at;
    return false;
  };
  Fd dir;
  int cur = topFd;
  std::string at = base;
  for (std::size_t i = 0; i < names.size(); ++i) {
    at = Join(at, names[i]);
    Meta m;
    if (int e = StatAt(cur, names[i].c_str(), m); e != 0)
      return stays(ReasonOfErrno(e), e, e == ENOENT ? path : at);
    if (CrossesMount(m, topMeta)) return stays(StayReason::kOtherFileSystem, 0, at);
    if (i + 1 == names.size()) {
      Fd fd(::openat(cur, names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      Meta now;
      int e = fd.ok() ? StatAt(fd.get(), "", now) : errno;
      if (e != 0) return stays(ReasonOfErrno(e), e, path);
      if ((now.st.st_mode & S_IFMT) != (m.st.st_mode & S_IFMT) ||
          !SameItem(now.st, static_cast<uint64_t>(m.st.st_dev), static_cast<uint64_t>(m.st.st_ino)))
        return stays(StayReason::kReplaced, 0, path);
      if (CrossesMount(now, topMeta)) return stays(StayReason::kOtherFileSystem, 0, path);
      item.path = path;
      FillIdentity(fd.get(), now, item);
      return true;
    }
    if (S_ISLNK(m.st.st_mode)) return stays(StayReason::kReplaced, 0, at);
    if (!S_ISDIR(m.st.st_mode)) return stays(StayReason::kMissing, 0, path);
    Fd next = OpenCheckedDir(cur, names[i].c_str(), m.st, topMeta);
    if (!next.ok()) {
      const int e = errno;
      if (e == ESTALE) return stays(StayReason::kReplaced, 0, at);
      if (e == EXDEV) return stays(StayReason::kOtherFileSystem, 0, at);
      return stays(ReasonOfErrno(e), e, e == ENOENT ? path : at);
    }
    dir = std::move(next);
    cur = dir.get();
  }
  return false;
}

}  // namespace

// ---- public ----

std::string EncodeTrashPath(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string HomeTrashPath() {
  std::string data = EnvOrEmpty("XDG_DATA_HOME");
  if (data.empty() || data[0] != '/') {
    std::string home = EnvOrEmpty("HOME");
    if (home.empty()) return std::string();
    data = Join(home, ".local/share");
  }
  return Join(StripTrailingSlashes(data), "Trash");
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

CaptureResult CaptureItems(const std::vector<std::string>& paths) {
  CaptureResult out;
  for (const std::string& p : PathsToCapture(paths)) {
    if (p.size() >= PATH_MAX) {
      out.stayed.push_back(FileStay{p, StayReason::kTooLong, 0, std::string()});
      continue;
    }
    Fd fd;
    Meta m;
    int e = ENOENT;
    if (!p.empty() && p[0] == '/') {
      fd = Fd(::open(p.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      e = fd.ok() ? StatAt(fd.get(), "", m) : errno;
    }
    if (e != 0) {
      StayReason r = ReasonOfErrno(e);
      out.stayed.push_back(FileStay{p, r, r == StayReason::kSystemError ? e : 0, std::string()});
      continue;
    }
    FileItem item;
    item.path = p;
    FillIdentity(fd.get(), m, item);
    out.items.push_back(std::move(item));
  }
  return out;
}

CaptureResult CaptureBelow(const std::string& top, const std::vector<std::string>& paths) {
  CaptureResult out;
  const std::string base = StripTrailingSlashes(top);
  Fd topFd;
  Meta topMeta;
  int topErr = ENOENT;
  if (!base.empty() && base[0] == '/') {
    topFd = Fd(::open(base.c_str(), kDirFlags & ~O_NOFOLLOW));
    topErr = topFd.ok() ? StatAt(topFd.get(), "", topMeta) : errno;
  }
  for (const std::string& p : PathsToCapture(paths)) {
    FileStay stay{p, StayReason::kSystemError, EINVAL, std::string()};
    const bool below = p.size() > base.size() && p.compare(0, base.size(), base) == 0 &&
                       (base == "/" || p[base.size()] == '/');
    FileItem item;
    if (!below) {
      // stays with EINVAL
    } else if (p.size() >= PATH_MAX) {
      stay.reason = StayReason::kTooLong;
      stay.error = 0;
    } else if (topErr != 0) {
      stay.reason = ReasonOfErrno(topErr);
      stay.error = stay.reason == StayReason::kSystemError ? topErr : 0;
    } else if (ReachBelow(topFd.get(), topMeta, base, p, item, stay)) {
      out.items.push_back(std::move(item));
      continue;
    }
    out.stayed.push_back(std::move(stay));
  }
  return out;
}

FileOpReport RemoveItems(const std::vector<FileItem>& items) {
  std::vector<Failure> fails(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) RemoveOne(items[i], fails[i]);
  FileOpReport report;
  Finish(items, fails, report);
  return report;
}

FileOpReport RemoveEmptyFolder(const FileItem& item) {
  std::vector<Failure> fails(1);
  Failure& fail = fails[0];
  Pinned p;
  if (OpenAndCheck(item, p, fail)) {
    if (!S_ISDIR(p.meta.st.st_mode)) {
      fail.Note(StayReason::kHoldsFiles, 0, std::string());
    } else if (WalkPinned(p, item, WalkMode::kCheckEmpty, fail) &&
               WalkPinned(p, item, WalkMode::kRemoveEmpty, fail) && Recheck(p, fail) &&
               ::unlinkat(p.parent.get(), p.name.c_str(), AT_REMOVEDIR) != 0) {
      int e = errno;
      if (e == ENOTEMPTY || e == EEXIST)
        fail.Note(StayReason::kHoldsFiles, 0, std::string());
      else
        fail.NoteErrno(e, std::string());
    }
  }
  FileOpReport report;
  Finish({item}, fails, report);
  return report;
}

FileOpReport TrashItems(const std::vector<FileItem>& items) {
  std::vector<Failure> fails(items.size());
  const std::string homeTrash = HomeTrashPath();
  dev_t homeDev = 0;
  bool haveHomeDev = !homeTrash.empty() && DeviceOfNearest(homeTrash, homeDev);
  TrashCan home;
  int homeErr = -1;  // -1: not opened yet
  std::vector<std::pair<dev_t, std::unique_ptr<TrashCan>>> tops;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const FileItem& item = items[i];
    Failure& fail = fails[i];
    Pinned p;
    if (!OpenAndCheck(item, p, fail)) continue;
    // A folder holding a mount point would carry the mount into the trash.
    if (S_ISDIR(p.meta.st.st_mode) && !HoldsNoMount(p, item, false, fail)) continue;
    const Fd& parent = p.parent;
    const std::string& name = p.name;
    const struct stat& st = p.meta.st;
    std::string parentPath, ignored;
    SplitPath(item.path, parentPath, ignored);
    char* canon = ::realpath(parentPath.c_str(), nullptr);
    if (canon == nullptr) {
      fail.NoteErrno(errno, std::string());
      continue;
    }
    std::string canonicalParent(canon);
    std::free(canon);
    const std::string canonicalPath = Join(canonicalParent, name);
    TrashCan* can = nullptr;
    if (haveHomeDev && st.st_dev == homeDev) {
      if (homeErr < 0) {
        homeErr = MakeDirs(homeTrash, 0700);
        if (homeErr == 0) {
          home.root = homeTrash;
          homeErr = OpenCan(home);
        }
      }
      if (homeErr != 0) {
        fail.Note(StayReason::kNoTrash, homeErr, std::string());
        continue;
      }
      can = &home;
    } else {
      for (auto& [dev, c] : tops)
        if (dev == st.st_dev) can = c.get();
      if (can == nullptr) {
        auto c = std::make_unique<TrashCan>();
        struct stat ps;
        std::string top = ::fstat(parent.get(), &ps) == 0 && ps.st_dev == st.st_dev
                              ? MountTop(canonicalParent, st.st_dev)
                              : std::string();
        int e = top.empty() ? EXDEV : TopdirCan(top, *c);
        if (e != 0) {
          fail.Note(StayReason::kNoTrash, e, std::string());
          continue;
        }
        can = c.get();
        tops.emplace_back(st.st_dev, std::move(c));
      }
    }
    TrashInto(*can, parent.get(), name, item, canonicalPath, fail);
  }
  FileOpReport report;
  Finish(items, fails, report);
  return report;
}

FileOpReport MoveItems(const std::vector<FileItem>& items, const std::string& destination) {
  std::vector<Failure> fails(items.size());
  std::string dest = StripTrailingSlashes(destination);
  Fd destFd;
  int destErr = 0;
  if (dest.empty() || dest[0] != '/') {
    destErr = ENOENT;
  } else if ((destErr = MakeDirs(dest, 0777)) == 0) {
    destFd = Fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destFd.ok()) destErr = errno;
  }
  struct stat destSt{};
  if (destErr == 0 && ::fstat(destFd.get(), &destSt) != 0) destErr = errno;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const FileItem& item = items[i];
    Failure& fail = fails[i];
    if (destErr != 0) {
      fail.Note(StayReason::kBadDestination, 0, std::string());
      fail.error = destErr;
      continue;
    }
    Pinned p;
    if (!OpenAndCheck(item, p, fail)) continue;
    const Fd& parent = p.parent;
    const std::string& name = p.name;
    const struct stat& st = p.meta.st;
    struct stat ps;
    if (::fstat(parent.get(), &ps) == 0 && ps.st_dev == destSt.st_dev && ps.st_ino == destSt.st_ino) {
      fail.Note(StayReason::kSameFolder, 0, std::string());
      continue;
    }
    if (S_ISDIR(st.st_mode) && InsideOf(destFd.get(), item.device, item.inode)) {
      fail.Note(StayReason::kIntoItself, 0, std::string());
      continue;
    }
    // A folder holding a mount point is not moved, not even by a rename within its file
    // system, which would carry the mount along.
    if (S_ISDIR(st.st_mode) && !HoldsNoMount(p, item, st.st_dev != destSt.st_dev, fail)) continue;
    if (!Recheck(p, fail)) continue;
    Mover mover(p.meta, item.path, fail);
    // A copy goes on past each failure, so what stays then is a part.
    fail.partly = !mover.Move(parent.get(), name, st, destFd.get(), item.path);
  }
  FileOpReport report;
  Finish(items, fails, report);
  return report;
}

}  // namespace ambrel
