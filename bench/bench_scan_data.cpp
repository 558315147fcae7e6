// Scan data file figures: saves and loads a tree of 1,000,000 folders and prints the file
// size, the save and load times, and the time of merely reading the same file with
// `cat FILE > /dev/null` in the same run (the target: a load costs at most twice a read).
// Times are the best of several runs, with the file in the page cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/saved_tree.h"
#include "core/ScanData.h"
#include "settings/Settings.h"

using namespace ambrel;
using ambrel_bench::BuildSavedTree;
using ambrel_bench::Clock;
using ambrel_bench::Since;

int main() {
  constexpr int kFolders = 1000000;
  char tmpl[] = "/tmp/ambrel_bench_scandata_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  Settings s;
  s.ProgramDir = tmpl;
  const std::string file = s.ProgramDir + "/" + ScanDataFileName("/");

  FolderTree t;
  BuildSavedTree(t, kFolders);
  const uint32_t count = t.NodeCount();

  double save = 1e30, load = 1e30, cat = 1e30;
  for (int run = 0; run < 5; ++run) {
    auto t0 = Clock::now();
    if (!SaveScanData(t, s.ProgramDir, "/", VolumeIdentity{})) {
      std::fprintf(stderr, "save failed\n");
      return 1;
    }
    save = std::min(save, Since(t0));
  }
  struct stat st {};
  stat(file.c_str(), &st);
  const std::string catCmd = "cat '" + file + "' > /dev/null";
  for (int run = 0; run < 15; ++run) {
    auto t0 = Clock::now();
    if (std::system(catCmd.c_str()) != 0) return 1;
    cat = std::min(cat, Since(t0));
    FolderTree u;
    t0 = Clock::now();
    ScanDataLoad r = LoadScanData(u, s.ProgramDir, "/", VolumeIdentity{});
    double ms = Since(t0);
    if (r != ScanDataLoad::Loaded || u.NodeCount() != count) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    load = std::min(load, ms);
  }
  // The same read in this process: read(2) into one reused 128 KiB buffer, as cat does.
  double plain = 1e30;
  std::vector<char> buf(128 * 1024);
  for (int run = 0; run < 15; ++run) {
    auto t0 = Clock::now();
    int fd = open(file.c_str(), O_RDONLY);
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
    plain = std::min(plain, Since(t0));
  }
  // The cost of starting cat itself, to read its figure fairly.
  double spawn = 1e30;
  for (int run = 0; run < 15; ++run) {
    auto t0 = Clock::now();
    if (std::system("cat /dev/null > /dev/null") != 0) return 1;
    spawn = std::min(spawn, Since(t0));
  }

  std::printf("folders                  %u\n", count);
  std::printf("file size                %lld bytes (%.1f bytes per folder)\n", static_cast<long long>(st.st_size),
              static_cast<double>(st.st_size) / count);
  std::printf("save                     %.1f ms (temporary file, fsync, rename)\n", save);
  std::printf("load                     %.1f ms (one read, one checking pass)\n", load);
  std::printf("cat FILE > /dev/null     %.1f ms (of which %.1f ms starting cat)\n", cat, spawn);
  std::printf("read(2) in process        %.1f ms (128 KiB buffer)\n", plain);
  std::printf("load / cat               %.2f\n", load / cat);
  std::printf("load / read(2)           %.2f\n", load / plain);
  std::system(("rm -rf '" + s.ProgramDir + "'").c_str());
  return 0;
}
