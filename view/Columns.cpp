/*
 * Turns folder-tree rows into the texts and ratios the folder grid shows. Headers come from a
 * fixed table, from the graph-mode table or from the settings' category names. Values go through
 * shared formatters for sizes, percentages, dates and attributes. CellText is the entry point: for
 * a row, its kind and a column id, it takes the alignment from ColumnAlignment and the text from
 * those helpers, reading the tree, drive, settings and baseline out of the ColumnContext. Ratios
 * are kept in hundredths of a percent, 0 to 10000, which PercentText prints.
 */
#include "view/Columns.h"

#include <cmath>
#include <cstdio>

#include "core/HardLinkTable.h"
#include "core/Uint128.h"
#include "platform/Mbcs.h"

namespace ambrel {
namespace {

// Fixed headers by ColumnId; 2, 3 and 12 to 17 are live.
constexpr const char* kFixedHeaders[kColumnCount] = {
    "ﾌｫﾙﾀﾞ名",  "属性",     "", "", "平均ｻｲｽﾞ", "圧縮(推定)", "総ｻｲｽﾞ", "占有ｻｲｽﾞ", "ﾌｫﾙﾀﾞ数", "ﾌｧｲﾙ数",
    "作成日時", "最終更新", "", "", "",         "",           "",       "",         "増減",    "解放可能"};

// The three labels of one graph mode: its header name, its numerator label and its denominator
// label.
struct ModeText {
  const char* name;
  const char* numerator;
  const char* denominator;
};
// Indexed by graph mode 0 to 6; modes 7 to 12 take their names from the settings' categories
// instead.
constexpr ModeText kModes[7] = {
    {"占有率-1", "占有量", "ドライブ容量"},     {"占有率-2", "占有量", "ドライブ占有量"},
    {"占有率-3", "占有量", "上フォルダ占有量"}, {"使用率-1", "実容量", "ドライブ使用量"},
    {"使用率-2", "実容量", "上フォルダ使用量"}, {"使用効率", "実容量", "占有量"},
    {"圧縮効率", "推定圧縮サイズ", "占有量"},
};

// k is not range checked here; callers pass mode - 7 for modes 7 to 12, or a category column's
// offset from kColCategory0.
std::string CategoryName(const Settings& s, int k) { return std::string(s.CategoryNames[k]); }

double AsDouble(Size48 v) { return static_cast<double>(v.value()); }

// The !(x > 0) tests also reject NaN, so a zero, negative or NaN denominator or result gives 0.
// The result is capped at 10000. Example: 1 over 3 gives trunc(3333.33) = 3333, printed as
// "33.33%".
int32_t Ratio(double numerator, double denominator) {
  if (!(denominator > 0)) return 0;
  double v = std::trunc(numerator * 10000.0 / denominator);
  if (!(v > 0)) return 0;
  return v >= 10000 ? 10000 : static_cast<int32_t>(v);
}

std::string Decimal(int32_t v) { return std::to_string(v); }

}  // namespace

// A stored width of 0 or less falls back to the designed width; an id outside the columns gives 0.
int32_t ShownColumnWidth(const std::array<int32_t, kColumnCount>& widths, int id) {
  if (id < 0 || id >= kColumnCount) return 0;
  return widths[id] > 0 ? widths[id] : DesignedColumnWidth(id);
}

// Stops at the first negative id and skips out-of-range ids and repeats, keeping the first
// occurrence. out must hold kColumnCount ids. Example: {3, 1, 3, -1, 5} fills out with {3, 1} and
// returns 2.
int ShownColumns(const std::array<int32_t, kColumnOrderSize>& order, int out[kColumnCount]) {
  bool seen[kColumnCount] = {};
  int n = 0;
  for (int32_t id : order) {
    if (id < 0) break;
    if (id >= kColumnCount || seen[id]) continue;
    seen[id] = true;
    out[n++] = id;
  }
  return n;
}

// Graph and category columns are tested first because their headers come from the settings; only
// then is the id range checked for the fixed table.
std::string HeaderText(int id, const Settings& s) {
  if (id == kColGraph1) return GraphModeName(s.GMode1, s);
  if (id == kColGraph2) return GraphModeName(s.GMode2, s);
  if (IsCategoryColumn(id)) return CategoryName(s, id - kColCategory0);
  if (id < 0 || id >= kColumnCount) return {};
  return kFixedHeaders[id];
}

std::array<std::string, kColumnCount> HeaderTexts(const Settings& s) {
  std::array<std::string, kColumnCount> h;
  for (int id = 0; id < kColumnCount; ++id) h[id] = HeaderText(id, s);
  return h;
}

// Every column except name, attributes and the two dates is right-aligned; CellText may still
// centre the direct/total count form.
HAlign ColumnAlignment(int id) {
  switch (id) {
    case kColName:
    case kColAttributes:
    case kColCreated:
    case kColModified: return HAlign::Left;
    default: return HAlign::Right;
  }
}

std::string GraphModeName(int mode, const Settings& s) {
  if (mode >= 0 && mode < 7) return kModes[mode].name;
  if (mode >= 7 && mode < 13) return CategoryName(s, mode - 7);
  if (mode == kGraphModeShareBar) return "用途別占有率";
  return {};
}

std::string GraphNumeratorLabel(int mode, const Settings& s) {
  if (mode >= 0 && mode < 7) return kModes[mode].numerator;
  if (mode >= 7 && mode < 13) return CategoryName(s, mode - 7);
  if (mode == kGraphModeShareBar) return "用途";
  return {};
}

// Every mode from 7 through the share bar shares one denominator label.
std::string GraphDenominatorLabel(int mode) {
  if (mode >= 0 && mode < 7) return kModes[mode].denominator;
  if (mode >= 7 && mode <= kGraphModeShareBar) return "実容量";
  return {};
}

std::string GraphTypeName(int type) {
  switch (type) {
    case 0: return "数字とグラフ";
    case 1: return "数字のみ";
    case 2: return "グラフのみ";
    default: return {};
  }
}

// The unit form is used above 88417 MiB whatever unitForm says, or for 1000 bytes and more when
// unitForm is set. Hundredths are truncated, not rounded. Examples: 1000 bytes gives 1000*100/1024
// = 97, so "0.97kB"; 1500 MiB gives 1 and 476*100/1024 = 46, so "1.46GB".
std::string SizeText(Size48 size, bool unitForm) {
  const uint64_t s = size.value();
  const uint64_t mib = s >> 20;
  char buf[40];
  if (mib > 88417 || (unitForm && s >= 1000)) {
    unsigned whole, hundredths;
    char unit;
    if (mib == 0) {
      whole = static_cast<unsigned>(s / 1024);
      hundredths = static_cast<unsigned>((s % 1024) * 100 / 1024);
      unit = 'k';
    } else if (mib < 1000) {
      whole = static_cast<unsigned>(mib);
      hundredths = static_cast<unsigned>(((s & 0xFFFFF) * 100) >> 20);
      unit = 'M';
    } else {
      whole = static_cast<unsigned>(mib / 1024);
      hundredths = static_cast<unsigned>((mib % 1024) * 100 / 1024);
      unit = 'G';
    }
    std::snprintf(buf, sizeof buf, "%u.%02u%cB%s", whole, hundredths, unit, size.IsSaturated() ? kSaturatedMark : "");
    return buf;
  }
  // Byte form: the digits with a comma before every group of three from the right.
  char digits[24];
  // Example: "1234567" has n = 7, so commas go before i = 1 and i = 4, giving "1,234,567"; n + n /
  // 3 reserves room for every comma.
  const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(s));
  std::string out;
  out.reserve(static_cast<std::size_t>(n + n / 3));
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  if (size.IsSaturated()) out += kSaturatedMark;
  return out;
}

