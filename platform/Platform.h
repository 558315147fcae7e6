// What the logic needs to know about the platform it runs on, apart from the services
// behind the other platform interfaces.
#pragma once

#include <string>
#include <string_view>

namespace ambrel {

// The separator of the platform's own file paths: '\\' on Windows, '/' elsewhere. (A
// folder tree takes its separator from its root's name: PathSeparatorOf in
// core/folder_tree.h.)
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether a path is absolute on this platform: on Windows a drive letter, a colon and a
// backslash (C:\ and below); elsewhere a leading '/'.
constexpr bool IsAbsolutePath(std::string_view p) {
#if defined(_WIN32)
  return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' &&
         p[2] == '\\';
#else
  return !p.empty() && p[0] == '/';
#endif
}

// Prepares the logic for the platform: sets the system code page of names and texts.
// Windows: Shift-JIS when the ANSI code page (GetACP) is 932; any other ANSI page is
// walked by the UTF-8 rule, which splits text only at ASCII bytes. Linux: UTF-8.
// Call once at start, before any other thread runs. Never fails.
void InitPlatform();

// The program's own texts (captions, category names) are UTF-8 on every platform; names
// from the file system are in the system code page. These convert between the two where
// a text crosses that line: the category names in the settings file, and names printed
// as program text. Windows: through UTF-16 with the ANSI code page (a character the
// target lacks becomes '?'); elsewhere both give the text as it is. Any thread.
std::string ToSystemText(std::string_view utf8);
std::string FromSystemText(std::string_view system);

// The absolute path of the running executable (Linux: /proc/self/exe; Windows:
// GetModuleFileNameA). Empty when it cannot be had. Any thread.
std::string ExecutablePath();

}  // namespace ambrel
