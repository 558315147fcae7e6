// The program's own files on Windows: CreateFileW, ReadFile, WriteFile, GetFileSize,
// GetFileTime. A File keeps a C runtime descriptor made from the Win32 handle
// (_open_osfhandle), so that the shared header needs no Windows type; every operation
// goes through the handle (_get_osfhandle). WriteNew writes a temporary file beside the
// target and replaces the target with MoveFileExW on Commit. Paths are the program's text
// (see Win32Text.h) and go to the wide services through WidePath, so that a program folder
// whose name the code page cannot hold is found; names listed come back through
// NameFromWide.
#include "platform/FileIO.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/win32/Win32Text.h"

namespace ambrel {
namespace {

std::atomic<unsigned> g_tempCounter{0};

HANDLE HandleOf(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Wraps a Win32 handle into a descriptor; closes the handle and returns -1 on failure.
int Adopt(HANDLE h, bool readOnly) {
  if (h == INVALID_HANDLE_VALUE) return -1;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), readOnly ? _O_RDONLY : 0);
  if (fd < 0) CloseHandle(h);
  return fd;
}

using win32::WidePath;

// Moves from to to unless to exists (MoveFileExW without MOVEFILE_REPLACE_EXISTING).
bool MoveNoReplace(const std::string& from, const std::string& to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

// Replaces to with from.
bool MoveReplacing(const std::string& from, const std::string& to) {
  return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool Delete(const std::string& path) { return DeleteFileW(WidePath(path).c_str()) != 0; }

DWORD AttributesOf(const std::string& path) { return GetFileAttributesW(WidePath(path).c_str()); }

bool NameTaken() {
  const DWORD e = GetLastError();
  return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
}

}  // namespace

int64_t File::Size() const {
  HANDLE h = HandleOf(fd_);
  if (h == INVALID_HANDLE_VALUE) return -1;
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

int64_t File::LastWriteTime() const {
  HANDLE h = HandleOf(fd_);
  FILETIME written{};
  if (h == INVALID_HANDLE_VALUE || !GetFileTime(h, nullptr, nullptr, &written)) return 0;
  return win32::FileTime64(written);
}

bool File::ReadExactly(void* buf, std::size_t n) {
  HANDLE h = HandleOf(fd_);
  if (h == INVALID_HANDLE_VALUE) return false;
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(h, p, chunk, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

void File::FailWrite(unsigned long code) {
  failed_ = true;
  if (!writeError_.empty()) return;
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
  writeError_ = words.empty() ? "error " + std::to_string(code) : words;
}

bool File::Write(const void* data, std::size_t n) {
  HANDLE h = HandleOf(fd_);
  if (h == INVALID_HANDLE_VALUE || mode_ != OpenMode::WriteNew || failed_) return false;
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0) {
      FailWrite(put == 0 && GetLastError() == 0 ? ERROR_DISK_FULL : GetLastError());
      return false;
    }
    p += put;
    n -= put;
  }
  return true;
}

bool File::FinishWrite() {
  HANDLE h = HandleOf(fd_);
  if (h == INVALID_HANDLE_VALUE || mode_ != OpenMode::WriteNew) return false;
  if (!failed_ && !FlushFileBuffers(h)) FailWrite(GetLastError());
  if (_close(fd_) != 0 && !failed_) FailWrite(ERROR_WRITE_FAULT);
  fd_ = -1;
  const bool ok = !failed_;
  if (!ok) {
    Delete(temp_);
    temp_.clear();
  }
  return ok;
}

bool File::Commit() {
  if (!FinishWrite()) return false;
  const bool ok = MoveReplacing(temp_, target_);
  if (!ok) {
    FailWrite(GetLastError());
    Delete(temp_);
  }
  temp_.clear();
  return ok;
}

bool File::CommitKeepingOld(const std::string& backup, std::string* keptAs) {
  if (keptAs != nullptr) keptAs->clear();
  if (!FinishWrite()) return false;
  std::string kept;
  const DWORD a = AttributesOf(target_);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    for (int i = 0; i < 100 && kept.empty(); ++i) {
      std::string name = i == 0 ? backup : backup + "." + std::to_string(i);
      if (MoveNoReplace(target_, name)) {
        kept = std::move(name);
      } else if (!NameTaken()) {
        break;
      }
    }
    if (kept.empty()) {
      FailWrite(GetLastError());
      Delete(temp_);
      temp_.clear();
      return false;
    }
  }
  const bool ok = MoveReplacing(temp_, target_);
  if (!ok) {
    FailWrite(GetLastError());
    Delete(temp_);
    if (!kept.empty()) MoveNoReplace(kept, target_);
  }
  temp_.clear();
  if (ok && keptAs != nullptr) *keptAs = std::move(kept);
  return ok;
}

void File::Close() {
  if (fd_ >= 0) {
    _close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    Delete(temp_);
    temp_.clear();
  }
}

File OpenByMode(const std::string& path, OpenMode mode) {
  File f;
  f.mode_ = mode;
  if (path.empty()) {
    f.failure_ = OpenFailure::Missing;
    return f;
  }
  if (mode == OpenMode::Read) {
    // A folder (or a device name) is refused before it is opened; what was opened must be
    // a disk file.
    const DWORD a = AttributesOf(path);
    if (a == INVALID_FILE_ATTRIBUTES) {
      const DWORD e = GetLastError();
      const bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
      f.failure_ = missing ? OpenFailure::Missing : OpenFailure::Unreadable;
      if (!missing) f.reason_ = "cannot be read (error " + std::to_string(e) + ")";
      return f;
    }
    if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
      f.failure_ = OpenFailure::NotRegular;
      f.reason_ =
          (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "is a folder, not a regular file" : "is a device, not a regular file";
      return f;
    }
    HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      const bool missing = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
      f.failure_ = missing ? OpenFailure::Missing : OpenFailure::Unreadable;
      if (!missing) f.reason_ = "cannot be read (error " + std::to_string(e) + ")";
      return f;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
      CloseHandle(h);
      f.failure_ = OpenFailure::NotRegular;
      f.reason_ = "is not a regular file";
      return f;
    }
    f.fd_ = Adopt(h, true);
    if (f.fd_ < 0) {
      f.failure_ = OpenFailure::Unreadable;
      f.reason_ = "cannot be read";
    }
    return f;
  }
  f.target_ = path;
  if (!MakeFolders(win32::FolderOf(path))) {
    f.FailWrite(GetLastError() != 0 ? GetLastError() : ERROR_PATH_NOT_FOUND);
    return f;
  }
  // A fresh name in the same folder, so that the replacement stays on one volume.
  for (int attempt = 0; attempt < 100 && f.fd_ < 0; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%lu.%u", static_cast<unsigned long>(GetCurrentProcessId()),
                  g_tempCounter.fetch_add(1));
    std::string temp = path + suffix;
    HANDLE h = CreateFileW(WidePath(temp).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      f.fd_ = Adopt(h, false);
      if (f.fd_ < 0) {
        f.FailWrite(ERROR_INVALID_HANDLE);
        Delete(temp);
        break;
      }
      f.temp_ = std::move(temp);
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
      f.FailWrite(GetLastError());
      break;
    }
  }
  if (f.fd_ < 0 && f.writeError_.empty()) f.FailWrite(ERROR_FILE_EXISTS);
  return f;
}

