/*
 * Checks the drawing routines of the folder view against a canvas that records each call instead
 * of drawing. The percentage bar and the category share bar are driven directly with fixed
 * rectangles, so their frames and solid widths can be traced pixel by pixel. Grid cells are drawn
 * from a small folder tree whose row list is built by RebuildRows before any cell is painted, and
 * the settings are changed between draws to reach each graph mode and type. The status panels are
 * drawn from contexts built in place, and the expected rectangles follow from the recorded text
 * width and the fixed system colours.
 */
#include "view/Paint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/view_test_util.h"

using namespace ambrel;
using ambrel::testing::AddFolder;
using ambrel::testing::FileRows;

namespace {

// Records every drawing call; text is 6 pixels a byte.
class RecordingCanvas : public Canvas {
 public:
  // Op tags each call so Of() can pick out one kind, while calls keeps the order across kinds; the
  // unreadable-folder test relies on that order (background, icon, mark, name).
  enum Op { Fill, Frame, Text, Icon };
  // Fields an op does not use keep their defaults: an icon index of -1 on every op but Icon, and
  // colour 0 on Icon.
  struct Call {
    Op op;
    Rect rect;
    Color color = 0;
    std::string text;
    TextStyle style;
    int icon = -1;
  };

  void FillRect(const Rect& r, Color c) override { calls.push_back({Fill, r, c, {}, {}, -1}); }
  void FrameRect(const Rect& r, Color c) override { calls.push_back({Frame, r, c, {}, {}, -1}); }
  void DrawText(const Rect& r, std::string_view t, const TextStyle& s) override {
    calls.push_back({Text, r, s.color, std::string(t), s, -1});
  }
  // The icon's rectangle is taken as 16 by 16 from the given top-left point, so tests compare
  // where icons sit by its left and top only.
  void DrawIcon(int index, int x, int y) override {
    calls.push_back({Icon, Rect{x, y, x + 16, y + 16}, 0, {}, {}, index});
  }
  int TextWidth(std::string_view t, FontStyle) const override { return static_cast<int>(6 * t.size()); }
  // These colours are handed to the code under test; the tests show 0x111111 as the window-text
  // colour (default cell text, bar frames, notes), 0x800000 as the selection fill and 0xEEEEEE as
  // selected text.
  SystemColors Colors() const override { return colors; }

  // Copies of the matching calls in recorded order, so index 0 is the first call of that kind.
  std::vector<Call> Of(Op op) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }

  SystemColors colors{0x111111, 0xFFFFFF, 0x800000, 0xEEEEEE, 0xC0C0C0};
  std::vector<Call> calls;
};

