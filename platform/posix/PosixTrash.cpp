// Putting items into the trash through directory descriptors (see platform/FileOps.h).
#include "platform/posix/PosixFileOpsInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace ambrel {

using namespace posix_file_ops;

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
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
  std::string root;    // the trash folder
  std::string topdir;  // "" for the home trash (Path lines absolute)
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

// Puts one checked item into the can.
void TrashInto(TrashCan& can, const Pinned& p, const FileItem& item, const std::string& canonicalPath, Failure& fail) {
  const int parentFd = p.parent.get();
  const std::string& name = p.name;
  std::string infoPath = canonicalPath;
  if (!can.topdir.empty()) {
    std::string prefix = can.topdir == "/" ? "/" : can.topdir + "/";
    if (infoPath.compare(0, prefix.size(), prefix) == 0) infoPath = infoPath.substr(prefix.size());
  }
  const std::string text =
      "[Trash Info]\nPath=" + EncodeTrashPath(infoPath) + "\nDeletionDate=" + DeletionDate() + "\n";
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
  // The identity check right before the move, as for removal and moves.
  if (!Recheck(p, fail)) {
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
  struct stat st;
  if (::fstatat(can.files.get(), trashName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !SameItem(st, item.device, item.inode)) {
    if (RenameNoReplace(can.files.get(), trashName.c_str(), parentFd, name.c_str()) == 0)
      ::unlinkat(can.info.get(), infoName.c_str(), 0);
    fail.Note(StayReason::kReplaced, 0, std::string());
  }
}

}  // namespace

std::string HomeTrashPath() {
  std::string data = EnvOrEmpty("XDG_DATA_HOME");
  if (data.empty() || data[0] != '/') {
    std::string home = EnvOrEmpty("HOME");
    if (home.empty()) return std::string();
    data = Join(home, ".local/share");
  }
  return Join(StripTrailingSlashes(data), "Trash");
}

FileOpReport TrashItems(const std::vector<FileItem>& items, FileOpProgress* progress) {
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
    if (StopsBefore(progress, fail)) continue;
    ItemScope counted(progress, item.path);
    Pinned p;
    if (!OpenAndCheck(item, p, fail)) continue;
    // A folder holding a mount point would carry the mount into the trash.
    if (S_ISDIR(p.meta.st.st_mode) && !HoldsNoMount(p, item, false, fail, progress)) continue;
    const Fd& parent = p.parent;
    const std::string& name = p.name;
    const struct stat& st = p.meta.st;
    // The pinned parent's own path, not the path walked again by name (a folder on the way
    // may have been swapped since).
    const std::string canonicalParent = KernelPath(parent.get());
    if (canonicalParent.empty()) {
      fail.NoteErrno(errno != 0 ? errno : ENOENT, std::string());
      continue;
    }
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
    TrashInto(*can, p, item, canonicalPath, fail);
  }
  FileOpReport report;
  Finish(items, fails, report);
  return report;
}

}  // namespace ambrel
