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

#include "platform/mbcs.h"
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

FileOpReport Delete(const std::vector<FileItem>& items, bool toRecycleBin) {
  FileOpReport report;
  for (const FileItem& item : items) {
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

FileOpReport RemoveItems(const std::vector<FileItem>& items) { return Delete(items, false); }

FileOpReport TrashItems(const std::vector<FileItem>& items) { return Delete(items, true); }

FileOpReport MoveItems(const std::vector<FileItem>& items, const std::string& destination) {
  FileOpReport report;
  std::string dest = destination;
  while (dest.size() > 3 && dest.back() == '\\' && MbStrRChr(dest.c_str(), '\\') == dest.c_str() + dest.size() - 1)
    dest.pop_back();
  const bool absolute = dest.size() >= 3 && dest[1] == ':' && dest[2] == '\\';
  if (absolute && !PathExists(dest))
    CreateDirectoryW(win32::WidePath(dest).c_str(), nullptr);  // parents: the shell makes them
  for (const FileItem& item : items) {
    if (!absolute) {
      report.stayed.push_back(FileStay{item.path, StayReason::kBadDestination, 0, {}});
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
    const std::string target = win32::Join(dest, NameOf(item.path));
    DWORD a = GetFileAttributesW(win32::WidePath(target).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) != item.IsFolder()) {
      report.stayed.push_back(FileStay{item.path, StayReason::kKindClash, 0, target});
      continue;
    }
    if (!StillThere(item, report)) continue;
    int e = Shell(FO_MOVE, item.path, dest, 0);
    if (PathExists(item.path)) {
      report.stayed.push_back(FileStay{item.path, StayReason::kSystemError, e != 0 ? e : EIO, {}});
    } else {
      report.gone.push_back(item.path);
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
