// The platform's files and volumes as the logic sees them: folders read through
// directory descriptors, the mount table and the figures of a volume.
//
// The scanner, the folder file listing and the drive information reach the file system
// only through this interface, so that tests can put an in-memory tree behind it
// (tests/fake_file_system.h) and another platform can supply its own. Linux:
// platform/posix/PosixFileSystem.h; Windows: platform/win32/Win32FileSystem.h. The build
// compiles one of them; DefaultFileSystem gives its object.
//
// Threads: one FileSystem object may be used from several threads at once (the scanner
// thread and the interface thread); every function below may be called from any thread.
// A FolderHandle belongs to whoever opened it and must not be used after Close.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// An open folder; kNoFolder when none could be opened.
using FolderHandle = int;
constexpr FolderHandle kNoFolder = -1;

// Allocation that the file system did not report.
constexpr uint64_t kUnknownAllocation = ~uint64_t{0};

// The attribute bits of an entry (DirEntry::attributes), kept as they are in a folder's
// record of the tree (core/FolderTree.h).
constexpr uint32_t kAttrReadOnly = 0x1, kAttrHidden = 0x2, kAttrSystem = 0x4, kAttrDirectory = 0x10,
                   kAttrArchive = 0x20, kAttrSparse = 0x200, kAttrSymlink = 0x400, kAttrCompressed = 0x800;

// One entry of a folder, valid only during the callback that receives it.
struct DirEntry {
  std::string_view name;    // the bytes the file system gives, never "." or ".."
  uint32_t attributes = 0;  // bits 0-15: the kAttr bits above
  uint64_t size = 0;        // bytes (a folder's own size, which the scanner ignores)
  uint64_t allocated = 0;   // bytes allocated on the device (st_blocks x 512), or kUnknownAllocation
  int64_t birthTime = 0;    // seconds since 1970 UTC: birth time, else last-write time
  int64_t writeTime = 0;    // seconds since 1970 UTC: last-write time
  uint64_t device = 0;      // device of the file system holding the entry
  uint64_t inode = 0;
  uint32_t links = 1;       // hard link count
  bool mountPoint = false;  // another file system is mounted on this folder
  bool statFailed = false;  // the entry's details could not be read: only its kind is known
};

// Figures of a mounted volume (statvfs).
struct VolumeFigures {
  uint64_t fragmentSize = 0;  // f_frsize: bytes per allocation unit
  uint64_t totalBlocks = 0;   // f_blocks, in fragments
  uint64_t freeBlocks = 0;    // f_bavail, in fragments (free to unprivileged users)
  uint64_t fsid = 0;          // f_fsid
  int64_t folderBirthNs = 0;  // birth time of the folder at path, ns since 1970 UTC; 0 when unknown
};

// What the block device behind a mount says about itself; empty when unknown.
struct VolumeDevice {
  std::string label;       // file system label (from /dev/disk/by-label), unescaped
  std::string uuid;        // file system UUID text (from /dev/disk/by-uuid)
  bool removable = false;  // the disk says it is removable (sysfs "removable")
  bool floppy = false;     // a floppy drive (fd devices)
  bool optical = false;    // an optical drive (sr devices)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens the folder at an absolute path without following a symbolic link in its last
  // component. On success returns the handle and, when device is given, stores the
  // folder's device; on failure (missing, not a folder, no permission, too many open
  // files) returns kNoFolder and leaves *device unchanged. Never opens another folder in
  // place of the one named.
  virtual FolderHandle OpenFolder(const std::string& absolutePath, uint64_t* device = nullptr) = 0;

  // Opens the folder named name inside the open folder parent, relative to it (no path
  // length limit applies), never following a symbolic link. Returns the handle, or
  // kNoFolder when the entry is gone, is no folder, is a symbolic link or cannot be read.
  virtual FolderHandle OpenChild(FolderHandle parent, std::string_view name) = 0;

  // Opens a child folder as OpenChild does, for a scan of one volume (on `device`, when
  // deviceKnown) whose parent folder lies on that volume; kNoFolder also when the child
  // lies elsewhere: another file system, or any mount (a bind mount too) on it. This
  // default looks at the opened folder through MountOf; a backend may refuse to cross
  // a mount in the open itself, which saves a call per folder.
  virtual FolderHandle OpenChildOnVolume(FolderHandle parent, std::string_view name, bool deviceKnown,
                                         uint64_t device) {
    FolderHandle h = OpenChild(parent, name);
    if (h == kNoFolder) return h;
    if (OffVolume(h, deviceKnown, device)) {
      Close(h);
      return kNoFolder;
    }
    return h;
  }

