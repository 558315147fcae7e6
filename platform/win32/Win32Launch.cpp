// Starting another program on Windows: CreateProcessA with no shell, detached (no console,
// no inherited handles, a new process group), never waited for. Windows passes one command
// line, which the started program splits into arguments; each argument is quoted by the
// C runtime's rules (the ones CommandLineToArgvW follows too), so that any text, with
// spaces, quotes or trailing backslashes, arrives as exactly one argument. Texts are ANSI
// in the system code page, walked a character at a time: a Shift-JIS trail byte equal to
// '\\' is part of its character, never a backslash.
#include "platform/Launch.h"

#include <cerrno>

#include "platform/mbcs.h"
#include "platform/win32/Win32Launch.h"
#include "platform/win32/Win32Text.h"

namespace ambrel {

namespace win32 {

void AppendQuotedArgument(std::string& line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  const CodePage cp = SystemCodePage();
  for (std::size_t i = 0; i < arg.size();) {
    // One whole character: a Shift-JIS lead byte takes the next byte with it (in UTF-8 no
    // byte of a longer character is ASCII, so bytes can be taken one at a time).
    const unsigned char b = static_cast<unsigned char>(arg[i]);
    const bool lead = cp == CodePage::ShiftJis && ((b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
    const std::size_t len = lead && i + 1 < arg.size() ? 2 : 1;
    if (len == 1 && arg[i] == '\\') {
      ++backslashes;
      ++i;
      continue;
    }
    if (len == 1 && arg[i] == '"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      line.append(backslashes * 2 + 1, '\\');
      line += '"';
    } else {
      line.append(backslashes, '\\');
      line.append(arg, i, len);
    }
    backslashes = 0;
    i += len;
  }
  // Backslashes before the closing quote are doubled, so that it stays a quote.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace win32

namespace {

int ErrnoOfLaunch(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MARKED_INVALID: return ENOEXEC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    default: return EIO;
  }
}

}  // namespace

int StartDetached(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return ENOENT;
  // The program's own path: a name without a folder is looked up as CreateProcess would
  // (the program's folder, the current folder, the system folders, PATH; ".exe" added).
  char found[MAX_PATH];
  DWORD n = SearchPathA(nullptr, program.c_str(), ".exe", MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH) return ENOENT;
  const DWORD attributes = GetFileAttributesA(found);
  if (attributes == INVALID_FILE_ATTRIBUTES) return ENOENT;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EACCES;
  std::string line;
  win32::AppendQuotedArgument(line, program);
  for (const std::string& a : args) {
    line += ' ';
    win32::AppendQuotedArgument(line, a);
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(found, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                      nullptr, &si, &pi))
    return ErrnoOfLaunch(GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

}  // namespace ambrel