// Values are hundredths of a percent (4050 prints as "40.50%"); the solid part is the frame's
// width less one, times the value over 10000, truncated, so 5000 in the 55-pixel type-0 frame (143
// to 198) gives 54 × 5000 / 10000 = 27.
TEST(PercentBar, DisplayTypesAndLengths) {
  const Rect b{100, 10, 200, 26};  // 100 x 16
  struct Case {
    int32_t value;
    int type;
    bool text;
    Rect textArea;
    Rect frame;
    int solidWidth;  // -1: no fill drawn
  };
  // Type 2 has no number and frames the whole rectangle shrunk by 2, 96 wide, so 2500 gives 95 ×
  // 2500 / 10000 = 23.75, cut to 23; a value of 1 gives width 0 and no fill, and 12345 stops at
  // 95.
  const Case cases[] = {
      // Type 0: number in the leftmost 40 pixels, bar from 141 to 200 shrunk by 2.
      {5000, 0, true, {100, 10, 140, 26}, {143, 12, 198, 24}, 27},
      {10000, 0, true, {100, 10, 140, 26}, {143, 12, 198, 24}, 54},  // reaches the right line
      {0, 0, true, {100, 10, 140, 26}, {143, 12, 198, 24}, -1},      // an empty frame
      {1, 2, false, {}, {102, 12, 198, 24}, -1},
      {10000, 2, false, {}, {102, 12, 198, 24}, 95},
      {2500, 2, false, {}, {102, 12, 198, 24}, 23},
      {12345, 2, false, {}, {102, 12, 198, 24}, 95},  // capped
      {-5, 2, false, {}, {102, 12, 198, 24}, -1},
  };
  for (const Case& c : cases) {
    RecordingCanvas cv;
    // The arguments after the type are the number's width, the text colour and the bar colour; the
    // frame and the fill both take the bar colour 0x222222.
    DrawPercentBar(cv, b, c.value, c.type, 40, 0x0000FF, 0x222222);
    auto texts = cv.Of(RecordingCanvas::Text);
    ASSERT_EQ(texts.size(), c.text ? 1u : 0u) << c.value << "/" << c.type;
    if (c.text) {
      EXPECT_EQ(texts[0].rect, c.textArea);
      EXPECT_EQ(texts[0].style.align, HAlign::Right);
      EXPECT_EQ(texts[0].style.valign, VAlign::Center);
      EXPECT_EQ(texts[0].color, 0x0000FFu);
      EXPECT_EQ(texts[0].text, PercentText(c.value));
    }
    auto frames = cv.Of(RecordingCanvas::Frame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].rect, c.frame) << c.value << "/" << c.type;
    EXPECT_EQ(frames[0].color, 0x222222u);
    auto fills = cv.Of(RecordingCanvas::Fill);
    if (c.solidWidth < 0) {
      EXPECT_TRUE(fills.empty()) << c.value;
    } else {
      ASSERT_EQ(fills.size(), 1u) << c.value;
      // The fill starts on the frame's left line and shares its top and bottom.
      EXPECT_EQ(fills[0].rect, (Rect{c.frame.left, c.frame.top, c.frame.left + c.solidWidth, c.frame.bottom}));
      EXPECT_EQ(fills[0].color, 0x222222u);
    }
  }
  // Type 1: only the number, over the whole rectangle.
  RecordingCanvas cv;
  DrawPercentBar(cv, b, 4050, 1, 40, 0, 0);
  ASSERT_EQ(cv.calls.size(), 1u);
  EXPECT_EQ(cv.calls[0].rect, b);
  EXPECT_EQ(cv.calls[0].text, "40.50%");
  // Full value: the solid part ends right at the frame's right line.
  RecordingCanvas full;
  DrawPercentBar(full, b, 10000, 2, 40, 0, 0);
  // At 10000 the fill stops one pixel short of the frame's right edge rather than covering it.
  EXPECT_EQ(full.Of(RecordingCanvas::Fill)[0].rect.right, full.Of(RecordingCanvas::Frame)[0].rect.right - 1);
}

// Shares are on a scale where 50000 fills the inside; each non-zero share gets its own width,
// share × 100 / 50000 truncated, laid end to end, so 25, 12, 33, 4 and 25 end at x = 101, not 102,
// and the zero share draws nothing and leaves its colour 2 out.
TEST(ShareBar, SegmentsFrameAndOverflow) {
  const std::array<int32_t, kCategoryCount> colors = {1, 2, 3, 4, 5, 6};
  const Rect b{0, 0, 104, 16};  // frame {1,1,103,15}, inside {2,2,102,14}: W = 100
  {
    RecordingCanvas cv;
    // All-zero shares still draw the frame, inset 1 from the bounds, in the colour passed last.
    DrawShareBar(cv, b, {0, 0, 0, 0, 0, 0}, colors, 9);
    ASSERT_EQ(cv.calls.size(), 1u);  // only the frame
    EXPECT_EQ(cv.calls[0].op, RecordingCanvas::Frame);
    EXPECT_EQ(cv.calls[0].rect, (Rect{1, 1, 103, 15}));
    EXPECT_EQ(cv.calls[0].color, 9u);
  }
  {
    RecordingCanvas cv;
    // 25%, 0, 12.5%, 33.3%, 4.1%, 25.1%: widths 25, 0, 12, 33, 4, 25 (sum 50000).
    DrawShareBar(cv, b, {12500, 0, 6250, 16666, 2050, 12534}, colors, 9);
    auto fills = cv.Of(RecordingCanvas::Fill);
    ASSERT_EQ(fills.size(), 5u);
    const Rect want[] = {{2, 2, 27, 14}, {27, 2, 39, 14}, {39, 2, 72, 14}, {72, 2, 76, 14}, {76, 2, 101, 14}};
    const Color wantColor[] = {1, 3, 4, 5, 6};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(fills[i].rect, want[i]) << i;
      EXPECT_EQ(fills[i].color, wantColor[i]);
    }
  }
  {
    // Shares that add up to more than the whole stop at the frame.
    RecordingCanvas cv;
    // The first 50000 already reaches the inside's right edge, so the later shares have no room
    // and draw no fill.
    DrawShareBar(cv, b, {50000, 50000, 50000, 0, 0, 0}, colors, 9);
    auto fills = cv.Of(RecordingCanvas::Fill);
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].rect, (Rect{2, 2, 102, 14}));
  }
  {
    RecordingCanvas cv;  // too small for anything inside the frame
    // Bounds 3 pixels wide leave nothing inside once the frame and its 1-pixel gap are taken.
    DrawShareBar(cv, Rect{0, 0, 3, 3}, {50000, 0, 0, 0, 0, 0}, colors, 9);
    EXPECT_TRUE(cv.Of(RecordingCanvas::Fill).empty());
  }
}

