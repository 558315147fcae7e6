// One cold scan of a folder on a mount that a script set up (bench/slow_mount_scan.sh
// mounts a slow FUSE file system afresh for each run): the scanner's subtree scan as
// ambrel-scan runs it, or the bare parallel walk of the cold-scan benchmark (getdents64
// and fstatat on every entry, no tree). Prints the wall seconds, the files and, for the
// scanner, the most read-ahead helpers it allowed at once.
//
//   bench_mount_scan PATH scan [never|waiting|always [io-helpers]]
//                                                       the scanner; its statx batching
//                                                       and how far its helpers may grow
//   bench_mount_scan PATH one-thread                    the scanner without read-ahead
//   bench_mount_scan PATH bare [threads]                the bare walk, 32 threads by default
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_tools.h"
#include "core/FolderTree.h"
#include "core/SearchDir.h"
#include "platform/posix/PosixFileSystem.h"
#include "view/Drives.h"

using namespace ambrel;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_mount_scan PATH scan|one-thread|bare [batching|threads]\n");
    return 2;
  }
  const std::string path = argv[1], what = argv[2];
  const char* arg = argc > 3 ? argv[3] : "";
  if (what == "bare") {
    const int threads = *arg ? std::max(1, std::atoi(arg)) : 32;
    const ambrel_bench::Measure m = ambrel_bench::BareWalk(path, threads);
    if (m.wall <= 0) return 1;
    std::printf("%.3f s, bare walk on %d threads\n", m.wall, threads);
    return 0;
  }
  PosixFileSystem& fs = PosixFileSystem::Instance();
  if (std::strcmp(arg, "never") == 0) PosixFileSystem::SetStatBatching(PosixFileSystem::StatBatching::Never);
  if (std::strcmp(arg, "waiting") == 0) PosixFileSystem::SetStatBatching(PosixFileSystem::StatBatching::WhileWaiting);
  if (std::strcmp(arg, "always") == 0) PosixFileSystem::SetStatBatching(PosixFileSystem::StatBatching::Always);
  DriveInfo info;
  const std::string volume = ambrel_bench::VolumeOf(fs, path, info);
  FolderTree tree;
  SearchDir scanner(tree, fs);
  if (what == "one-thread") scanner.SetReadAheadThreads(0);
  if (argc > 4) scanner.SetReadAheadIoThreads(std::atoi(argv[4]));
  scanner.SetClusterSize(info.clusterSize);
  const auto t0 = ambrel_bench::Clock::now();
  ambrel_bench::ScanSubtreeAndWait(scanner, volume, path);
  const double wall = std::chrono::duration<double>(ambrel_bench::Clock::now() - t0).count();
  MutexLock lock(tree.Mutex());
  std::printf("%.3f s, %lld files, read-ahead helpers at most %d\n", wall,
              static_cast<long long>(tree.node(scanner.ScanCursor()).totalFiles()), scanner.Counters().readAheadPeak);
  return 0;
}
