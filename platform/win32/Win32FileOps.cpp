// The file operations on Windows through the shell: SHFileOperationW deletes (to the
// recycle bin with FOF_ALLOWUNDO, else for good) and moves, one item per call so that
// every item's result is known; the shell asks nothing and shows nothing (the program
// reports what stayed). An item is captured by its path, volume serial number and file
// index (GetFileInformationByHandle, never following a reparse point), with its kind and
// creation time (NTFS file indexes carry a sequence number, but other file systems may give
// a freed index to a new file); right before it is acted on its path must still name the
// same file, else it stays with kReplaced. Paths
// are ANSI in the system code page, with the escapes of the names it cannot hold that the
// file system gives (Win32FileSystem.h); the services are called with their UTF-16 form.
// Errors are reported as errno values.
#include "platform/FileOps.h"

#include <cerrno>
#include <unordered_map>

#include "platform/FileOpFailure.h"
#include "platform/Mbcs.h"
#include "platform/win32/Win32Text.h"

#include <shellapi.h>  // after windows.h

namespace ambrel {
namespace {

constexpr uint32_t kModeFolder = 0x4000;  // the S_IFDIR bit of FileItem::mode
constexpr uint32_t kModeFile = 0x8000;    // S_IFREG

int ErrnoOf(DWORD e) {
  switch (e) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    default: return EIO;
  }
}

struct Identity {
  bool ok = false;
  uint64_t device = 0, inode = 0, size = 0;
  uint64_t created = 0;  // FILETIME: 100 ns since 1601
  bool folder = false;
};

// The file a path names, without following a reparse point.
Identity IdentityOf(const std::string& path) {
  Identity id;
  HANDLE h = CreateFileW(win32::WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return id;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info)) {
    id.ok = true;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id.created = (static_cast<uint64_t>(info.ftCreationTime.dwHighDateTime) << 32) | info.ftCreationTime.dwLowDateTime;
  }
  CloseHandle(h);
  return id;
}

// Whether `inner` lies inside `outer` (or is it): outer is a whole-character prefix
// followed by the end or a separator.
bool Inside(const std::string& inner, const std::string& outer) {
  if (outer.empty() || inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  if (inner.size() == outer.size()) return true;
  const char* last = MbStrRChr(outer.c_str(), '\\');
  if (last != nullptr && static_cast<std::size_t>(last - outer.c_str()) + 1 == outer.size()) return true;
  return inner[outer.size()] == '\\';
}

// The name of a path (after its last separator).
std::string NameOf(const std::string& path) {
  const char* last = MbStrRChr(path.c_str(), '\\');
  return last == nullptr ? path : std::string(last + 1);
}

bool SameItem(const FileItem& item) {
  Identity id = IdentityOf(item.path);
  return id.ok && id.device == item.device && id.inode == item.inode && id.folder == item.IsFolder() &&
         (!item.hasBirth || (id.created / 10000000 == static_cast<uint64_t>(item.birthSec) &&
                             (id.created % 10000000) * 100 == item.birthNsec));
}

// Checks the item and notes it as stayed when it is gone or replaced. True to go on.
bool StillThere(const FileItem& item, FileOpReport& report) {
  if (!PathExists(item.path)) {
    report.stayed.push_back(FileStay{item.path, StayReason::kMissing, 0, {}});
    return false;
  }
  if (!SameItem(item)) {
    report.stayed.push_back(FileStay{item.path, StayReason::kReplaced, 0, {}});
    return false;
  }
  return true;
}

// One shell operation on one item; returns 0 or the failure as an errno value.
int Shell(UINT func, const std::string& from, const std::string& to, FILEOP_FLAGS flags) {
  std::wstring src = win32::WidePath(from);
  if (src.empty()) return ENOENT;
  src.push_back(L'\0');  // the list ends with two NULs
  std::wstring dst = win32::WidePath(to);
  if (!to.empty() && dst.empty()) return ENOENT;
  dst.push_back(L'\0');
  SHFILEOPSTRUCTW op{};
  op.wFunc = func;
  op.pFrom = src.c_str();
  op.pTo = to.empty() ? nullptr : dst.c_str();
  op.fFlags = flags | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI | FOF_SILENT;
  int r = SHFileOperationW(&op);
  if (r == 0 && op.fAnyOperationsAborted) return ECANCELED;
  return r == 0 ? 0 : ErrnoOf(static_cast<DWORD>(r));
}

// Whether progress asks to stop; then item stays as not begun.
bool StopsBefore(FileOpProgress* progress, const FileItem& item, FileOpReport& report) {
  if (progress == nullptr || !progress->StopRequested()) return false;
  report.stayed.push_back(FileStay{item.path, StayReason::kStopped, 0, {}});
  return true;
}

// The shell works on each item whole: a stop is heard between items.
FileOpReport Delete(const std::vector<FileItem>& items, bool toRecycleBin, FileOpProgress* progress) {
  FileOpReport report;
  for (const FileItem& item : items) {
    if (StopsBefore(progress, item, report)) continue;
    if (progress != nullptr) {
      progress->SetCurrent(item.path);
      progress->ItemDone();
    }
    if (!StillThere(item, report)) continue;
    int e = Shell(FO_DELETE, item.path, std::string(), toRecycleBin ? FOF_ALLOWUNDO : 0);
    if (PathExists(item.path)) {
      report.stayed.push_back(FileStay{item.path, StayReason::kSystemError, e != 0 ? e : EIO, {}});
    } else {
      report.gone.push_back(item.path);
    }
  }
  return report;
}

// Whether only folders lie below path (at any depth); sets reason when not.
bool OnlyFolders(const std::string& path, StayReason& reason, std::string& detail) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(win32::WidePath(win32::Join(path, "*")).c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool only = true;
  do {
    const std::wstring_view wide(fd.cFileName);
    if (wide == L"." || wide == L"..") continue;
    std::string p = win32::Join(path, win32::NameFromWide(wide));
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      reason = StayReason::kHoldsFiles;
      detail = p;
      only = false;
    } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      reason = StayReason::kOtherFileSystem;
      detail = p;
      only = false;
    } else {
      only = OnlyFolders(p, reason, detail);
    }
  } while (only && FindNextFileW(find, &fd));
  FindClose(find);
  return only;
}

