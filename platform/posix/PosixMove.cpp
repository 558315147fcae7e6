// Moving items into a folder through directory descriptors (see platform/FileOps.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/posix/PosixFileOpsInternal.h"

namespace ambrel {

using namespace posix_file_ops;

namespace {

using InodeKey = std::pair<uint64_t, uint64_t>;  // device, inode

InodeKey KeyOf(const struct stat& st) { return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}; }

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

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether two folders lie in one mount, so that a rename between them works.
bool SameMount(const Meta& a, const Meta& b) {
  return a.st.st_dev == b.st.st_dev && (!a.hasMntId || !b.hasMntId || a.mntId == b.mntId);
}

// Swaps two entries of one file system: RENAME_EXCHANGE, or where the file system has it
// not, three renames through a temporary name in bDir. Returns 0 or errno.
int Swap(int aDir, const char* a, int bDir, const char* b) {
  if (::renameat2(aDir, a, bDir, b, RENAME_EXCHANGE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  const std::string aside = TempName();
  if (int e = RenameNoReplace(bDir, b, bDir, aside.c_str()); e != 0) return e;
  if (int e = RenameNoReplace(aDir, a, bDir, b); e != 0) {
    (void)RenameNoReplace(bDir, aside.c_str(), bDir, b);
    return e;
  }
  if (int e = RenameNoReplace(bDir, aside.c_str(), aDir, a); e != 0) {
    (void)RenameNoReplace(bDir, b, aDir, a);
    (void)RenameNoReplace(bDir, aside.c_str(), bDir, b);
    return e;
  }
  return 0;
}

// Copies the bytes of in (a regular file of the given size) into out keeping its holes:
// only the data regions that SEEK_DATA and SEEK_HOLE find are written, each at its own
// offset (copy_file_range, else reads and writes), and the size is set at the end. A file
// system that tells no holes has its file copied whole. With progress, the bytes written
// are counted there and a stop request ends the copy between chunks (ECANCELED). Returns 0
// or errno.
int CopySparse(int in, int out, off_t size, FileOpProgress* progress) {
  // The most one call copies, so that a stop is heard within a fraction of a second.
  constexpr off_t kChunk = off_t{8} << 20;
  std::vector<char> buf;
  bool byRange = true;  // until the system says that copy_file_range does not serve these files
  off_t pos = 0;
  while (pos < size) {
    off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno != EINVAL && errno != EOPNOTSUPP) return errno;
      data = pos;
    }
    if (data >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole <= data || hole > size) hole = size;
    for (off_t at = data; at < hole;) {
      if (progress != nullptr && progress->StopRequested()) return ECANCELED;
      loff_t inOff = at, outOff = at;
      const std::size_t span = static_cast<std::size_t>(std::min(hole - at, kChunk));
      ssize_t n = byRange ? ::copy_file_range(in, &inOff, out, &outOff, span, 0) : -1;
      if (byRange && n < 0) {
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) return errno;
        byRange = false;
      }
      if (n < 0) {
        if (buf.empty()) buf.resize(1 << 17);
        const std::size_t want = static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buf.size())));
        n = ::pread(in, buf.data(), want, at);
        if (n < 0) {
          if (errno == EINTR) continue;
          return errno;
        }
        for (ssize_t done = 0; done < n;) {
          ssize_t w = ::pwrite(out, buf.data() + done, static_cast<std::size_t>(n - done), at + done);
          if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
          }
          done += w;
        }
      }
      if (n == 0) return ::ftruncate(out, size) == 0 ? 0 : errno;  // the file shrank meanwhile
      if (progress != nullptr) progress->BytesDone(static_cast<uint64_t>(n));
      at += n;
    }
    pos = hole;
  }
  return ::ftruncate(out, size) == 0 ? 0 : errno;
}

// The destination folder, or when it is missing its nearest existing folder.
struct Destination {
  std::string path;  // without trailing slashes
  Fd fd;             // the destination, or its nearest existing folder
  Meta meta;         // of fd
  bool exists = false;
  int error = 0;  // the destination cannot be a folder
};

Destination OpenDestination(const std::string& destination) {
  Destination d;
  d.path = StripTrailingSlashes(destination);
  if (d.path.empty() || d.path[0] != '/') {
    d.error = ENOENT;
    return d;
  }
  std::string at = d.path;
  while (true) {
    Fd fd(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok()) {
      d.error = StatAt(fd.get(), "", d.meta);
      d.fd = std::move(fd);
      d.exists = at == d.path;
      return d;
    }
    if (errno != ENOENT || at == "/") {
      d.error = errno;
      return d;
    }
    std::string parent, name;
    SplitPath(at, parent, name);
    at = parent;
  }
}

