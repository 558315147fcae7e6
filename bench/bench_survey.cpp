// The largest files and the kinds of files after a scan, on a warm cache: what the list
// the scan keeps (ScanFileList) answers at the scan's end and what it costs, beside the
// walk of the disk that answers otherwise (FileSurvey), du -s and find | sort.
//
// For each tree (bench_tree.h; the medium tree: about 500,000 files in 50,000 folders,
// files above 16 KiB without data; the 2 M-file tree: about 2,000,000 files in 190,000
// folders, every file without data), scanned as a volume of its own:
//  - the warm scan's wall time without the list and with it, in turns in the same run
//    (median of runs), and the list's memory per folder;
//  - the 100 largest files of the root and its kinds, from the list at the scan's end;
//  - the 100 largest files of the subtree nearest 200,000 files: from the list when it
//    holds them exactly, else by the walk, which is timed in any case;
//  - the walk, du -s and find | sort of the root and of that subtree.
//
//   bench_survey [work-dir [runs [medium|large|all [build]]]]
//   (default /work/benchdata/topk, 3 runs, all; the trees are built once and kept;
//   "build" only builds them, so that the timed run need not)
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_tools.h"
#include "bench/bench_tree.h"
#include "core/FileSurvey.h"
#include "core/ScanFileList.h"
#include "core/SearchDir.h"
#include "platform/posix/PosixFileSystem.h"

using namespace ambrel;
using namespace ambrel_bench;

namespace {

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string Load() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) < 3) return "?";
  char b[64];
  std::snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return b;
}

// A whole scan of path as a volume of its own (its root is path), on the default helpers.
double Scan(FolderTree& tree, const std::string& path, bool keep) {
  const auto t0 = Clock::now();
  {
    MutexLock lock(tree.Mutex());
    tree.FreeTree();
  }
  SearchDir scanner(tree, PosixFileSystem::Instance());
  scanner.SetClusterSize(4096);
  scanner.SetExtensionLists(BenchLists());
  scanner.SetKeepFileList(keep);
  ScanOptions o;
  o.rootPath = path + "/";
  o.startPath = path;
  scanner.Start(ScanFromPath, o);
  scanner.Join();
  return Seconds(t0);
}

// The walk of the window and of ambrel-scan --largest / --types.
double Walk(const std::string& path, std::size_t count, bool types, SurveyResult* out) {
  const auto t0 = Clock::now();
  FileSystem& fs = DefaultFileSystem();
  uint64_t device = 0;
  const FolderHandle h = fs.OpenFolder(path, &device);
  if (h == kNoFolder) return -1;
  SurveyOptions o;
  o.count = count;
  o.types = types;
  o.cluster = 4096;
  *out = FileSurvey(fs).Run(h, true, device, o);
  fs.Close(h);
  return Seconds(t0);
}

// The list's answer for folder f; its time, or -1 when the list cannot answer exactly.
double FromList(FolderTree& tree, NodeRef f, std::size_t count, bool types, SurveyResult* out) {
  const auto t0 = Clock::now();
  SurveyOptions o;
  o.count = count;
  o.types = types;
  MutexLock lock(tree.Mutex());
  if (!tree.FileList().Answer(tree, f, o, out)) return -1;
  return Seconds(t0);
}

// The folder whose subtree holds the number of files nearest want.
NodeRef Nearest(FolderTree& tree, int32_t want) {
  MutexLock lock(tree.Mutex());
  NodeRef best = tree.Root();
  std::vector<NodeRef> todo{tree.Root()};
  while (!todo.empty()) {
    const NodeRef x = todo.back();
    todo.pop_back();
    if (std::llabs(int64_t{tree.node(x).totalFiles()} - want) <
        std::llabs(int64_t{tree.node(best).totalFiles()} - want))
      best = x;
    tree.ForEachChild(x, [&](NodeRef c) { todo.push_back(c); });
  }
  return best;
}

Measure FindSort(const std::string& path) {
  return RunTool({"sh", "-c", "find '" + path + "' -xdev -type f -printf '%s %p\\n' | sort -rn | head -n 100"});
}

void Line(const char* what, double wall, const std::string& note = std::string()) {
  if (wall < 0)
    std::printf("  %-52s %10s  %s\n", what, "-", note.c_str());
  else
    std::printf("  %-52s %10.3f  %s\n", what, wall, note.c_str());
}