// After SetUp, grid row 0 is the header and grid rows 1 to 4 are the root, "sub" (incomplete, its
// Picture share at 25000, half the share bar), "done" and f.txt.
class GridCellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      MutexLock lock(tree.Mutex());
      ASSERT_TRUE(tree.CreateRoot("/"));
    }
    tree.node(tree.Root()).clear(kNodeIncomplete);
    sub = AddFolder(tree, tree.Root(), "sub", {.size = 2048, .occupied = 4096, .files = 2});
    tree.node(sub).set(kNodeIncomplete);
    other = AddFolder(tree, tree.Root(), "done", {.size = 1000, .occupied = 4096, .files = 1});
    tree.node(sub).setShare(Picture, 25000);
    settings.ShowUpper = 0;
    settings.ShowFile = 1;
    {
      MutexLock lock(tree.Mutex());
      tree.SetCurrentFolder(tree.Root());
    }
    // The lister appends the one file row each time the rows are rebuilt and returns that count;
    // it captures this, so it must not outlive the fixture.
    files = std::make_unique<FileRows>(tree.Root(),
                                       std::vector<ambrel::testing::FileFigures>{{.name = "f.txt", .size = 10}});
    lister = [this](std::vector<RowRef>& out) {
      out.push_back((*files)[0]);
      return 1;
    };
    // The root's direct file count is set to 1, the number of rows the lister gives.
    tree.node(tree.Root()).setDirectFiles(1);
    RowsContext rc{tree, settings, lister, host};
    RebuildRows(rows, rc);
    ASSERT_EQ(rows.rowCount, 4);  // root, sub, done, f.txt
  }
  // The drive icon is what the root row's name cell shows; 40 is the width of a graph column's
  // number, as GraphColumns' text rectangle inner.left to inner.left + 40 shows.
  GridPaintContext Ctx() { return GridPaintContext{tree, settings, rows, kIconCdRom, {1000, 500, 4096}, 40}; }
  // Display column of a ColumnId in the default order.
  static int Col(int id) {
    // The default order places column ids 0, 6, 7, 2, 8 and 9 in display columns 0 to 5; an id
    // outside it gives -1.
    const int order[] = {0, 6, 7, 2, 8, 9};
    for (int c = 0; c < 6; ++c)
      if (order[c] == id) return c;
    return -1;
  }

  FolderTree tree;
  Settings settings;
  NodeRef sub = kNullNode, other = kNullNode;
  std::unique_ptr<FileRows> files;
  FileLister lister;
  RecordingGridHost host;
  RowList rows;
  // Content is inset 3 pixels left and right and 1 at top and bottom: cell 50..150 by 32..48 gives
  // inner 53..147 by 33..47, while backgrounds fill the whole cell.
  const Rect cell{50, 32, 150, 48};
  const Rect inner{53, 33, 147, 47};
};

TEST_F(GridCellTest, HeaderAndFillerRows) {
  RecordingCanvas cv;
  // The header row draws one centred title over the inner rectangle and no background fill.
  DrawGridCell(cv, Ctx(), Col(6), 0, cell, false);
  ASSERT_EQ(cv.calls.size(), 1u);
  EXPECT_EQ(cv.calls[0].text, "総ｻｲｽﾞ");
  EXPECT_EQ(cv.calls[0].rect, inner);
  EXPECT_EQ(cv.calls[0].style.align, HAlign::Center);

  RecordingCanvas filler;
  // Row 5 is past the four rows and display column 6 past the six columns; neither draws anything,
  // selected or not.
  DrawGridCell(filler, Ctx(), Col(0), 5, cell, true);
  DrawGridCell(filler, Ctx(), 6, 1, cell, false);  // no such display column
  EXPECT_TRUE(filler.calls.empty());
}

