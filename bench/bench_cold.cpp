// Cold and warm scans of two generated trees beside du, gdu, ncdu and bare parallel
// walks on 2, 8 and 32 threads, all in the same run, with the median wall time of each.
// Cold runs drop the page cache (as root, through /proc/sys/vm/drop_caches) before every
// single run; where that is not allowed the cold table says so and is left out.
//
//   bench_cold [work-dir [runs [cold|warm|both|build [medium|large|all [quick]]]]]
//       defaults: /work/benchdata, 3 runs, both, all; quick: the 32-thread bare walk and
//       the read-ahead scans that grow only;
//       build: only make the trees
//
// The trees are built once under work-dir and reused, made as a copy makes them (each
// folder, its files, then its subfolders): "medium" (about 500,000 files in 50,000
// folders) and "large" (about 2,000,000 files in 190,000 folders), each with a wide
// folder of 100,000 files and a chain of 2,000 nested folders. Files up to 16 KiB carry
// written data; of the larger ones one in 8 (medium) or 32 (large) is allocated whole and
// the others are holes: about 7 GB and 13 GB of data, laid out between the folders as
// real data is. Ratios are to the 32-thread and to the 2-thread bare
// walk. Peak MB: the tools' peak resident memory; for ambrel, how far the scan raised
// the peak above the process before it (each scan runs in a child process of its own).
// The read-ahead scan (its statx calls one at a time) also runs with them batched
// through io_uring while its reads wait for the disk, and always. Also measured:
// the window's scan of the whole tree as a volume (budgeted passes and a sorted refresh
// every 800 ms, as the window runs it) against the command-line tool's whole-volume scan
// of it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_tools.h"
#include "bench/bench_tree.h"
#include "core/FolderTree.h"
#include "core/SearchDir.h"
#include "platform/posix/PosixFileSystem.h"
#include "session/Session.h"
#include "settings/Settings.h"
#include "view/Drives.h"
#include "view/GridGeometry.h"
#include "view/Rows.h"

using namespace ambrel;
using namespace ambrel_bench;