void Bench(const char* title, const std::string& dir, const TreeShape& shape, int runs, bool buildOnly) {
  if (!EnsureTree(dir, shape)) {
    std::fprintf(stderr, "cannot build the tree in %s\n", dir.c_str());
    return;
  }
  if (buildOnly) return;
  const std::string root = dir + "/tree";
  std::printf("\n%s: %s (load %s)\n", title, root.c_str(), Load().c_str());
  FolderTree tree;
  Scan(tree, root, true);  // warms the cache
  // Wall time waits on a shared machine; the CPU time (the worker's and the helpers') is
  // what the list can add.
  std::vector<double> off, on, offCpu, onCpu;
  for (int run = 0; run < runs; ++run) {
    double c0 = CpuSeconds();
    off.push_back(Scan(tree, root, false));
    offCpu.push_back(CpuSeconds() - c0);
    c0 = CpuSeconds();
    on.push_back(Scan(tree, root, true));  // the last one stays for what follows
    onCpu.push_back(CpuSeconds() - c0);
  }
  int32_t folders = 0, files = 0;
  std::size_t listBytes = 0, listed = 0, kinds = 0, treeBytes = 0;
  uint64_t floor = 0;
  {
    MutexLock lock(tree.Mutex());
    folders = tree.node(tree.Root()).totalFolders() + 1;
    files = tree.node(tree.Root()).totalFiles();
    listBytes = tree.FileList().Bytes();
    listed = tree.FileList().Listed();
    kinds = tree.FileList().Kinds();
    floor = tree.FileList().Floor();
    treeBytes = tree.BytesHeld();
  }
  std::printf("  %d folders, %d files; %d runs, median wall s\n", folders, files, runs);
  char note[96];
  std::snprintf(note, sizeof note, "cpu %.3f s", Median(offCpu));
  Line("warm scan, list off", Median(off), note);
  std::snprintf(note, sizeof note, "cpu %.3f s (wall %+.1f %%, cpu %+.1f %%)", Median(onCpu),
                (Median(on) / Median(off) - 1) * 100, (Median(onCpu) / Median(offCpu) - 1) * 100);
  Line("warm scan, list kept", Median(on), note);
  char mem[200];
  std::snprintf(mem, sizeof mem, "%zu names (floor %llu bytes), %zu kinds: %zu bytes = %.1f bytes/folder (tree %.1f)",
                listed, static_cast<unsigned long long>(floor), kinds, listBytes,
                static_cast<double>(listBytes) / folders, static_cast<double>(treeBytes) / folders);
  std::printf("  list memory: %s\n", mem);

  // Each figure is taken before its line is printed (an argument's order is the compiler's).
  SurveyResult r, w;
  double t = FromList(tree, tree.Root(), 100, false, &r);
  Line("root: largest 100 from the list at the scan's end", t,
       t < 0 ? "(not exact)" : "largest " + std::to_string(r.largest.at(0).size) + " bytes");
  t = FromList(tree, tree.Root(), 0, true, &r);
  Line("root: kinds from the list at the scan's end", t, std::to_string(r.types.size()) + " kinds");
  t = Walk(root, 100, false, &w);
  Line("root: largest 100 by the walk", t, std::to_string(w.files) + " files");
  t = Walk(root, 0, true, &w);
  Line("root: kinds by the walk", t, std::to_string(w.types.size()) + " kinds");
  Line("root: du -s", RunDu("", root).wall);
  Line("root: find | sort -rn | head -100", FindSort(root).wall);

  const NodeRef sub = Nearest(tree, 200000);
  std::string subPath;
  int32_t subFiles = 0;
  {
    MutexLock lock(tree.Mutex());
    subPath = tree.PathOf(sub);
    subFiles = tree.node(sub).totalFiles();
  }
  std::printf("  subtree %s: %d files\n", subPath.substr(root.size()).c_str(), subFiles);
  t = FromList(tree, sub, 100, false, &r);
  Line("subtree: largest 100 from the list", t, t < 0 ? "(not exact here: the walk answers)" : "");
  t = Walk(subPath, 100, false, &w);
  Line("subtree: largest 100 by the walk", t, std::to_string(w.files) + " files");
  t = Walk(subPath, 0, true, &w);
  Line("subtree: kinds by the walk", t, std::to_string(w.types.size()) + " kinds");
  Line("subtree: du -s", RunDu("", subPath).wall);
  Line("subtree: find | sort -rn | head -100", FindSort(subPath).wall);
  // How many of the tree's folders with 1,000 files or more the list answers for 100.
  int big = 0, answered = 0;
  {
    MutexLock lock(tree.Mutex());
    std::vector<NodeRef> todo{tree.Root()};
    SurveyOptions o;
    o.count = 100;
    o.types = false;
    while (!todo.empty()) {
      const NodeRef x = todo.back();
      todo.pop_back();
      if (tree.node(x).totalFiles() < 1000) continue;
      ++big;
      SurveyResult s;
      answered += tree.FileList().Largest(tree, x, o, &s) ? 1 : 0;
      tree.ForEachChild(x, [&](NodeRef c) { todo.push_back(c); });
    }
  }
  std::printf("  folders of 1,000 files or more answered from the list at once: %d of %d\n", answered, big);
  std::printf("  (load %s)\n", Load().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : "/work/benchdata/topk";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string which = argc > 3 ? argv[3] : "all";
  const bool buildOnly = argc > 4 && std::strcmp(argv[4], "build") == 0;
  mkdir(work.c_str(), 0755);
  std::printf("%u cores; warm cache; list: at most %zu names kept past a trim, %zu kinds\n",
              std::thread::hardware_concurrency(), ScanFileList::kCapacity, ScanFileList::kMaxKinds);
  if (which == "medium" || which == "all")
    Bench("medium tree (500,000 files in 50,000 folders)", work + "/medium", MediumTreeShape(), runs, buildOnly);
  if (which == "large" || which == "all")
    Bench("2 M-file tree (2,000,000 files in 190,000 folders)", work + "/large", LargeTreeShape(), runs, buildOnly);
  return 0;
}
