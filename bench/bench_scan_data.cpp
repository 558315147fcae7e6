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

#include "core/scan_data.h"
#include "settings/settings.h"

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

double Since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Breadth first, the children of each folder appended together as a scan does; names of
// 6 to 20 bytes, fan-out of 2 to 17.
void Build(FolderTree& t, int count) {
  t.CreateRoot("/");
  std::vector<NodeRef> queue{t.root};
  int made = 0;
  char name[32];
  for (std::size_t q = 0; q < queue.size() && made < count; ++q) {
    NodeRef parent = queue[q];
    int kids = 2 + static_cast<int>((q * 7919) % 16);
    for (int k = 0; k < kids && made < count; ++k, ++made) {
      int n = std::snprintf(name, sizeof name, "dir%0*d", 3 + made % 15, made);
      FolderFigures own;
      own.files = made % 11;
      own.size = Size48::From(static_cast<uint64_t>(made) * 4099);
      NodeRef r = t.AppendReadFolder(parent, std::string_view(name, static_cast<std::size_t>(n)), kAttrDirectory,
                                     PackFields(2024, 1, 2, 3, 4), PackFields(2025, 5, 6, 7, 8), own, true);
      queue.push_back(r);
    }
  }
}

}  // namespace

int main() {
  constexpr int kFolders = 1000000;
  char tmpl[] = "/tmp/ambrel_bench_scandata_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  Settings s;
  s.ProgramDir = tmpl;
  const std::string file = s.ProgramDir + "/" + ScanDataFileName("/");

  FolderTree t;
  Build(t, kFolders);
  const uint32_t count = t.nodeCount;

  double save = 1e30, load = 1e30, cat = 1e30;
  for (int run = 0; run < 5; ++run) {
    auto t0 = Clock::now();
    if (!SaveScanData(t, s.ProgramDir, "/")) {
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
    ScanDataLoad r = LoadScanData(u, s.ProgramDir, "/");
    double ms = Since(t0);
    if (r != ScanDataLoad::Loaded || u.nodeCount != count) {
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