// Marks a value derived from a saturated size (an average or an estimate) even when the value
// itself is not saturated.
std::string SizeText(Size48 size, bool unitForm, Size48 from) {
  std::string text = SizeText(size, unitForm);
  if (from.IsSaturated() && !size.IsSaturated()) text += kSaturatedMark;
  return text;
}

// count * unit is formed in 128 bits so it cannot overflow. The starting exponent is 1 plus one
// per factor of 1024 in unit, and it climbs while the whole part exceeds 999, up to 'Y'. Example:
// count 3 with unit 4096 gives v = 12288 and i = 2, so "0.01 MB".
std::string ShortSizeText(uint64_t count, uint32_t unit) {
  static constexpr char kLetters[] = "kMGTPEZY";
  using u128 = UInt128;
  const u128 v = static_cast<u128>(count) * unit;
  int i = 1;
  for (uint32_t u = unit; u >= 1024; u /= 1024) ++i;
  auto scale = [](int e) { return static_cast<u128>(1) << (10 * e); };
  u128 c = v / scale(i);
  while (c > 999 && i < 8) {
    ++i;
    c = v / scale(i);
  }
  const unsigned d = static_cast<unsigned>(v % scale(i) * 100 / scale(i));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%llu.%02u %cB", static_cast<unsigned long long>(c), d, kLetters[i - 1]);
  return buf;
}

