// Folder view figures: one folder with 100,000 subfolders (random names, half of them
// beginning in Japanese, and random sizes, counts, dates and shares) sorted by each of
// the 24 sort keys from the same starting order; 100,000 file rows sorted by the keys
// files carry; every cell text of 100,000 rows formatted. The sort is re-run on every
// 800 ms refresh during a scan, so each sort of 100,000 rows has to stay well under that
// (target: 50 ms). std::stable_sort of the same rows by size is printed beside it as a
// baseline.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "settings/Settings.h"
#include "view/Columns.h"
#include "view/Rows.h"

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds elapsed since the given time point, as a fraction, on the steady clock so that
// clock changes do not skew the figures.
double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// A grid host whose calls do nothing, so that a RowsContext can be built and rows rebuilt and
// sorted without a window.
class NullHost : public GridHost {
 public:
  void SetPathText(std::string_view) override {}
  void SetGridGeometry(const GridGeometry&) override {}
  void RepaintGrid() override {}
};

// Half of the names begin with one of a few Japanese words, so that many share their
// first bytes, as names in one folder often do.
std::string RandomName(std::mt19937& rng, const char* const* exts, int extCount) {
  // Random characters for the rest of each name; the draw below takes sizeof minus one so that the
  // terminating zero is never chosen.
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_- ";
  static const char* const kWords[] = {"写真",   "ソフト",       "表",   "空フォルダ", "資料",
                                       "テスト", "ダウンロード", "音楽", "動画",       "デスクトップ",
                                       "書類",   "予定表",       "ｿﾌﾄ",  "ｈｉｊ"};
  std::string s;
  // An odd draw prefixes one of the 14 words, about half the time.
  if (rng() % 2) s = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
  // Then 6 to 25 random characters follow.
  const int len = 6 + static_cast<int>(rng() % 20);
  for (int i = 0; i < len; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  // Folder names pass nullptr and get no extension; file names get a dot and one of extCount
  // extensions.
  if (exts != nullptr) {
    s += '.';
    s += exts[rng() % extCount];
  }
  return s;
}

}  // namespace

