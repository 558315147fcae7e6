/*
 * Checks how values turn into text and how columns are chosen and labelled for the folder table.
 * The value functions cover sizes in byte and unit form, sizes from block counts, percents,
 * category shares, dates, attributes, averages and ratios. The column catalogue covers the
 * headers, the names and labels of the graph modes, the shown column order and the widths.
 * CellTextTest builds a root, alpha and beta, with drive figures of 1000 clusters, 250 free, each
 * 4096 bytes. Its cells and graph values are traced against those numbers, for folder rows and
 * then for file rows.
 */
#include "view/Columns.h"

#include <gtest/gtest.h>

#include "settings/Settings.h"
#include "tests/view_test_util.h"

using namespace ambrel;
using ambrel::testing::AddFolder;
using ambrel::testing::FileRows;
using ambrel::testing::FolderFigures;

namespace {

TEST(ValueFormats, EveryExample) {
  struct SizeCase {
    uint64_t bytes;
    const char* unitForm;
    const char* byteForm;
  };
  // Unit-form values are truncated, never rounded. 1000 bytes is 0.9766 kB and shows 0.97kB, and
  // 2^48-2 bytes falls just short of 262144 GiB, so it shows 262143.99GB. kB begins at 1,000
  // bytes, MB at 1,048,576, and GB by 1,048,576,000.
  const SizeCase sizes[] = {
      {0, "0", "0"},
      {999, "999", "999"},
      {1000, "0.97kB", "1,000"},
      {1048575, "1023.99kB", "1,048,575"},
      {1048576, "1.00MB", "1,048,576"},
      {1048576000, "0.97GB", "1,048,576,000"},
      {1073741824, "1.00GB", "1,073,741,824"},
      {92711944197, "86.34GB", "92,711,944,197"},  // 88,417 MiB: still the byte form
      {92712992767, "86.34GB", "92,712,992,767"},
      {92712992768, "86.34GB", "86.34GB"},  // 88,418 MiB: always the unit form
      {uint64_t{1} << 40, "1024.00GB", "1024.00GB"},
      {(uint64_t{1} << 48) - 2, "262143.99GB", "262143.99GB"},
      {(uint64_t{1} << 48) - 1, "262143.99GB+", "262143.99GB+"},  // saturated: that much or more
  };
  for (const SizeCase& c : sizes) {
    EXPECT_EQ(SizeText(Size48::From(c.bytes), true), c.unitForm) << c.bytes;
    EXPECT_EQ(SizeText(Size48::From(c.bytes), false), c.byteForm) << c.bytes;
  }
  // A figure taken from a saturated size (an average, an estimate) carries the mark.
  EXPECT_EQ(SizeText(Size48::From(5000), false, Size48::From(kSize48Max)), "5,000+");
  EXPECT_EQ(SizeText(Size48::From(kSize48Max), true, Size48::From(kSize48Max)), "262143.99GB+");
  EXPECT_EQ(SizeText(Size48::From(5000), false, Size48::From(kSize48Max - 1)), "5,000");

  struct ShortCase {
    uint64_t count;
    uint32_t unit;
    const char* text;
  };
  // The size is the count times the block size, with two decimals and a space before the unit.
  // {1000, 512} is 500 KiB and stays in kB. {999, 1024} is 999 KiB, yet it reads 0.97 MB, because
  // a 1024-byte block starts at MB just as the 4096 case does.
  const ShortCase shorts[] = {
      {1, 512, "0.50 kB"},
      {50000000, 4096, "190.73 GB"},
      {12345678, 4096, "47.09 GB"},
      {3, 4096, "0.01 MB"},  // not 12.00 kB: the first unit is above the cluster size
      {13, 4096, "0.05 MB"},
      {1000000, 4096, "3.81 GB"},
      {0, 0, "0.00 kB"},
      {999, 1024, "0.97 MB"},
      {1000, 512, "500.00 kB"},
      {2000, 512, "0.97 MB"},
      {uint64_t{1} << 32, 4096, "16.00 TB"},  // more blocks than 32 bits hold
      {uint64_t{1} << 40, 4096, "4.00 PB"},
      {uint64_t{1} << 50, 4096, "4.00 EB"},
  };
  for (const ShortCase& c : shorts) EXPECT_EQ(ShortSizeText(c.count, c.unit), c.text) << c.count << "x" << c.unit;

  // Percents are in hundredths of a percent, so 5950 is 59.50%.
  EXPECT_EQ(PercentText(0), "0.00%");
  EXPECT_EQ(PercentText(5950), "59.50%");
  EXPECT_EQ(PercentText(7), "0.07%");
  EXPECT_EQ(PercentText(10000), "100.00%");

  // Shares are on the 50000 scale and are rounded up to the next hundredth. 1 is 0.002%, which
  // shows 0.01%, and 6 is 0.012%, which shows 0.02%. A share above zero therefore never reads
  // 0.00%.
  EXPECT_EQ(ShareText(0), "0.00%");
  EXPECT_EQ(ShareText(1), "0.01%");
  EXPECT_EQ(ShareText(5), "0.01%");
  EXPECT_EQ(ShareText(6), "0.02%");
  EXPECT_EQ(ShareText(25000), "50.00%");
  EXPECT_EQ(ShareText(50000), "100.00%");

  EXPECT_EQ(DateText(PackFields(2007, 3, 9, 8, 5)), "2007/03/09 08:05");
  EXPECT_EQ(DateText(PackFields(1999, 12, 31, 23, 59)), "1999/12/31 23:59");

  // The five places stand for S, H, R, A and C, and the directory bit has no place.
  EXPECT_EQ(AttributeText(kAttrReadOnly | kAttrArchive), "--RA-");
  EXPECT_EQ(AttributeText(0), "-----");
  EXPECT_EQ(AttributeText(kAttrDirectory), "-----");
  EXPECT_EQ(AttributeText(kAttrSystem | kAttrHidden | kAttrReadOnly | kAttrArchive | kAttrCompressed), "SHRAC");

  // 10 GiB over 200,000 files is 53,687.09 bytes, truncated to 53687, which is 52.43 kB and is cut
  // to 52.42kB. A count of zero gives 0.
  EXPECT_EQ(AverageSize(Size48::From(uint64_t{10} << 30), 200000).value(), 53687u);
  EXPECT_EQ(SizeText(AverageSize(Size48::From(uint64_t{10} << 30), 200000), true), "52.42kB");
  EXPECT_EQ(AverageSize(Size48::From(12345), 0).value(), 0u);

  // 5,000,000 of 12,345,679 is 0.405, or 4050. UsageOf gives the rest of 10000, which is 5950. A
  // zero whole, or a part larger than the whole, gives 10000.
  EXPECT_EQ(RatioOf(5000000, 12345679), 4050);
  EXPECT_EQ(PercentText(UsageOf(5000000, 12345679)), "59.50%");
  EXPECT_EQ(RatioOf(1, 0), 10000);
  EXPECT_EQ(RatioOf(7, 3), 10000);
  EXPECT_EQ(RatioOf(0xFFFFFFFFu, 0xFFFFFFFFu), 10000);  // the product needs 46 bits
  // The result is truncated: 0.99999999977 gives 9999.
  EXPECT_EQ(RatioOf(0xFFFFFFFEu, 0xFFFFFFFFu), 9999);
}

TEST(ColumnCatalogue, HeadersModesAndDefaults) {
  Settings s;
  std::array<std::string, kColumnCount> h = HeaderTexts(s);
  const char* fixed[] = {"ﾌｫﾙﾀﾞ名",  "属性",    "占有率-1", "占有率-2", "平均ｻｲｽﾞ", "圧縮(推定)", "総ｻｲｽﾞ",
                         "占有ｻｲｽﾞ", "ﾌｫﾙﾀﾞ数", "ﾌｧｲﾙ数",   "作成日時", "最終更新", "書庫",       "画像",
                         "動画",     "文書",    "HTML",     "実行",     "増減",     "解放可能"};
  for (int id = 0; id < kColumnCount; ++id) EXPECT_EQ(h[id], fixed[id]) << id;

  // Graph mode 9 is 7 plus Movie's index 2, so the graph column's header takes that category's
  // name. Mode 13 gives a general title.
  s.GMode1 = 9;
  s.GMode2 = 13;
  EXPECT_EQ(HeaderText(kColGraph1, s), "動画");
  s.CategoryNames[2] = "ムービー";
  EXPECT_EQ(HeaderText(kColGraph2, s), "用途別占有率");
  // Column 14 is Movie's category column, and it follows the renamed category.
  EXPECT_EQ(HeaderText(14, s), "ムービー");
  EXPECT_EQ(GraphModeName(9, s), "ムービー");

  const char* names[] = {"占有率-1", "占有率-2", "占有率-3", "使用率-1", "使用率-2", "使用効率", "圧縮効率"};
  const char* numerators[] = {"占有量", "占有量", "占有量", "実容量", "実容量", "実容量", "推定圧縮サイズ"};
  const char* denominators[] = {
      "ドライブ容量", "ドライブ占有量", "上フォルダ占有量", "ドライブ使用量", "上フォルダ使用量", "占有量", "占有量"};
  for (int m = 0; m < 7; ++m) {
    EXPECT_EQ(GraphModeName(m, s), names[m]);
    EXPECT_EQ(GraphNumeratorLabel(m, s), numerators[m]);
    EXPECT_EQ(GraphDenominatorLabel(m), denominators[m]);
  }
  // Modes 7 to 13 use the category's name as their numerator and the real size as their
  // denominator. Modes 14 and -1 have no name.
  EXPECT_EQ(GraphNumeratorLabel(7, s), "書庫");
  EXPECT_EQ(GraphDenominatorLabel(12), "実容量");
  EXPECT_EQ(GraphNumeratorLabel(13, s), "用途");
  EXPECT_EQ(GraphDenominatorLabel(13), "実容量");
  EXPECT_EQ(GraphModeName(14, s), "");
  EXPECT_EQ(GraphModeName(-1, s), "");
  EXPECT_EQ(GraphTypeName(0), "数字とグラフ");
  EXPECT_EQ(GraphTypeName(1), "数字のみ");
  EXPECT_EQ(GraphTypeName(2), "グラフのみ");

  // The default order shows six columns, and the entry after them stops the list. Entries from
  // position 7 on all report a width of 60.
  int shown[kColumnCount];
  ASSERT_EQ(ShownColumns(s.ColumnOrder, shown), 6);
  const int want[] = {0, 6, 7, 2, 8, 9};
  const int widths[] = {50, 53, 53, 51, 47, 50};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(shown[i], want[i]);
    EXPECT_EQ(ShownColumnWidth(s.ColumnWidths, shown[i]), widths[i]);
  }
  for (int p = 7; p < kColumnOrderSize; ++p) EXPECT_EQ(ShownColumnWidth(s.ColumnWidths, s.ColumnOrder[p]), 60);

