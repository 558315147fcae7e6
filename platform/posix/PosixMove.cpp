// Moving items into a folder through directory descriptors (see platform/FileOps.h).
#include "platform/posix/PosixFileOpsInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace ambrel {

using namespace posix_file_ops;

namespace {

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
  // Best effort: only root may give a copy another owner; the copy then stays the mover's.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
  }
  (void)::fchmod(fd, st.st_mode & 07777);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(fd, times);
}

class Mover {
 public:
  Mover(const Meta& item, Failure& fail) : item_(item), fail_(fail) {}

  // Moves the entry name of srcDir (described by st) to name in dstDir. Returns true when
  // the source entry is gone.
  bool Move(int srcDir, const std::string& name, const struct stat& st, int dstDir, const std::string& where) {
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
  bool MoveFolderContents(int srcDir, const std::string& name, const struct stat& st, int dstDir, bool exists,
                          const std::string& where) {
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
  bool CopyNonFolder(int srcDir, const std::string& name, const struct stat& st, int dstDir, const std::string& where) {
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
      if (::fchownat(dstDir, tmp.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
      }  // best effort, as in CopyMeta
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
    // The source entry must still be the one copied: a replacement is neither put in place
    // nor removed.
    struct stat now;
    if (::fstatat(srcDir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameItem(now, st.st_dev, st.st_ino) ||
        (now.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) {
      ::unlinkat(dstDir, tmp.c_str(), 0);
      fail_.Note(StayReason::kReplaced, 0, where);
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
  Failure& fail_;
};

}  // namespace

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
  struct stat destSt {};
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
    Mover mover(p.meta, fail);
    // A copy goes on past each failure, so what stays then is a part.
    fail.partly = !mover.Move(parent.get(), name, st, destFd.get(), item.path);
  }
  FileOpReport report;
  Finish(items, fails, report);
  return report;
}

}  // namespace ambrel
