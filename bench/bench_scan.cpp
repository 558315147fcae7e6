// Scans the benchmark tree to the end and prints wall time, CPU time, peak memory,
// folders, files and bytes beside du -s and du -s --apparent-size of the same tree, run
// in the same process run on a warm cache, with the time ratios. Then explains the
// differences of the totals from du's with figures.
//
//   bench_scan [work-dir [runs [medium]]]   (default /tmp/ambrel-bench, 3 runs; the tree
//                                           is built once; "medium": that tree only)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_tools.h"
#include "bench/bench_tree.h"
#include "core/FolderTree.h"
#include "core/SearchDir.h"
#include "platform/posix/PosixFileSystem.h"
#include "view/Drives.h"

using namespace ambrel;
using namespace ambrel_bench;

namespace {

// Sums the folders' own sizes and allocations below (and including) dirfd's folder,
// which du counts and the scanner, keeping only files, does not.
void SumFolders(int dirfd, uint64_t& size, uint64_t& alloc, uint64_t& count) {
  struct stat st;
  if (fstat(dirfd, &st) == 0) {
    size += st.st_size;
    alloc += static_cast<uint64_t>(st.st_blocks) * 512;
    ++count;
  }
  DIR* d = fdopendir(dirfd);
  if (d == nullptr) {
    close(dirfd);
    return;
  }
  std::vector<std::string> subs;
  while (dirent* e = readdir(d)) {
    if (e->d_type != DT_DIR || !std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    subs.emplace_back(e->d_name);
  }
  for (const std::string& s : subs) {
    int fd = openat(dirfd, s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) SumFolders(fd, size, alloc, count);
  }
  closedir(d);
}

struct ScanResult {
  double wall = 0, cpu = 0;
  long peakKb = 0, baseKb = 0;
  std::size_t treeBytes = 0;
  int32_t folders = 0, files = 0;
  uint64_t size = 0, occupied = 0;
  uint64_t linksSkipped = 0;
};

ScanResult RunScan(const std::string& volumeRoot, const std::string& path, uint32_t cluster, int helpers) {
  ScanResult r;
  {
    // Reset the peak so that each run's own peak is measured.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  r.baseKb = StatusKb("VmRSS:");
  double c0 = CpuSeconds();
  auto t0 = Clock::now();
  FolderTree tree;
  SearchDir scanner(tree, PosixFileSystem::Instance());
  scanner.SetReadAheadThreads(helpers);
  scanner.SetClusterSize(cluster);
  ScanSubtreeAndWait(scanner, volumeRoot, path);
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = CpuSeconds() - c0;
  r.peakKb = StatusKb("VmHWM:");
  {
    MutexLock lock(tree.Mutex());
    r.treeBytes = tree.BytesHeld();
  }
  NodeRef cursor;
  {
    MutexLock lock(scanner.TreeMutex());  // the scanner's tree is tree
    cursor = scanner.ScanCursor();
  }
  FolderNode n = tree.node(cursor);
  r.folders = n.totalFolders();
  r.files = n.totalFiles();
  r.size = n.size().value();
  r.occupied = n.occupied().value();
  r.linksSkipped = scanner.Counters().hardLinksSkipped;
  if (tree.PathOf(cursor) != path) std::fprintf(stderr, "walk ended at %s\n", tree.PathOf(cursor).c_str());
  return r;
}

}  // namespace

struct Row {
  explicit Row(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<double> walls;
  double cpu = 0;
  long peakKb = -1;
};

void PrintTable(const char* title, const std::vector<Row>& rows) {
  double du = Median(rows[0].walls);
  std::printf("\n%s\n%-34s %9s %9s %9s %11s\n", title, "", "wall s", "ratio", "cpu s", "peak MB");
  for (const Row& r : rows) {
    double w = Median(r.walls);
    if (w < 0) {
      std::printf("%-34s %9s\n", r.name.c_str(), "failed");
      continue;
    }
    char peak[32] = "-";
    if (r.peakKb >= 0) std::snprintf(peak, sizeof peak, "%.1f", r.peakKb / 1024.0);
    std::printf("%-34s %9.3f %9.2f %9.3f %11s\n", r.name.c_str(), w, w / du, r.cpu, peak);
  }
}

// du, gdu, ncdu, the bare walks and the scanner on one and on several threads, each run
// `runs` times in turn; the median wall time is shown. Peak memory: of the child for
// the tools, the scan's own growth for the scanner. Returns the read-ahead scan's last result.
ScanResult Compare(const char* title, const std::string& volume, const std::string& path, uint32_t cluster, int runs,
                   Measure* duOut, Measure* duaOut) {
  std::vector<Row> rows;
  for (const std::string& n : {std::string("du -s"), std::string("du -s --apparent-size"), std::string("gdu -n -p"),
                               std::string("ncdu -x -o /dev/null"), std::string("bare getdents64+fstatat, 1 thread"),
                               std::string("bare getdents64+fstatat, 2 threads"), std::string("ambrel, one thread"),
                               "ambrel, read-ahead (" + std::to_string(SearchDir::DefaultReadAheadThreads()) +
                                   (SearchDir::DefaultReadAheadThreads() == 1 ? " helper)" : " helpers)")})
    rows.emplace_back(n);
  bool haveGdu = access("/usr/bin/gdu", X_OK) == 0, haveNcdu = access("/usr/bin/ncdu", X_OK) == 0;
  ScanResult last;
  RunDu("", path);  // warm the cache
  auto add = [](Row& row, const Measure& m) {
    row.walls.push_back(m.wall);
    row.cpu = m.cpu;
    row.peakKb = std::max(row.peakKb, m.peakKb);
  };
  for (int i = 0; i < runs; ++i) {
    Measure du = RunDu("", path), dua = RunDu("--apparent-size", path);
    add(rows[0], du);
    add(rows[1], dua);
    if (duOut) *duOut = du;
    if (duaOut) *duaOut = dua;
    if (haveGdu) add(rows[2], RunTool({"gdu", "-n", "-p", path}));
    if (haveNcdu) add(rows[3], RunTool({"ncdu", "-x", "-o", "/dev/null", path}));
    Measure b1 = BareWalk(path, 1), b2 = BareWalk(path, 2);
    b1.peakKb = b2.peakKb = -1;
    add(rows[4], b1);
    add(rows[5], b2);
    for (int helpers : {0, SearchDir::DefaultReadAheadThreads()}) {
      ScanResult r = RunScan(volume, path, cluster, helpers);
      Measure m;
      m.wall = r.wall;
      m.cpu = r.cpu;
      m.peakKb = r.peakKb - r.baseKb;
      add(rows[helpers ? 7 : 6], m);
      if (helpers) last = r;
    }
  }
  if (!haveGdu) rows.erase(rows.begin() + 2);
  if (!haveNcdu) rows.erase(rows.end() - 5);
  PrintTable(title, rows);
  return last;
}

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/ambrel-bench";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (!ambrel_bench::EnsureTree(work)) {
    std::fprintf(stderr, "cannot build the tree in %s\n", work.c_str());
    return 1;
  }
  std::string path = work + "/tree";
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) path = real;
  PosixFileSystem& fs = PosixFileSystem::Instance();
  DriveInfo info;
  const std::string volume = ambrel_bench::VolumeOf(fs, path, info);
  std::printf("tree %s on volume %s (%s, cluster %u), %u cores, %d runs each, median wall time\n", path.c_str(),
              volume.c_str(), info.fsName.c_str(), info.clusterSize, std::thread::hardware_concurrency(), runs);