// Removes the folders below path, deepest first, then path. False at the first folder
// that cannot be removed (something appeared in it, or the system refused).
bool RemoveFolders(const std::string& path, DWORD& error) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(win32::WidePath(win32::Join(path, "*")).c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    bool ok = true;
    do {
      const std::wstring_view wide(fd.cFileName);
      if (wide == L"." || wide == L"..") continue;
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        ok = RemoveFolders(win32::Join(path, win32::NameFromWide(wide)), error);
    } while (ok && FindNextFileW(find, &fd));
    FindClose(find);
    if (!ok) return false;
  }
  if (!RemoveDirectoryW(win32::WidePath(path).c_str())) {
    error = GetLastError();
    return false;
  }
  return true;
}

}  // namespace

bool FileItem::IsFolder() const { return (mode & 0xF000) == kModeFolder; }

CaptureResult CaptureItems(const std::vector<std::string>& paths) {
  CaptureResult result;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    bool withAncestor = false;
    for (std::size_t j = 0; j < paths.size() && !withAncestor; ++j)
      withAncestor = j != i && paths[j] != p && Inside(p, paths[j]);
    if (withAncestor) continue;
    if (p.size() >= MAX_PATH) {
      result.stayed.push_back(FileStay{p, StayReason::kTooLong, 0, {}});
      continue;
    }
    Identity id = IdentityOf(p);
    if (!id.ok) {
      result.stayed.push_back(FileStay{p, StayReason::kMissing, 0, {}});
      continue;
    }
    FileItem item;
    item.path = p;
    item.device = id.device;
    item.inode = id.inode;
    item.mode = id.folder ? kModeFolder : kModeFile;
    item.size = id.size;
    item.hasBirth = true;
    item.birthSec = static_cast<int64_t>(id.created / 10000000);
    item.birthNsec = static_cast<uint32_t>((id.created % 10000000) * 100);
    result.items.push_back(std::move(item));
  }
  return result;
}

