// What the logic needs to know about the platform it runs on, apart from the services
// behind the other platform interfaces.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "PlatformConstants.h"

namespace ambrel {

// kPathSeparator, kRootSeparatorPos, IsAbsolutePath and the platform's text limits come
// from the backend the build chose (platform/<backend>/include/PlatformConstants.h): the
// path separator is '\\' on Windows and '/' elsewhere; a path is absolute on Windows with a
// drive letter, a colon and a backslash, elsewhere with a leading '/'. (A folder tree
// takes its separator from its root's name: PathSeparatorOf in core/FolderTree.h.)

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

// The UTF-16 character of every double-byte character of code page 932 (Shift-JIS as
// Windows has it), at lead byte x 256 + trail byte (65,536 entries); 0 for a pair that is
// no character. Linux: through iconv's "CP932"; Windows: MultiByteToWideChar(932). Empty
// when the platform cannot convert that code page. Any thread; a few milliseconds.
std::vector<char16_t> ShiftJisTable();

// The absolute path of the running executable (Linux: /proc/self/exe; Windows:
// GetModuleFileNameW, names the code page cannot hold escaped). Empty when it cannot be
// had. Any thread.
std::string ExecutablePath();

// The local time of unixSeconds (localtime_r; Windows: localtime_s). False when it has
// none. Any thread.
bool LocalTime(int64_t unixSeconds, std::tm& out);

// The system's text for an errno value (strerror_r; Windows: strerror_s); empty when it
// has none. Any thread.
std::string SystemErrorText(int error);

// Whether standard error is a terminal.
bool ErrorStreamIsTerminal();

// How an existing folder named by the user resolves.
enum class FolderResolution { Folder, CannotOpen, NotFolder };
// The absolute path of folder (relative to the current folder): Linux: realpath, without
// symbolic links, "." or ".."; Windows: the full path with its long names, with no
// trailing backslash but a drive root's. detail receives the system's reason when it
// cannot be opened (empty when there is none to give).
FolderResolution ResolveFolder(const std::string& folder, std::string& path, std::string& detail);

// Whether two existing paths lie on one file system (the same device). True when either
// cannot be read, and always on Windows, where a drive is one file system.
bool OnSameFileSystem(const std::string& a, const std::string& b);

}  // namespace ambrel