int main() {
  constexpr int kRows = 100000;
  // A fixed seed builds the same names, sizes, dates and shares on every run, so figures from
  // different runs compare.
  std::mt19937 rng(2026);
  FolderTree tree;
  {
    MutexLock lock(tree.Mutex());
    tree.CreateRoot("/");
  }
  FolderNode root = tree.node(tree.Root());
  for (int i = 0; i < kRows; ++i) {
    // Created and modified dates packed from year 2000 to 2024, month 1 to 12, day 1 to 28, hour 0
    // to 23 and minute 0 to 59.
    NodeRef r =
        tree.AppendFolder(RandomName(rng, nullptr, 0), kAttrDirectory,
                          PackFields(2000 + rng() % 25, 1 + rng() % 12, 1 + rng() % 28, rng() % 24, rng() % 60),
                          PackFields(2000 + rng() % 25, 1 + rng() % 12, 1 + rng() % 28, rng() % 24, rng() % 60));
    FolderNode n = tree.node(r);
    n.setParent(tree.Root());
    // Only the first appended folder is made the root's first child; the check keeps later folders
    // from replacing it.
    if (root.firstChild() == kNullNode) root.setFirstChild(r);
    // A 32-bit draw shifted by 8 and mixed with another gives sizes of up to 40 bits.
    const uint64_t size = (uint64_t{rng()} << 8) ^ rng();
    n.setSize(Size48::From(size));
    // Occupied is the size rounded up to a multiple of 4096: 5000 becomes 8192, 4096 stays 4096, 0
    // stays 0.
    n.setOccupied(Size48::From((size + 4095) & ~uint64_t{4095}));
    n.setTotalFiles(static_cast<int32_t>(rng() % 5000));
    n.setDirectFiles(static_cast<int32_t>(rng() % 100));
    n.setTotalFolders(static_cast<int32_t>(rng() % 3000));
    n.setDirectFolders(0);
    // Each category takes from 0 to half of what is left, so the shares never add up to more than
    // kShareWhole; for example, with 1000 left a draw lies in 0..500.
    uint32_t left = kShareWhole;
    for (int k = 0; k < kCategoryCount; ++k) {
      const uint32_t s = left ? rng() % (left / 2 + 1) : 0;
      n.setShare(k, static_cast<uint16_t>(s));
      left -= s;
    }
    // Cleared flags make each folder count as listed and complete.
    n.clear(kNodeUnlisted | kNodeIncomplete);
  }
  root.setDirectFolders(kRows);
  root.setTotalFolders(kRows);
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(tree.Root());
  }

  // 100,000 file rows packed as the listing packs them.
  static const char* const kExts[] = {"jpg", "zip", "txt", "mp3", "pdf", "html", "exe", "dat", "c", "png"};
  std::vector<uint8_t> fileBuf;
  std::vector<std::size_t> fileOffsets;
  for (int i = 0; i < kRows; ++i) {
    const std::string name = RandomName(rng, kExts, 10);
    const std::size_t at = fileBuf.size();
    // Each record is 29 bytes plus the name's length; the name is copied with its terminating zero
    // at row_off::name.
    fileBuf.resize(at + 29 + name.size());
    uint8_t* p = fileBuf.data() + at;
    StoreField<uint32_t>(p + row_off::created, PackFields(2010 + rng() % 15, 1 + rng() % 12, 1, 0, 0));
    StoreField<uint32_t>(p + row_off::modified, PackFields(2010 + rng() % 15, 1 + rng() % 12, 1, 0, 0));
    const uint64_t size = rng();
    StoreSize48(p + row_off::size, Size48::From(size));
    StoreSize48(p + row_off::occupied, Size48::From((size + 4095) & ~uint64_t{4095}));
    // Every file names the root as its parent.
    StoreField<uint32_t>(p + row_off::parent, tree.Root());
    StoreField<uint32_t>(p + row_off::attributes, kAttrArchive);
    std::memcpy(p + row_off::name, name.c_str(), name.size() + 1);
    fileOffsets.push_back(at);
  }

  Settings settings;
  NullHost host;
  FileLister noFiles;
  RowsContext ctx{tree, settings, noFiles, host};
  RowList rows;
  RebuildRows(rows, ctx);
  // The unsorted order is kept so that every key and run starts from the same order.
  const std::vector<RowRef> start = rows.rows;

  std::printf("sorting %d folder rows (best of 3 runs from the same storage order)\n", kRows);
  double worst = 0;
  for (int key = 0; key < kSortKeyCount; ++key) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      rows.rows = start;
      auto t0 = Clock::now();
      // The middle run passes true and the other two false; the best of the three is kept.
      SortRows(rows, key, run == 1, ctx);
      best = std::min(best, Ms(t0));
    }
    worst = std::max(worst, best);
    std::printf("  key %2d  %8.2f ms%s\n", key, best, KeySorts(key) ? "" : "  (does not sort)");
  }
  std::printf("slowest folder sort %.2f ms (target 50 ms)\n", worst);
  {
    rows.rows = start;
    // Leaves out the first row and sorts the rest by size, largest first.
    std::vector<RowRef> v(rows.rows.begin() + 1, rows.rows.end());
    auto t0 = Clock::now();
    std::stable_sort(v.begin(), v.end(), [](RowRef a, RowRef b) { return RowSize(a).value() > RowSize(b).value(); });
    std::printf("baseline std::stable_sort by size %.2f ms\n", Ms(t0));
  }

  // The same folder with its 100,000 files listed below one folder row.
  root.setDirectFolders(0);
  root.setFirstChild(kNullNode);
  root.setDirectFiles(kRows);
  settings.ShowFile = 1;
  // Appends a pointer to each packed record and returns how many there are.
  FileLister files = [&](std::vector<RowRef>& out) {
    for (std::size_t off : fileOffsets) out.push_back(fileBuf.data() + off);
    return static_cast<int32_t>(fileOffsets.size());
  };
  RowsContext fctx{tree, settings, files, host};
  RebuildRows(rows, fctx);
  const std::vector<RowRef> fileStart = rows.rows;
  // The file rows are those from folderEnd to rowCount.
  std::printf("sorting %d file rows\n", rows.rowCount - rows.folderEnd);
  for (int key : {0, 5, 6, 7, 10, 11}) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      rows.rows = fileStart;
      auto t0 = Clock::now();
      SortRows(rows, key, false, fctx);
      best = std::min(best, Ms(t0));
    }
    std::printf("  key %2d  %8.2f ms\n", key, best);
  }

  // Every cell text of 100,000 folder rows, all 18 columns.
  settings.ShowFile = 0;
  root.setDirectFiles(0);
  root.setDirectFolders(kRows);
  root.setFirstChild(tree.node(tree.Root()).next());
  RebuildRows(rows, ctx);
  const ColumnContext cc{tree, settings, {100000000, 40000000, 4096}};
  // Two passes, with SizeUnit and RatioUnit switched together between 0 and 1.
  for (int unit = 0; unit < 2; ++unit) {
    settings.SizeUnit = unit;
    settings.RatioUnit = unit;
    std::size_t bytes = 0;
    auto t0 = Clock::now();
    for (int32_t i = 0; i < rows.rowCount; ++i)
      for (int id = 0; id < kColumnCount; ++id) bytes += CellText(rows.rows[i], rows.KindOf(i), id, cc).text.size();
    const double ms = Ms(t0);
    std::printf("formatting %d cells (%d rows x 18 columns, %s) %.1f ms, %.0f ns per cell, %zu bytes of text\n",
                rows.rowCount * kColumnCount, rows.rowCount, unit ? "unit form, shares" : "byte form, category bytes",
                ms, ms * 1e6 / (rows.rowCount * kColumnCount), bytes);
  }
  {
    RebuildRows(rows, fctx);
    // Back to files only, then rebuilt, so that every row formatted below is a file row.
    settings.ShowFile = 1;
    root.setDirectFiles(kRows);
    root.setDirectFolders(0);
    root.setFirstChild(kNullNode);
    RebuildRows(rows, fctx);
    std::size_t bytes = 0;
    auto t0 = Clock::now();
    for (int32_t i = 0; i < rows.rowCount; ++i)
      for (int id = 0; id < kColumnCount; ++id) bytes += CellText(rows.rows[i], rows.KindOf(i), id, cc).text.size();
    const double ms = Ms(t0);
    std::printf("formatting %d cells of %d file rows %.1f ms, %.0f ns per cell\n", rows.rowCount * kColumnCount,
                rows.rowCount, ms, ms * 1e6 / (rows.rowCount * kColumnCount));
  }
  return 0;
}