TEST_F(GridCellTest, ColoursByKindIncompleteAndSelection) {
  struct Case {
    int gridRow;
    bool selected;
    Color fill;
    Color text;
  };
  // The fill follows the row's kind; an incomplete folder gets kIncompleteTextColor text but a
  // file never does, and selection replaces both fill and text with the canvas's selection
  // colours.
  const Case cases[] = {
      {1, false, 14737663, 0x111111},              // the root, an upper row: DColor
      {2, false, 14745568, kIncompleteTextColor},  // "sub", incomplete: red on UColor
      {3, false, 14745568, 0x111111},              // "done"
      {4, false, 16777184, 0x111111},              // the file: FColor, never red
      {2, true, 0x800000, 0xEEEEEE},               // selected: selection colours, not red
      {1, true, 0x800000, 0xEEEEEE},
      {4, true, 0x800000, 0xEEEEEE},
  };
  for (const Case& c : cases) {
    RecordingCanvas cv;
    DrawGridCell(cv, Ctx(), Col(6), c.gridRow, cell, c.selected);
    ASSERT_GE(cv.calls.size(), 2u) << c.gridRow;
    EXPECT_EQ(cv.calls[0].op, RecordingCanvas::Fill);
    EXPECT_EQ(cv.calls[0].rect, cell);  // the whole cell, not the inner rectangle
    EXPECT_EQ(cv.calls[0].color, c.fill) << c.gridRow << c.selected;
    auto texts = cv.Of(RecordingCanvas::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].color, c.text) << c.gridRow << c.selected;
    EXPECT_EQ(texts[0].rect, inner);
    EXPECT_EQ(texts[0].style.align, HAlign::Right);
  }
}

TEST_F(GridCellTest, NameColumnIcons) {
  struct Case {
    int gridRow;
    int icon;
    const char* text;
  };
  // The icon sits at inner's top-left and the name starts 18 pixels further, left-aligned; the
  // root row takes the drive icon from the context and shows its name in angle brackets.
  const Case cases[] = {
      {1, kIconCdRom, "</>"},  // the root row shows the drive's icon
      {2, kIconFolder, "sub"},
      {4, kIconFile, "f.txt"},
  };
  for (const Case& c : cases) {
    RecordingCanvas cv;
    DrawGridCell(cv, Ctx(), Col(0), c.gridRow, cell, false);
    auto icons = cv.Of(RecordingCanvas::Icon);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].icon, c.icon);
    EXPECT_EQ(icons[0].rect.left, inner.left);
    EXPECT_EQ(icons[0].rect.top, inner.top);
    auto texts = cv.Of(RecordingCanvas::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, c.text);
    EXPECT_EQ(texts[0].rect, (Rect{inner.left + 18, inner.top, inner.right, inner.bottom}));
    EXPECT_EQ(texts[0].style.align, HAlign::Left);
  }
  // An upper row that is not the root shows the up arrow.
  settings.ShowUpper = 1;
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(sub);
  }
  RowsContext rc{tree, settings, lister, host};
  RebuildRows(rows, rc);
  RecordingCanvas cv;
  DrawGridCell(cv, Ctx(), Col(0), 2, cell, false);
  ASSERT_EQ(cv.Of(RecordingCanvas::Icon).size(), 1u);
  EXPECT_EQ(cv.Of(RecordingCanvas::Icon)[0].icon, kIconUpper);
  EXPECT_EQ(cv.Of(RecordingCanvas::Text)[0].text, "<sub>");
}

