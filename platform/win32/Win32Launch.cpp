// Starting another program on Windows: CreateProcessW with no shell, detached (no console,
// no inherited handles, a new process group), never waited for. Windows passes one command
// line, which the started program splits into arguments; each argument is quoted by the
// C runtime's rules (the ones CommandLineToArgvW follows too), so that any text, with
// spaces, quotes or trailing backslashes, arrives as exactly one argument. The program and
// the arguments are the program's own text (the ANSI code page, with the escapes of the
// characters it cannot hold, see Win32Text.h), turned into UTF-16 whole: a name the code
// page cannot hold reaches the other program as it is on disk.
#include "platform/Launch.h"

#include <cerrno>

#include "platform/win32/Win32Launch.h"
#include "platform/win32/Win32Text.h"

namespace ambrel {

namespace win32 {

void AppendQuotedArgument(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are doubled, and the quote escaped.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += c;
    backslashes = 0;
  }
  // Backslashes before the closing quote are doubled, so that it stays a quote.
  line.append(backslashes * 2, L'\\');
  line += L'"';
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
  std::wstring name;
  if (program.empty() || !win32::WideFromName(program, name)) return ENOENT;  // names no file
  std::wstring line;
  win32::AppendQuotedArgument(line, name);
  std::wstring wide;
  for (const std::string& a : args) {
    if (!win32::WideFromName(a, wide)) return EINVAL;  // not text of the code page
    line += L' ';
    win32::AppendQuotedArgument(line, wide);
  }
  // The program's own path: a name without a folder is looked up as CreateProcess would
  // (the program's folder, the current folder, the system folders, PATH; ".exe" added).
  std::wstring found(MAX_PATH, L'\0');
  DWORD n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
  if (n >= found.size()) {  // longer than MAX_PATH: n is the room it needs
    found.assign(n, L'\0');
    n = SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
  }
  if (n == 0 || n >= found.size()) return ENOENT;
  found.resize(n);
  const DWORD attributes = GetFileAttributesW(found.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ENOENT;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EACCES;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(found.c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                      nullptr, nullptr, &si, &pi))
    return ErrnoOfLaunch(GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

}  // namespace ambrel
