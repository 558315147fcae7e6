/*
 * Keeps folder handles as indices into a mutex-guarded table of slots, each holding the ANSI path,
 * its wide form and the volume serial read when the first folder of the chain was opened.
 * OpenFolder builds a slot from a drive-rooted path, and OpenChild and OpenParent build new slots
 * from a copy of an existing one, carrying its device forward. The other methods copy a slot out
 * under the lock and then call the Win32 services without holding it. Close returns an index to
 * the free list, and the next Put hands that index out again for another folder.
 */
#include "platform/win32/Win32FileSystem.h"

#include <cstring>

#include "platform/Mbcs.h"
#include "platform/win32/Win32Text.h"

namespace ambrel {
namespace {

// Room left for "\*.*" and the NUL within MAX_PATH.
constexpr std::size_t kMaxFolderPath = MAX_PATH - 5;

// Checks only shape, not the letter. Stored paths have already passed DriveRootOf.
bool IsDriveRoot(const std::string& p) { return p.size() == 3 && p[1] == ':' && p[2] == '\\'; }

// The path without a trailing backslash (a drive root keeps its own).
std::string Trimmed(std::string p) {
  // Stops at three characters so "C:\" keeps its backslash. For example, "C:\a\\" becomes "C:\a".
  while (p.size() > 3) {
    const char* last = MbStrRChr(p.c_str(), '\\');
    // Stops as soon as the last backslash MbStrRChr finds is not the final byte, or there is none.
    if (last == nullptr || static_cast<std::size_t>(last - p.c_str()) + 1 != p.size()) break;
    p.pop_back();
  }
  return p;
}

// Whether path names a folder that may be entered: a folder that is no reparse point (a
// drive root always may). A path longer than the services take without the long-path
// prefix (MAX_PATH) may not.
bool EnterableFolder(const std::wstring& path) {
  // Anything over MAX_PATH - 5 characters is refused, so appending "\*.*" in Enumerate still fits
  // within MAX_PATH.
  if (path.size() > kMaxFolderPath) return false;
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  // A drive root passes even when it is flagged as a reparse point.
  return (path.size() == 3 && path[1] == L':') || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::wstring WideJoin(const std::wstring& folder, std::wstring_view name) {
  std::wstring p = folder;
  // Adds no separator after one that is already there. "C:\" joined with "x" gives "C:\x", not
  // "C:\\x".
  if (!p.empty() && p.back() != L'\\') p += L'\\';
  p.append(name);
  return p;
}

uint64_t VolumeSerial(const std::string& root) {
  DWORD serial = 0;
  // A failed query gives 0, so a device of 0 means the serial could not be read.
  if (!GetVolumeInformationA(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 0;
  return serial;
}

}  // namespace

std::string DriveRootOf(const std::string& path) {
  // For "d:\data\x" this returns "d:\". "C:" and "1:\" both give empty.
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return std::string();
  char letter = path[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::string();
  return path.substr(0, 3);
}

Win32FileSystem& Win32FileSystem::Instance() {
  static Win32FileSystem fs;
  return fs;
}

FileSystem& DefaultFileSystem() { return Win32FileSystem::Instance(); }

FolderHandle Win32FileSystem::Put(std::string path, std::wstring wide, uint64_t device) {
  std::lock_guard<std::mutex> lock(mutex_);
  FolderHandle h;
  // Freed indices are reused last-in first-out before the table grows.
  if (!free_.empty()) {
    h = free_.back();
    free_.pop_back();
  } else {
    h = static_cast<FolderHandle>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[static_cast<std::size_t>(h)];
  s.path = std::move(path);
  s.wide = std::move(wide);
  s.device = device;
  s.used = true;
  return h;
}

bool Win32FileSystem::Get(FolderHandle h, Slot& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (h < 0 || static_cast<std::size_t>(h) >= slots_.size() || !slots_[static_cast<std::size_t>(h)].used) return false;
  // The whole slot is copied, so callers use it after the lock is released.
  out = slots_[static_cast<std::size_t>(h)];
  return true;
}

std::string Win32FileSystem::PathOf(FolderHandle folder) const {
  Slot s;
  return Get(folder, s) ? s.path : std::string();
}

FolderHandle Win32FileSystem::OpenFolder(const std::string& absolutePath, uint64_t* device) {
  std::string root = DriveRootOf(absolutePath);
  if (root.empty()) return kNoFolder;
  std::string path = Trimmed(absolutePath);
  std::wstring wide;
  if (!win32::WideFromName(path, wide) || !EnterableFolder(wide)) return kNoFolder;
  uint64_t dev = VolumeSerial(root);
  if (device != nullptr) *device = dev;
  return Put(std::move(path), std::move(wide), dev);
}

FolderHandle Win32FileSystem::OpenChild(FolderHandle parent, std::string_view name) {
  Slot p;
  if (!Get(parent, p) || name.empty() || name == "." || name == "..") return kNoFolder;
  std::string n(name);
  // A size differing from strlen means an embedded NUL. Such a name is refused, as is any name
  // containing a separator.
  if (n.size() != std::strlen(n.c_str()) || MbStrChr(n.c_str(), '\\') != nullptr || MbStrChr(n.c_str(), '/') != nullptr)
    return kNoFolder;
  std::wstring wideName;
  if (!win32::WideFromName(n, wideName)) return kNoFolder;
  std::wstring wide = WideJoin(p.wide, wideName);
  if (!EnterableFolder(wide)) return kNoFolder;
  // The child keeps the parent's device without re-reading it. This holds because reparse points
  // are never entered.
  return Put(win32::Join(p.path, n), std::move(wide), p.device);
}

FolderHandle Win32FileSystem::OpenParent(FolderHandle folder) {
  Slot s;
  // A drive root has no parent, so kNoFolder is returned.
  if (!Get(folder, s) || IsDriveRoot(s.path)) return kNoFolder;
  std::string up = win32::FolderOf(s.path);
  std::wstring wide;
  if (up.empty() || !win32::WideFromName(up, wide) || !EnterableFolder(wide)) return kNoFolder;
  return Put(std::move(up), std::move(wide), s.device);
}

bool Win32FileSystem::Identify(FolderHandle folder, uint64_t* device, uint64_t* inode) {
  Slot s;
  if (!Get(folder, s)) return false;
  // Zero access with FILE_FLAG_BACKUP_SEMANTICS opens the folder only to read its metadata.
  HANDLE h = CreateFileW(s.wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  if (device != nullptr) *device = info.dwVolumeSerialNumber;
  // The 64-bit file index is built from two halves. High 1 and low 5 give 0x100000005.
  if (inode != nullptr) *inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool Win32FileSystem::MountOf(FolderHandle folder, uint64_t* device, bool* mountRoot) {
  Slot s;
  if (!Get(folder, s)) return false;
  if (device != nullptr) *device = s.device;
  // Never a mount root, because reparse points are never opened.
  if (mountRoot != nullptr) *mountRoot = false;
  return true;
}

void Win32FileSystem::Close(FolderHandle folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder < 0 || static_cast<std::size_t>(folder) >= slots_.size()) return;
  Slot& s = slots_[static_cast<std::size_t>(folder)];
  if (!s.used) return;
  // The strings are cleared and the index goes to free_. A stale copy of this handle may later
  // name a different folder.
  s.used = false;
  s.path.clear();
  s.wide.clear();
  free_.push_back(folder);
}

bool Win32FileSystem::Enumerate(FolderHandle folder, const std::function<void(const DirEntry&)>& fn,
                                const std::atomic<bool>* cancel) {
  Slot s;
  if (!Get(folder, s)) return false;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(WideJoin(s.wide, L"*.*").c_str(), &fd);
  // A folder with no entries at all counts as fully read.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool whole = true;
  do {
    // Cancellation is checked before each entry, including the first.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      FindClose(find);
      return false;
    }
    const std::wstring_view wideName(fd.cFileName);
    // In a do-while, continue jumps to the FindNextFileW condition, so skipping an entry still
    // advances the search.
    if (wideName.empty() || wideName == L"." || wideName == L"..") continue;
    bool escaped = false;
    const std::string name = win32::NameFromWide(wideName, &escaped);  // NUL-terminated
    if (escaped) escapedNames_.fetch_add(1, std::memory_order_relaxed);
    DirEntry e;
    e.name = name;
    // Only the low 16 attribute bits are kept.
    e.attributes = fd.dwFileAttributes & 0xFFFFu;
    const bool folderEntry = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    e.allocated = kUnknownAllocation;
    if (!folderEntry && (fd.dwFileAttributes & (FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE))) {
      DWORD high = 0;
      DWORD low = GetCompressedFileSizeW(WideJoin(s.wide, wideName).c_str(), &high);
      // INVALID_FILE_SIZE can be a genuine low word, so only a set last error marks failure.
      // Otherwise allocated stays unknown.
      if (!(low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR))
        e.allocated = (static_cast<uint64_t>(high) << 32) | low;
    }
    e.writeTime = win32::UnixSeconds(fd.ftLastWriteTime);
    e.birthTime = win32::UnixSeconds(fd.ftCreationTime);
    // A zero creation time falls back to the write time.
    if (e.birthTime == 0) e.birthTime = e.writeTime;
    e.device = s.device;
    e.inode = 0;
    e.links = 1;
    // Reparse folders are reported rather than entered; EnterableFolder would refuse them in
    // OpenChild.
    e.mountPoint = folderEntry && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    fn(e);
  } while (FindNextFileW(find, &fd));
  // Any stop other than ERROR_NO_MORE_FILES means the listing may be partial, so false is
  // returned.
  if (GetLastError() != ERROR_NO_MORE_FILES) whole = false;
  FindClose(find);
  return whole;
}

bool Win32FileSystem::ReadMountInfo(std::string& text) {
  text.clear();
  // The text is always empty and the result is always false.
  return false;
}

bool Win32FileSystem::ReadVolumeFigures(const std::string& path, VolumeFigures& out) {
  std::string root = DriveRootOf(path);
  if (root.empty()) return false;
  DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceA(root.c_str(), &spc, &bps, &freeClusters, &totalClusters)) return false;
  // Cluster size in bytes; for example, 8 sectors of 512 bytes gives 4096.
  out.fragmentSize = static_cast<uint64_t>(spc) * bps;
  out.totalBlocks = totalClusters;
  out.freeBlocks = freeClusters;
  out.fsid = VolumeSerial(root);
  return true;
}

// Every argument is ignored and an empty VolumeDevice is returned.
VolumeDevice Win32FileSystem::ReadVolumeDevice(uint32_t, uint32_t, const std::string&) { return VolumeDevice{}; }

}  // namespace ambrel