  // All 19 shown; a repeated or unknown id is left out rather than shown twice.
  std::array<int32_t, kColumnOrderSize> all{};
  for (int i = 0; i < kColumnCount; ++i) all[i] = i;
  all[kColumnCount] = -1;
  EXPECT_EQ(ShownColumns(all, shown), kColumnCount);
  std::array<int32_t, kColumnOrderSize> odd = {0, 6, 6, 99, 7, -1};
  // The second 6 and the unknown 99 are dropped, so 7 moves up into third place.
  ASSERT_EQ(ShownColumns(odd, shown), 3);
  EXPECT_EQ(shown[2], 7);
}

class CellTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      MutexLock lock(tree.Mutex());
      ASSERT_TRUE(tree.CreateRoot("/"));
    }
    a = AddFolder(tree, tree.Root(), "alpha", {.size = 3000, .occupied = 8192, .files = 3});
    b = AddFolder(tree, a, "beta", {.size = 1048576, .occupied = 1048576, .files = 2});
    FolderNode bn = tree.node(b);
    // Half of beta is Picture. HTML holds 1 part in 50000.
    bn.setShare(Picture, 25000);
    bn.setShare(HTML, 1);
    FolderNode rn = tree.node(tree.Root());
    rn.set(kNodeIncomplete);
  }
  ColumnContext Ctx() { return ColumnContext{tree, settings, {1000, 250, 4096}}; }
  RowRef Row(NodeRef n) { return FolderRow(tree, n); }

  FolderTree tree;
  Settings settings;
  NodeRef a = kNullNode, b = kNullNode;
};