// What the copies across file systems take, and what is free for them.
struct Space {
  uint64_t bytes = 0;
  uint64_t entries = 0;
};

uint64_t RoundUp(uint64_t v, uint64_t unit) { return unit == 0 ? v : (v + unit - 1) / unit * unit; }

// Adds what the copy of the entry name in dirFd (described by m, inside the item within)
// takes: a file its data (its allocation when that is smaller than its size: the holes
// stay holes) once per inode, a folder one block, a link with a long target one block.
void Measure(int dirFd, const std::string& name, const Meta& m, const Meta& within, uint64_t block,
             std::set<InodeKey>& seen, Space& s, const FileOpProgress* progress) {
  if (S_ISREG(m.st.st_mode)) {
    if (m.st.st_nlink > 1 && !seen.insert(KeyOf(m.st)).second) return;  // another link of a file counted
    const uint64_t size = static_cast<uint64_t>(m.st.st_size), alloc = static_cast<uint64_t>(m.st.st_blocks) * 512;
    s.bytes += RoundUp(std::min(size, alloc), block);
  } else if (S_ISLNK(m.st.st_mode)) {
    if (m.st.st_size >= 60) s.bytes += block;
  } else if (S_ISDIR(m.st.st_mode)) {
    s.bytes += block;
    Fd dir = OpenCheckedDir(dirFd, name.c_str(), m.st, within);
    std::vector<std::string> names;
    if (dir.ok() && ReadNames(dir.get(), names)) {
      for (const std::string& child : names) {
        if (progress != nullptr && progress->StopRequested()) return;  // the figures are not used then
        Meta cm;
        if (StatAt(dir.get(), child.c_str(), cm) == 0 && !CrossesMount(cm, within))
          Measure(dir.get(), child, cm, within, block, seen, s, progress);
      }
    }
  }
  ++s.entries;
}

// The free space of the file system of fd for the mover, and its block size.
void FreeSpace(int fd, uint64_t& block, uint64_t& bytes, uint64_t& entries) {
  struct statvfs v;
  block = 4096;
  bytes = UINT64_MAX;
  entries = UINT64_MAX;
  if (::fstatvfs(fd, &v) != 0) return;  // unknown: a copy that does not fit fails and is removed
  block = v.f_frsize != 0 ? v.f_frsize : v.f_bsize;
  bytes = static_cast<uint64_t>(v.f_bavail) * block;
  if (v.f_files != 0) entries = static_cast<uint64_t>(v.f_favail);
}

// An item found again and checked for a move, and whether it goes by rename.
struct Prepared {
  std::size_t index = 0;
  Pinned p;
  Meta parentMeta;
  bool within = false;  // the item and the destination lie in one mount
};

// Finds the item again and checks that it may move into d: not into itself, not already
// there, no mount point inside. False (noted) when it stays.
bool Prepare(const FileItem& item, const Destination& d, Prepared& r, Failure& fail, FileOpProgress* progress) {
  if (!OpenAndCheck(item, r.p, fail)) return false;
  if (int e = StatAt(r.p.parent.get(), "", r.parentMeta); e != 0) {
    fail.NoteErrno(e, std::string());
    return false;
  }
  if (d.exists && r.parentMeta.st.st_dev == d.meta.st.st_dev && r.parentMeta.st.st_ino == d.meta.st.st_ino) {
    fail.Note(StayReason::kSameFolder, 0, std::string());
    return false;
  }
  // The destination, or the nearest folder of it that exists, must not lie in the item.
  const bool folder = S_ISDIR(r.p.meta.st.st_mode);
  if (folder && InsideOf(d.fd.get(), item.device, item.inode)) {
    fail.Note(StayReason::kIntoItself, 0, std::string());
    return false;
  }
  r.within = SameMount(r.parentMeta, d.meta);
  // A folder holding a mount point is not moved, not even by a rename within its file
  // system, which would carry the mount along.
  return !folder || HoldsNoMount(r.p, item, !r.within, fail, progress);
}

