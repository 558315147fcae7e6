// Starting another program for the user: detached (it outlives this program and is never
// waited for), through no shell, with exactly the arguments given, as raw bytes (a path
// that is not UTF-8 reaches the program unchanged).
#pragma once

#include <string>
#include <vector>

namespace ambrel {

// Starts program (a path, or a name looked up in PATH) with args as its arguments after
// argv[0], in a new session, its standard input from /dev/null. Returns 0 when the
// program was started, else the errno of the failure (ENOENT when it cannot be found,
// EACCES when it may not be run...). Blocks only until the program has been executed.
// Any thread. Windows: CreateProcessW with no console and no inherited handles, the
// program and each argument turned from the program's text (escapes of the characters the
// code page cannot hold included) into UTF-16 and quoted for the C runtime's splitting of
// the command line; EINVAL when an argument is no such text; the name is looked up as
// SearchPathW does, ".exe" added.
int StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace ambrel