  // Whether an open folder below the root of a volume (on `device`, when deviceKnown)
  // lies off it: it is the root of a mount (another file system, or a bind mount of the
  // same one), it lies on another device, or MountOf cannot tell. Such a folder is never
  // read as part of the volume: the scanner counts it read and empty, the file listing
  // shows nothing of it.
  bool OffVolume(FolderHandle folder, bool deviceKnown, uint64_t device) {
    uint64_t at = 0;
    bool mountRoot = false;
    return !MountOf(folder, &at, &mountRoot) || mountRoot || (deviceKnown && at != device);
  }

  // Opens the parent of an open folder ("..", relative). Returns kNoFolder on failure.
  // Used to climb back from very deep trees without holding a handle per level.
  virtual FolderHandle OpenParent(FolderHandle folder) = 0;

  // Device and inode of an open folder. Returns false when they cannot be read.
  virtual bool Identify(FolderHandle folder, uint64_t* device, uint64_t* inode) = 0;

  // Where an open folder lies: the device of its file system and whether it is the root
  // of a mount (another file system, or a bind mount of the same one, is mounted on it).
  // False when neither can be read. The scanner refuses to read a folder below its
  // volume's root that lies elsewhere, whatever route led to it.
  virtual bool MountOf(FolderHandle folder, uint64_t* device, bool* mountRoot) {
    if (mountRoot != nullptr) *mountRoot = false;
    return Identify(folder, device, nullptr);
  }

  // Releases a handle; kNoFolder is ignored.
  virtual void Close(FolderHandle folder) = 0;

  // How many folder handles one scan may hold open at once, its read-ahead included,
  // leaving the rest of the process's allowance to the program. Any thread.
  virtual int HandleBudget() { return 4096; }

  // How many times the calling thread has had to wait so far (for the disk, mostly: a
  // running count, compared before and after some work). The scan reads more folders at
  // once while its reads wait. 0 always where it cannot be told. Any thread.
  virtual uint64_t ThreadWaits() { return 0; }

  // Tells the backend whether the calling thread's reads wait for the disk now (the
  // scan's judgement of its reads, see core/ReadAhead.h), so that it may read folders in
  // a way that pays off only then (Linux: a folder's statx calls batched through
  // io_uring). What Enumerate gives stays the same. Ignored by default. Any thread.
  virtual void ReadsWaitForDisk(bool waiting) { (void)waiting; }

  // Calls fn once for every entry of the open folder except "." and "..", in the order
  // the file system gives them. Entries that vanish while being read are left out. The
  // entry's name is followed by a NUL in memory (name.data()[name.size()] == 0).
  // Returns true when the whole folder was read; false when reading failed or was
  // cancelled (cancel set to true by another thread; the entries given before were given).
  virtual bool Enumerate(FolderHandle folder, const std::function<void(const DirEntry&)>& fn,
                         const std::atomic<bool>* cancel = nullptr) = 0;

  // How many names Enumerate has given in another form than the file system holds them,
  // because the system's code page cannot hold a character of theirs (Windows outside
  // its code page: escaped, platform/win32/Win32FileSystem.h); such a name is still
  // opened and summed. 0 where names are given as they are. Any thread.
  virtual uint64_t EscapedNames() const { return 0; }

  // The text of the mount table (/proc/self/mountinfo format). False when unreadable.
  virtual bool ReadMountInfo(std::string& text) = 0;

  // statvfs of the file system holding path. False when it cannot be read.
  virtual bool ReadVolumeFigures(const std::string& path, VolumeFigures& out) = 0;

  // Label, UUID and kind of the block device major:minor whose mount source is source.
  // Fields stay empty/false when unknown. Never fails.
  virtual VolumeDevice ReadVolumeDevice(uint32_t major, uint32_t minor, const std::string& source) = 0;

  // Reads the folder at an absolute path whole: every entry except "." and "..", with
  // names copied. Returns false (and leaves out empty) when the folder cannot be opened;
  // a failure part way keeps what was read and returns true. Any thread.
  struct ListedEntry {
    std::string name;
    DirEntry info;  // info.name points into name
  };
  bool ListFolderAt(const std::string& absolutePath, std::vector<ListedEntry>& out) {
    out.clear();
    FolderHandle h = OpenFolder(absolutePath);
    if (h == kNoFolder) return false;
    Enumerate(h, [&out](const DirEntry& e) { out.push_back(ListedEntry{std::string(e.name), e}); });
    Close(h);
    for (ListedEntry& e : out) e.info.name = e.name;
    return true;
  }
};

// The file system of the platform the program was built for (the one backend the build
// compiles). One process-wide object without state of its own; any thread.
FileSystem& DefaultFileSystem();

}  // namespace ambrel
