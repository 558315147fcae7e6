// Scans the benchmark tree to the end and prints wall time, CPU time, peak memory,
// folders, files and bytes beside du -s and du -s --apparent-size of the same tree, run
// in the same process run on a warm cache, with the time ratios. Then explains the
// differences of the totals from du's with figures.
//
//   bench_scan [work-dir]      (default /tmp/ambrel-bench; the tree is built once)
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_tree.h"
#include "core/SearchDir.h"
#include "core/folder_tree.h"
#include "platform/posix/PosixFileSystem.h"
#include "view/drives.h"

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

struct DuResult {
  double wall = 0;
  uint64_t bytes = 0;
};

DuResult RunDu(const std::string& options, const std::string& path) {
  std::string cmd = ambrel_bench::Cat(std::string("du -s -B1 "), options, std::string(" '"), path, std::string("'"));
  auto t0 = Clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  DuResult r;
  if (p == nullptr) return r;
  unsigned long long v = 0;
  if (std::fscanf(p, "%llu", &v) == 1) r.bytes = v;
  pclose(p);
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return r;
}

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

ScanResult RunScan(const std::string& volumeRoot, const std::string& path, uint32_t cluster) {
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
  scanner.SetClusterSize(cluster);
  auto lists = std::make_shared<ExtensionLists>(ExtensionLists{
      "LZH;ZIP;CAB;RAR;7Z;ARJ;ARC;JAR;GCA;DGC;YZ1;TGZ;GZ;Z;BZ2;BGA;SIT", "JPEG,JPE;JPG;GIF;PNG;J2K;BMP;TIFF",
      "MNG;MPG;MPEG;AVI;WMV;VOB;DIVX;RM;MOV;MP3;WMA;OGG;WAV;3GP;AMC", "DOC;XLS;PPT;PDF", "HTM;HTML;CGI;PL;PHP",
      "EXE;DLL"});
  scanner.SetExtensionLists(lists);
  ScanOptions o;
  o.rootPath = volumeRoot;
  o.startPath = path;
  o.subtreeOnly = true;
  scanner.Start(ScanFromPath, o);
  scanner.Join();
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = CpuSeconds() - c0;
  r.peakKb = StatusKb("VmHWM:");
  r.treeBytes = tree.BytesHeld();
  FolderNode n = tree.node(tree.scanCursor);
  r.folders = n.totalFolders();
  r.files = n.totalFiles();
  r.size = n.size().value();
  r.occupied = n.occupied().value();
  r.linksSkipped = scanner.Counters().hardLinksSkipped;
  if (tree.PathOf(tree.scanCursor) != path) std::fprintf(stderr, "walk ended at %s\n", tree.PathOf(tree.scanCursor).c_str());
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/ambrel-bench";
  if (!ambrel_bench::EnsureTree(work)) {
    std::fprintf(stderr, "cannot build the tree in %s\n", work.c_str());
    return 1;
  }
  std::string path = work + "/tree";
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) != nullptr) path = real;
  PosixFileSystem& fs = PosixFileSystem::Instance();
  std::vector<std::string> roots;
  for (const MountRecord& m : ListVolumes(fs)) roots.push_back(RootPathOf(m.mountPoint));
  std::string volume = DriveOfPath(roots, path);
  if (volume.empty()) volume = "/";
  DriveInfo info;
  ReadDriveInfo(fs, volume, info);
  std::printf("tree %s on volume %s (%s, cluster %u)\n", path.c_str(), volume.c_str(), info.fsName.c_str(),
              info.clusterSize);

  RunDu("", path);  // warm the cache
  const int kRuns = 3;
  std::vector<double> duWall, duaWall, scanWall, scanCpu;
  DuResult du, dua;
  ScanResult s;
  for (int i = 0; i < kRuns; ++i) {
    du = RunDu("", path);
    duWall.push_back(du.wall);
    dua = RunDu("--apparent-size", path);
    duaWall.push_back(dua.wall);
    ScanResult r = RunScan(volume, path, info.clusterSize);
    scanWall.push_back(r.wall);
    scanCpu.push_back(r.cpu);
    if (i == 0 || r.peakKb > s.peakKb) s = r;
  }
  double w = Median(scanWall), dw = Median(duWall), daw = Median(duaWall);
  std::printf("\n%-28s %10s %10s\n", "", "wall s", "ratio");
  std::printf("%-28s %10.3f %10s\n", "du -s", dw, "1.00");
  std::printf("%-28s %10.3f %10.2f\n", "du -s --apparent-size", daw, daw / dw);
  std::printf("%-28s %10.3f %10.2f   (cpu %.3f s)\n", "ambrel scan (subtree)", w, w / dw, Median(scanCpu));
  std::printf("runs: scan");
  for (double x : scanWall) std::printf(" %.3f", x);
  std::printf("; du");
  for (double x : duWall) std::printf(" %.3f", x);
  std::printf("\n\nfolders %d, files %d (hard links whose sizes were not added again: %llu)\n", s.folders, s.files,
              static_cast<unsigned long long>(s.linksSkipped));
  std::printf("size     %14llu bytes   du --apparent-size %14llu\n", static_cast<unsigned long long>(s.size),
              static_cast<unsigned long long>(dua.bytes));
  std::printf("occupied %14llu bytes   du                 %14llu\n", static_cast<unsigned long long>(s.occupied),
              static_cast<unsigned long long>(du.bytes));
  long overKb = s.peakKb - s.baseKb;
  std::printf("memory: peak RSS %ld kB, before the scan %ld kB, growth %ld kB; tree blocks %zu kB; "
              "growth beyond the tree %ld kB (%.1f MB)\n",
              s.peakKb, s.baseKb, overKb, s.treeBytes / 1024, overKb - static_cast<long>(s.treeBytes / 1024),
              (overKb - static_cast<long>(s.treeBytes / 1024)) / 1024.0);

  // The differences from du: du counts every folder's own size and allocation, the tree
  // counts files only.
  uint64_t dsize = 0, dalloc = 0, dcount = 0;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) SumFolders(fd, dsize, dalloc, dcount);
  std::printf("\nfolders' own sizes (counted by du, not by the tree): %llu folders, size %llu, allocation %llu\n",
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