  Measure du, dua;
  ScanResult s =
      Compare("medium tree (500,000 files in 50,000 folders)", volume, path, info.clusterSize, runs, &du, &dua);
  if (!(argc > 3 && std::strcmp(argv[3], "medium") == 0)) {
    Compare("wide folder (100,000 files)", volume, path + "/wide", info.clusterSize, runs, nullptr, nullptr);
    Compare("deep chain (2,000 nested folders)", volume, path + "/chain", info.clusterSize, runs, nullptr, nullptr);
  }

  std::printf("\nmedium tree: folders %d, files %d (hard links whose sizes were not added again: %llu)\n", s.folders,
              s.files, static_cast<unsigned long long>(s.linksSkipped));
  std::printf("size     %14llu bytes   du --apparent-size %14llu\n", static_cast<unsigned long long>(s.size),
              static_cast<unsigned long long>(dua.bytes));
  std::printf("occupied %14llu bytes   du                 %14llu\n", static_cast<unsigned long long>(s.occupied),
              static_cast<unsigned long long>(du.bytes));
  long overKb = s.peakKb - s.baseKb;
  std::printf(
      "memory (read-ahead scan): peak RSS %ld kB, before the scan %ld kB, growth %ld kB; tree blocks %zu kB; "
      "growth beyond the tree %ld kB (%.1f MB)\n",
      s.peakKb, s.baseKb, overKb, s.treeBytes / 1024, overKb - static_cast<long>(s.treeBytes / 1024),
      (overKb - static_cast<long>(s.treeBytes / 1024)) / 1024.0);

  // The differences from du: du counts every folder's own size and allocation, the tree
  // counts files only.
  uint64_t dsize = 0, dalloc = 0, dcount = 0;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) SumFolders(fd, dsize, dalloc, dcount);
  std::printf("folders' own sizes (counted by du, not by the tree): %llu folders, size %llu, allocation %llu\n",
              static_cast<unsigned long long>(dcount), static_cast<unsigned long long>(dsize),
              static_cast<unsigned long long>(dalloc));
  std::printf("du --apparent-size - folders' sizes = %llu; tree size differs by %lld\n",
              static_cast<unsigned long long>(dua.bytes - dsize),
              static_cast<long long>(s.size) - static_cast<long long>(dua.bytes - dsize));
  std::printf("du - folders' allocation            = %llu; tree occupied differs by %lld\n",
              static_cast<unsigned long long>(du.bytes - dalloc),
              static_cast<long long>(s.occupied) - static_cast<long long>(du.bytes - dalloc));
  return 0;
}
