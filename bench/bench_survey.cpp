// The largest files and the kinds of files of the benchmark tree (bench_tree.h: about
// 500,000 files in 50,000 folders) and of its largest subtrees, read by FileSurvey on a
// warm cache, beside du -s of the same folder and a bare walk (getdents64 and fstatat on
// one thread), which are the floor any exact answer read from the disk has to pay. Prints
// wall and CPU time, the files read and the rate.
//
//   bench_survey [work-dir [runs]]   (default /tmp/ambrel-bench, 3 runs; the tree is built once)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_tools.h"
#include "bench/bench_tree.h"
#include "core/FileSurvey.h"
#include "platform/FileSystem.h"

using namespace ambrel;
using namespace ambrel_bench;

namespace {

struct Timed {
  double wall = 0, cpu = 0;
  SurveyResult r;
};

Timed Survey(const std::string& path, std::size_t count, bool types) {
  FileSystem& fs = DefaultFileSystem();
  uint64_t device = 0;
  Timed t;
  const double c0 = CpuSeconds();
  const auto t0 = Clock::now();
  const FolderHandle h = fs.OpenFolder(path, &device);
  if (h == kNoFolder) return t;
  SurveyOptions o;
  o.count = count;
  o.types = types;
  o.cluster = 4096;
  t.r = FileSurvey(fs).Run(h, true, device, o);
  fs.Close(h);
  t.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  t.cpu = CpuSeconds() - c0;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp/ambrel-bench";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (!EnsureTree(dir)) {
    std::fprintf(stderr, "cannot build the tree in %s\n", dir.c_str());
    return 2;
  }
  const std::string root = dir + "/tree";
  Survey(root, 100, true);  // warms the cache
  std::printf("%-34s %9s %9s %10s %12s\n", "what", "wall s", "cpu s", "files", "files/s");
  for (int run = 0; run < runs; ++run) {
    const Timed largest = Survey(root, 100, false);
    const Timed types = Survey(root, 0, true);
    const Measure du = RunDu("", root);
    const Measure bare = BareWalk(root, 1);
    auto line = [](const char* what, double wall, double cpu, uint64_t files) {
      std::printf("%-34s %9.3f %9.3f %10llu %12.0f\n", what, wall, cpu, static_cast<unsigned long long>(files),
                  wall > 0 && files > 0 ? files / wall : 0.0);
    };
    line("largest 100 of the root", largest.wall, largest.cpu, largest.r.files);
    line("kinds of the root", types.wall, types.cpu, types.r.files);
    line("du -s", du.wall, du.cpu, 0);
    line("bare walk, one thread", bare.wall, bare.cpu, 0);
  }
  std::printf("kinds: %zu; largest: %llu bytes\n", Survey(root, 1, true).r.types.size(),
              static_cast<unsigned long long>(Survey(root, 1, false).r.largest.at(0).size));
  return 0;
}