TEST_F(CellTextTest, FolderRows) {
  ColumnContext ctx = Ctx();
  // Upper rows wrap the name in angle brackets, so the root "/" shows "</>".
  EXPECT_EQ(CellText(Row(a), RowKind::Upper, kColName, ctx).text, "<alpha>");
  EXPECT_EQ(CellText(Row(a), RowKind::Subfolder, kColName, ctx).text, "alpha");
  EXPECT_EQ(CellText(Row(tree.Root()), RowKind::Upper, kColName, ctx).text, "</>");
  EXPECT_EQ(CellText(Row(a), RowKind::Subfolder, kColAttributes, ctx).text, "-----");

  // Sizes: byte form unless SizeUnit.
  EXPECT_EQ(CellText(Row(a), RowKind::Subfolder, kColSize, ctx).text, "1,051,576");
  CellContent occ = CellText(Row(a), RowKind::Subfolder, kColOccupied, ctx);
  EXPECT_EQ(occ.text, "1,056,768");
  EXPECT_EQ(occ.align, HAlign::Right);
  settings.SizeUnit = 1;
  EXPECT_EQ(CellText(Row(a), RowKind::Subfolder, kColSize, ctx).text, "1.00MB");
  // Average: 1,051,576 / 5 files = 210,315 bytes.
  EXPECT_EQ(CellText(Row(a), RowKind::Subfolder, kColAverage, ctx).text, "205.38kB");

  // Counts in the three forms.
  EXPECT_EQ(CellText(Row(tree.Root()), RowKind::Upper, kColFolders, ctx).text, "2");
  settings.FolderNum = 1;
  EXPECT_EQ(CellText(Row(tree.Root()), RowKind::Upper, kColFolders, ctx).text, "1");
  settings.FolderNum = 2;
  CellContent two = CellText(Row(tree.Root()), RowKind::Upper, kColFolders, ctx);
  EXPECT_EQ(two.text, "1 / 2");
  EXPECT_EQ(two.align, HAlign::Center);
  settings.FileNum = 2;
  EXPECT_EQ(CellText(Row(a), RowKind::Subfolder, kColFiles, ctx).text, "3 / 5");

  // Dates: empty for the drive's root only.
  EXPECT_EQ(CellText(Row(tree.Root()), RowKind::Upper, kColCreated, ctx).text, "");
  EXPECT_EQ(CellText(Row(tree.Root()), RowKind::Upper, kColModified, ctx).text, "");
  EXPECT_EQ(CellText(Row(a), RowKind::Subfolder, kColCreated, ctx).text, "2024/05/06 07:08");
  EXPECT_EQ(CellText(Row(a), RowKind::Subfolder, kColModified, ctx).text, "2025/01/02 03:04");

  // Category columns: bytes by default, shares with RatioUnit 1.
  EXPECT_EQ(CellText(Row(b), RowKind::Subfolder, kColCategory0 + int{Picture}, ctx).text, "512.00kB");
  EXPECT_EQ(CellText(Row(b), RowKind::Subfolder, kColCategory0 + int{Packed}, ctx).text, "0");
  settings.RatioUnit = 1;
  EXPECT_EQ(CellText(Row(b), RowKind::Subfolder, kColCategory0 + int{Picture}, ctx).text, "50.00%");
  EXPECT_EQ(CellText(Row(b), RowKind::Subfolder, kColCategory0 + int{HTML}, ctx).text, "0.01%");

  // Estimate: half Picture (99%), 1/50000 HTML (40%), the rest Other (50%).
  EXPECT_EQ(RowEstimate(Row(b), settings).value(), 781187u);
}

