// Painting of the folder grid's cells, the category share bar, the percentage bar and
// the status bar's drawn panels, on a Canvas.
//
// The grid first paints every cell with its defaults (fixed cells in the fixed colour,
// selected cells in the selection colours, the others in the window colour) and its grid
// lines; it then calls DrawGridCell, which paints the row's background, icon, text and
// bars. Interface thread only. The records that folder rows point at change under the
// scanner: the window holds FolderTree::Mutex() across each paint of the grid.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/Categories.h"
#include "settings/Settings.h"
#include "view/Canvas.h"
#include "view/Columns.h"
#include "view/Rows.h"

namespace ambrel {

// The text colour of a folder row whose subtree is not completely read: red.
constexpr Color kIncompleteTextColor = 0x0000FF;
// The text colour of the row of a folder that could not be read (kNodeUnreadable): grey.
constexpr Color kUnreadableTextColor = 0x808080;
// The mark of such a row, over the lower right of its icon: a red square with a white bar
// across it (a no-entry sign) in a white rim.
constexpr Color kUnreadableMarkColor = 0x0000D0;

// What the grid's painting reads: the tree, the settings, the rows, the open drive (its
// kind, the icon of the root row, and its figures for graph modes 0 and 1) and the pixel
// width of "100.00%" in the grid's font (PercentTextWidth).
struct GridPaintContext {
  const FolderTree& tree;
  const Settings& settings;
  const RowList& rows;
  int32_t driveKind = 0;
  DriveFigures drive;
  int32_t percentTextWidth = 0;
  // Per display column, the width of the widest text of the rows being painted
  // (ColumnTextWidth), so that a column's numbers are condensed alike; null: each text
  // alone.
  const int32_t* columnTextWidths = nullptr;
  // The saved tree the change column compares with; null when there is none.
  const Baseline* baseline = nullptr;
};

// The pixel width of the widest text that column displayColumn shows right-aligned or
// centred in the grid rows listed, on this canvas; 0 for the name and graph columns.
// Graph columns condense their numbers against percentTextWidth instead.
int32_t ColumnTextWidth(const Canvas& canvas, const GridPaintContext& ctx, int displayColumn,
                        const std::vector<int>& gridRows);

// Paints cell (display column, grid row) in rectangle cell. selected says whether the
// row lies in the grid's selected range. Header (row 0): the column's header text,
// centred. Rows past the last entry (the empty row below an empty folder): nothing.
// Other rows: the whole cell filled with the row kind's colour (DColor, UColor, FColor)
// and text in the window-text colour, red for an incomplete folder row, grey for the row
// of a folder that could not be read; a selected row in the selection colours instead.
// The name cell of a folder that could not be read also carries DrawUnreadableMark over
// its icon, selected or not. Text, icons and bars go into the cell shrunk by 3
// pixels left and right and 1 pixel top and bottom.
void DrawGridCell(Canvas& canvas, const GridPaintContext& ctx, int displayColumn, int gridRow, const Rect& cell,
                  bool selected);

// The unreadable folder's mark over the 16 x 16 icon whose top-left corner is (x, y): an
// 8 x 8 white square at its right edge, from 6 to 14 pixels down (a grid row shows the
// icon's top 15 rows), holding a 6 x 6 square in kUnreadableMarkColor with a white 4 x 2
// bar across its middle.
void DrawUnreadableMark(Canvas& canvas, int x, int y);

// The stacked bar of six category shares (in 1/50000) over rectangle b: a 1-pixel frame
// in frameColor on b shrunk by 1, then, inside it, one segment per category in its
// colour, each floor(W x share / 50000) wide, left to right; what remains keeps the
// background. Segments never pass the frame, also when the shares add up to more than
// the whole (an extension in two lists).
void DrawShareBar(Canvas& canvas, const Rect& b, const std::array<uint16_t, kCategoryCount>& shares,
                  const std::array<int32_t, kCategoryCount>& colors, Color frameColor);

// A value of 0 .. 10000 over rectangle b as display type 0 (number and bar), 1 (number
// only) or 2 (bar only). The number is PercentText, right-aligned in the leftmost
// percentTextWidth pixels (type 0) or in all of b (type 1), in textColor. The bar (all of
// b for type 2, else from one pixel right of the number to b's right edge), shrunk by 2,
// is a 1-pixel frame in barColor with a solid part floor((width - 1) x value / 10000)
// wide from its left edge. Values outside 0 .. 10000 are taken as the nearer end.
// Every number is condensed alike, as "100.00%" would be in the same area. textAreaWidth,
// when 0 or more, narrows the number area of type 0 below percentTextWidth (the number is
// then condensed to fit it), leaving the bar more room.
void DrawPercentBar(Canvas& canvas, const Rect& b, int32_t value, int type, int32_t percentTextWidth, Color textColor,
                    Color barColor, int32_t textAreaWidth = -1);

// What the status bar's drawn panels show: the open drive's kind (its icon) and figures,
// the root path of the drive of the folder shown, PercentTextWidth, and a note on what
// the rows show (StatusNoteText).
struct StatusPaintContext {
  int32_t driveKind = 0;
  DriveFigures drive;
  std::string_view driveRoot;  // empty: no drive open, panel 0 stays blank
  int32_t percentTextWidth = 0;
  std::string_view note;  // empty: none
};

// Paints status panel 0 (the drive's icon and root path) or 5 (the share of the drive in
// use as number and bar); other panels are text panels and are not drawn here. With a
// note, panel 5 shows the usage as its number alone (display type 1) in its first
// percentTextWidth pixels (at most the panel), and the note in the rest, left-aligned 6
// pixels after the number and clipped (the window shows the whole note as the status
// bar's tooltip): the panel is narrow at the window's design width.
void DrawStatusPanel(Canvas& canvas, const StatusPaintContext& ctx, int panel, const Rect& rect);

}  // namespace ambrel