CaptureResult CaptureBelow(const std::string& top, const std::vector<std::string>& paths) {
  CaptureResult result;
  std::vector<std::string> reachable;
  for (const std::string& p : paths) {
    if (p.size() <= top.size() || !Inside(p, top)) {
      result.stayed.push_back(FileStay{p, StayReason::kSystemError, EINVAL, {}});
      continue;
    }
    std::vector<std::string> steps;  // p and the folders above it below top, deepest first
    for (std::string at = p; at.size() > top.size() && Inside(at, top); at = win32::FolderOf(at)) steps.push_back(at);
    bool reached = true;
    for (auto it = steps.rbegin(); it != steps.rend() && reached; ++it) {
      const std::string detail = *it == p ? std::string() : *it;
      WIN32_FIND_DATAW fd;
      HANDLE find = FindFirstFileW(win32::WidePath(*it).c_str(), &fd);
      if (find == INVALID_HANDLE_VALUE) {
        result.stayed.push_back(FileStay{p, StayReason::kMissing, 0, {}});
        reached = false;
        break;
      }
      FindClose(find);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A symbolic link leads elsewhere; a junction or a mounted volume is a mount point.
        StayReason why =
            fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK ? StayReason::kReplaced : StayReason::kOtherFileSystem;
        result.stayed.push_back(FileStay{p, why, 0, detail});
        reached = false;
      } else if (!detail.empty() && (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        result.stayed.push_back(FileStay{p, StayReason::kMissing, 0, {}});
        reached = false;
      }
    }
    if (reached) reachable.push_back(p);
  }
  CaptureResult captured = CaptureItems(reachable);
  for (FileItem& item : captured.items) result.items.push_back(std::move(item));
  for (FileStay& stay : captured.stayed) result.stayed.push_back(std::move(stay));
  return result;
}