// The status bar's note: the current row's folder when it could not be read, then the
// date of the saved tree while it is shown; the attributes column never shows the mark.
TEST_F(CellTextTest, StatusNoteOfTheCurrentRowAndTheSavedTreeShown) {
  tree.node(b).set(kNodeUnreadable);
  FileRows file(a, {{.name = "x.txt", .attributes = kAttrArchive | kNodeUnreadable}});
  const PackedTime saved = PackFields(2026, 12, 7, 6, 5);
  const std::string shown = "保存された検索結果 (2026/12/07 06:05) を表示中";
  EXPECT_EQ(SavedTreeShownText(saved), shown);
  struct Case {
    RowRef row;
    PackedTime saved;
    std::string note;
  };
  const Case cases[] = {
      {Row(b), 0, "読み取れないフォルダ"},
      {Row(b), saved, "読み取れないフォルダ  " + shown},
      {Row(a), saved, shown},
      {Row(a), 0, ""},
      {nullptr, saved, shown},
      {nullptr, 0, ""},
      {file[0], 0, ""},  // a file row is no folder, whatever its attributes
  };
  for (const Case& c : cases) EXPECT_EQ(StatusNoteText(c.row, c.saved), c.note) << c.note;
  EXPECT_EQ(CellText(Row(b), RowKind::Subfolder, kColAttributes, Ctx()).text, "-----");
}

