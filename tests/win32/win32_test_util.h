// Real folders for the Windows-only tests: a fresh folder under the temporary folder,
// removed with everything in it at the end; files and folders made with the ANSI services,
// so that names go through the system code page exactly as the program meets them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Mbcs.h"
#include "platform/Platform.h"
#include "platform/win32/Win32Text.h"

namespace ambrel::test {

// "ソ" and "表" in Shift-JIS: their second byte is the backslash.
inline const std::string kSo = "\x83\x5C";
inline const std::string kHyo = "\x95\x5C";

// Removes path with everything in it, through the wide services (so that names the code
// page cannot hold go as well).
inline void RemoveTreeW(const std::wstring& path) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring p = path + L"\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTreeW(p);
      } else {
        SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(p.c_str());
      }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  RemoveDirectoryW(path.c_str());
}

inline void RemoveTree(const std::string& path) {
  std::wstring wide;
  if (win32::WideFromName(path, wide)) RemoveTreeW(wide);
}

inline bool MakeFile(const std::string& path, std::size_t size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string data(size, 'x');
  DWORD put = 0;
  bool ok = size == 0 || (WriteFile(h, data.data(), static_cast<DWORD>(size), &put, nullptr) && put == size);
  CloseHandle(h);
  return ok;
}

inline std::string ReadBytes(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(h);
  return out;
}

// A fresh folder under GetTempPathA, with the system code page set up for the test.
class Win32Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlatform();
    char tmp[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, tmp);
    ASSERT_GT(n, 0u);
    std::string base(tmp, n);
    for (unsigned i = 0; i < 1000; ++i) {
      std::string p =
          win32::Join(base, "ambrel-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(i));
      if (CreateDirectoryA(p.c_str(), nullptr)) {
        dir_ = p;
        break;
      }
    }
    ASSERT_FALSE(dir_.empty());
    // The long form: the scanner walks from the drive root by the names on disk.
    char full[MAX_PATH];
    DWORD m = GetLongPathNameA(dir_.c_str(), full, MAX_PATH);
    if (m > 0 && m < MAX_PATH) dir_.assign(full, m);
  }
  void TearDown() override {
    if (!dir_.empty()) RemoveTree(dir_);
    SetSystemCodePage(CodePage::Utf8);
  }
  std::string Path(const std::string& rel) const { return win32::Join(dir_, rel); }
  void MkDir(const std::string& rel) { ASSERT_TRUE(CreateDirectoryA(Path(rel).c_str(), nullptr)) << rel; }
  void PutFile(const std::string& rel, std::size_t size) { ASSERT_TRUE(MakeFile(Path(rel), size)) << rel; }

  std::string dir_;
};

}  // namespace ambrel::test