// Lists the non-folders at dstDir/name (described, when it exists, by what StatAt gives)
// that the entry name of srcDir (m) would meet, and for two folders those below them.
void FindExisting(int srcDir, const std::string& name, const Meta& m, int dstDir, const Meta& dstMeta,
                  const std::string& srcPath, const std::string& dstPath, const Meta& within,
                  std::vector<ExistingName>& out) {
  Meta dm;
  if (StatAt(dstDir, name.c_str(), dm) != 0) return;
  const bool folder = S_ISDIR(m.st.st_mode);
  if (folder != S_ISDIR(dm.st.st_mode)) return;  // a kind clash is never replaced; the move says so
  if (!folder) {
    out.push_back(ExistingName{dstPath, srcPath, static_cast<uint64_t>(dm.st.st_dev),
                               static_cast<uint64_t>(dm.st.st_ino), dm.st.st_mode, static_cast<uint64_t>(dm.st.st_size),
                               dm.st.st_mtim.tv_sec, static_cast<uint32_t>(dm.st.st_mtim.tv_nsec)});
    return;
  }
  if (CrossesMount(dm, dstMeta)) return;  // never merged into
  Fd src = OpenCheckedDir(srcDir, name.c_str(), m.st, within);
  Fd dst = OpenCheckedDir(dstDir, name.c_str(), dm.st, dstMeta);
  std::vector<std::string> names;
  if (!src.ok() || !dst.ok() || !ReadNames(src.get(), names)) return;
  std::sort(names.begin(), names.end());
  for (const std::string& child : names) {
    Meta cm;
    if (StatAt(src.get(), child.c_str(), cm) != 0 || CrossesMount(cm, within)) continue;
    FindExisting(src.get(), child, cm, dst.get(), dm, Join(srcPath, child), Join(dstPath, child), within, out);
  }
}

// What the movers share: the person's answer about the names that exist.
class Placer {
 public:
  enum class Put { kPlaced, kKept, kFailed };

  Placer(const Meta& item, Failure& fail, const std::unordered_map<std::string, const ExistingName*>& listed,
         ExistingAnswer answer)
      : item_(item), fail_(fail), listed_(listed), answer_(answer) {}

 protected:
  // Puts the entry aName of aDir in the place of name in dstDir, which exists (dm) and is
  // no folder, when the person chose to replace it and it is still what was listed: the
  // two are swapped and the one swapped out must be the listed one (else they are swapped
  // back). The replaced entry then has aName in aDir, and is removed there when removeOld.
  // target is name's path, where aName's source entry (for the report).
  Put Replace(int aDir, const std::string& aName, int dstDir, const std::string& name, const Meta& dm,
              const std::string& where, const std::string& target, bool removeOld) {
    auto it = listed_.find(target);
    if (it == listed_.end()) {
      fail_.Note(StayReason::kExists, 0, where);  // the person was not asked about it
      return Put::kFailed;
    }
    const ExistingName& e = *it->second;
    if (answer_ == ExistingAnswer::kSkip) {
      fail_.Skip(where);
      return Put::kKept;
    }
    auto listedOne = [&e](const struct stat& st) {
      return SameItem(st, e.device, e.inode) && (st.st_mode & S_IFMT) == (e.mode & S_IFMT);
    };
    if (!listedOne(dm.st) || static_cast<uint64_t>(dm.st.st_size) != e.size || dm.st.st_mtim.tv_sec != e.modifiedSec ||
        static_cast<uint32_t>(dm.st.st_mtim.tv_nsec) != e.modifiedNsec || dm.mountRoot) {
      fail_.Note(StayReason::kExists, 0, where);  // changed since the question
      return Put::kFailed;
    }
    if (int err = Swap(aDir, aName.c_str(), dstDir, name.c_str()); err != 0) {
      fail_.NoteErrno(err, where);
      return Put::kFailed;
    }
    Meta out;
    if (StatAt(aDir, aName.c_str(), out) != 0 || !listedOne(out.st) || out.mountRoot) {
      // Another entry took the name after the check: it is given its place back.
      (void)Swap(aDir, aName.c_str(), dstDir, name.c_str());
      fail_.Note(StayReason::kExists, 0, where);
      return Put::kFailed;
    }
    if (removeOld && ::unlinkat(aDir, aName.c_str(), 0) != 0) {
      fail_.NoteErrno(errno, where);
      return Put::kFailed;
    }
    return Put::kPlaced;
  }

  Meta item_;  // the item moved: every entry must lie in its mount
  Failure& fail_;
  const std::unordered_map<std::string, const ExistingName*>& listed_;
  ExistingAnswer answer_;
};