namespace {

// Empties the page cache (and the dentry and inode caches); false when not allowed.
bool DropCaches() {
  sync();
  std::ofstream f("/proc/sys/vm/drop_caches");
  if (!f) return false;
  f << "3\n";
  f.flush();
  return static_cast<bool>(f);
}

void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Scan {
  double wall = -1, cpu = 0;
  long growthKb = 0;  // peak resident memory above the start of the scan
  int peakHelpers = 0;
  int refreshes = 0;
  uint64_t files = 0, occupied = 0;
};

// The scanner's subtree scan of path (what the command-line tool runs), helpers as given
// (ioHelpers: how far their number may grow while reads wait).
Scan RunScan(const std::string& volume, const std::string& path, uint32_t cluster, int helpers, int ioHelpers,
             PosixFileSystem::StatBatching batching = PosixFileSystem::StatBatching::Never) {
  Scan r;
  PosixFileSystem::SetStatBatching(batching);
  ResetPeak();
  const long base = StatusKb("VmRSS:");
  const double c0 = CpuSeconds();
  const auto t0 = Clock::now();
  {
    FolderTree tree;
    SearchDir scanner(tree, PosixFileSystem::Instance());
    scanner.SetReadAheadThreads(helpers);
    scanner.SetReadAheadIoThreads(ioHelpers);
    scanner.SetClusterSize(cluster);
    ScanSubtreeAndWait(scanner, volume, path);
    r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = CpuSeconds() - c0;
    r.growthKb = StatusKb("VmHWM:") - base;
    r.peakHelpers = scanner.Counters().readAheadPeak;
    MutexLock lock(tree.Mutex());
    FolderNode n = tree.node(scanner.ScanCursor());
    r.files = static_cast<uint64_t>(n.totalFiles());
    r.occupied = n.occupied().value();
  }
  return r;
}

// The whole tree scanned as a volume through the session, as the window does it
// (refresh: every 800 ms the rows are sorted again; the rows are rebuilt when the
// scanner asks) or as the command-line tool's --all does it (no refresh).
class RowsRequest : public ScanObserver {
 public:
  // The start folder is the volume's root, the current folder already.
  void StartFolderReached(NodeRef, uint64_t) override { wanted.store(true); }
  void RebuildRows() override { wanted.store(true); }
  void ScanEnded() override {}
  std::atomic<bool> wanted{false};
};

Scan RunVolumeScan(const std::string& root, const std::string& programDir, bool refresh) {
  Scan r;
  ResetPeak();
  const long base = StatusKb("VmRSS:");
  RecordingGridHost host;
  RowsRequest observer;
  Session session(PosixFileSystem::Instance(), programDir, &observer, host);
  session.settings().AutoSort = 1;
  session.SwitchVolume(root);
  session.scanner().SetExtensionLists(BenchLists());
  session.SetStartPath(root);
  const auto t0 = Clock::now();
  const double c0 = CpuSeconds();
  if (!session.StartScan(ScanFromPath, false)) return r;
  const auto period = std::chrono::milliseconds(refresh ? 800 : 250);
  for (;;) {
    const bool ended = session.WaitForScanner(period);
    if (observer.wanted.exchange(false)) session.RebuildRows();
    if (refresh) {
      ReapplySort(session.rows(), session.RowsCtx());
      ++r.refreshes;
    }
    if (ended) break;
  }
  r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu = CpuSeconds() - c0;
  r.growthKb = StatusKb("VmHWM:") - base;
  MutexLock lock(session.tree().Mutex());
  r.files = static_cast<uint64_t>(session.tree().node(session.tree().Root()).totalFiles());
  return r;
}

// Runs a scan in a child process, so that each one's peak memory is its own (memory
// that an earlier scan freed stays with the process and would hide the next one's).
template <class F>
Scan InChild(F scan) {
  Scan r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Scan s = scan();
    const bool written = write(fds[1], &s, sizeof s) == static_cast<ssize_t>(sizeof s);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  if (pid > 0 && read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Scan();
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return r;
}

struct Row {
  std::string name;
  std::vector<double> walls;
  double cpu = 0;
  long peakKb = -1;
  std::string note;
  bool missing = false;
  bool skipped = false;  // left out by "quick"
  void Add(double wall, double c, long kb) {
    walls.push_back(wall);
    cpu = c;
    peakKb = std::max(peakKb, kb);
  }
};

void PrintTable(const std::string& title, const std::vector<Row>& rows, double bare32, double bare2) {
  std::printf("\n%s\n%-44s %8s %8s %8s %8s %8s  %s\n", title.c_str(), "", "wall s", "x bare32", "x bare2", "cpu s",
              "peak MB", "");
  for (const Row& r : rows) {
    if (r.skipped) continue;
    if (r.missing) {
      std::printf("%-44s %8s\n", r.name.c_str(), "not installed");
      continue;
    }
    if (r.walls.empty()) continue;
    const double w = Median(r.walls);
    if (w < 0) {
      std::printf("%-44s %8s\n", r.name.c_str(), "failed");
      continue;
    }
    char peak[32] = "-";
    if (r.peakKb >= 0) std::snprintf(peak, sizeof peak, "%.1f", r.peakKb / 1024.0);
    std::printf("%-44s %8.2f %8.2f %8.2f %8.2f %8s  %s\n", r.name.c_str(), w, bare32 > 0 ? w / bare32 : 0,
                bare2 > 0 ? w / bare2 : 0, r.cpu, peak, r.note.c_str());
  }
  std::fflush(stdout);
}

bool Installed(const char* tool) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
  return false;
}

// One table: every tool and walk, `runs` times in turn, the cache dropped before each
// run when cold.
void Table(const std::string& title, const std::string& volume, const std::string& path, uint32_t cluster, int runs,
           bool cold, const std::string& programDir, bool withVolumeScan, bool quick) {
  const int helpers = SearchDir::DefaultReadAheadThreads();
  std::vector<Row> rows;
  auto row = [&](const std::string& n) -> Row& {
    rows.push_back(Row{n, {}, 0, -1, {}, false, false});
    return rows.back();
  };
  row("du -s").skipped = quick;
  row("gdu -n -p").missing = !Installed("gdu");
  row("ncdu -x -o /dev/null").missing = !Installed("ncdu");
  if (quick) rows[1].skipped = rows[2].skipped = true;
  row("bare getdents64+fstatat, 2 threads").skipped = quick;
  row("bare getdents64+fstatat, 8 threads").skipped = quick;
  row("bare getdents64+fstatat, 32 threads");
  row("ambrel, one thread").skipped = quick;
  row("ambrel, " + std::to_string(helpers) + " helper(s), no growth").skipped = quick;
  row("ambrel, " + std::to_string(helpers) + " helper(s), growing to " +
      std::to_string(SearchDir::kDefaultReadAheadIoThreads));
  row("  the same, io_uring while reads wait");
  row("  the same, io_uring always");
  if (withVolumeScan) {
    row("ambrel, whole tree as volume (--all)");
    row("ambrel, whole tree as window (800 ms sort)");
  }
  auto before = [&] {
    if (cold) DropCaches();
  };
  if (!cold) RunDu("", path);  // warm the cache
  for (int i = 0; i < runs; ++i) {
    std::size_t k = 0;
    Measure m;
    if (!rows[k].skipped) {
      before();
      m = RunDu("", path);
      rows[k].Add(m.wall, m.cpu, m.peakKb);
    }
    ++k;
    if (!rows[k].missing && !rows[k].skipped) {
      before();
      m = RunTool({"gdu", "-n", "-p", path});
      rows[k].Add(m.wall, m.cpu, m.peakKb);
    }
    ++k;
    if (!rows[k].missing && !rows[k].skipped) {
      before();
      m = RunTool({"ncdu", "-x", "-o", "/dev/null", path});
      rows[k].Add(m.wall, m.cpu, m.peakKb);
    }
    ++k;
    for (int threads : {2, 8, 32}) {
      if (rows[k].skipped) {
        ++k;
        continue;
      }
      before();
      m = BareWalk(path, threads);
      rows[k++].Add(m.wall, m.cpu, -1);
    }
    for (auto [h, io] :
         {std::pair{0, 0}, std::pair{helpers, helpers}, std::pair{helpers, SearchDir::kDefaultReadAheadIoThreads}}) {
      if (rows[k].skipped) {
        ++k;
        continue;
      }
      before();
      Scan s = InChild([&] { return RunScan(volume, path, cluster, h, io); });
      Row& r = rows[k++];
      r.Add(s.wall, s.cpu, s.growthKb);
      if (h > 0) r.note = "helpers at most " + std::to_string(s.peakHelpers);
    }
    for (auto batching : {PosixFileSystem::StatBatching::WhileWaiting, PosixFileSystem::StatBatching::Always}) {
      before();
      Scan s = InChild(
          [&] { return RunScan(volume, path, cluster, helpers, SearchDir::kDefaultReadAheadIoThreads, batching); });
      Row& r = rows[k++];
      r.Add(s.wall, s.cpu, s.growthKb);
      r.note = "helpers at most " + std::to_string(s.peakHelpers);
    }
    if (withVolumeScan) {
      for (bool refresh : {false, true}) {
        before();
        Scan s = InChild([&] { return RunVolumeScan(path + "/", programDir, refresh); });
        Row& r = rows[k++];
        r.Add(s.wall, s.cpu, s.growthKb);
        if (refresh) r.note = std::to_string(s.refreshes) + " refreshes";
      }
    }
  }
  PrintTable(title, rows, Median(rows[5].walls), rows[3].walls.empty() ? 0 : Median(rows[3].walls));
  if (withVolumeScan) {
    const double all = Median(rows[rows.size() - 2].walls), window = Median(rows.back().walls);
    std::printf("window's scan against --all: %+.1f%%\n", (window / all - 1) * 100);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/work/benchdata";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string modes = argc > 3 ? argv[3] : "both";
  const std::string which = argc > 4 ? argv[4] : "all";
  const bool quick = argc > 5 && std::strcmp(argv[5], "quick") == 0;
  mkdir(work.c_str(), 0755);

  struct Tree {
    std::string name, title;
    TreeShape shape;
  };
  std::vector<Tree> trees;
  if (which == "medium" || which == "all")
    trees.push_back({"medium", "medium tree (500,000 files in 50,000 folders)", MediumTreeShape()});
  if (which == "large" || which == "all")
    trees.push_back({"large", "2 M-file tree (2,000,000 files in 190,000 folders)", LargeTreeShape()});
  const bool canDrop = DropCaches();
  std::printf("%u cores, %d runs each, median wall time; cold: %s\n", std::thread::hardware_concurrency(), runs,
              canDrop ? "page cache dropped before every run (/proc/sys/vm/drop_caches)"
                      : "the page cache cannot be dropped here (needs root): no cold table");
  PosixFileSystem& fs = PosixFileSystem::Instance();
  std::vector<std::string> roots;
  for (const MountRecord& m : ListVolumes(fs)) roots.push_back(RootPathOf(m.mountPoint));
  const std::string programDir = work + "/program";
  mkdir(programDir.c_str(), 0755);

  for (const Tree& t : trees) {
    const std::string dir = work + "/" + t.name;
    if (!EnsureTree(dir, t.shape)) {
      std::fprintf(stderr, "cannot build the tree in %s\n", dir.c_str());
      return 1;
    }
    std::string path = dir + "/tree";
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr) path = real;
    std::string volume = DriveOfPath(roots, path);
    if (volume.empty()) volume = "/";
    DriveInfo info;
    ReadDriveInfo(fs, volume, info);
    std::printf("\n== %s: %s on %s (%s, cluster %u)\n", t.title.c_str(), path.c_str(), volume.c_str(),
                info.fsName.c_str(), info.clusterSize);
    if ((modes == "cold" || modes == "both") && canDrop)
      Table("cold, " + t.title, volume, path, info.clusterSize, runs, true, programDir, t.name == "medium", quick);
    if (modes == "warm" || modes == "both") {
      Table("warm, " + t.title, volume, path, info.clusterSize, runs, false, programDir, t.name == "medium", quick);
      Table("warm, wide folder (100,000 files)", volume, path + "/wide", info.clusterSize, runs, false, programDir,
            false, quick);
    }
  }
  return 0;
}
