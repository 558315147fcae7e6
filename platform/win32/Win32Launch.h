// The command-line quoting behind StartDetached on Windows, open to its tests.
#pragma once

#include <string>

namespace ambrel::win32 {

// Appends arg to line so that the C runtime's argument splitting gives it back as exactly
// one argument: as it is when it is not empty and has no blank or quote, else in quotes,
// with each quote escaped and the backslashes before a quote (or the closing one) doubled.
// arg is walked by the system code page's characters.
void AppendQuotedArgument(std::string& line, const std::string& arg);

}  // namespace ambrel::win32
