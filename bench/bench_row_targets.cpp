// What a command on many selected rows costs before anything is asked or done: the
// targets (path and folder handle) of 30,000 selected subfolder rows, and the capture of
// the same 30,000 real folders on disk (lstat each; what a delete or move then acts on).
// The window does both when Del or M is pressed, so together they have to stay well
// below what a person notices (target: 100 ms). The old way, a walk over the siblings
// for every row, is printed beside it for 1,000 rows.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "platform/FileOps.h"
#include "settings/Settings.h"
#include "view/Rows.h"

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

class NullHost : public GridHost {
 public:
  void SetPathText(std::string_view) override {}
  void SetGridGeometry(const GridGeometry&) override {}
  void RepaintGrid() override {}
};

// The handle of a folder row by a walk over its parent's children (the per-row lookup).
NodeRef WalkForRow(const FolderTree& tree, RowRef r) {
  NodeRef found = kNullNode;
  {
    MutexLock lock(tree.Mutex());
    tree.ForEachChild(RowParent(r), [&](NodeRef c) {
      if (FolderRow(tree, c) == r) found = c;
    });
  }
  return found;
}

}  // namespace

int main() {
  constexpr int kRows = 30000;
  char pattern[] = "/tmp/ambrel-bench-targets-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string base = pattern;
  FolderTree tree;
  {
    MutexLock lock(tree.Mutex());
    tree.CreateRoot(base + "/");
  }
  FolderNode root = tree.node(tree.Root());
  for (int i = 0; i < kRows; ++i) {
    const std::string name = "folder-" + std::to_string(i * 7919 % kRows);
    ::mkdir((base + "/" + name).c_str(), 0755);
    NodeRef r = tree.AppendFolder(name, kAttrDirectory, 0, 0);
    FolderNode n = tree.node(r);
    n.setParent(tree.Root());
    if (root.firstChild() == kNullNode) root.setFirstChild(r);
    n.setSize(Size48::From(static_cast<uint64_t>(i) * 4096));
    n.clear(kNodeUnlisted | kNodeIncomplete);
  }
  root.setDirectFolders(kRows);
  root.setTotalFolders(kRows);
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(tree.Root());
  }

  Settings settings;
  NullHost host;
  FileLister noFiles;
  RowsContext ctx{tree, settings, noFiles, host};
  RowList rows;
  RebuildRows(rows, ctx);
  SortRows(rows, 6, false, ctx);  // by size, as the user sees them

  double best = 1e9;
  std::vector<RowTarget> targets;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    {
      MutexLock lock(tree.Mutex());
      targets = RowTargets(tree, rows, rows.upperRows, rows.rowCount - 1);
    }
    best = std::min(best, Ms(t0));
  }
  std::vector<std::string> paths;
  for (const RowTarget& t : targets) paths.push_back(t.path);
  double captureBest = 1e9;
  std::size_t captured = 0;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    captured = CaptureItems(paths).items.size();
    captureBest = std::min(captureBest, Ms(t0));
  }
  double lstatBest = 1e9;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    struct stat st;
    for (const std::string& p : paths) (void)::lstat(p.c_str(), &st);
    lstatBest = std::min(lstatBest, Ms(t0));
  }
  constexpr int kOldRows = 1000;
  auto t0 = Clock::now();
  std::size_t foundOld = 0;
  for (int i = 0; i < kOldRows; ++i)
    foundOld += WalkForRow(tree, rows.rows[static_cast<std::size_t>(rows.upperRows + i)]) != kNullNode;
  const double oldMs = Ms(t0);

  std::printf("%d selected folder rows (best of 3)\n", kRows);
  std::printf("  targets (paths and folders)   %8.2f ms  (%zu targets)\n", best, targets.size());
  std::printf("  capture on disk (lstat each)  %8.2f ms  (%zu items)\n", captureBest, captured);
  std::printf("  (bare lstat of the paths      %8.2f ms)\n", lstatBest);
  std::printf("  together                      %8.2f ms  (target: under 100 ms)\n", best + captureBest);
  std::printf("  per-row sibling walk, %d rows %8.2f ms  (%zu found; grows with the square)\n", kOldRows, oldMs,
              foundOld);
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
  return 0;
}