// A folder that could not be read: grey text in every cell and, in the name cell, the
// no-entry mark over the icon's lower right, selected or not. Other rows: no mark.
TEST_F(GridCellTest, UnreadableFolderIsGreyAndMarkedOverItsIcon) {
  // The mark's three fills come between the icon and the name, offset from inner's top-left: a
  // white 8×8 square at (8,6), a 6×6 coloured one at (9,7) and a 4×2 white bar at (10,9).
  tree.node(other).set(kNodeUnreadable);
  const int x = inner.left, y = inner.top;
  const std::vector<std::pair<Rect, Color>> mark = {{{x + 8, y + 6, x + 16, y + 14}, 0xFFFFFF},
                                                    {{x + 9, y + 7, x + 15, y + 13}, kUnreadableMarkColor},
                                                    {{x + 10, y + 9, x + 14, y + 11}, 0xFFFFFF}};
  for (bool selected : {false, true}) {
    RecordingCanvas cv;
    DrawGridCell(cv, Ctx(), Col(0), 3, cell, selected);
    ASSERT_EQ(cv.calls.size(), 6u) << selected;  // cell, icon, the mark's three parts, name
    EXPECT_EQ(cv.calls[1].op, RecordingCanvas::Icon);
    EXPECT_EQ(cv.calls[1].icon, kIconFolder);
    for (std::size_t k = 0; k < mark.size(); ++k) {
      EXPECT_EQ(cv.calls[2 + k].op, RecordingCanvas::Fill);
      EXPECT_EQ(cv.calls[2 + k].rect, mark[k].first) << k;
      EXPECT_EQ(cv.calls[2 + k].color, mark[k].second) << k;
    }
    EXPECT_EQ(cv.calls[5].text, "done");
    // Selection replaces the grey name text with the selected-text colour but keeps the mark.
    EXPECT_EQ(cv.calls[5].color, selected ? 0xEEEEEEu : kUnreadableTextColor);
  }
  RecordingCanvas size;
  DrawGridCell(size, Ctx(), Col(6), 3, cell, false);
  ASSERT_EQ(size.Of(RecordingCanvas::Text).size(), 1u);
  EXPECT_EQ(size.Of(RecordingCanvas::Text)[0].color, kUnreadableTextColor);
  // Rows 1, 2 and 4 are not marked unreadable, so their only fill is the background.
  for (int row : {1, 2, 4}) {
    RecordingCanvas cv;
    DrawGridCell(cv, Ctx(), Col(0), row, cell, false);
    EXPECT_EQ(cv.Of(RecordingCanvas::Fill).size(), 1u) << row;  // the cell's background only
  }
}

TEST_F(GridCellTest, GraphColumns) {
  // Mode 2 (share of the parent's occupied size), number and bar.
  settings.GMode1 = 2;
  RecordingCanvas cv;
  DrawGridCell(cv, Ctx(), Col(2), 2, cell, false);
  auto texts = cv.Of(RecordingCanvas::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "50.00%");  // 4096 of the root's 8192
  EXPECT_EQ(texts[0].color, kIncompleteTextColor);
  EXPECT_EQ(texts[0].rect, (Rect{inner.left, inner.top, inner.left + 40, inner.bottom}));
  auto frames = cv.Of(RecordingCanvas::Frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].color, 0x111111u);  // bars in the window-text colour
  // The layout is DrawPercentBar's type 0: the bar starts one pixel past the 40-pixel number and
  // is shrunk by 2 on each side, hence inner.left + 43.
  EXPECT_EQ(frames[0].rect, (Rect{inner.left + 43, inner.top + 2, inner.right - 2, inner.bottom - 2}));

  // Mode 13: the share bar over the inner rectangle; on a file row nothing.
  settings.GMode1 = 13;
  RecordingCanvas bar;
  DrawGridCell(bar, Ctx(), Col(2), 2, cell, false);
  auto fills = bar.Of(RecordingCanvas::Fill);
  ASSERT_EQ(fills.size(), 2u);  // the cell, then the Picture segment
  EXPECT_EQ(bar.Of(RecordingCanvas::Frame)[0].rect, inner.Shrunk(1, 1));
  // The share bar's inside is inset 2 from inner on each side, so w = 94 − 4 = 90, and Picture's
  // 25000 of 50000 gives 45 pixels.
  const int w = inner.width() - 4;
  EXPECT_EQ(fills[1].rect, (Rect{inner.left + 2, inner.top + 2, inner.left + 2 + w / 2, inner.bottom - 2}));
  EXPECT_EQ(fills[1].color, static_cast<Color>(settings.Color[Picture]));
  // Modes 7, 10 and 13 draw nothing on a file row beyond its background.
  for (int mode : {7, 10, 13}) {
    settings.GMode1 = mode;
    RecordingCanvas file;
    DrawGridCell(file, Ctx(), Col(2), 4, cell, false);
    ASSERT_EQ(file.calls.size(), 1u) << mode;  // only the background
    EXPECT_EQ(file.calls[0].op, RecordingCanvas::Fill);
  }
  // Type 2: the bar alone over the whole inner rectangle.
  settings.GMode1 = 0;
  // Type 2 with mode 0 gives the bar alone, framed at inner shrunk by 2 as in DrawPercentBar's
  // type 2.
  settings.GType1 = 2;
  RecordingCanvas only;
  DrawGridCell(only, Ctx(), Col(2), 3, cell, false);
  EXPECT_TRUE(only.Of(RecordingCanvas::Text).empty());
  EXPECT_EQ(only.Of(RecordingCanvas::Frame)[0].rect, inner.Shrunk(2, 2));
}

