// Baseline figures: a tree of 1,000,000 folders saved and loaded. Prints the load time
// alone and with the baseline taken as the records are checked (as opening a volume does),
// the time to take it from a loaded tree in a pass of its own, the time to look up every
// folder (depth first, each folder's place from its parent's, as a sort of a folder's rows
// does), the time of a lookup from the root for each folder (as one painted cell does),
// and the baseline's size against the file's. Aims: the baseline adds at most 10% to the
// load, and its memory stays within the file's size (the exit status is 1 when the memory
// is over or a folder is not found).
// Times are the best of several runs (7, or the count given as the argument: 1 for a run
// under a profiler), with the file in the page cache.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/saved_tree.h"
#include "core/Baseline.h"
#include "core/ScanData.h"

using namespace ambrel;
using ambrel_bench::BuildSavedTree;
using ambrel_bench::Clock;
using ambrel_bench::Since;

namespace {

// Looks up every folder of t depth first; returns how many compared as known.
std::size_t LookUpAll(const FolderTree& t, const Baseline& b) {
  std::size_t known = 0;
  std::vector<std::pair<NodeRef, Baseline::Place>> stack;
  stack.emplace_back(t.Root(), b.RootPlace());
  while (!stack.empty()) {
    const auto [f, place] = stack.back();
    stack.pop_back();
    const FolderNode n = t.node(f);
    if (Baseline::ChangeAt(place, n.size().value(), Baseline::Finished(n.flags())).kind == FolderChange::Kind::Known)
      ++known;
    t.ForEachChild(f, [&](NodeRef c) { stack.emplace_back(c, b.ChildPlace(place, t.node(c).name())); });
  }
  return known;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kFolders = 1000000;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  char tmpl[] = "/tmp/ambrel_bench_baseline_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string file = dir + "/" + ScanDataFileName("/");

  uint32_t count = 0;
  {
    FolderTree t;
    BuildSavedTree(t, kFolders);
    // The root was read and the whole tree finished, as after a complete scan.
    t.node(t.Root()).clear(kNodeUnlisted | kNodeIncomplete);
    count = t.NodeCount();
    if (!SaveScanData(t, dir, "/", VolumeIdentity{})) {
      std::fprintf(stderr, "save failed\n");
      return 1;
    }
  }
  struct stat st {};
  stat(file.c_str(), &st);

  double load = 1e30, loadWith = 1e30, take = 1e30, all = 1e30, fromRoot = 1e30;
  std::size_t held = 0, known = 0, rootKnown = 0;
  for (int run = 0; run < runs; ++run) {
    FolderTree u;
    auto t0 = Clock::now();
    const ScanDataLoadResult r = LoadScanData(u, dir, "/", VolumeIdentity{});
    load = std::min(load, Since(t0));
    if (r.code != ScanDataLoad::Loaded || u.NodeCount() != count) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    // The same load taking the baseline as it checks the records (as the window loads).
    Baseline b;
    t0 = Clock::now();
    const ScanDataLoadResult rb = LoadScanData(u, dir, "/", VolumeIdentity{}, std::nullopt, nullptr, &b);
    loadWith = std::min(loadWith, Since(t0));
    if (rb.code != ScanDataLoad::Loaded || b.Empty()) {
      std::fprintf(stderr, "no baseline\n");
      return 1;
    }
    // Taken from the loaded tree in a pass of its own.
    Baseline again;
    t0 = Clock::now();
    if (!again.Take(u, r.savedFileTime)) return 1;
    take = std::min(take, Since(t0));
    held = b.BytesHeld();
    MutexLock lock(u.Mutex());
    t0 = Clock::now();
    known = LookUpAll(u, b);
    all = std::min(all, Since(t0));
    if (run < 2) {
      // From the root for each folder, in storage order.
      rootKnown = 0;
      t0 = Clock::now();
      NodeRef n = u.Root();
      for (uint32_t i = 0; i < u.NodeCount(); ++i) {
        if (Baseline::ChangeAt(b.PlaceOf(u, n), u.node(n).size().value(), Baseline::Finished(u.node(n).flags())).kind ==
            FolderChange::Kind::Known)
          ++rootKnown;
        n = u.node(n).next();
      }
      fromRoot = std::min(fromRoot, Since(t0));
    }
  }

  std::printf("folders                       %u\n", count);
  std::printf("file size                     %lld bytes\n", static_cast<long long>(st.st_size));
  std::printf("baseline held                 %zu bytes (%.1f%% of the file, %.1f bytes per folder)\n", held,
              100.0 * static_cast<double>(held) / static_cast<double>(st.st_size), static_cast<double>(held) / count);
  std::printf("load                          %.1f ms\n", load);
  std::printf("load taking the baseline      %.1f ms (+%.1f%%)\n", loadWith, 100.0 * (loadWith - load) / load);
  std::printf("take it from a loaded tree    %.1f ms (%.1f%% of the load)\n", take, 100.0 * take / load);
  std::printf("look up every folder          %.1f ms (%.1f%% of the load, %.0f ns each; %zu known)\n", all,
              100.0 * all / load, all * 1e6 / count, known);
  std::printf("each folder from the root     %.1f ms (%.0f ns each; %zu known)\n", fromRoot, fromRoot * 1e6 / count,
              rootKnown);
  std::system(("rm -rf '" + dir + "'").c_str());
  return (held <= static_cast<std::size_t>(st.st_size) && known == count) ? 0 : 1;
}
