/*
 * Draws the grid's cells and the status bar's drawn panels with the Canvas calls FillRect,
 * FrameRect, DrawText and DrawIcon. DrawGridCell chooses colours from the row's kind and flags,
 * then branches on the column id. The name column gets an icon and text, the graph columns go to
 * DrawShareBar or DrawPercentBar, and every other column draws its CellText condensed to the width
 * that ColumnTextWidth measured for that display column. DrawStatusPanel reuses DrawPercentBar for
 * the drive's usage.
 */
#include "view/Paint.h"

#include <algorithm>

namespace ambrel {

void DrawShareBar(Canvas& canvas, const Rect& b, const std::array<uint16_t, kCategoryCount>& shares,
                  const std::array<int32_t, kCategoryCount>& colors, Color frameColor) {
  // The frame sits on b shrunk by 1. When that is empty, nothing is drawn, not even the frame.
  const Rect frame = b.Shrunk(1, 1);
  if (frame.empty()) return;
  canvas.FrameRect(frame, frameColor);
  const Rect inside = frame.Shrunk(1, 1);
  if (inside.empty()) return;
  // Each segment is floor(w x share / kShareWhole). For example, a quarter of kShareWhole in a
  // 100-pixel inside gives 25 pixels, and the products are taken in 64 bits.
  const int64_t w = inside.width();
  int x = inside.left;
  // The loop stops once x reaches the right edge. Each end is clamped to inside.right, so shares
  // that add up past the whole only cut the last segments short.
  for (int k = 0; k < kCategoryCount && x < inside.right; ++k) {
    const int seg = static_cast<int>(w * shares[k] / kShareWhole);
    const int end = std::min<int64_t>(int64_t{x} + seg, inside.right);
    // A share that rounds to zero pixels draws nothing and leaves x where it was.
    if (end > x) canvas.FillRect(Rect{x, inside.top, end, inside.bottom}, static_cast<Color>(colors[k]));
    x = end;
  }
}

void DrawUnreadableMark(Canvas& canvas, int x, int y) {
  constexpr Color kWhite = 0xFFFFFF;
  // The marks are layered: the white 8 x 8 square, then the coloured 6 x 6 square inside it,
  // leaving a 1-pixel white rim, then the white 4 x 2 bar over rows 9 and 10.
  canvas.FillRect(Rect{x + 8, y + 6, x + 16, y + 14}, kWhite);
  canvas.FillRect(Rect{x + 9, y + 7, x + 15, y + 13}, kUnreadableMarkColor);
  canvas.FillRect(Rect{x + 10, y + 9, x + 14, y + 11}, kWhite);
}

void DrawPercentBar(Canvas& canvas, const Rect& b, int32_t value, int type, int32_t percentTextWidth, Color textColor,
                    Color barColor, int32_t textAreaWidth) {
  const int32_t v = std::clamp<int32_t>(value, 0, 10000);
  Rect textArea = b;
  // A negative textAreaWidth means percentTextWidth. Otherwise the smaller of the two is used, so
  // the number area can only narrow.
  const int32_t area = textAreaWidth >= 0 ? std::min(textAreaWidth, percentTextWidth) : percentTextWidth;
  // Only type 0 narrows the number area; type 1 keeps all of b for its number.
  if (type == 0) textArea.right = std::min(b.right, b.left + area);
  // Passing percentTextWidth in the style condenses every number as "100.00%" would be in that
  // width.
  if (type == 0 || type == 1)
    canvas.DrawText(textArea, PercentText(v),
                    TextStyle{HAlign::Right, VAlign::Center, textColor, FontStyle::Normal, percentTextWidth});
  if (type == 1) return;
  Rect bar = b;
  // For type 0 the bar starts one pixel right of the number area; for type 2 it keeps all of b.
  if (type == 0) bar.left = textArea.right + 1;
  bar = bar.Shrunk(2, 2);
  if (bar.empty()) return;
  canvas.FrameRect(bar, barColor);
  // The solid part spans width - 1. For example, a bar 101 wide at value 5000 gives 100 x 5000 /
  // 10000 = 50 pixels.
  const int solid = static_cast<int>(int64_t{bar.width() - 1} * v / 10000);
  if (solid > 0) canvas.FillRect(Rect{bar.left, bar.top, bar.left + solid, bar.bottom}, barColor);
}

int32_t ColumnTextWidth(const Canvas& canvas, const GridPaintContext& ctx, int displayColumn,
                        const std::vector<int>& gridRows) {
  // ColumnAt maps the display column to a column id; a negative id means no column is there.
  const int id = ColumnAt(ctx.settings, displayColumn);
  if (id < 0 || id == kColName || id == kColGraph1 || id == kColGraph2) return 0;
  const ColumnContext cc{ctx.tree, ctx.settings, ctx.drive, ctx.baseline};
  int32_t widest = 0;
  for (int r : gridRows) {
    const RowRef row = ctx.rows.AtGridRow(r);
    // The header (r < 1) and grid rows past the last entry are skipped.
    if (r < 1 || row == nullptr) continue;
    const CellContent c = CellText(row, ctx.rows.KindOf(r - 1), id, cc);
    // Only right-aligned or centred, non-empty texts count toward the width; left-aligned texts
    // are never condensed.
    if (c.align != HAlign::Left && !c.text.empty()) widest = std::max(widest, canvas.TextWidth(c.text));
  }
  return widest;
}

void DrawGridCell(Canvas& canvas, const GridPaintContext& ctx, int displayColumn, int gridRow, const Rect& cell,
                  bool selected) {
  const Settings& s = ctx.settings;
  const int id = ColumnAt(s, displayColumn);
  // With no column here, the cell keeps the grid's own default painting.
  if (id < 0) return;
  Rect inner = cell.Shrunk(3, 1);
  const SystemColors sys = canvas.Colors();
  // The header draws its text only, without a fill, so the grid's fixed-cell colour stays.
  if (gridRow == 0) {
    canvas.DrawText(inner, HeaderText(id, s), TextStyle{HAlign::Center, VAlign::Center, sys.windowText});
    return;
  }
  const RowRef row = ctx.rows.AtGridRow(gridRow);
  // The empty row past the last entry keeps the grid's default painting.
  if (row == nullptr) return;
  const RowKind kind = ctx.rows.KindOf(gridRow - 1);
  // Upper rows and subfolder rows both count as folders.
  const bool folder = kind != RowKind::File;

  const bool unreadable = folder && IsUnreadableRow(row);
  Color text = sys.highlightText;
  Color fill = sys.highlight;
  // A selected row keeps the selection colours whatever its flags. Otherwise unreadable wins over
  // incomplete.
  if (!selected) {
    text = unreadable                                    ? kUnreadableTextColor
           : folder && (RowFlags(row) & kNodeIncomplete) ? kIncompleteTextColor
                                                         : sys.windowText;
    // The row kind picks the settings colour: Upper takes DColor, Subfolder takes UColor, and File
    // takes FColor.
    fill = static_cast<Color>(kind == RowKind::Upper ? s.DColor : kind == RowKind::Subfolder ? s.UColor : s.FColor);
  }
  canvas.FillRect(cell, fill);

  const ColumnContext cc{ctx.tree, s, ctx.drive, ctx.baseline};
  switch (id) {
    case kColName: {
      const bool root = IsRootRow(ctx.tree, row);
      // The root row shows the drive kind's icon. Other rows take kIconUpper offset by the RowKind
      // value.
      canvas.DrawIcon(root ? ctx.driveKind : kIconUpper + static_cast<int>(kind), inner.left, inner.top);
      if (unreadable) DrawUnreadableMark(canvas, inner.left, inner.top);
      // The text starts 18 pixels in, past the 16-pixel icon.
      inner.left += 18;
      canvas.DrawText(inner, CellText(row, kind, id, cc).text, TextStyle{HAlign::Left, VAlign::Center, text});
      return;
    }
    case kColGraph1:
    case kColGraph2: {
      const int mode = id == kColGraph1 ? s.GMode1 : s.GMode2;
      const int type = id == kColGraph1 ? s.GType1 : s.GType2;
      // Graph modes 7 and above are for folders; file rows leave the cell filled but empty.
      if (mode >= 7 && !folder) return;
      if (mode == kGraphModeShareBar) {
        // A folder of size 0 has no share of anything, whatever shares its record still
        // holds from before its contents left (deleted or moved away).
        std::array<uint16_t, kCategoryCount> shares{};
        const FolderNode node = RowNode(row);
        if (!node.size().IsZero())
          for (int k = 0; k < kCategoryCount; ++k) shares[k] = node.share(k);
        DrawShareBar(canvas, inner, shares, s.Color, sys.windowText);
        return;
      }
      DrawPercentBar(canvas, inner, GraphValue(row, mode, cc), type, ctx.percentTextWidth, text, sys.windowText);
      return;
    }
    default: {
      const CellContent c = CellText(row, kind, id, cc);
      // The fit width comes from the table indexed by display column; 0 when there is no table.
      const int32_t fit = ctx.columnTextWidths != nullptr ? ctx.columnTextWidths[displayColumn] : 0;
      if (!c.text.empty())
        canvas.DrawText(inner, c.text, TextStyle{c.align, VAlign::Center, text, FontStyle::Normal, fit});
      return;
    }
  }
}

void DrawStatusPanel(Canvas& canvas, const StatusPaintContext& ctx, int panel, const Rect& rect) {
  const Color text = canvas.Colors().windowText;
  if (panel == 0) {
    // Without a drive root, panel 0 stays blank.
    if (ctx.driveRoot.empty()) return;
    canvas.DrawIcon(ctx.driveKind, rect.left + 3, rect.top);
    Rect r = rect;
    // The text starts 20 pixels in, clear of the icon drawn 3 pixels from the left.
    r.left += 20;
    r = r.Shrunk(2, 2);
    canvas.DrawText(r, ctx.driveRoot, TextStyle{HAlign::Left, VAlign::Top, text});
  } else if (panel == 5) {
    const int32_t usage = UsageOf(ctx.drive.freeClusters, ctx.drive.totalClusters);
    if (ctx.note.empty()) {
      // Without a note, the whole panel shows number and bar (type 0).
      DrawPercentBar(canvas, rect, usage, 0, ctx.percentTextWidth, text, text);
      return;
    }
    // The number area is capped at the panel's right edge.
    const Rect number{rect.left, rect.top, std::min(rect.right, rect.left + ctx.percentTextWidth), rect.bottom};
    DrawPercentBar(canvas, number, usage, 1, ctx.percentTextWidth, text, text);
    // The note runs from 6 pixels after the number to 2 pixels before the panel's edge, and is
    // skipped when that leaves no room.
    const Rect noteArea{number.right + 6, rect.top, rect.right - 2, rect.bottom};
    if (!noteArea.empty()) canvas.DrawText(noteArea, ctx.note, TextStyle{HAlign::Left, VAlign::Center, text});
  }
}

}  // namespace ambrel