// Example: 1234 hundredths of a percent prints "12.34%".
std::string PercentText(int32_t value) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%d.%02d%%", value / 100, value % 100);
  return buf;
}

// Divides the share by 5, rounding up; GraphValue truncates the same division. Example: share 12
// gives q = 3, so "0.03%".
std::string ShareText(uint32_t share) {
  const uint32_t q = (share + 4) / 5;
  char buf[24];
  std::snprintf(buf, sizeof buf, "%u.%02u%%", q / 100, q % 100);
  return buf;
}

// Bit layout as read here: year - 1024 from bit 20 up, month in bits 16-19, day in 11-15, hour in
// 6-10, minute in 0-5.
std::string DateText(PackedTime t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u", (t >> 20) + 1024, (t >> 16) & 15, (t >> 11) & 31,
                (t >> 6) & 31, t & 63);
  return buf;
}

// Five fixed positions, S H R A C, with '-' wherever the flag is clear.
std::string AttributeText(uint32_t a) {
  std::string s = "-----";
  if (a & kAttrSystem) s[0] = 'S';
  if (a & kAttrHidden) s[1] = 'H';
  if (a & kAttrReadOnly) s[2] = 'R';
  if (a & kAttrArchive) s[3] = 'A';
  if (a & kAttrCompressed) s[4] = 'C';
  return s;
}

// Unlike Ratio, a zero whole counts as full (10000); the 128-bit product keeps part * 10000 from
// overflowing.
int32_t RatioOf(uint64_t part, uint64_t whole) {
  if (whole == 0) return 10000;
  const UInt128 r = static_cast<UInt128>(part) * 10000 / whole;
  return r >= 10000 ? 10000 : static_cast<int32_t>(r);
}

// No files gives a zero size; the division truncates.
Size48 AverageSize(Size48 size, int32_t files) {
  if (files <= 0) return Size48{};
  return Size48::From(size.value() / static_cast<uint64_t>(files));
}

bool IsRootRow(const FolderTree& tree, RowRef r) {
  return tree.HasTree() && tree.Root() != kNullNode && r == FolderRow(tree, tree.Root());
}

// A folder uses its stored shares. A file gets kShareWhole in every category whose extension list
// matches the text from its last '.', so it can count in several categories.
std::array<uint16_t, kCategoryCount> RowShares(RowRef r, const ExtensionListSet& lists) {
  std::array<uint16_t, kCategoryCount> shares{};
  if (IsFolderRow(r)) {
    FolderNode n = RowNode(r);
    for (int k = 0; k < kCategoryCount; ++k) shares[k] = n.share(k);
    return shares;
  }
  const char* dot = MbStrRChr(RowName(r), '.');
  for (int k = 0; k < kCategoryCount; ++k)
    if (MatchExtension(dot, lists[k])) shares[k] = kShareWhole;
  return shares;
}

Size48 RowEstimate(RowRef r, const ExtensionListSet& lists, const std::array<int32_t, 7>& pratio) {
  const std::array<uint16_t, kCategoryCount> shares = RowShares(r, lists);
  return EstimateCompressed(shares.data(), RowSize(r), pratio.data());
}

// Same as the list form, but the matcher returns one bit per category; a folder skips matching and
// uses its node.
Size48 RowEstimate(RowRef r, const ExtensionMatcher& matcher, const std::array<int32_t, 7>& pratio) {
  if (IsFolderRow(r)) return EstimateCompressed(RowNode(r), pratio.data());
  const uint32_t mask = matcher.Match(MbStrRChr(RowName(r), '.'));
  uint16_t shares[kCategoryCount];
  for (int k = 0; k < kCategoryCount; ++k) shares[k] = (mask >> k) & 1 ? kShareWhole : 0;
  return EstimateCompressed(shares, RowSize(r), pratio.data());
}