// A move within one mount: each entry by rename; into an existing folder entry by entry.
class RenameMover : public Placer {
 public:
  using Placer::Placer;

  // Moves the entry name of srcDir (described by st) to name in dstDir (described by
  // dstMeta); where is its path, target the path it goes to. True when the source entry
  // is gone.
  bool Move(int srcDir, const std::string& name, const struct stat& st, int dstDir, const Meta& dstMeta,
            const std::string& where, const std::string& target) {
    int e = RenameNoReplace(srcDir, name.c_str(), dstDir, name.c_str());
    if (e == 0) return true;
    if (e != EEXIST) {
      fail_.NoteErrno(e, e == EXDEV ? target : where);  // EXDEV: a mount point at the destination
      return false;
    }
    Meta dm;
    if (int se = StatAt(dstDir, name.c_str(), dm); se != 0) {
      fail_.NoteErrno(se, where);
      return false;
    }
    if (S_ISDIR(st.st_mode) != S_ISDIR(dm.st.st_mode)) {
      fail_.Note(StayReason::kKindClash, 0, where);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) return Replace(srcDir, name, dstDir, name, dm, where, target, true) == Put::kPlaced;
    if (CrossesMount(dm, dstMeta)) {
      fail_.NoteErrno(EXDEV, target);
      return false;
    }
    return Merge(srcDir, name, st, dstDir, dstMeta, dm, where, target);
  }

 private:
  // Moves a folder entry by entry into the existing folder dstDir/name (dm), then removes
  // the emptied source folder.
  bool Merge(int srcDir, const std::string& name, const struct stat& st, int dstDir, const Meta& dstMeta,
             const Meta& dm, const std::string& where, const std::string& target) {
    Fd src = OpenCheckedDir(srcDir, name.c_str(), st, item_);
    if (!src.ok()) {
      NoteOpenFailure(fail_, errno, where);
      return false;
    }
    Fd dst = OpenCheckedDir(dstDir, name.c_str(), dm.st, dstMeta);
    if (!dst.ok()) {
      NoteOpenFailure(fail_, errno, target);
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
      if (!Move(src.get(), child, cm.st, dst.get(), dm, Join(where, child), Join(target, child))) clean = false;
    }
    if (!clean) return false;
    if (::unlinkat(srcDir, name.c_str(), AT_REMOVEDIR) != 0) {
      fail_.NoteErrno(errno, where);
      return false;
    }
    return true;
  }
};

// A move across mounts: the item is copied whole under a temporary name in the
// destination and flushed, then put in place (renamed, or merged by renames into an
// existing folder), and only then is its source removed.
class CopyMover : public Placer {
 public:
  CopyMover(const Meta& item, Failure& fail, const std::unordered_map<std::string, const ExistingName*>& listed,
            ExistingAnswer answer, int destFd, const Meta& destMeta, FileOpProgress* progress)
      : Placer(item, fail, listed, answer), destFd_(destFd), destMeta_(destMeta), progress_(progress) {}

  // Moves the item name of srcDir (m), whose path is itemPath, to target in the
  // destination. True when its source is gone.
  bool Move(int srcDir, const std::string& name, const Meta& m, const std::string& itemPath,
            const std::string& target) {
    const std::string tmp = TempName();
    Entry root{name, m.st, false, {}};
    if (!Copy(srcDir, name, destFd_, tmp, tmp, root, itemPath)) {
      RemoveCopy(destFd_, tmp, destMeta_);
      return false;
    }
    if (!Place(root, tmp, name, itemPath, target)) {
      for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
        (void)(it->swapped ? Swap(destFd_, it->copy.c_str(), destFd_, it->placed.c_str())
                           : RenameNoReplace(destFd_, it->placed.c_str(), destFd_, it->copy.c_str()));
      RemoveCopy(destFd_, tmp, destMeta_);
      return false;
    }
    if (::fsync(destFd_) != 0) {
      fail_.NoteErrno(errno, itemPath);
      RemoveCopy(destFd_, tmp, destMeta_);
      return false;
    }
    // The copy is whole and on disk: the source goes, what changed meanwhile stays.
    fail_.partly = true;
    const bool gone = RemoveSource(srcDir, root, itemPath);
    RemoveCopy(destFd_, tmp, destMeta_);  // what it still holds: replaced entries, kept names' copies
    return gone;
  }

