// File operations through directory descriptors (see platform/FileOps.h): what removal,
// trash and move share, and capturing the items they work on. Removal:
// PosixRemove.cpp; trash: PosixTrash.cpp; move: PosixMove.cpp.
#include "platform/posix/PosixFileOpsInternal.h"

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

namespace posix_file_ops {

bool SameItem(const struct stat& st, uint64_t dev, uint64_t ino) {
  return static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino;
}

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
  m.mountRoot =
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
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
  if ((m.st.st_mode & S_IFMT) != (item.mode & S_IFMT) || !SameItem(m.st, item.device, item.inode)) return false;
  if (item.hasBirth && (!m.hasBirth || m.birth.tv_sec != item.birthSec || m.birth.tv_nsec != item.birthNsec))
    return false;
  if (!item.handle.empty() && HandleOf(fd) != item.handle) return false;
  if (item.hasChange &&
      (m.st.st_ctim.tv_sec != item.changeSec || static_cast<uint32_t>(m.st.st_ctim.tv_nsec) != item.changeNsec))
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
  if (CrossesMount(now, p.meta)) {  // same device: SameItem above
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
  if (CrossesMount(m, within)) {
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
bool ReadNames(int dirFd, std::vector<std::string>& names, std::vector<unsigned char>* types) {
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

// Works through the folder open in top (the item itself, already checked), deepest first.
// Returns true when everything inside is gone (kRemoveAll, kRemoveEmpty), only folders
// were found (kCheckEmpty) or no mount point was (kCheckMounts). A mount point is never
// entered nor removed. The item folder itself is not removed here.
bool WalkTree(Fd top, const std::string& itemPath, WalkMode mode, Failure& fail, FileOpProgress* progress) {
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
  // Counts a removed entry.
  auto removed = [progress] {
    if (progress != nullptr) progress->EntryDone(0);
  };
  if (progress != nullptr) progress->SetCurrent(itemPath);
  while (true) {
    Frame& f = stack.back();
    if (progress != nullptr && progress->StopRequested()) {
      fail.Note(StayReason::kStopped, 0, where(std::string()));
      return false;
    }
    if (f.next < f.names.size()) {
      const std::size_t index = f.next++;
      const std::string& name = f.names[index];
      // What the folder listing says is no folder is unlinked without a stat of its own:
      // unlinkat refuses a folder (EISDIR) and a mount point (EBUSY); on any refusal the
      // stat decides.
      // Removal counts entries, not bytes: a stat of every file only to count its bytes
      // would cost a fifth of the removal's time.
      if (mode == WalkMode::kRemoveAll && index < f.types.size() && f.types[index] != DT_DIR &&
          f.types[index] != DT_UNKNOWN) {
        if (::unlinkat(f.fd.get(), name.c_str(), 0) == 0) {
          removed();
          continue;
        }
        if (errno == ENOENT) continue;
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
        if (::unlinkat(f.fd.get(), name.c_str(), 0) == 0)
          removed();
        else if (errno != ENOENT) {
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
      stack.push_back(Frame{std::move(child), m, std::move(childName), std::move(names), 0, true, std::move(types)});
      if (progress != nullptr) progress->SetCurrent(where(std::string()));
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
    if (::unlinkat(parent.fd.get(), done.name.c_str(), AT_REMOVEDIR) == 0) {
      removed();
    } else if (errno != ENOENT) {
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

void Finish(const std::vector<FileItem>& items, const std::vector<Failure>& fails, FileOpReport& report) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!PathExists(items[i].path)) {
      report.gone.push_back(items[i].path);
      continue;
    }
    report.stayed.push_back(fails[i].StayOf(items[i].path));
  }
}

// Opens the pinned folder and walks it whole in mode; false (noted) on any failure.
bool WalkPinned(const Pinned& p, const FileItem& item, WalkMode mode, Failure& fail, FileOpProgress* progress) {
  Fd dir = OpenCheckedDir(p.parent.get(), p.name.c_str(), p.meta.st, p.meta);
  if (!dir.ok()) {
    NoteOpenFailure(fail, errno, std::string());
    return false;
  }
  return WalkTree(std::move(dir), item.path, mode, fail, progress);
}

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
bool HoldsNoMount(const Pinned& p, const FileItem& item, bool walk, Failure& fail, FileOpProgress* progress) {
  if (!walk) {
    const std::string dir = KernelPath(p.item.get());
    std::string found;
    if (!dir.empty() && ListedMountBelow(dir, found)) {
      if (found.empty()) return true;
      fail.Note(StayReason::kOtherFileSystem, 0, item.path + found.substr(dir.size()));
      return false;
    }
  }
  return WalkPinned(p, item, WalkMode::kCheckMounts, fail, progress);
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

int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No RENAME_NOREPLACE here. A link never replaces, so what is no folder is linked and
  // then unlinked; a folder can only take the place of an empty folder.
  struct stat st;
  if (::fstatat(fromDir, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::linkat(fromDir, from, toDir, to, 0) != 0) return errno;
    return ::unlinkat(fromDir, from, 0) == 0 ? 0 : errno;
  }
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

}  // namespace posix_file_ops

using namespace posix_file_ops;

namespace {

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
bool ReachBelow(int topFd, const Meta& topMeta, const std::string& base, const std::string& path, FileItem& item,
                FileStay& stay) {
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
    if (int e = StatAt(cur, names[i].c_str(), m); e != 0) return stays(ReasonOfErrno(e), e, e == ENOENT ? path : at);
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
    const bool below =
        p.size() > base.size() && p.compare(0, base.size(), base) == 0 && (base == "/" || p[base.size()] == '/');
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

}  // namespace ambrel
