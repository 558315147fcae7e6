#include "platform/Platform.h"

#include <io.h>

#include <cstdio>
#include <cstring>

#include "platform/Mbcs.h"
#include "platform/win32/Win32Text.h"

namespace ambrel {

void InitPlatform() { SetSystemCodePage(GetACP() == 932 ? CodePage::ShiftJis : CodePage::Utf8); }

namespace {

// text from code page `from` to code page `to` through UTF-16; the text as it is when it
// cannot be converted.
std::string Convert(std::string_view text, UINT from, UINT to) {
  if (text.empty()) return std::string();
  const int n = static_cast<int>(text.size());
  int wide = MultiByteToWideChar(from, 0, text.data(), n, nullptr, 0);
  if (wide <= 0) return std::string(text);
  std::wstring w(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(from, 0, text.data(), n, w.data(), wide);
  int bytes = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string(text);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(to, 0, w.data(), wide, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

std::string ToSystemText(std::string_view utf8) { return Convert(utf8, CP_UTF8, CP_ACP); }
std::string FromSystemText(std::string_view system) { return Convert(system, CP_ACP, CP_UTF8); }

std::vector<char16_t> ShiftJisTable() {
  std::vector<char16_t> table(0x10000, 0);
  bool any = false;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      wchar_t out[2];
      if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, in, 2, out, 2) == 1) {
        table[(lead << 8) | trail] = static_cast<char16_t>(out[0]);
        any = true;
      }
    }
  }
  if (!any) table.clear();  // code page 932 is not installed
  return table;
}

// Asked in UTF-16, so that a folder whose name the code page cannot hold comes back with
// its escapes (the ANSI call would give '?' in its place).
std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) {
      buf.resize(n);
      return win32::NameFromWide(buf);
    }
    if (buf.size() >= 32768) return std::string();
    buf.resize(buf.size() * 2);
  }
}

bool LocalTime(int64_t unixSeconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  return localtime_s(&out, &t) == 0;
}

std::string SystemErrorText(int error) {
  char buf[256];
  return strerror_s(buf, sizeof buf, error) == 0 ? std::string(buf) : std::string();
}

bool ErrorStreamIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

FolderResolution ResolveFolder(const std::string& folder, std::string& path, std::string& detail) {
  path.clear();
  detail.clear();
  // The full path with its long names (the tree holds the names the folders list), asked
  // in UTF-16: escaped names too.
  const std::wstring wide = win32::WidePath(folder);
  wchar_t full[MAX_PATH], longName[MAX_PATH];
  DWORD n = wide.empty() ? 0 : GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return FolderResolution::CannotOpen;
  DWORD m = GetLongPathNameW(full, longName, MAX_PATH);
  const std::wstring resolved = m > 0 && m < MAX_PATH ? std::wstring(longName, m) : std::wstring(full, n);
  path = win32::NameFromWide(resolved);
  const DWORD attributes = GetFileAttributesW(resolved.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FolderResolution::CannotOpen;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return FolderResolution::NotFolder;
  if (path.size() > 3 && path.back() == '\\' && MbStrRChr(path.c_str(), '\\') == path.c_str() + path.size() - 1)
    path.pop_back();
  return FolderResolution::Folder;
}

bool OnSameFileSystem(const std::string&, const std::string&) { return true; }

}  // namespace ambrel
