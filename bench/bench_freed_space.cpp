// How long the delete question takes to work out what a delete frees: MeasureFreedSpace
// over 100,000 files of the medium tree's shape on a btrfs image (the tree then snapshot,
// so that every extent is shared), beside `btrfs filesystem du -s` (which works out
// shared and exclusive bytes the same way) and `du -s`. Needs root and mkfs.btrfs.
// Usage: bench_freed_space [work-dir] (default /tmp/ambrel-bench-freed).
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_tree.h"
#include "platform/FileOps.h"
#include "platform/posix/FreedSpace.h"

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double Time(const std::string& cmd) {
  const auto t0 = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return Seconds(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/tmp/ambrel-bench-freed";
  const std::string img = work + "/fs.img", vol = work + "/vol";
  std::system(("mkdir -p '" + vol + "'").c_str());
  if (std::system(("mountpoint -q '" + vol + "' || { truncate -s 4G '" + img + "' && mkfs.btrfs -q -f '" + img +
                   "' && mount -o loop '" + img + "' '" + vol + "'; }")
                      .c_str()) != 0) {
    std::fprintf(stderr, "cannot make or mount a btrfs image in %s\n", work.c_str());
    return 1;
  }
  // The medium tree's shape cut to 100,000 files; data up to 64 KiB per file.
  ambrel_bench::TreeShape shape;
  shape.folders = 10000;
  shape.files = 80000;
  shape.wideFiles = 20000;
  shape.chainDepth = 200;
  shape.dataLimit = 64 * 1024;
  const std::string sv = vol + "/sv";
  std::system(("test -d '" + sv + "' || btrfs -q subvolume create '" + sv + "'").c_str());
  if (!ambrel_bench::EnsureTree(sv + "/t", shape)) return 1;
  std::system(
      ("test -d '" + vol + "/snap' || btrfs -q subvolume snapshot '" + sv + "' '" + vol + "/snap'; sync").c_str());

  const std::string sel = sv + "/t/tree";
  const CaptureResult c = CaptureItems({sel});
  std::atomic<bool> stop{false};
  std::printf("selection: %s\n", sel.c_str());
  for (int run = 0; run < 3; ++run) {
    std::system("echo 3 > /proc/sys/vm/drop_caches");
    const auto t0 = Clock::now();
    const FreedSpace m = MeasureFreedSpace(c.items, stop);
    const double s = Seconds(t0);
    std::printf("MeasureFreedSpace (cold): %.2f s for %llu files, %llu bytes allocated, %llu kept\n", s,
                static_cast<unsigned long long>(m.files), static_cast<unsigned long long>(m.allocated),
                static_cast<unsigned long long>(m.kept));
    const auto t1 = Clock::now();
    MeasureFreedSpace(c.items, stop);
    std::printf("MeasureFreedSpace (warm): %.2f s\n", Seconds(t1));
  }
  std::system("echo 3 > /proc/sys/vm/drop_caches");
  std::printf("btrfs filesystem du -s (cold): %.2f s\n", Time("btrfs filesystem du -s '" + sel + "' >/dev/null"));
  std::printf("btrfs filesystem du -s (warm): %.2f s\n", Time("btrfs filesystem du -s '" + sel + "' >/dev/null"));
  std::system("echo 3 > /proc/sys/vm/drop_caches");
  std::printf("du -s (cold): %.2f s\n", Time("du -s '" + sel + "' >/dev/null"));
  std::printf("du -s (warm): %.2f s\n", Time("du -s '" + sel + "' >/dev/null"));
  std::printf("(the image stays mounted at %s; umount it and remove %s when done)\n", vol.c_str(), work.c_str());
  return 0;
}
