// The constants of the Windows platform that the logic reads through platform/Platform.h
// (the build puts this folder on the include path of the win32 backend).
#pragma once

#include <cstddef>
#include <string_view>

namespace ambrel {

// The separator of the platform's own file paths.
inline constexpr char kPathSeparator = '\\';
// Where the separator of a root path stands: "C:\".
inline constexpr std::size_t kRootSeparatorPos = 2;

// Whether a path is absolute: a drive letter, a colon and a backslash (C:\ and below).
constexpr bool IsAbsolutePath(std::string_view p) {
  return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && p[2] == '\\';
}

// Windows keeps everything beside the executable, writable or not.
inline constexpr bool kProgramDirAlwaysBesideExecutable = true;

// Longest texts kept in the settings file, in bytes of the system code page.
inline constexpr int kCategoryNameLimit = 14;  // 7 double-width Shift-JIS characters
inline constexpr int kFolderPathLimit = 511;   // a history entry

}  // namespace ambrel