TEST_F(GridCellTest, EmptyCellsDrawOnlyTheBackground) {
  RecordingCanvas cv;
  DrawGridCell(cv, Ctx(), Col(8), 4, cell, false);  // folder count of a file row
  ASSERT_EQ(cv.calls.size(), 1u);
  EXPECT_EQ(cv.calls[0].op, RecordingCanvas::Fill);
}

TEST(StatusPanel, DriveAndUsage) {
  // The context holds the drive icon, three drive figures, the path text, the number width 40 and
  // an empty note.
  StatusPaintContext ctx{kIconHardDisk, {12345679, 5000000, 4096}, "/home/", 40, {}};
  const Rect r{10, 2, 110, 20};
  RecordingCanvas p0;
  // Panel 0 puts the icon 3 pixels in at the panel's top and the path from 22 pixels in, 2 in from
  // the other edges, top-aligned: {32,4,108,18} for r {10,2,110,20}.
  DrawStatusPanel(p0, ctx, 0, r);
  ASSERT_EQ(p0.calls.size(), 2u);
  EXPECT_EQ(p0.calls[0].icon, kIconHardDisk);
  EXPECT_EQ(p0.calls[0].rect.left, 13);
  EXPECT_EQ(p0.calls[0].rect.top, 2);
  EXPECT_EQ(p0.calls[1].text, "/home/");
  EXPECT_EQ(p0.calls[1].rect, (Rect{32, 4, 108, 18}));
  EXPECT_EQ(p0.calls[1].style.valign, VAlign::Top);
  EXPECT_EQ(p0.calls[1].style.align, HAlign::Left);

  RecordingCanvas p5;
  // With no note, panel 5 draws the usage number and one bar frame.
  DrawStatusPanel(p5, ctx, 5, r);
  auto texts = p5.Of(RecordingCanvas::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "59.50%");
  EXPECT_EQ(p5.Of(RecordingCanvas::Frame).size(), 1u);

  RecordingCanvas none;
  // A default context on panel 0, and panel 3 of a full context, both draw nothing.
  DrawStatusPanel(none, StatusPaintContext{}, 0, r);
  DrawStatusPanel(none, ctx, 3, r);
  EXPECT_TRUE(none.calls.empty());
}

// A note leaves the usage its number alone, in the number's width, and takes the rest of
// panel 5, left-aligned; a panel no wider than the number shows no note.
TEST(StatusPanel, NoteBesideTheUsage) {
  const std::string note = "読み取れないフォルダ";
  StatusPaintContext ctx{kIconHardDisk, {12345679, 5000000, 4096}, "/home/", 40, note};
  RecordingCanvas p5;
  // With a note there is no bar: the number takes the first 40 pixels right-aligned (200 to 240)
  // and the note runs from 246 to 2 pixels short of the right edge in the window-text colour.
  DrawStatusPanel(p5, ctx, 5, Rect{200, 2, 500, 20});
  EXPECT_TRUE(p5.Of(RecordingCanvas::Frame).empty());  // no bar
  auto texts = p5.Of(RecordingCanvas::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "59.50%");
  EXPECT_EQ(texts[0].rect, (Rect{200, 2, 240, 20}));
  EXPECT_EQ(texts[0].style.align, HAlign::Right);
  EXPECT_EQ(texts[1].text, note);
  EXPECT_EQ(texts[1].rect, (Rect{246, 2, 498, 20}));
  EXPECT_EQ(texts[1].style.align, HAlign::Left);
  EXPECT_EQ(texts[1].color, 0x111111u);

  RecordingCanvas narrow;
  // This panel is 30 pixels wide, no wider than the 40-pixel number, so the note is left out and
  // only the number is drawn.
  DrawStatusPanel(narrow, ctx, 5, Rect{200, 2, 230, 20});
  ASSERT_EQ(narrow.calls.size(), 1u);
  EXPECT_EQ(narrow.calls[0].text, "59.50%");
}

}  // namespace
