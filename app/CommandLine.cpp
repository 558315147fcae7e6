/*
 * Turns the program's arguments into a CommandLine. Switches before "--" set help or version or
 * are skipped. Every other non-empty argument is made absolute, normalised and kept as the start
 * path, unless it is longer than kMaxPathText, when it is listed as refused. UsageText gives the
 * help text.
 */
#include "app/CommandLine.h"

#include <filesystem>

#include "app/Navigation.h"

namespace ambrel {

namespace {
std::string MakeAbsolute(const std::string& arg, const std::string& cwd) {
  std::filesystem::path p(arg);
  if (!p.is_absolute()) p = std::filesystem::path(cwd) / p;
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, const std::string& cwd) {
  CommandLine out;
  bool options = true;
  for (const std::string& a : args) {
    // After "--", even "-x" or "--help" is taken as a path.
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (options && !a.empty() && a[0] == '-') {
      if (a == "--help" || a == "-h")
        out.help = true;
      else if (a == "--version")
        out.version = true;
      continue;  // other switches are passed over
    }
    // An empty argument is skipped both before and after "--".
    if (a.empty()) continue;
    std::string path = MakeAbsolute(a, cwd);
    if (path.size() > kMaxPathText) {
      // The argument's own text is listed, not its absolute form, and any earlier startPath stays.
      out.refused.push_back(a);
      continue;
    }
    // A later path replaces an earlier one: "a b" yields cwd/b.
    out.startPath = std::move(path);
  }
  return out;
}

std::string UsageText() {
  return "Usage: ambrel [OPTION]... [FOLDER | FILE.json]\n"
         "Shows how the space of a volume divides among its folders, starting at FOLDER\n"
         "(default: the last folder shown, else the home folder). A FILE.json written by\n"
         "ncdu -o or gdu -o opens as a scan made elsewhere.\n"
         "\n"
         "  --help     print this text and exit\n"
         "  --version  print the version and exit\n"
         "\n"
         "The settings file Ambrel.ini and the saved trees Drive_*.dat are kept in\n"
         "$XDG_CONFIG_HOME/ambrel (default ~/.config/ambrel) by an installed copy; a copy\n"
         "that is not installed keeps them in its own folder when it may write there.\n";
}

}  // namespace ambrel
