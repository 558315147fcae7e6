// The command-line report beside du, ncdu and gdu: wall time and peak memory of
// ambrel-scan (subtree-only scan, rows, sort and report of a folder) and of the other
// tools summing the same folder, best of three runs each (warm cache).
//   bench_report [FOLDER]   (default /usr)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Figures {
  double seconds = -1;
  long maxRssKb = 0;
};

// Runs argv with standard output and error sent to /dev/null; -1 seconds when it fails.
Figures RunOnce(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);  // the child must not write out the parent's buffer
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) return {};
  Figures f;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.maxRssKb = ru.ru_maxrss;
  }
  return f;
}

void Measure(const char* label, const std::vector<std::string>& args) {
  Figures best;
  for (int i = 0; i < 3; ++i) {
    Figures f = RunOnce(args);
    if (f.seconds < 0) {
      std::printf("%-28s not available\n", label);
      return;
    }
    if (best.seconds < 0 || f.seconds < best.seconds) best = f;
  }
  std::printf("%-28s %7.3f s  %8ld KB peak\n", label, best.seconds, best.maxRssKb);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "/usr";
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string scan = (std::filesystem::path(self).parent_path().parent_path() / "ambrel-scan").string();
  std::printf("folder %s\n", folder.c_str());
  RunOnce({"du", "-s", folder});  // warm the cache
  Measure("ambrel-scan", {scan, folder});
  Measure("ambrel-scan --files --tsv", {scan, "--files", "--tsv", folder});
  Measure("du -sb", {"du", "-sb", folder});
  Measure("du -s", {"du", "-s", folder});
  Measure("ncdu -0 -o /dev/null", {"ncdu", "-0", "-o", "/dev/null", folder});
  Measure("gdu -n -p", {"gdu", "-n", "-p", folder});
  return 0;
}
