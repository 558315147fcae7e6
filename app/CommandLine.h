// The program's command line: options begin with "-"; every other argument is a start
// folder, made absolute against the current folder; the last one counts. "--" ends the
// options. No window framework is involved; any thread.
#pragma once

#include <string>
#include <vector>

namespace ambrel {

struct CommandLine {
  std::string startPath;  // empty when no usable path was given
  bool help = false;
  bool version = false;
  std::vector<std::string> refused;  // paths passed over because they do not fit
};

// args excludes the program's own name. cwd is the current folder (absolute). A path
// is cleaned lexically ("." and ".." components, repeated and trailing "/"); one that
// would not fit PATH_MAX is refused and the previous one stays. Unknown options are
// passed over.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& cwd);

// The text --help prints.
std::string UsageText();

}  // namespace ambrel
