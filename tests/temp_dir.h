// The tests' temporary folder: a new empty folder, removed with all it holds when the
// object ends. Linux: made with mkdtemp (under /tmp unless told); folders a test made
// unreadable or unwritable are opened up first, so they go too, and the removal stays
// on the folder's own volume (a mount left below it is not emptied). Windows: made under
// the system's temporary folder (GetTempPath, in its long form), removed through the wide
// services, read-only items included.
#pragma once

#include <cstdio>
#include <string>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#endif

namespace ambrel::testing {

class TempDir {
 public:
  // A folder named base<sep>ambrel-<prefix>-<unique>; path is empty when it could not be
  // made. An empty base is the system's temporary folder.
  explicit TempDir(const std::string& base = std::string(), const std::string& prefix = "test")
      : path(Make(base, prefix)) {}
  ~TempDir() {
    if (!path.empty()) Remove(path);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of name inside the folder; a '/' in name stands for the platform's separator.
  std::string file(std::string name) const {
    for (char& c : name)
      if (c == '/') c = kSep;
    return path + kSep + name;
  }
  // Makes the folder name (see file) inside the folder; false when it cannot be made.
  bool MakeFolder(const std::string& name) const {
#if defined(_WIN32)
    return CreateDirectoryA(file(name).c_str(), nullptr) != 0;
#else
    return ::mkdir(file(name).c_str(), 0755) == 0;
#endif
  }
  // Writes the file name (see file) inside the folder anew with size bytes of 'x'.
  bool PutFile(const std::string& name, std::size_t size) const {
    std::FILE* f = std::fopen(file(name).c_str(), "wb");
    if (f == nullptr) return false;
    const std::string data(size, 'x');
    const bool ok = std::fwrite(data.data(), 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
  }

  const std::string path;

#if defined(_WIN32)
  static constexpr char kSep = '\\';

 private:
  static std::string Make(std::string base, const std::string& prefix) {
    if (base.empty()) {
      char tmp[MAX_PATH], full[MAX_PATH];
      DWORD n = GetTempPathA(MAX_PATH, tmp);
      if (n == 0 || n >= MAX_PATH) return std::string();
      DWORD m = GetLongPathNameA(tmp, full, MAX_PATH);
      base = m > 0 && m < MAX_PATH ? std::string(full, m) : std::string(tmp, n);
    }
    if (!base.empty() && base.back() == '\\') base.pop_back();
    for (unsigned i = 0; i < 10000; ++i) {
      std::string p =
          base + "\\ambrel-" + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i);
      if (CreateDirectoryA(p.c_str(), nullptr)) return p;
      if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::string();
  }
  static void Remove(const std::string& p) {
    const int n = MultiByteToWideChar(CP_ACP, 0, p.data(), static_cast<int>(p.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, p.data(), static_cast<int>(p.size()), w.data(), n);
    RemoveW(w);
  }
  static void RemoveW(const std::wstring& p) {
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((p + L"\\*").c_str(), &fd);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = p + L"\\" + name;
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
          RemoveW(child);
        else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(child.c_str());
        else
          DeleteFileW(child.c_str());
      } while (FindNextFileW(find, &fd));
      FindClose(find);
    }
    RemoveDirectoryW(p.c_str());
  }
#else
  static constexpr char kSep = '/';

 private:
  static std::string Make(const std::string& base, const std::string& prefix) {
    std::string pattern = (base.empty() ? std::string("/tmp") : base) + "/ambrel-" + prefix + "-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  static void Remove(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) Remove(p, st.st_dev);
  }
  // Removes p and everything below it that lies on device dev.
  static void Remove(const std::string& p, dev_t dev) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || st.st_dev != dev) return;
    if (S_ISDIR(st.st_mode)) {
      ::chmod(p.c_str(), 0700);
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(p, ec)) Remove(e.path().string(), dev);
      ::rmdir(p.c_str());
    } else {
      ::unlink(p.c_str());
    }
  }
#endif
};

}  // namespace ambrel::testing