 private:
  struct Entry {
    std::string name;
    struct stat st;               // as copied
    bool keep = false;            // its name was kept at the destination: the source entry stays
    std::vector<Entry> children;  // of a folder
  };
  // A rename that put a copied entry in place; placed and copy are relative to destFd_.
  struct Step {
    bool swapped;  // the copy took the place of a replaced entry, which now has the copy's name
    std::string placed, copy;
  };

  // Copies the entry srcName of srcDir (e.st) to dstName in dstDir, whose path relative to
  // the destination is rel; a folder with everything in it. Each file and folder is
  // flushed. False (noted) at the first failure.
  bool Copy(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName, const std::string& rel,
            Entry& e, const std::string& where) {
    if (progress_ != nullptr && progress_->StopRequested()) {
      fail_.Note(StayReason::kStopped, 0, where);
      return false;
    }
    const mode_t type = e.st.st_mode & S_IFMT;
    if (type == S_IFDIR) {
      Fd src = OpenCheckedDir(srcDir, srcName.c_str(), e.st, item_);
      if (!src.ok()) {
        NoteOpenFailure(fail_, errno, where);
        return false;
      }
      if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0) {
        fail_.NoteErrno(errno, where);
        return false;
      }
      Fd dst(::openat(dstDir, dstName.c_str(), kDirFlags));
      std::vector<std::string> names;
      if (!dst.ok() || !ReadNames(src.get(), names)) {
        fail_.NoteErrno(errno, where);
        return false;
      }
      for (const std::string& child : names) {
        Meta cm;
        if (int err = StatAt(src.get(), child.c_str(), cm); err != 0) {
          if (err == ENOENT) continue;  // gone meanwhile
          fail_.NoteErrno(err, Join(where, child));
          return false;
        }
        if (CrossesMount(cm, item_)) {
          fail_.Note(StayReason::kOtherFileSystem, 0, Join(where, child));
          return false;
        }
        e.children.push_back(Entry{child, cm.st, false, {}});
        if (!Copy(src.get(), child, dst.get(), child, rel + "/" + child, e.children.back(), Join(where, child)))
          return false;
      }
      CopyMeta(dst.get(), e.st);  // its times after its entries were written
      if (::fsync(dst.get()) != 0) {
        fail_.NoteErrno(errno, where);
        return false;
      }
      Counted();
      return true;
    }
    if (type == S_IFREG) return CopyFile(srcDir, srcName, dstDir, dstName, rel, e, where);
    int err = 0;
    if (type == S_IFLNK) {
      std::vector<char> target(static_cast<std::size_t>(e.st.st_size > 0 ? e.st.st_size : PATH_MAX) + 1);
      ssize_t n = ::readlinkat(srcDir, srcName.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
        fail_.NoteErrno(n < 0 ? errno : ENAMETOOLONG, where);
        return false;
      }
      target[static_cast<std::size_t>(n)] = 0;
      if (::symlinkat(target.data(), dstDir, dstName.c_str()) != 0) err = errno;
    } else if (type == S_IFIFO || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK) {
      if (::mknodat(dstDir, dstName.c_str(), type | 0600, e.st.st_rdev) != 0) err = errno;
      if (err == 0) (void)::fchmodat(dstDir, dstName.c_str(), e.st.st_mode & 07777, 0);
    } else {
      err = EOPNOTSUPP;
    }
    if (err != 0) {
      fail_.NoteErrno(err, where);
      return false;
    }
    if (::fchownat(dstDir, dstName.c_str(), e.st.st_uid, e.st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
    }  // best effort, as in CopyMeta
    struct timespec times[2] = {e.st.st_atim, e.st.st_mtim};
    (void)::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW);
    Counted();
    return true;
  }

  // Counts an entry copied (a file's bytes are counted as they are written).
  void Counted() {
    if (progress_ != nullptr) progress_->EntryDone(0);
  }

  // Copies a regular file keeping its holes, or links it to the copy of another of its
  // links met before in the item.
  bool CopyFile(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName, const std::string& rel,
                Entry& e, const std::string& where) {
    if (e.st.st_nlink > 1) {
      auto it = links_.find(KeyOf(e.st));
      if (it != links_.end()) {
        if (::linkat(destFd_, it->second.c_str(), dstDir, dstName.c_str(), 0) == 0) {
          Counted();
          return true;
        }
        fail_.NoteErrno(errno, where);
        return false;
      }
    }
    if (progress_ != nullptr) progress_->SetCurrent(where);
    Fd in(::openat(srcDir, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat inSt;
    if (!in.ok() || ::fstat(in.get(), &inSt) != 0) {
      fail_.NoteErrno(errno, where);
      return false;
    }
    if (!SameItem(inSt, static_cast<uint64_t>(e.st.st_dev), static_cast<uint64_t>(e.st.st_ino))) {
      fail_.Note(StayReason::kReplaced, 0, where);
      return false;
    }
    e.st = inSt;  // what is copied: the source is removed only when still so
    Fd out(::openat(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.ok()) {
      fail_.NoteErrno(errno, where);
      return false;
    }
    int err = CopySparse(in.get(), out.get(), inSt.st_size, progress_);
    if (err == 0) CopyMeta(out.get(), inSt);
    if (err == 0 && ::fsync(out.get()) != 0) err = errno;
    if (::close(out.release()) != 0 && err == 0) err = errno;
    if (err == ECANCELED) {
      fail_.Note(StayReason::kStopped, 0, where);
      return false;
    }
    if (err != 0) {
      fail_.NoteErrno(err, where);
      return false;
    }
    if (inSt.st_nlink > 1) links_[KeyOf(inSt)] = rel;
    Counted();
    return true;
  }

  // Puts the copy tmp of the item (root) in place as name in the destination: a rename
  // when the name is free, else a replacement or a merge into the existing folder. False
  // (noted) when it cannot; the renames done are then in undo_.
  bool Place(Entry& root, const std::string& tmp, const std::string& name, const std::string& itemPath,
             const std::string& target) {
    int e = RenameNoReplace(destFd_, tmp.c_str(), destFd_, name.c_str());
    if (e == 0) return true;
    if (e != EEXIST) {
      fail_.NoteErrno(e, itemPath);
      return false;
    }
    Meta dm;
    if (int se = StatAt(destFd_, name.c_str(), dm); se != 0) {
      fail_.NoteErrno(se, itemPath);
      return false;
    }
    if (S_ISDIR(root.st.st_mode) != S_ISDIR(dm.st.st_mode)) {
      fail_.Note(StayReason::kKindClash, 0, itemPath);
      return false;
    }
    if (!S_ISDIR(dm.st.st_mode))
      return Replace(destFd_, tmp, destFd_, name, dm, itemPath, target, false) == Put::kPlaced;
    return MergeFolder(destFd_, tmp, destFd_, name, dm, destMeta_, root, tmp, name, itemPath, target);
  }

  // Merges the copied folder e (tName in tParent) into the existing folder dName of
  // dParent (dm; its parent is parentMeta), then flushes the existing folder: never
  // across a mount, and only into the folder that was looked at (OpenCheckedDir).
  bool MergeFolder(int tParent, const std::string& tName, int dParent, const std::string& dName, const Meta& dm,
                   const Meta& parentMeta, Entry& e, const std::string& tRel, const std::string& dRel,
                   const std::string& where, const std::string& target) {
    if (CrossesMount(dm, parentMeta)) {
      fail_.NoteErrno(EXDEV, target);
      return false;
    }
    Fd t(::openat(tParent, tName.c_str(), kDirFlags));
    Fd d = OpenCheckedDir(dParent, dName.c_str(), dm.st, parentMeta);
    if (!t.ok() || !d.ok()) {
      fail_.NoteErrno(errno, target);
      return false;
    }
    if (!Merge(t.get(), d.get(), dm, e, tRel, dRel, where, target)) return false;
    if (::fsync(d.get()) != 0) {
      fail_.NoteErrno(errno, target);
      return false;
    }
    return true;
  }

  // Renames the entries of the copied folder e (open in tDir, at tRel) into the existing
  // folder dDir (dm, at dRel). A name kept at the destination leaves its copy in tDir.
  bool Merge(int tDir, int dDir, const Meta& dm, Entry& e, const std::string& tRel, const std::string& dRel,
             const std::string& where, const std::string& target) {
    for (Entry& c : e.children) {
      const std::string cw = Join(where, c.name), ct = Join(target, c.name);
      const std::string ctRel = tRel + "/" + c.name, cdRel = dRel + "/" + c.name;
      int r = RenameNoReplace(tDir, c.name.c_str(), dDir, c.name.c_str());
      if (r == 0) {
        undo_.push_back(Step{false, cdRel, ctRel});
        continue;
      }
      if (r != EEXIST) {
        fail_.NoteErrno(r, cw);
        return false;
      }
      Meta cm;
      if (int se = StatAt(dDir, c.name.c_str(), cm); se != 0) {
        fail_.NoteErrno(se, cw);
        return false;
      }
      if (S_ISDIR(c.st.st_mode) != S_ISDIR(cm.st.st_mode)) {
        fail_.Note(StayReason::kKindClash, 0, cw);
        return false;
      }
      if (!S_ISDIR(cm.st.st_mode)) {
        const Put put = Replace(tDir, c.name, dDir, c.name, cm, cw, ct, false);
        if (put == Put::kFailed) return false;
        if (put == Put::kKept)
          c.keep = true;
        else
          undo_.push_back(Step{true, cdRel, ctRel});
        continue;
      }
      if (!MergeFolder(tDir, c.name, dDir, c.name, cm, dm, c, ctRel, cdRel, cw, ct)) return false;
    }
    return true;
  }

  // Removes the source entry e of srcDir (at where) and what was copied of it, each entry
  // only when it is still what was copied; kept names and what changed or appeared
  // meanwhile stay, and so do the folders holding them. True when e is gone.
  bool RemoveSource(int srcDir, const Entry& e, const std::string& where) {
    if (e.keep) {
      fail_.Skip(where);
      return false;
    }
    Meta now;
    if (int err = StatAt(srcDir, e.name.c_str(), now); err != 0) {
      if (err == ENOENT) return true;
      fail_.NoteErrno(err, where);
      return false;
    }
    if ((now.st.st_mode & S_IFMT) != (e.st.st_mode & S_IFMT) ||
        !SameItem(now.st, static_cast<uint64_t>(e.st.st_dev), static_cast<uint64_t>(e.st.st_ino))) {
      fail_.Note(StayReason::kChanged, 0, where);
      return false;
    }
    if (S_ISDIR(e.st.st_mode)) {
      Fd dir = OpenCheckedDir(srcDir, e.name.c_str(), e.st, item_);
      if (!dir.ok()) {
        NoteOpenFailure(fail_, errno, where);
        return false;
      }
      bool all = true;
      for (const Entry& c : e.children) all = RemoveSource(dir.get(), c, Join(where, c.name)) && all;
      if (!all) return false;
      if (::unlinkat(srcDir, e.name.c_str(), AT_REMOVEDIR) != 0) {
        const int err = errno;
        if (err == ENOTEMPTY || err == EEXIST)
          fail_.Note(StayReason::kChanged, 0, where);  // something appeared in it
        else
          fail_.NoteErrno(err, where);
        return false;
      }
      return true;
    }
    // Removing one link of a file changes its change time: for its other links the
    // modification time and the size tell.
    const bool laterLink = removed_.count(KeyOf(e.st)) != 0;
    if (now.st.st_size != e.st.st_size || !SameTime(now.st.st_mtim, e.st.st_mtim) ||
        (!laterLink && !SameTime(now.st.st_ctim, e.st.st_ctim))) {
      fail_.Note(StayReason::kChanged, 0, where);
      return false;
    }
    if (::unlinkat(srcDir, e.name.c_str(), 0) != 0) {
      fail_.NoteErrno(errno, where);
      return false;
    }
    if (e.st.st_nlink > 1) removed_.insert(KeyOf(e.st));
    return true;
  }

  // Removes name in dirFd (described by within's mount) with everything in it: a copy of
  // the program's own, so its folders are made writable first. Nothing when it is gone.
  static void RemoveCopy(int dirFd, const std::string& name, const Meta& within) {
    Meta m;
    if (StatAt(dirFd, name.c_str(), m) != 0 || CrossesMount(m, within)) return;
    if (!S_ISDIR(m.st.st_mode)) {
      (void)::unlinkat(dirFd, name.c_str(), 0);
      return;
    }
    (void)::fchmodat(dirFd, name.c_str(), 0700, 0);
    Fd dir = OpenCheckedDir(dirFd, name.c_str(), m.st, within);
    std::vector<std::string> names;
    if (dir.ok() && ReadNames(dir.get(), names))
      for (const std::string& child : names) RemoveCopy(dir.get(), child, m);
    (void)::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }

  int destFd_;
  Meta destMeta_;
  std::map<InodeKey, std::string> links_;  // a multiply-linked source file: its copy, relative to destFd_
  std::set<InodeKey> removed_;             // multiply-linked source files of which a link was removed
  std::vector<Step> undo_;
  FileOpProgress* progress_;
};

}  // namespace

MovePlan PlanMove(const std::vector<FileItem>& items, const std::string& destination, FileOpProgress* progress) {
  MovePlan plan;
  Destination d = OpenDestination(destination);
  if (d.error != 0) {
    plan.destinationError = d.error;
    return plan;
  }
  uint64_t block = 0;
  FreeSpace(d.fd.get(), block, plan.available, plan.availableEntries);
  for (const FileItem& item : items) {
    if (progress != nullptr && progress->StopRequested()) break;
    Prepared r;
    Failure fail;
    if (!Prepare(item, d, r, fail, progress)) continue;
    if (d.exists)
      FindExisting(r.p.parent.get(), r.p.name, r.p.meta, d.fd.get(), d.meta, item.path, Join(d.path, r.p.name),
                   r.p.meta, plan.existing);
    if (!r.within) {
      Space s;
      std::set<InodeKey> seen;
      Measure(r.p.parent.get(), r.p.name, r.p.meta, r.p.meta, block, seen, s, progress);
      plan.needed += s.bytes;
      plan.neededEntries += s.entries;
    }
  }
  return plan;
}

FileOpReport MoveItems(const std::vector<FileItem>& items, const std::string& destination,
                       const std::vector<ExistingName>& existing, ExistingAnswer answer, FileOpProgress* progress) {
  std::vector<Failure> fails(items.size());
  Destination d = OpenDestination(destination);
  // Every item is checked before anything is made or moved.
  std::vector<Prepared> ready;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (d.error != 0) {
      fails[i].Note(StayReason::kBadDestination, 0, std::string());
      fails[i].error = d.error;
      continue;
    }
    Prepared r;
    r.index = i;
    if (Prepare(items[i], d, r, fails[i], progress)) ready.push_back(std::move(r));
  }
  // The copies across mounts must fit, all of them, before anything moves.
  if (std::any_of(ready.begin(), ready.end(), [](const Prepared& r) { return !r.within; })) {
    uint64_t block = 0, bytes = 0, entries = 0;
    FreeSpace(d.fd.get(), block, bytes, entries);
    Space s;
    for (const Prepared& r : ready) {
      if (r.within) continue;
      std::set<InodeKey> seen;
      Measure(r.p.parent.get(), r.p.name, r.p.meta, r.p.meta, block, seen, s, progress);
    }
    // A stop while measuring: nothing was begun.
    if (progress != nullptr && progress->StopRequested()) {
      for (const Prepared& r : ready) fails[r.index].Note(StayReason::kStopped, 0, std::string());
      ready.clear();
    } else if (s.bytes > bytes || s.entries > entries) {
      for (const Prepared& r : ready) fails[r.index].Note(StayReason::kNoSpace, ENOSPC, std::string());
      ready.clear();
    }
  }
  if (!ready.empty() && !d.exists) {
    int e = MakeDirs(d.path, 0777);
    if (e == 0) {
      d = OpenDestination(d.path);
      e = d.error != 0 ? d.error : d.exists ? 0 : ENOENT;
    }
    if (e != 0) {
      for (const Prepared& r : ready) {
        fails[r.index].Note(StayReason::kBadDestination, 0, std::string());
        fails[r.index].error = e;
      }
      ready.clear();
    }
  }
  std::unordered_map<std::string, const ExistingName*> listed;
  for (const ExistingName& e : existing) listed.emplace(e.path, &e);
  for (Prepared& r : ready) {
    const FileItem& item = items[r.index];
    Failure& fail = fails[r.index];
    if (StopsBefore(progress, fail)) continue;
    ItemScope counted(progress, item.path);
    if (!Recheck(r.p, fail)) continue;
    const std::string target = Join(d.path, r.p.name);
    if (r.within) {
      RenameMover mover(r.p.meta, fail, listed, answer);
      // A move by rename goes on past each failure, so what stays then is a part.
      fail.partly = !mover.Move(r.p.parent.get(), r.p.name, r.p.meta.st, d.fd.get(), d.meta, item.path, target);
    } else {
      CopyMover mover(r.p.meta, fail, listed, answer, d.fd.get(), d.meta, progress);
      (void)mover.Move(r.p.parent.get(), r.p.name, r.p.meta, item.path, target);
    }
  }
  FileOpReport report;
  Finish(items, fails, report);
  return report;
}

}  // namespace ambrel
