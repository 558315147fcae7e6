// What the POSIX file operations share (platform/posix/PosixFileOps.cpp, PosixRemove.cpp,
// PosixTrash.cpp, PosixMove.cpp): owned descriptors, the identity checks that find a
// captured item again, and the walk through a folder by descriptors. Internal to the
// POSIX backend.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileOpFailure.h"
#include "platform/FileOps.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif

namespace ambrel::posix_file_ops {

inline constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Descriptors the removal walk keeps open at most; deeper folders reopen their parent
// through ".." (checked by device and inode) when they are done.
inline constexpr std::size_t kMaxOpenDirs = 64;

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

// One entry as statx tells it: the classic fields, and where it is mounted.
struct Meta {
  struct stat st {};
  bool mountRoot = false;  // the root of a mount (bind mounts of folders and files included)
  bool hasMntId = false;
  uint64_t mntId = 0;  // the mount it lies in
  bool hasBirth = false;
  struct statx_timestamp birth {};
};

// The first failure met while working on one item.
using Failure = FileOpFailure;

// A captured item found again: its parent folder open, its name, and the item itself held
// open (O_PATH, never following a link) so that its inode number stays taken until the
// operation is done; meta describes it.
struct Pinned {
  Fd parent;
  std::string name;
  Fd item;
  Meta meta;
};

enum class WalkMode {
  kRemoveAll,    // remove everything (files, links, folders) but mount points and what holds them
  kCheckEmpty,   // remove nothing; fail at the first entry that is no folder
  kRemoveEmpty,  // remove folders only; any other entry keeps the folders above it
  kCheckMounts,  // remove nothing; fail at the first mount point
};

// Counts one item done in progress (when there is one) at the end of the scope that works
// on it, whichever way that ends.
class ItemScope {
 public:
  explicit ItemScope(FileOpProgress* progress, const std::string& path) : progress_(progress) {
    if (progress_ != nullptr) progress_->SetCurrent(path);
  }
  ~ItemScope() {
    if (progress_ != nullptr) progress_->ItemDone();
  }
  ItemScope(const ItemScope&) = delete;
  ItemScope& operator=(const ItemScope&) = delete;

 private:
  FileOpProgress* progress_;
};

// Whether progress asks to stop; then fail notes it for an item not begun.
inline bool StopsBefore(FileOpProgress* progress, Failure& fail) {
  if (progress == nullptr || !progress->StopRequested()) return false;
  fail.Note(StayReason::kStopped, 0, std::string());
  return true;
}

bool SameItem(const struct stat& st, uint64_t dev, uint64_t ino);
// statx of name in dirFd (of dirFd itself when name is empty), never following a final
// link nor starting an automount. Returns 0 or errno.
int StatAt(int dirFd, const char* name, Meta& m);
// Whether entry, met inside a folder described by folder, is a mount point: the root of a
// mount, in another mount, or on another device. Such an entry is never entered nor removed.
bool CrossesMount(const Meta& entry, const Meta& folder);
// The file handle of what fd names (type and bytes); empty when the file system gives none.
std::string HandleOf(int fd);
// Fills the identity of item from what fd names (opened with O_PATH | O_NOFOLLOW).
void FillIdentity(int fd, const Meta& m, FileItem& item);
// Whether what fd names (described by m) is the captured item.
bool SameIdentity(const FileItem& item, int fd, const Meta& m);
std::string StripTrailingSlashes(std::string p);
// Splits an absolute path into its parent folder and its last name. The root has no name.
void SplitPath(const std::string& path, std::string& parent, std::string& name);
std::string Join(const std::string& dir, const std::string& name);
StayReason ReasonOfErrno(int e);
// Opens the parent folder of item.path and checks that its name still names the captured
// item, and that the item is no mount point.
bool OpenAndCheck(const FileItem& item, Pinned& p, Failure& fail);
// Checks, right before the pinned item is removed or moved by its name, that the name still
// names it and that no mount covers it.
bool Recheck(const Pinned& p, Failure& fail);

// The path the system gives for what fd names (/proc/self/fd), in the form the mount
// table uses; empty when it cannot be had.
std::string KernelPath(int fd);
// Opens the folder name inside dirFd without following a link and checks that it is the
// folder described by expect and lies in the mount of within without being a mount's root.
// Returns an invalid Fd on failure with errno set: ESTALE when another folder was met,
// EXDEV when a mount point was.
Fd OpenCheckedDir(int dirFd, const char* name, const struct stat& expect, const Meta& within);
// Notes why OpenCheckedDir failed.
void NoteOpenFailure(Failure& fail, int e, const std::string& where);
// The names in a folder, "." and ".." left out. Returns false (errno set) when the folder
// cannot be read.
bool ReadNames(int dirFd, std::vector<std::string>& names, std::vector<unsigned char>* types = nullptr);
// Works through the folder open in top (the item itself, already checked), deepest first
// (see PosixFileOps.cpp).
// With progress, each entry removed is counted there (not its bytes) and a stop request
// ends the walk between entries, in the checking modes too (kStopped, noted at the folder
// being worked in).
bool WalkTree(Fd top, const std::string& itemPath, WalkMode mode, Failure& fail, FileOpProgress* progress = nullptr);
// The report of an operation on items, from each item's failure and whether it is gone.
void Finish(const std::vector<FileItem>& items, const std::vector<Failure>& fails, FileOpReport& report);
// Opens the pinned folder and walks it whole in mode; false (noted) on any failure.
bool WalkPinned(const Pinned& p, const FileItem& item, WalkMode mode, Failure& fail,
                FileOpProgress* progress = nullptr);
// Whether the pinned folder holds no mount point anywhere below it (else noted); walk asks
// for the folder to be walked whole instead of asking the mount table. With progress, a
// stop request ends the walk (kStopped noted).
bool HoldsNoMount(const Pinned& p, const FileItem& item, bool walk, Failure& fail, FileOpProgress* progress = nullptr);
// Makes dir and its missing parents (mode for the ones made). Returns 0 or errno.
int MakeDirs(const std::string& dir, mode_t mode);
// Renames without replacing an existing target. Returns 0 or errno.
int RenameNoReplace(int fromDir, const char* from, int toDir, const char* to);
bool WriteAll(int fd, const char* p, std::size_t n);

}  // namespace ambrel::posix_file_ops
