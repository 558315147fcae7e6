// The constants of the Linux platform that the logic reads through platform/Platform.h
// (the build puts this folder on the include path of the posix backend).
#pragma once

#include <cstddef>
#include <string_view>

namespace ambrel {

// The separator of the platform's own file paths.
inline constexpr char kPathSeparator = '/';
// Where the separator of a root path stands: "/".
inline constexpr std::size_t kRootSeparatorPos = 0;

// Whether a path is absolute: a leading '/'.
constexpr bool IsAbsolutePath(std::string_view p) { return !p.empty() && p[0] == '/'; }

// The program folder is beside the executable only when that folder is writable; else the
// user's configuration folder.
inline constexpr bool kProgramDirAlwaysBesideExecutable = false;

// Longest texts kept in the settings file, in bytes of the system code page (UTF-8).
inline constexpr int kCategoryNameLimit = 21;
inline constexpr int kFolderPathLimit = 4095;  // a history entry (PATH_MAX less its NUL)

}  // namespace ambrel