std::string File::ReadFailure() const { return "cannot be read (error " + std::to_string(GetLastError()) + ")"; }

// A save here writes a named temporary (<target>.tmp.<pid>.<n>) and renames it over the
// target; it never gives a file a proven temporary name, so there is nothing that could be
// proven this program's and nothing is removed: a killed save's partial file stays, as
// does every file of the user's that is named like one.
int RemoveStaleTemporaries(const std::string&, bool (*)(std::string_view)) { return 0; }

std::string ProvenTemporaryName(const std::string&, const std::string&) { return std::string(); }

std::string FreeBackupName(const std::string& backup) {
  for (int i = 0; i < 100; ++i) {
    std::string name = i == 0 ? backup : backup + "." + std::to_string(i);
    if (AttributesOf(name) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) return name;
  }
  return std::string();
}

int RemoveRegularFiles(const std::string& folder, bool (*matches)(std::string_view name)) {
  if (folder.empty()) return 0;
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW(WidePath(win32::Join(folder, "*")).c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    // Plain files only: no folder, no reparse point (a link is never followed). The long
    // name is matched, never the short one.
    if ((fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0)
      continue;
    std::string name = win32::NameFromWide(fd.cFileName);
    if (matches(name)) names.push_back(std::move(name));
  } while (FindNextFileW(find, &fd));
  FindClose(find);
  int removed = 0;
  for (const std::string& nm : names)
    if (Delete(win32::Join(folder, nm))) ++removed;
  return removed;
}

// The C runtime's allocations cannot be given large pages after the fact: nothing to do.
void AdviseLargeBuffer(void*, std::size_t) {}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  DWORD a = AttributesOf(path);
  if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::string parent = win32::FolderOf(path);
  if (!parent.empty() && parent != path && !MakeFolders(parent)) return false;
  if (!CreateDirectoryW(WidePath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  a = AttributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t CurrentFileTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return win32::FileTime64(now);
}

}  // namespace ambrel