Size48 RowEstimate(RowRef r, const Settings& s) {
  if (IsFolderRow(r)) return EstimateCompressed(RowNode(r), s.PRatio.data());
  return RowEstimate(r, *s.ExtensionLists.Load(), s.PRatio);
}

// RatioUnit 1 shows the category's share as a percentage. Any other value shows its bytes in unit
// form, carrying the folder size's saturation mark.
std::string CategoryValueText(RowRef folderRow, int k, const Settings& s) {
  FolderNode n = RowNode(folderRow);
  if (s.RatioUnit == 1) return ShareText(n.share(k));
  return SizeText(CategoryBytes(n)[k], true, n.size());
}

// Mode 0 divides occupied by the drive's capacity, 1 by the drive's used clusters, and 2 by the
// parent's occupied. Mode 3 divides size by the root's size, 4 by the parent's size, 5 by
// occupied, and 6 divides the estimate by occupied. Modes 7 to 12 give a folder's category share /
// 5, and anything else gives 0. Doubles keep the cluster products from overflowing.
int32_t GraphValue(RowRef r, int mode, const ColumnContext& ctx) {
  const FolderTree& tree = ctx.tree;
  // The size or occupied size of the row's parent; the root's own for the root.
  auto parentRow = [&]() -> RowRef {
    NodeRef p = RowParent(r);
    return p == kNullNode ? r : FolderRow(tree, p);
  };
  const double clusterSize = ctx.drive.clusterSize;
  switch (mode) {
    case 0: return Ratio(AsDouble(RowOccupied(r)), static_cast<double>(ctx.drive.totalClusters) * clusterSize);
    case 1:
      return Ratio(
          AsDouble(RowOccupied(r)),
          (static_cast<double>(ctx.drive.totalClusters) - static_cast<double>(ctx.drive.freeClusters)) * clusterSize);
    case 2: return Ratio(AsDouble(RowOccupied(r)), AsDouble(RowOccupied(parentRow())));
    case 3: return Ratio(AsDouble(RowSize(r)), tree.HasTree() ? AsDouble(tree.node(tree.Root()).size()) : 0);
    case 4: return Ratio(AsDouble(RowSize(r)), AsDouble(RowSize(parentRow())));
    case 5: return Ratio(AsDouble(RowSize(r)), AsDouble(RowOccupied(r)));
    case 6: return Ratio(AsDouble(RowEstimate(r, ctx.settings)), AsDouble(RowOccupied(r)));
    default:
      if (mode >= 7 && mode < 13 && IsFolderRow(r)) return RowNode(r).share(mode - 7) / 5;
      return 0;
  }
}

// Columns below kColChange sort by their own id; change and frees have their own keys, and every
// other column gives -1.
int SortKeyOfColumn(int columnId) {
  if (columnId == kColChange) return kSortByChange;
  if (columnId == kColFrees) return kSortByFrees;
  return columnId >= 0 && columnId < kColChange ? columnId : -1;
}

// A negative delta's magnitude is taken by unsigned subtraction from zero, so the most negative
// value does not overflow; it is masked to 48 bits first. Example: -2048 in byte form gives
// "-2,048".
std::string ChangeText(const FolderChange& change, bool unitForm) {
  switch (change.kind) {
    case FolderChange::Kind::None: return {};
    case FolderChange::Kind::New: return kChangeNewText;
    case FolderChange::Kind::Unknown: return kChangeUnknownText;
    case FolderChange::Kind::Known: break;
  }
  if (change.delta == 0) return "0";
  const uint64_t magnitude =
      change.delta > 0 ? static_cast<uint64_t>(change.delta) : uint64_t{0} - static_cast<uint64_t>(change.delta);
  return (change.delta > 0 ? "+" : "-") + SizeText(Size48::From(magnitude & kSize48Mask), unitForm);
}

std::string BaselineDateText(PackedTime saved) { return "前回: " + DateText(saved); }

bool IsUnreadableRow(RowRef r) { return r != nullptr && IsFolderRow(r) && (RowFlags(r) & kNodeUnreadable) != 0; }

std::string SavedTreeShownText(PackedTime saved) { return "保存された検索結果 (" + DateText(saved) + ") を表示中"; }

