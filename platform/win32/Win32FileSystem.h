// The Windows file system behind FileSystem: GetFileAttributesW, FindFirstFileW/
// FindNextFileW/FindClose over "*.*", GetCompressedFileSizeW for compressed and sparse
// files, GetVolumeInformationA and GetDiskFreeSpaceA. Paths and names given and taken are
// ANSI in the system code page (Shift-JIS on a Japanese system) with '\' as the separator
// and drive roots such as "C:\"; a character of a name that the code page cannot hold is
// given as an escape (win32::NameFromWide in Win32Text.h) and counted, and every path
// taken is read back through the escapes, so such a name is still listed, opened and
// summed. A handle names a folder by its absolute path; the process's current directory
// is never changed.
//
// Folders are never entered through a reparse point (a junction, a symbolic link or a
// mounted volume): such a folder is listed with mountPoint set, so the scanner appends it
// and counts it as read and empty. Paths longer than MAX_PATH cannot be opened and count
// as unreadable.
//
// Threads: one object may be used from any number of threads at once.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace ambrel {

class Win32FileSystem : public FileSystem {
 public:
  FolderHandle OpenFolder(const std::string& absolutePath, uint64_t* device = nullptr) override;
  FolderHandle OpenChild(FolderHandle parent, std::string_view name) override;
  FolderHandle OpenParent(FolderHandle folder) override;
  bool Identify(FolderHandle folder, uint64_t* device, uint64_t* inode) override;
  // The drive's device; never a mount root, since no reparse point is ever opened.
  bool MountOf(FolderHandle folder, uint64_t* device, bool* mountRoot) override;
  void Close(FolderHandle folder) override;
  bool Enumerate(FolderHandle folder, const std::function<void(const DirEntry&)>& fn,
                 const std::atomic<bool>* cancel = nullptr) override;
  // Windows has no mount table: always false (the drives come from GetLogicalDrives).
  bool ReadMountInfo(std::string& text) override;
  // GetDiskFreeSpaceA of the drive of path: cluster size, total and free clusters; fsid
  // the volume serial number.
  bool ReadVolumeFigures(const std::string& path, VolumeFigures& out) override;
  // Nothing is known by device number on Windows: all fields empty.
  VolumeDevice ReadVolumeDevice(uint32_t major, uint32_t minor, const std::string& source) override;

  // The process-wide instance.
  static Win32FileSystem& Instance();

  // How many names Enumerate gave with escapes since this object was made.
  uint64_t EscapedNames() const override { return escapedNames_.load(std::memory_order_relaxed); }

  // The path a handle names; empty for a closed or unknown handle. For tests.
  std::string PathOf(FolderHandle folder) const;

 private:
  struct Slot {
    std::string path;   // as the logic names it
    std::wstring wide;  // as the file system names it
    uint64_t device = 0;
    bool used = false;
  };
  FolderHandle Put(std::string path, std::wstring wide, uint64_t device);
  bool Get(FolderHandle h, Slot& out) const;

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::vector<FolderHandle> free_;
  std::atomic<uint64_t> escapedNames_{0};
};

// The drive root ("C:\") of an absolute path that begins with a drive letter and a colon;
// empty otherwise.
std::string DriveRootOf(const std::string& path);

}  // namespace ambrel
