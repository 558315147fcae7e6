// A grid widget in the manner of a string grid: fixed upper rows, a top row that scrolls
// the rest, whole-row range selection, columns sized by dragging their border in the fixed
// rows, and owner drawing of every visible cell. It holds no cell data; the owner draws.
//
// Rows are numbered from 0; rows below fixedRows() are fixed (never scroll, never
// selected). The grid paints only the rows that are visible: the fixed rows, then rows
// from topRow() on. Every cell is first painted with the grid's defaults (fixed cells in
// the button colour, selected cells in the selection colours, others in the base colour)
// and then handed to the draw-cell handler with the painter's pen set to the text colour
// and its brush to the fill colour of that default.
//
// Everything here runs on the interface thread.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QPoint>
#include <QRect>
#include <algorithm>
#include <functional>
#include <vector>

#include "core/Mutex.h"

class QMenu;
class QAction;
class QPainter;

namespace ambrel::qt {

struct GridCellState {
  bool fixed = false;
  bool selected = false;
  QColor fill;  // the default fill the grid painted
  QColor text;  // the default text colour for this cell
};

class StringGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit StringGrid(QWidget* parent = nullptr);

  int colCount() const { return static_cast<int>(widths_.size()); }
  void setColCount(int n);
  int rowCount() const { return rowCount_; }
  // Keeps the current row, the selection and the top row within the new count.
  void setRowCount(int n);
  int fixedRows() const { return fixedRows_; }
  void setFixedRows(int n);
  int defaultRowHeight() const { return rowHeight_; }
  void setDefaultRowHeight(int h);
  int colWidth(int c) const { return c >= 0 && c < colCount() ? widths_[c] : 0; }
  void setColWidth(int c, int w);
  // Sum of all column widths plus one line per column: the width the columns take.
  int columnsWidth() const;

  int topRow() const { return topRow_; }
  // Scrolls so that row t is the first row below the fixed rows. t is kept between
  // fixedRows() and rowCount() - 1; it may lie past the last full page.
  void setTopRow(int t);
  // The current row; setting it selects that row alone and scrolls it into view.
  int row() const { return row_; }
  void setRow(int r);
  int selectionTop() const { return std::min(anchor_, row_); }
  int selectionBottom() const { return std::max(anchor_, row_); }
  bool isRowSelected(int r) const { return r >= fixedRows_ && r >= selectionTop() && r <= selectionBottom(); }
  // Rows below the fixed rows that are wholly visible from topRow(), at most the rows
  // that exist from topRow() on.
  int visibleRowCount() const;
  // The cell under a viewport position; col or row is -1 where the position is outside.
  void mouseToCell(QPoint pos, int* col, int* row) const;
  // The cell's rectangle in viewport coordinates (empty when the row is not shown).
  QRect cellRect(int col, int row) const;
  // The width of the cell area (the viewport, without scroll bars).
  int clientWidth() const;

  // The popup menu attached to the grid: it opens on a right click and its items'
  // shortcuts (visible or hidden) act before the grid's own keys. nullptr detaches it.
  void setPopupMenu(QMenu* menu) { popup_ = menu; }
  QMenu* popupMenu() const { return popup_; }
  // Triggers the enabled action of the attached popup menu (including submenus and
  // hidden items) whose shortcut is the key; returns whether one was triggered.
  bool triggerShortcut(int keyWithModifiers);

  // Handlers the owner sets.
  std::function<void(QPainter&, int col, int row, const QRect&, const GridCellState&)> onDrawCell;
  // Before the cells of a paint are drawn: the rows that will be, fixed rows first (with
  // paintMutex held).
  std::function<void(const std::vector<int>& rows)> onPaintRows;
  std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)> onMouseDown;
  std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)> onMouseUp;
  std::function<void()> onDblClick;
  std::function<void(int key, Qt::KeyboardModifiers)> onKeyDown;
  // The wheel: the signed rotation (positive away from the user). The grid itself does
  // not scroll on the wheel.
  std::function<void(int rotation)> onWheel;
  // The tooltip of a cell (col, row), asked when the pointer rests on it; an empty text
  // shows none. Not set: no tooltips.
  std::function<QString(int col, int row)> onToolTip;
  // The vertical scroll bar came (true) or went (false): the client width changed by the
  // bar's width. Called after the change, from whatever changed the rows or the size.
  std::function<void(bool shown)> onVerticalBarChange;

  // A lock to hold while the cells are painted (the owner's data may change on another
  // thread); null for none.
  ambrel::Mutex* paintMutex = nullptr;

  QColor lineColor() const { return QColor(192, 192, 192); }

 protected:
  void paintEvent(QPaintEvent*) override;
  // The cells, with paintMutex held when there is one.
  void paintCells();
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent*) override;

 private:
  int fixedHeight() const { return fixedRows_ * (rowHeight_ + 1); }
  int pageRows() const;                  // rows that fit below the fixed rows, ignoring the row count
  int columnAtBorder(QPoint pos) const;  // column whose right border is under pos in the fixed rows, or -1
  void clampRows();
  void updateScrollBars();
  bool verticalBarReckoned() const;  // whether the rows need the vertical scroll bar
  void moveCurrent(int r, bool extend);
  void scrollIntoView(int r);
  void pressAt(QMouseEvent* e);

  std::vector<int> widths_;
  int rowCount_ = 2;
  int fixedRows_ = 1;
  int rowHeight_ = 16;
  int topRow_ = 1;
  int row_ = 1;
  int anchor_ = 1;
  int xOffset_ = 0;
  QMenu* popup_ = nullptr;
  bool updatingBars_ = false;
  bool barReckoned_ = false;  // verticalBarReckoned() at the last updateScrollBars()
  // column sizing by drag
  int sizingCol_ = -1;
  int sizingStartX_ = 0;
  int sizingStartW_ = 0;
  bool selecting_ = false;
};

}  // namespace ambrel::qt