// Joins the unreadable note and the saved-result note with two spaces; empty when neither applies.
std::string StatusNoteText(RowRef currentRow, PackedTime savedShown) {
  std::string note = IsUnreadableRow(currentRow) ? kUnreadableFolderText : "";
  if (savedShown != 0) note += (note.empty() ? "" : "  ") + SavedTreeShownText(savedShown);
  return note;
}

// Occupied size less the bytes that hard links share with places outside this folder, subtracted
// through SubSaturated.
Size48 RowFrees(RowRef r, const FolderTree& tree) {
  const Size48 occupied = RowOccupied(r);
  return Size48::From(SubSaturated(occupied.value(), tree.HardLinks().SharedOutside(tree, RowNode(r).data())));
}

// Files, a missing baseline or an empty baseline give an empty change; otherwise the folder is
// looked up by name under its parent.
FolderChange RowChange(RowRef r, const FolderTree& tree, const Baseline* baseline) {
  if (baseline == nullptr || baseline->Empty() || !IsFolderRow(r)) return {};
  return Baseline::ChangeAt(baseline->PlaceOfChild(tree, RowParent(r), RowName(r)), RowSize(r).value(),
                            Baseline::Finished(RowNode(r).flags()));
}

// Columns that only folders fill are left empty on file rows, and upper rows show their name in
// angle brackets.
CellContent CellText(RowRef r, RowKind kind, int id, const ColumnContext& ctx) {
  const Settings& s = ctx.settings;
  const bool folder = kind != RowKind::File;
  CellContent c;
  c.align = ColumnAlignment(id);
  switch (id) {
    case kColName:
      if (kind == RowKind::Upper) {
        c.text.reserve(std::strlen(RowName(r)) + 2);
        c.text += '<';
        c.text += RowName(r);
        c.text += '>';
      } else {
        c.text = RowName(r);
      }
      break;
    // Only the low 16 bits of the row flags carry attributes.
    case kColAttributes: c.text = AttributeText(RowFlags(r) & 0xFFFF); break;
    case kColGraph1:
    case kColGraph2: {
      const int mode = id == kColGraph1 ? s.GMode1 : s.GMode2;
      // Modes from the share bar up, and the category modes 7 and above on file rows, get no text.
      if (mode < 0 || mode >= kGraphModeShareBar || (mode >= 7 && !folder)) break;
      c.text = PercentText(GraphValue(r, mode, ctx));
      break;
    }
    case kColAverage:
      if (folder) c.text = SizeText(AverageSize(RowSize(r), RowNode(r).totalFiles()), true, RowSize(r));
      break;
    case kColCompressed: c.text = SizeText(RowEstimate(r, s), true, RowSize(r)); break;
    case kColSize: c.text = SizeText(RowSize(r), s.SizeUnit != 0); break;
    case kColOccupied: c.text = SizeText(RowOccupied(r), s.SizeUnit != 0); break;
    case kColFolders:
    case kColFiles: {
      if (!folder) break;
      FolderNode n = RowNode(r);
      // Form 0 shows the total, form 2 shows "direct / total" centred, and any other form shows
      // the direct count.
      const int32_t form = id == kColFolders ? s.FolderNum : s.FileNum;
      const int32_t direct = id == kColFolders ? n.directFolders() : n.directFiles();
      const int32_t total = id == kColFolders ? n.totalFolders() : n.totalFiles();
      if (form == 0) {
        c.text = Decimal(total);
      } else if (form == 2) {
        c.text = Decimal(direct) + " / " + Decimal(total);
        c.align = HAlign::Center;
      } else {
        c.text = Decimal(direct);
      }
      break;
    }
    case kColCreated:
    case kColModified:
      // The root row shows no dates.
      if (!IsRootRow(ctx.tree, r)) c.text = DateText(id == kColCreated ? RowCreated(r) : RowModified(r));
      break;
    // default sits before later cases, but a switch still jumps to the matching case, so
    // kColChange and kColFrees are not handled here.
    default:
      if (IsCategoryColumn(id) && folder) c.text = CategoryValueText(r, id - kColCategory0, s);
      break;
    case kColChange:
      if (folder && ctx.baseline != nullptr) c.text = ChangeText(RowChange(r, ctx.tree, ctx.baseline), s.SizeUnit != 0);
      break;
    case kColFrees:
      if (folder) c.text = SizeText(RowFrees(r, ctx.tree), s.SizeUnit != 0);
      break;
  }
  return c;
}

}  // namespace ambrel
