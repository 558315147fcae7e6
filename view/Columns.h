// The column catalogue of the folder grid and every value format of the view.
//
// The grid (SG1) shows up to 19 columns, each named by a ColumnId; the sort keys 0 to 23
// extend the ColumnIds 0 to 17 by the six category sizes, and key 24 sorts by the change
// column (18). This file says, for each column, its
// header, what it shows for each kind of row and its alignment; it holds the defaults of
// the column order and widths, the 14 graph modes with their names and labels, and the
// text forms of sizes, ratios, shares, dates and attributes used by the grid, the status
// bar, the drive list and the command-line report.
//
// The value formats are pure functions (any thread). The row functions read records
// that the scanner may be changing: call them on the interface thread; a value read
// while the scanner updates it is only shown, never stored.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/Baseline.h"
#include "core/Categories.h"
#include "core/ExtensionMatcher.h"
#include "core/FolderTree.h"
#include "settings/Settings.h"
#include "view/Canvas.h"
#include "view/RowRecord.h"

namespace ambrel {

// ---- Column catalogue -------------------------------------------------------------

// kColumnCount (19 ColumnIds) and kColumnOrderSize (20 entries of ColumnOrder) come with
// the settings, which also hold the default order and widths (Settings::ColumnOrder,
// Settings::ColumnWidths) and the designed widths (DesignedColumnWidth).
constexpr int kSortKeyCount = 26;  // sort keys 0 .. 25
// Sort key 24: the change since the saved tree (column 18), largest growth first.
constexpr int kSortByChange = 24;
// Sort key 25: what deleting the folder would free (column 19), largest first.
constexpr int kSortByFrees = 25;

enum ColumnId : int {
  kColName = 0,        // "ﾌｫﾙﾀﾞ名": icon and name
  kColAttributes = 1,  // "属性"
  kColGraph1 = 2,      // graph of GMode1
  kColGraph2 = 3,      // graph of GMode2
  kColAverage = 4,     // "平均ｻｲｽﾞ"
  kColCompressed = 5,  // "圧縮(推定)"
  kColSize = 6,        // "総ｻｲｽﾞ"
  kColOccupied = 7,    // "占有ｻｲｽﾞ"
  kColFolders = 8,     // "ﾌｫﾙﾀﾞ数"
  kColFiles = 9,       // "ﾌｧｲﾙ数"
  kColCreated = 10,    // "作成日時"
  kColModified = 11,   // "最終更新"
  kColCategory0 = 12,  // 12 .. 17: the category columns, headed by CategoryNames
  kColChange = 18,     // "増減": the change of the real size since the saved tree
  kColFrees = 19,      // "解放可能": what deleting the folder would free (RowFrees)
};
inline bool IsCategoryColumn(int id) { return id >= kColCategory0 && id < kColCategory0 + kCategoryCount; }
// The sort key a click on the header of column id sorts by: the id itself for 0 to 17,
// kSortByChange for the change column, kSortByFrees for 解放可能; -1 for anything else.
int SortKeyOfColumn(int columnId);

// The width to show for column id given ColumnWidths: its entry, or its designed width
// when the entry is 0 or less.
int32_t ShownColumnWidth(const std::array<int32_t, kColumnCount>& widths, int id);

// The shown ColumnIds of an order: the entries before the first negative one (at most
// 18); entries that are not a ColumnId, or repeat one already shown, are left out.
int ShownColumns(const std::array<int32_t, kColumnOrderSize>& order, int out[kColumnCount]);

// The header of each column: fixed texts for 0, 1, 4 to 11 and 18, the mode names of GMode1
// and GMode2 for 2 and 3, the current CategoryNames for 12 to 17.
std::string HeaderText(int columnId, const Settings& settings);
std::array<std::string, kColumnCount> HeaderTexts(const Settings& settings);

// How a column's cell text is aligned (the two-number count form is centred).
HAlign ColumnAlignment(int columnId);

// ---- Graph modes --------------------------------------------------------------------

constexpr int kGraphModeCount = 14;
constexpr int kGraphModeShareBar = 13;  // the stacked bar of the six shares
constexpr int kGraphTypeCount = 3;      // 0 number and bar, 1 number only, 2 bar only

// The mode's name (the graph column's header): "占有率-1" ... "圧縮効率", the category
// name for 7 to 12, "用途別占有率" for 13. A mode outside 0..13 gives "".
std::string GraphModeName(int mode, const Settings& settings);
// The labels the options dialog shows beside "分子：" and "分母：".
std::string GraphNumeratorLabel(int mode, const Settings& settings);
std::string GraphDenominatorLabel(int mode);
// "数字とグラフ", "数字のみ", "グラフのみ".
std::string GraphTypeName(int type);

// ---- Value formats ------------------------------------------------------------------

// Put after a figure that is not exact because a size reached the largest count a record
// holds (Size48::IsSaturated: "that much or more"): "262144.00GB+". Figures taken from
// such a size (its average, estimate and category bytes) carry it too.
constexpr const char* kSaturatedMark = "+";

// A byte count as text. Unit form "%d.%02d%cB" with k, M or G, both numbers truncated
// ("0.97kB", "1023.99kB", "86.34GB", 1 TiB as "1024.00GB"); byte form the decimal digits
// with a comma between groups of three ("92,711,944,197"). The unit form is used when the
// count is 88,418 MiB or more whatever unitForm says, or when unitForm is set and the
// count is 1000 or more; otherwise the byte form. A saturated count ends in kSaturatedMark.
std::string SizeText(Size48 size, bool unitForm);
// SizeText of a figure derived from a size: marked when that size is saturated.
std::string SizeText(Size48 size, bool unitForm, Size48 from);
// count x unit bytes (unit a cluster size, 0 for a volume that is not ready), always
// with a unit and two decimals, truncated: "3.81 GB", "0.05 MB", "0.50 kB". The first
// unit tried is the one above the cluster size; larger units follow while the whole part
// is above 999 (k, M, G, T, and P, E, Z, Y for volumes beyond 1000 TiB). The count is
// 64-bit: volumes may hold more than 2^32 blocks.
std::string ShortSizeText(uint64_t count, uint32_t unit);
// A ratio in 1/10000 as "%d.%02d%%": 0 gives "0.00%", 10000 "100.00%".
std::string PercentText(int32_t value);
// A category share in 1/50000 as a percentage, rounded up to the next 0.01%:
// 1 gives "0.01%", 50000 "100.00%".
std::string ShareText(uint32_t share);
// A PackedTime as "YYYY/MM/DD hh:mm".
std::string DateText(PackedTime time);
// Five letters for the attribute bits: system S, hidden H, read-only R, archive A,
// compressed C, each at its place in "-----" ("--RA-" for a read-only archived file).
std::string AttributeText(uint32_t attributes);
// min(10000, part x 10000 / whole), truncated, without overflow; 10000 when whole is 0.
int32_t RatioOf(uint64_t part, uint64_t whole);
// The drive's share in use, 10000 - RatioOf(free, total).
inline int32_t UsageOf(uint64_t freeClusters, uint64_t totalClusters) {
  return 10000 - RatioOf(freeClusters, totalClusters);
}
// size / files, truncated; 0 when files is not above 0.
Size48 AverageSize(Size48 size, int32_t files);

// ---- Row values ---------------------------------------------------------------------

// The kind of a row: the current folder and the folders above it, its subfolders, its
// files. Folder rows are the upper and subfolder rows.
enum class RowKind { Upper, Subfolder, File };

// The open drive's figures that graph modes 0 and 1 divide by.
struct DriveFigures {
  uint64_t totalClusters = 0;
  uint64_t freeClusters = 0;
  uint32_t clusterSize = 0;
};

// What the row values read besides the row: the tree (for parents and the root), the
// settings and the open drive.
struct ColumnContext {
  const FolderTree& tree;
  const Settings& settings;
  DriveFigures drive;
  // The saved tree the change column compares with; null when there is none (the column
  // then stays empty).
  const Baseline* baseline = nullptr;
};

// ---- The change since the saved tree ------------------------------------------------

// What the change column shows for a folder the baseline had not read ("不明": its saved
// size was a part of the whole, or it was below a folder never read), and for one that
// is not in the baseline.
constexpr const char* kChangeUnknownText = "不明";
constexpr const char* kChangeNewText = "新規";
// The change as text: "0"; else a sign and SizeText of the amount in the form unitForm
// asks ("+1,000,000", "-97.65kB"); "新規", "不明" (also where either size is saturated:
// Baseline::ChangeAt); empty for Kind::None.
std::string ChangeText(const FolderChange& change, bool unitForm);
// "前回: " and DateText of the date of the saved tree compared with.
std::string BaselineDateText(PackedTime saved);
// The change of a folder row against baseline (Kind::None for a file row or without a
// baseline). Tree's mutex held.
FolderChange RowChange(RowRef r, const FolderTree& tree, const Baseline* baseline);

// ---- What deleting a folder would free ---------------------------------------------

// The occupied size that deleting folder row r would give back as far as hard links
// tell: its occupied size less that of the files it counts which have a link outside it
// (HardLinkTable::SharedOutside). Extents shared with snapshots or copies are not known
// here (the delete question works them out). A saturated size stays saturated. Tree's
// mutex held.
Size48 RowFrees(RowRef folderRow, const FolderTree& tree);

// Whether row r is the drive's root record.
bool IsRootRow(const FolderTree& tree, RowRef r);

// ---- Notes on what the rows show ----------------------------------------------------

// The note of a folder that could not be read (kNodeUnreadable): its row's tooltip, and
// the status bar's while its row is the current one.
constexpr const char* kUnreadableFolderText = "読み取れないフォルダ";
// Whether r is the row of a folder that could not be read. Tree's mutex held.
bool IsUnreadableRow(RowRef r);
// "保存された検索結果 (YYYY/MM/DD hh:mm) を表示中": the status bar's note while the tree
// shown is one loaded from the scan data file of that date that no scan has read anew.
std::string SavedTreeShownText(PackedTime saved);
// The status bar's note: kUnreadableFolderText when currentRow (may be null) is an
// unreadable folder's row, then SavedTreeShownText when savedShown is not 0, two spaces
// apart; empty when neither applies. Tree's mutex held.
std::string StatusNoteText(RowRef currentRow, PackedTime savedShown);

// The category shares of a row: a folder's stored shares; for a file, 50000 in every
// category whose extension list holds its extension, as the scan counts it.
std::array<uint16_t, kCategoryCount> RowShares(RowRef r, const ExtensionListSet& lists);
// The estimated compressed size of a row: a folder's estimate from its shares; a file's
// from the category its extension puts it in (its PRatio, or Other's).
Size48 RowEstimate(RowRef r, const Settings& settings);
Size48 RowEstimate(RowRef r, const ExtensionListSet& lists, const std::array<int32_t, 7>& pratio);
// The same with the lists prepared for many rows.
Size48 RowEstimate(RowRef r, const ExtensionMatcher& matcher, const std::array<int32_t, 7>& pratio);

// The value of category k for a folder row: ShareText of its share when RatioUnit is 1,
// else the unit form of its bytes in the category.
std::string CategoryValueText(RowRef folderRow, int k, const Settings& settings);

// A graph mode's value for a row, 0 .. 10000. Modes 0 to 6: numerator x 10000 /
// denominator in double precision, truncated and capped at 10000, 0 when the denominator
// is not above 0. Modes 7 to 12: the category's share / 5 (folder rows; 0 for a file).
// Mode 13 and others: 0.
int32_t GraphValue(RowRef r, int mode, const ColumnContext& ctx);

// The text and alignment of one cell.
struct CellContent {
  std::string text;
  HAlign align = HAlign::Left;
};
// The text of a cell of column id for row r of kind kind; empty where the column shows
// nothing for that kind. Graph columns give the PercentText of their value (what a
// text-only report shows; the grid paints them), and nothing in mode 13 or, on a file
// row, in modes 7 to 13.
CellContent CellText(RowRef r, RowKind kind, int columnId, const ColumnContext& ctx);

}  // namespace ambrel