bool PathExists(const std::string& path) {
  return GetFileAttributesW(win32::WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

FileOpReport RemoveItems(const std::vector<FileItem>& items, FileOpProgress* progress) {
  return Delete(items, false, progress);
}

FileOpReport TrashItems(const std::vector<FileItem>& items, FileOpProgress* progress) {
  return Delete(items, true, progress);
}

namespace {

// The destination without trailing separators (a drive's root keeps its own); empty when
// it is no absolute path.
std::string MoveDestination(const std::string& destination) {
  std::string dest = destination;
  while (dest.size() > 3 && dest.back() == '\\' && MbStrRChr(dest.c_str(), '\\') == dest.c_str() + dest.size() - 1)
    dest.pop_back();
  const bool absolute = dest.size() >= 3 && dest[1] == ':' && dest[2] == '\\';
  return absolute ? dest : std::string();
}

// The path or, when it is missing, the nearest folder of it that exists.
std::string NearestExisting(std::string path) {
  while (!path.empty() && !PathExists(path)) {
    const std::string up = win32::FolderOf(path);
    if (up.empty() || up == path) return std::string();
    path = up;
  }
  return path;
}

// The volume a path lies on (its mount point), empty when it cannot be told.
std::wstring VolumeOf(const std::string& path) {
  wchar_t buf[MAX_PATH + 1];
  return GetVolumePathNameW(win32::WidePath(path).c_str(), buf, MAX_PATH + 1) ? std::wstring(buf) : std::wstring();
}

// The names inside a folder.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(win32::WidePath(win32::Join(folder, "*")).c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view wide(fd.cFileName);
    if (wide != L"." && wide != L"..") names.push_back(win32::NameFromWide(wide));
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  return names;
}

// What a path names, without following a reparse point, as an ExistingName.
bool Describe(const std::string& path, ExistingName& e) {
  HANDLE h = CreateFileW(win32::WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return false;
  const uint64_t written =
      (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  e.path = path;
  e.device = info.dwVolumeSerialNumber;
  e.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  e.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kModeFolder : kModeFile;
  e.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  e.modifiedSec = static_cast<int64_t>(written / 10000000);
  e.modifiedNsec = static_cast<uint32_t>((written % 10000000) * 100);
  return true;
}

// Lists the files at target (and, for two folders, below them) that src and its entries
// would meet.
void FindExisting(const std::string& src, const std::string& target, std::vector<ExistingName>& out) {
  const DWORD sa = GetFileAttributesW(win32::WidePath(src).c_str());
  const DWORD ta = GetFileAttributesW(win32::WidePath(target).c_str());
  if (sa == INVALID_FILE_ATTRIBUTES || ta == INVALID_FILE_ATTRIBUTES) return;
  const bool folder = (sa & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder != ((ta & FILE_ATTRIBUTE_DIRECTORY) != 0)) return;  // a kind clash is never replaced
  if (!folder) {
    ExistingName e;
    if (Describe(target, e)) {
      e.source = src;
      out.push_back(std::move(e));
    }
    return;
  }
  if ((sa | ta) & FILE_ATTRIBUTE_REPARSE_POINT) return;
  for (const std::string& n : NamesIn(src)) FindExisting(win32::Join(src, n), win32::Join(target, n), out);
}

// The bytes a copy of path takes, in whole clusters of the destination.
uint64_t Needed(const std::string& path, uint64_t cluster) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(win32::WidePath(path).c_str(), GetFileExInfoStandard, &a)) return 0;
  if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    uint64_t sum = cluster;
    if (!(a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      for (const std::string& n : NamesIn(path)) sum += Needed(win32::Join(path, n), cluster);
    return sum;
  }
  const uint64_t size = (static_cast<uint64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  return cluster == 0 ? size : (size + cluster - 1) / cluster * cluster;
}

// The free space at path for the caller and its cluster size.
void FreeSpace(const std::string& path, uint64_t& cluster, uint64_t& available) {
  cluster = 4096;
  available = UINT64_MAX;
  ULARGE_INTEGER free{};
  if (GetDiskFreeSpaceExW(win32::WidePath(path).c_str(), &free, nullptr, nullptr)) available = free.QuadPart;
  const std::wstring volume = VolumeOf(path);
  DWORD perCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!volume.empty() && GetDiskFreeSpaceW(volume.c_str(), &perCluster, &bytesPerSector, &freeClusters, &clusters))
    cluster = static_cast<uint64_t>(perCluster) * bytesPerSector;
}

// Moves src into the folder dstFolder: by the shell when its name is free there or names a
// listed file that the person chose to replace and that is still what was listed; into an
// existing folder entry by entry. True when src is gone.
bool MoveInto(const std::string& src, const std::string& dstFolder,
              const std::unordered_map<std::string, const ExistingName*>& listed, ExistingAnswer answer,
              FileOpFailure& fail) {
  const std::string target = win32::Join(dstFolder, NameOf(src));
  const DWORD sa = GetFileAttributesW(win32::WidePath(src).c_str());
  const DWORD ta = GetFileAttributesW(win32::WidePath(target).c_str());
  const bool folder = (sa & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (ta != INVALID_FILE_ATTRIBUTES) {
    if (folder != ((ta & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
      fail.Note(StayReason::kKindClash, 0, src);
      return false;
    }
    if (folder) {
      if ((sa | ta) & FILE_ATTRIBUTE_REPARSE_POINT) {
        fail.Note(StayReason::kOtherFileSystem, 0, src);
        return false;
      }
      bool all = true;
      for (const std::string& n : NamesIn(src))
        all = MoveInto(win32::Join(src, n), target, listed, answer, fail) && all;
      if (!all) return false;
      if (!RemoveDirectoryW(win32::WidePath(src).c_str())) {
        fail.Note(StayReason::kSystemError, ErrnoOf(GetLastError()), src);
        return false;
      }
      return true;
    }
    auto it = listed.find(target);
    ExistingName now;
    if (it == listed.end()) {
      fail.Note(StayReason::kExists, 0, src);
      return false;
    }
    if (answer == ExistingAnswer::kSkip) {
      fail.Skip(src);
      return false;
    }
    const ExistingName& e = *it->second;
    if (!Describe(target, now) || now.device != e.device || now.inode != e.inode || now.size != e.size ||
        now.modifiedSec != e.modifiedSec || now.modifiedNsec != e.modifiedNsec) {
      fail.Note(StayReason::kExists, 0, src);
      return false;
    }
  }
  const int err = Shell(FO_MOVE, src, dstFolder, 0);
  if (PathExists(src)) {
    fail.Note(StayReason::kSystemError, err != 0 ? err : EIO, src);
    return false;
  }
  return true;
}

// Makes the folder and its missing parents.
bool MakeFolders(const std::string& dir) {
  if (PathExists(dir)) return true;
  const std::string up = win32::FolderOf(dir);
  if (!up.empty() && up != dir && !MakeFolders(up)) return false;
  return CreateDirectoryW(win32::WidePath(dir).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

MovePlan PlanMove(const std::vector<FileItem>& items, const std::string& destination, FileOpProgress*) {
  MovePlan plan;
  const std::string dest = MoveDestination(destination);
  const std::string nearest = dest.empty() ? std::string() : NearestExisting(dest);
  if (nearest.empty()) {
    plan.destinationError = ENOENT;
    return plan;
  }
  uint64_t cluster = 0;
  FreeSpace(nearest, cluster, plan.available);
  const std::wstring volume = VolumeOf(nearest);
  for (const FileItem& item : items) {
    if (!PathExists(item.path) || !SameItem(item) || Inside(dest, item.path)) continue;
    if (nearest == dest) FindExisting(item.path, win32::Join(dest, NameOf(item.path)), plan.existing);
    if (VolumeOf(item.path) != volume) plan.needed += Needed(item.path, cluster);
  }
  return plan;
}

FileOpReport MoveItems(const std::vector<FileItem>& items, const std::string& destination,
                       const std::vector<ExistingName>& existing, ExistingAnswer answer, FileOpProgress* progress) {
  FileOpReport report;
  const std::string dest = MoveDestination(destination);
  // Every item is checked before anything is made or moved.
  std::vector<const FileItem*> ready;
  for (const FileItem& item : items) {
    if (dest.empty()) {
      report.stayed.push_back(FileStay{item.path, StayReason::kBadDestination, ENOENT, {}});
      continue;
    }
    if (Inside(dest, item.path)) {
      report.stayed.push_back(FileStay{item.path, StayReason::kIntoItself, 0, {}});
      continue;
    }
    if (win32::FolderOf(item.path) == dest) {
      report.stayed.push_back(FileStay{item.path, StayReason::kSameFolder, 0, {}});
      continue;
    }
    if (StillThere(item, report)) ready.push_back(&item);
  }
  if (ready.empty()) return report;
  // The copies across volumes must fit, all of them, before anything moves.
  const std::string nearest = NearestExisting(dest);
  uint64_t cluster = 0, available = 0, needed = 0;
  FreeSpace(nearest.empty() ? dest : nearest, cluster, available);
  const std::wstring volume = VolumeOf(nearest.empty() ? dest : nearest);
  for (const FileItem* item : ready)
    if (VolumeOf(item->path) != volume) needed += Needed(item->path, cluster);
  if (needed > available || !MakeFolders(dest)) {
    const bool space = needed > available;
    for (const FileItem* item : ready)
      report.stayed.push_back(FileStay{item->path,
                                       space ? StayReason::kNoSpace : StayReason::kBadDestination,
                                       space ? ENOSPC : ErrnoOf(GetLastError()),
                                       {}});
    return report;
  }
  std::unordered_map<std::string, const ExistingName*> listed;
  for (const ExistingName& e : existing) listed.emplace(e.path, &e);
  for (const FileItem* item : ready) {
    if (StopsBefore(progress, *item, report)) continue;
    if (progress != nullptr) {
      progress->SetCurrent(item->path);
      progress->ItemDone();
    }
    FileOpFailure fail;
    if (MoveInto(item->path, dest, listed, answer, fail) || !PathExists(item->path)) {
      report.gone.push_back(item->path);
    } else {
      fail.partly = true;  // a merge goes on past each failure
      report.stayed.push_back(fail.StayOf(item->path));
    }
  }
  return report;
}

FileOpReport RemoveEmptyFolder(const FileItem& item) {
  FileOpReport report;
  if (!StillThere(item, report)) return report;
  StayReason reason = StayReason::kHoldsFiles;
  std::string detail;
  if (!item.IsFolder()) {
    report.stayed.push_back(FileStay{item.path, StayReason::kHoldsFiles, 0, {}});
    return report;
  }
  if (!OnlyFolders(item.path, reason, detail)) {
    report.stayed.push_back(FileStay{item.path, reason, 0, detail});
    return report;
  }
  DWORD error = 0;
  if (!RemoveFolders(item.path, error) || PathExists(item.path)) {
    StayReason why = error == ERROR_DIR_NOT_EMPTY ? StayReason::kHoldsFiles : StayReason::kSystemError;
    report.stayed.push_back(FileStay{item.path, why, why == StayReason::kSystemError ? ErrnoOf(error) : 0, {}});
  } else {
    report.gone.push_back(item.path);
  }
  return report;
}

// The recycle bin has no folder of its own that the program could name.
std::string HomeTrashPath() { return std::string(); }

}  // namespace ambrel
