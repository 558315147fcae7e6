// Small helpers of the Windows platform layer: FILETIME conversions, ANSI path joins and
// the names the ANSI code page cannot hold.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Mbcs.h"

namespace ambrel::win32 {

// A FILETIME as one 64-bit count of 100-ns units since 1601-01-01 UTC.
inline int64_t FileTime64(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
// A FILETIME as seconds since 1970-01-01 UTC (rounded down); 0 for a zero FILETIME.
inline int64_t UnixSeconds(const FILETIME& ft) {
  int64_t t = FileTime64(ft);
  if (t == 0) return 0;
  int64_t d = t - 116444736000000000LL;
  return d >= 0 ? d / 10000000 : -((-d + 9999999) / 10000000);
}

// The folder part of an ANSI path: everything before its last backslash (found with the
// system code page's rule, so a Shift-JIS trail byte never counts), kept whole for a
// drive root ("C:\"). Empty when the path has no backslash.
inline std::string FolderOf(const std::string& path) {
  const char* last = MbStrRChr(path.c_str(), '\\');
  if (last == nullptr) return std::string();
  std::size_t pos = static_cast<std::size_t>(last - path.c_str());
  if (pos == 2 && path.size() > 1 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, pos);
}

// folder joined with name by one backslash (none added after a drive root's own).
inline std::string Join(std::string_view folder, std::string_view name) {
  std::string p(folder);
  // A trailing backslash that is a whole character (not a Shift-JIS trail byte).
  const char* last = MbStrRChr(p.c_str(), '\\');
  bool endsWithSep = last != nullptr && static_cast<std::size_t>(last - p.c_str()) + 1 == p.size();
  if (!p.empty() && !endsWithSep) p += '\\';
  p.append(name);
  return p;
}

// Names from the file system come as UTF-16; the program holds them in the ANSI code page.
// A character that page cannot hold (a Japanese name on a Western system, say) is kept as
// '?' and its UTF-16 unit in four upper-case hex digits ("?8868"; a character beyond the
// BMP as two such escapes). No file name holds a '?', and no trail byte of a double-byte
// page equals it, so the escaped name maps back to exactly the name on disk.

// The ANSI form of a UTF-16 name; escaped is set when any character had to be escaped.
std::string NameFromWide(std::wstring_view wide, bool* escaped = nullptr);
// The UTF-16 form of an ANSI name or path, escapes decoded. False when the text is not
// valid in the ANSI code page or a '?' starts no escape.
bool WideFromName(std::string_view ansi, std::wstring& wide);
// The UTF-16 form of an ANSI path through WideFromName; empty when it has none (no
// service finds an empty path).
inline std::wstring WidePath(std::string_view ansi) {
  std::wstring wide;
  if (!WideFromName(ansi, wide)) wide.clear();
  return wide;
}

}  // namespace ambrel::win32
