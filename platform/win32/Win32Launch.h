// The command-line quoting behind StartDetached on Windows, open to its tests.
#pragma once

#include <string>
#include <string_view>

namespace ambrel::win32 {

// Appends arg to line so that the C runtime's argument splitting gives it back as exactly
// one argument: as it is when it is not empty and has no blank or quote, else in quotes,
// with each quote escaped and the backslashes before a quote (or the closing one) doubled.
// In UTF-16 no unit of another character equals a backslash or a quote.
void AppendQuotedArgument(std::wstring& line, std::wstring_view arg);

}  // namespace ambrel::win32