TEST_F(CellTextTest, GraphValues) {
  ColumnContext ctx = Ctx();
  // Mode 2 on the root: its own occupied size, 100%.
  EXPECT_EQ(GraphValue(Row(tree.Root()), 2, ctx), 10000);
  EXPECT_EQ(GraphValue(Row(tree.Root()), 4, ctx), 10000);
  // beta occupies 1,048,576 of alpha's 1,056,768.
  EXPECT_EQ(GraphValue(Row(b), 2, ctx), 9922);
  // Drive: 1000 clusters of 4096 = 4,096,000; 750 in use = 3,072,000.
  EXPECT_EQ(GraphValue(Row(b), 0, ctx), 2560);
  EXPECT_EQ(GraphValue(Row(b), 1, ctx), 3413);
  // Mode 3 divides by the root's total of 1,051,576, not by the drive figures. Alpha gives 10000,
  // and beta gives 1,048,576 / 1,051,576, which is 9971.
  EXPECT_EQ(GraphValue(Row(a), 3, ctx), 10000);
  EXPECT_EQ(GraphValue(Row(b), 3, ctx), 9971);
  EXPECT_EQ(GraphValue(Row(a), 5, ctx), 9950);
  EXPECT_EQ(GraphValue(Row(b), 6, ctx), 7449);
  EXPECT_EQ(GraphValue(Row(b), 7 + Picture, ctx), 5000);
  // HTML's share of 1 is 0.2 hundredths, truncated here to 0, where ShareText rounds up.
  EXPECT_EQ(GraphValue(Row(b), 7 + HTML, ctx), 0);
  EXPECT_EQ(GraphValue(Row(b), 13, ctx), 0);

  // Zero denominators give 0: no drive figures, an empty folder.
  ColumnContext noDrive{tree, settings, {}};
  EXPECT_EQ(GraphValue(Row(b), 0, noDrive), 0);
  EXPECT_EQ(GraphValue(Row(b), 1, noDrive), 0);
  NodeRef empty = AddFolder(tree, tree.Root(), "empty");
  for (int m = 2; m <= 6; ++m) {
    if (m == 2 || m == 4) continue;  // the parent's totals are not zero
    EXPECT_EQ(GraphValue(Row(empty), m, ctx), 0) << m;
  }
  // More free clusters than total (a momentary read): no negative denominator.
  ColumnContext odd{tree, settings, {10, 20, 4096}};
  EXPECT_EQ(GraphValue(Row(b), 1, odd), 0);

  settings.GMode1 = 2;
  CellContent g = CellText(Row(b), RowKind::Subfolder, kColGraph1, ctx);
  // With mode 2, the cell shows beta's 9922 as a percent, aligned right. Mode 13 gives a value of
  // 0 and an empty cell.
  EXPECT_EQ(g.text, "99.22%");
  EXPECT_EQ(g.align, HAlign::Right);
  settings.GMode1 = 13;
  EXPECT_EQ(CellText(Row(b), RowKind::Subfolder, kColGraph1, ctx).text, "");
}

TEST_F(CellTextTest, FileRowsShowOnlyTheirOwnValues) {
  FileRows files(b, {{.name = "photo.JPG", .size = 2000, .occupied = 4096, .attributes = kAttrReadOnly | kAttrArchive},
                     {.name = "notes", .size = 1000, .occupied = 4096}});
  ColumnContext ctx = Ctx();
  RowRef f = files[0];
  EXPECT_FALSE(IsFolderRow(f));
  EXPECT_EQ(CellText(f, RowKind::File, kColName, ctx).text, "photo.JPG");
  EXPECT_EQ(CellText(f, RowKind::File, kColAttributes, ctx).text, "--RA-");
  EXPECT_EQ(CellText(f, RowKind::File, kColSize, ctx).text, "2,000");
  EXPECT_EQ(CellText(f, RowKind::File, kColCreated, ctx).text, "2023/01/01 00:00");
  // Average, counts and category columns have no value for a single file. Neither do graph modes 7
  // to 13.
  for (int id : {4, 8, 9, 12, 13, 14, 15, 16, 17}) EXPECT_EQ(CellText(f, RowKind::File, id, ctx).text, "") << id;
  for (int mode = 7; mode <= 13; ++mode) {
    settings.GMode2 = mode;
    EXPECT_EQ(CellText(f, RowKind::File, kColGraph2, ctx).text, "") << mode;
  }
  // The parent of a file row is the current folder: 4096 of beta's 1,048,576.
  settings.GMode2 = 2;
  // 4096 / 1,048,576 is 0.0039.
  EXPECT_EQ(CellText(f, RowKind::File, kColGraph2, ctx).text, "0.39%");

  // Column 5 and mode 6 on a file: the estimate by the category its extension names
  // (a picture at 99%, a file of no category at Other's 50%).
  EXPECT_EQ(CellText(f, RowKind::File, kColCompressed, ctx).text, "1.93kB");  // 1980 bytes
  EXPECT_EQ(CellText(files[1], RowKind::File, kColCompressed, ctx).text, "500");
  // Estimate over occupied: 1980 / 4096 gives 4833, and 500 / 4096 gives 1220, both truncated.
  EXPECT_EQ(GraphValue(f, 6, ctx), 4833);
  EXPECT_EQ(GraphValue(files[1], 6, ctx), 1220);
}

}  // namespace
