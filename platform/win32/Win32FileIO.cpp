// The program's own files on Windows: CreateFileA, ReadFile, WriteFile, GetFileSize,
// GetFileTime. A File keeps a C runtime descriptor made from the Win32 handle
// (_open_osfhandle), so that the shared header needs no Windows type; every operation
// goes through the handle (_get_osfhandle). WriteNew writes a temporary file beside the
// target and replaces the target with MoveFileExA on Commit.
#include "platform/FileIO.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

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

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), mode_(other.mode_), failed_(other.failed_),
      target_(std::move(other.target_)), temp_(std::move(other.temp_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    mode_ = other.mode_;
    failed_ = other.failed_;
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.fd_ = -1;
  }
  return *this;
}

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

bool File::Write(const void* data, std::size_t n) {
  HANDLE h = HandleOf(fd_);
  if (h == INVALID_HANDLE_VALUE || mode_ != OpenMode::WriteNew || failed_) return false;
  auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!WriteFile(h, p, chunk, &put, nullptr) || put == 0) {
      failed_ = true;
      return false;
    }
    p += put;
    n -= put;
  }
  return true;
}

bool File::Commit() {
  HANDLE h = HandleOf(fd_);
  if (h == INVALID_HANDLE_VALUE || mode_ != OpenMode::WriteNew) return false;
  bool ok = !failed_ && FlushFileBuffers(h);
  ok = (_close(fd_) == 0) && ok;
  fd_ = -1;
  if (ok) {
    ok = MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!ok) DeleteFileA(temp_.c_str());
  temp_.clear();
  return ok;
}

void File::Close() {
  if (fd_ >= 0) {
    _close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    DeleteFileA(temp_.c_str());
    temp_.clear();
  }
}

File OpenByMode(const std::string& path, OpenMode mode) {
  File f;
  f.mode_ = mode;
  if (path.empty()) return f;
  if (mode == OpenMode::Read) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    f.fd_ = Adopt(h, true);
    return f;
  }
  if (!MakeFolders(win32::FolderOf(path))) return f;
  // A fresh name in the same folder, so that the replacement stays on one volume.
  for (int attempt = 0; attempt < 100 && f.fd_ < 0; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%lu.%u", static_cast<unsigned long>(GetCurrentProcessId()),
                  g_tempCounter.fetch_add(1));
    std::string temp = path + suffix;
    HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      f.fd_ = Adopt(h, false);
      if (f.fd_ < 0) {
        DeleteFileA(temp.c_str());
        break;
      }
      f.temp_ = std::move(temp);
      f.target_ = path;
    } else if (GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  return f;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  File f = OpenByMode(path, OpenMode::Read);
  if (!f.IsOpen()) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  out.assign(static_cast<std::size_t>(size), '\0');
  return f.ReadExactly(out.data(), out.size());
}

// The C runtime's allocations cannot be given large pages after the fact: nothing to do.
void AdviseLargeBuffer(void*, std::size_t) {}

bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  DWORD a = GetFileAttributesA(path.c_str());
  if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::string parent = win32::FolderOf(path);
  if (!parent.empty() && parent != path && !MakeFolders(parent)) return false;
  if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t CurrentFileTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return win32::FileTime64(now);
}

}  // namespace ambrel
