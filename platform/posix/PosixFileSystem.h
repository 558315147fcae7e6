// The Linux file system behind FileSystem: openat with O_DIRECTORY|O_NOFOLLOW, getdents64,
// statx with AT_SYMLINK_NOFOLLOW per entry, /proc/self/mountinfo, statvfs, sysfs and
// /dev/disk. Never changes the process's current directory. Stateless: one object may be
// used from any number of threads at once.
#pragma once

#include "platform/FileSystem.h"

namespace ambrel {

class PosixFileSystem : public FileSystem {
 public:
  FolderHandle OpenFolder(const std::string& absolutePath, uint64_t* device = nullptr) override;
  FolderHandle OpenChild(FolderHandle parent, std::string_view name) override;
  // openat2 with RESOLVE_NO_XDEV: the open itself refuses to cross a mount, so no call
  // looks at the folder afterwards (the parent's volume is the child's). Where the kernel
  // lacks openat2 (before Linux 5.6, or a filter refuses it), the default's check.
  FolderHandle OpenChildOnVolume(FolderHandle parent, std::string_view name, bool deviceKnown,
                                 uint64_t device) override;
  FolderHandle OpenParent(FolderHandle folder) override;
  bool Identify(FolderHandle folder, uint64_t* device, uint64_t* inode) override;
  // statx of the open folder: its device and STATX_ATTR_MOUNT_ROOT (false where the
  // kernel does not report it).
  bool MountOf(FolderHandle folder, uint64_t* device, bool* mountRoot) override;
  void Close(FolderHandle folder) override;
  // Raises the process's soft limit of open files towards its hard limit (at most 65,536)
  // on the first call, and gives a quarter of the limit.
  int HandleBudget() override;
  // The thread's voluntary context switches (getrusage RUSAGE_THREAD): reads that wait
  // for the disk switch, reads served from the cache do not.
  uint64_t ThreadWaits() override;
  // getdents64, then statx per entry: one call at a time, or a buffer's entries in
  // batches through io_uring (PosixStatRing) where StatBatching says so.
  bool Enumerate(FolderHandle folder, const std::function<void(const DirEntry&)>& fn,
                 const std::atomic<bool>* cancel = nullptr) override;
  // The hint is kept per thread and read by Enumerate.
  void ReadsWaitForDisk(bool waiting) override;

  // When Enumerate batches its statx calls through io_uring (where the kernel allows it;
  // the answers are the same either way). Process-wide, any thread. Never by default:
  // the kernel hands each batched statx to a worker thread of its own, which costs more
  // processor time than the call itself and, measured on ext4 and on FUSE, lost more
  // than the calls side by side won (bench/bench_cold, bench/slow_mount_scan.sh).
  enum class StatBatching {
    Never,
    WhileWaiting,  // on threads whose reads wait for the disk (ReadsWaitForDisk)
    Always,
  };
  static void SetStatBatching(StatBatching mode);
  static StatBatching GetStatBatching();
  bool ReadMountInfo(std::string& text) override;
  bool ReadVolumeFigures(const std::string& path, VolumeFigures& out) override;
  VolumeDevice ReadVolumeDevice(uint32_t major, uint32_t minor, const std::string& source) override;

  // The process-wide instance (the object has no state).
  static PosixFileSystem& Instance();
};

// Attribute bits of an entry from its mode, name, sizes and statx attributes, as the
// scanner keeps them (bits 0-15). Exposed for tests.
uint32_t PosixAttributes(uint32_t mode, std::string_view name, uint64_t size, uint64_t allocated, bool compressed);

}  // namespace ambrel
