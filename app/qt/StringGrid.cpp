/*
 * Draws and drives a grid on a scroll area's viewport. It keeps only column widths, the row
 * counts, the top row, the current row and a selection anchor; cell content comes from the owner's
 * handlers. Rows scroll whole: the vertical bar's value is a row number starting at fixedRows_,
 * while the horizontal bar counts pixels into xOffset_. Setters clamp the row state, then call
 * updateScrollBars, and scrolling by the user comes back through scrollContentsBy. Each row and
 * column takes one extra pixel for its grid line, so the geometry steps by rowHeight_ + 1 and by
 * width + 1.
 */
#include "app/qt/StringGrid.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QWheelEvent>

namespace ambrel::qt {

namespace {
// The zone is 7 pixels wide in all: the border pixel and 3 on each side, checked with abs() in
// columnAtBorder.
constexpr int kSizingSlack = 3;  // pixels either side of a column border that start sizing

// Looks for an enabled action with this shortcut in menu and its submenus; hidden
// actions count (they exist only to carry shortcuts), invisible submenus do not. Qt
// reports a hidden action as disabled; it still triggers unless disabled explicitly.
QAction* FindShortcut(QMenu* menu, const QKeySequence& key) {
  for (QAction* a : menu->actions()) {
    if (a->menu()) {
      if (!a->isVisible() || !a->isEnabled()) continue;
      if (QAction* found = FindShortcut(a->menu(), key)) return found;
      continue;
    }
    if (a->isSeparator() || (a->isVisible() && !a->isEnabled())) continue;
    for (const QKeySequence& s : a->shortcuts())
      if (s == key) return a;
  }
  return nullptr;
}
}  // namespace

StringGrid::StringGrid(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // With no context menu event, the popup is opened only by mouseReleaseEvent (right button) and
  // by the Menu key.
  setContextMenuPolicy(Qt::NoContextMenu);  // the release of the right button opens the menu
  viewport()->setMouseTracking(true);
  setFrameShape(QFrame::StyledPanel);
  widths_.assign(5, 64);
  updateScrollBars();
}

void StringGrid::setColCount(int n) {
  // Existing widths are kept and added columns start 64 wide; a negative count gives no columns.
  widths_.resize(static_cast<std::size_t>(std::max(0, n)), 64);
  updateScrollBars();
  viewport()->update();
}

void StringGrid::setRowCount(int n) {
  rowCount_ = std::max(1, n);
  clampRows();
  updateScrollBars();
  viewport()->update();
}

void StringGrid::setFixedRows(int n) {
  // The clamp uses the current row count, so the row count must be set first: with the default 2
  // rows, setFixedRows(3) gives 2.
  fixedRows_ = std::clamp(n, 0, rowCount_);
  clampRows();
  updateScrollBars();
  viewport()->update();
}

void StringGrid::setDefaultRowHeight(int h) {
  rowHeight_ = std::max(1, h);
  updateScrollBars();
  viewport()->update();
}

void StringGrid::setColWidth(int c, int w) {
  if (c < 0 || c >= colCount()) return;
  widths_[c] = std::max(0, w);
  updateScrollBars();
  viewport()->update();
}

int StringGrid::columnsWidth() const {
  // The sum starts at the column count to add one grid-line pixel per column: widths 64, 64 and 64
  // give 195.
  int sum = colCount();
  for (int w : widths_) sum += w;
  return sum;
}

void StringGrid::clampRows() {
  const int first = fixedRows_;
  // When every row is fixed, first and last are both fixedRows_, so all three rows end up there.
  const int last = std::max(first, rowCount_ - 1);
  topRow_ = std::clamp(topRow_, first, last);
  row_ = std::clamp(row_, first, last);
  anchor_ = std::clamp(anchor_, first, last);
}

// With a viewport 200 high, one fixed row and rows 16 high: (200 - 17) / 17 = 10 rows.
int StringGrid::pageRows() const { return std::max(0, (viewport()->height() - fixedHeight()) / (rowHeight_ + 1)); }

int StringGrid::visibleRowCount() const { return std::max(0, std::min(pageRows(), rowCount_ - topRow_)); }

bool StringGrid::verticalBarReckoned() const {
  // Reckoned from the grid's own size, so that it holds also before the scroll area has
  // laid out its viewport (a window resized before it is first shown).
  const int innerHeight = height() - 2 * frameWidth();
  // The horizontal bar is not subtracted, so a page may be counted one row larger than the
  // viewport will show.
  const int page = std::max(0, (innerHeight - fixedHeight()) / (rowHeight_ + 1));
  return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ||
         (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && rowCount_ - fixedRows_ > page);
}

int StringGrid::clientWidth() const {
  int w = width() - 2 * frameWidth();
  if (verticalBarReckoned()) w -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return std::max(0, w);
}

void StringGrid::setTopRow(int t) {
  const int last = std::max(fixedRows_, rowCount_ - 1);
  t = std::clamp(t, fixedRows_, last);
  // Returning early spares a bar update and a repaint when nothing moves.
  if (t == topRow_) return;
  topRow_ = t;
  updateScrollBars();
  viewport()->update();
}

void StringGrid::scrollIntoView(int r) {
  if (r < fixedRows_) return;
  if (r < topRow_) {
    setTopRow(r);
  } else {
    // A page of at least 1 still brings r to the top when not even one row fits.
    const int page = std::max(1, pageRows());
    // Puts r on the page's last line: with page 10, top 1 and r 15, the top becomes 6 and rows 6
    // to 15 show.
    if (r >= topRow_ + page) setTopRow(r - page + 1);
  }
}

void StringGrid::setRow(int r) { moveCurrent(r, false); }

void StringGrid::moveCurrent(int r, bool extend) {
  if (rowCount_ <= fixedRows_) return;
  r = std::clamp(r, fixedRows_, rowCount_ - 1);
  row_ = r;
  // Without extend the anchor follows, so the selection shrinks to this row; with extend it runs
  // from the anchor to r.
  if (!extend) anchor_ = r;
  scrollIntoView(r);
  viewport()->update();
}

void StringGrid::mouseToCell(QPoint pos, int* col, int* row) const {
  *col = -1;
  *row = -1;
  if (pos.x() < 0 || pos.y() < 0) return;
  int x = -xOffset_;
  for (int c = 0; c < colCount(); ++c) {
    // A column's hit area includes its grid line on the right; a point past the last column leaves
    // col at -1.
    const int right = x + widths_[c] + 1;
    if (pos.x() >= x && pos.x() < right) {
      *col = c;
      break;
    }
    x = right;
  }
  const int step = rowHeight_ + 1;
  if (pos.y() < fixedHeight()) {
    *row = pos.y() / step;
  } else {
    const int r = topRow_ + (pos.y() - fixedHeight()) / step;
    if (r < rowCount_) *row = r;
  }
}

QRect StringGrid::cellRect(int col, int row) const {
  if (col < 0 || col >= colCount() || row < 0 || row >= rowCount_) return {};
  int x = -xOffset_;
  for (int c = 0; c < col; ++c) x += widths_[c] + 1;
  const int step = rowHeight_ + 1;
  int y;
  if (row < fixedRows_) {
    y = row * step;
  } else {
    // Only rows above the top row give an empty rectangle; a row below the viewport gets one lying
    // under its bottom edge.
    if (row < topRow_) return {};
    y = fixedHeight() + (row - topRow_) * step;
  }
  return QRect(x, y, widths_[col], rowHeight_);
}

int StringGrid::columnAtBorder(QPoint pos) const {
  if (pos.y() >= fixedHeight()) return -1;
  int x = -xOffset_;
  for (int c = 0; c < colCount(); ++c) {
    x += widths_[c];  // the border line sits at x
    // Columns are tried from the left, so where two borders lie within the slack the left one is
    // chosen.
    if (std::abs(pos.x() - x) <= kSizingSlack) return c;
    x += 1;
  }
  return -1;
}

void StringGrid::updateScrollBars() {
  // Setting a range or a value makes the scroll area call scrollContentsBy; the flag keeps it from
  // copying bar values that are only half set.
  updatingBars_ = true;
  QScrollBar* v = verticalScrollBar();
  const int page = std::max(1, pageRows());
  // topRow_ is part of the maximum so that a top row set past the last full page is not clamped
  // back by setRange.
  const int maxTop = std::max({fixedRows_, rowCount_ - page, topRow_});
  v->setRange(fixedRows_, maxTop);
  v->setPageStep(page);
  v->setSingleStep(1);
  v->setValue(topRow_);
  QScrollBar* h = horizontalScrollBar();
  const int overflow = std::max(0, columnsWidth() - viewport()->width());
  h->setRange(0, overflow);
  h->setPageStep(std::max(1, viewport()->width()));
  h->setSingleStep(16);
  // Shrinks the offset when the columns got narrower or the viewport wider, so no space is left
  // past the last column.
  xOffset_ = std::min(xOffset_, overflow);
  h->setValue(xOffset_);
  updatingBars_ = false;
  const bool bar = verticalBarReckoned();
  if (bar != barReckoned_) {
    barReckoned_ = bar;
    // Called only on a change, and after the flag is cleared, so the handler can set rows or
    // widths again.
    if (onVerticalBarChange) onVerticalBarChange(bar);
  }
}

// The deltas are ignored: the bars' values are the state, and the whole viewport is redrawn.
void StringGrid::scrollContentsBy(int, int) {
  if (updatingBars_) return;
  topRow_ = verticalScrollBar()->value();
  xOffset_ = horizontalScrollBar()->value();
  viewport()->update();
}

void StringGrid::resizeEvent(QResizeEvent* e) {
  // The base lays out the viewport first, so the page size below uses its new height.
  QAbstractScrollArea::resizeEvent(e);
  updateScrollBars();
}

void StringGrid::paintEvent(QPaintEvent*) {
  if (paintMutex == nullptr) return paintCells();
  MutexLock lock(*paintMutex);
  paintCells();
}

void StringGrid::paintCells() {
  QPainter p(viewport());
  const QPalette& pal = palette();
  const int height = viewport()->height();
  const int width = viewport()->width();
  const int step = rowHeight_ + 1;
  // The base fill covers the space past the last column and the last row.
  p.fillRect(viewport()->rect(), pal.color(QPalette::Base));

  auto paintRow = [&](int r, int y) {
    int x = -xOffset_;
    const bool fixed = r < fixedRows_;
    const bool selected = isRowSelected(r);
    for (int c = 0; c < colCount(); ++c) {
      const int w = widths_[c];
      // Skips columns wholly outside the viewport, counting the grid line on their right.
      if (x + w + 1 > 0 && x < width) {
        QRect rect(x, y, w, rowHeight_);
        GridCellState st;
        st.fixed = fixed;
        st.selected = selected;
        if (fixed) {
          st.fill = pal.color(QPalette::Button);
          st.text = pal.color(QPalette::ButtonText);
        } else if (selected) {
          st.fill = pal.color(QPalette::Highlight);
          st.text = pal.color(QPalette::HighlightedText);
        } else {
          st.fill = pal.color(QPalette::Base);
          st.text = pal.color(QPalette::Text);
        }
        // save and restore keep the handler's clip, pen and brush from reaching the next cell and
        // the grid lines, which lie outside the clipped rect.
        p.save();
        p.setClipRect(rect);
        p.fillRect(rect, st.fill);
        p.setPen(st.text);
        p.setBrush(st.fill);
        if (onDrawCell) onDrawCell(p, c, r, rect, st);
        p.restore();
        // Lines are filled pixel rows and columns: on a scaled screen a pen's line would
        // straddle two of them and leave half of one empty.
        if (fixed) {  // a raised edge, as fixed cells have
          const QColor light = pal.color(QPalette::Light), mid = pal.color(QPalette::Mid);
          p.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), light);
          p.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), light);
          p.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), mid);
          p.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), mid);
        }
        // The grid line to the right and below the cell.
        const QColor line = fixed ? pal.color(QPalette::Dark) : lineColor();
        // The right line is one pixel taller than the row, so it also fills the corner where it
        // meets the bottom line.
        p.fillRect(QRect(x + w, y, 1, rowHeight_ + 1), line);
        p.fillRect(QRect(x, y + rowHeight_, w + 1, 1), line);
      }
      x += w + 1;
    }
  };

  if (onPaintRows) {
    std::vector<int> rows;
    for (int r = 0; r < fixedRows_ && r < rowCount_; ++r) rows.push_back(r);
    // Built by the same loops as the painting below, so the handler gets the painted rows,
    // including a last row only partly shown.
    for (int r = topRow_, y = fixedHeight(); r < rowCount_ && y < height; ++r, y += step) rows.push_back(r);
    onPaintRows(rows);
  }
  for (int r = 0; r < fixedRows_ && r < rowCount_; ++r) paintRow(r, r * step);
  int y = fixedHeight();
  for (int r = topRow_; r < rowCount_ && y < height; ++r, y += step) paintRow(r, y);
}

void StringGrid::pressAt(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    const int border = columnAtBorder(pos);
    if (border >= 0) {
      sizingCol_ = border;
      sizingStartX_ = pos.x();
      sizingStartW_ = widths_[border];
    } else {
      int c, r;
      mouseToCell(pos, &c, &r);
      // A press in the fixed rows away from a border, or past the last column, leaves the
      // selection alone.
      if (r >= fixedRows_ && c >= 0) {
        moveCurrent(r, (e->modifiers() & Qt::ShiftModifier) != 0);
        selecting_ = true;
      }
    }
  }
  // Runs for every button, after the grid has started sizing or selecting.
  if (onMouseDown) onMouseDown(e->button(), e->modifiers(), pos);
}

void StringGrid::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  pressAt(e);
}

void StringGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  pressAt(e);
  // A press that started sizing a column (sizingCol_ set by pressAt) does not count as a double
  // click.
  if (e->button() == Qt::LeftButton && sizingCol_ < 0 && onDblClick) onDblClick();
}

void StringGrid::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (sizingCol_ >= 0) {
    // The width follows the drag distance and stays at least 1: a start of 64 at x 100 dragged to
    // x 80 gives 44.
    setColWidth(sizingCol_, std::max(1, sizingStartW_ + pos.x() - sizingStartX_));
    return;
  }
  if (selecting_ && (e->buttons() & Qt::LeftButton)) {
    int c, r;
    // x is clamped because mouseToCell gives no row at all for a negative x.
    mouseToCell(QPoint(std::max(0, pos.x()), pos.y()), &c, &r);
    // Below the viewport, the row after the wholly visible ones is taken, so each move scrolls
    // down a row.
    if (pos.y() >= viewport()->height()) r = std::min(rowCount_ - 1, topRow_ + visibleRowCount());
    // Above the scrolling rows, the row before the top one is taken, so each move scrolls up a
    // row.
    if (pos.y() < fixedHeight() && topRow_ > fixedRows_) r = topRow_ - 1;
    if (r >= fixedRows_ && r != row_) moveCurrent(r, true);
    return;
  }
  viewport()->setCursor(columnAtBorder(pos) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void StringGrid::mouseReleaseEvent(QMouseEvent* e) {
  sizingCol_ = -1;
  selecting_ = false;
  const QPoint pos = e->position().toPoint();
  if (onMouseUp) onMouseUp(e->button(), e->modifiers(), pos);
  // The owner's handler runs before the menu opens.
  if (e->button() == Qt::RightButton && popup_) popup_->popup(viewport()->mapToGlobal(pos));
}

void StringGrid::wheelEvent(QWheelEvent* e) {
  const int rotation = e->angleDelta().y();
  if (rotation != 0 && onWheel) onWheel(rotation);
  // Accepted even when unused, so the wheel event is not passed on to the parent.
  e->accept();
}

bool StringGrid::triggerShortcut(int keyWithModifiers) {
  if (!popup_) return false;
  QAction* a = FindShortcut(popup_, QKeySequence(keyWithModifiers));
  if (!a) return false;
  a->trigger();
  return true;
}

void StringGrid::keyPressEvent(QKeyEvent* e) {
  // Without the keypad flag, keys on the keypad match the same shortcuts as the main keys.
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  const int key = e->key();
  if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta) {
    QAbstractScrollArea::keyPressEvent(e);
    return;
  }
  // The popup menu's shortcuts come before the grid's own keys.
  if (triggerShortcut(key | static_cast<int>(mods))) {
    e->accept();
    return;
  }
  // Called for every key not taken by a shortcut, before the grid's own handling, including keys
  // that are then ignored.
  if (onKeyDown) onKeyDown(key, mods);
  const bool extend = (mods & Qt::ShiftModifier) != 0;
  const int page = std::max(1, visibleRowCount());
  switch (key) {
    case Qt::Key_Up: moveCurrent(row_ - 1, extend); break;
    case Qt::Key_Down: moveCurrent(row_ + 1, extend); break;
    case Qt::Key_PageUp:
      // The top row and the current row move together, so the current row keeps its place on
      // screen: with top 1, row 5 and page 10, Page Down gives top 11 and row 15.
      setTopRow(topRow_ - page);
      moveCurrent(row_ - page, extend);
      break;
    case Qt::Key_PageDown:
      setTopRow(topRow_ + page);
      moveCurrent(row_ + page, extend);
      break;
    case Qt::Key_Home: moveCurrent(fixedRows_, extend); break;
    case Qt::Key_End: moveCurrent(rowCount_ - 1, extend); break;
    case Qt::Key_Left: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Right: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_Menu:
      if (popup_) {
        const QRect r = cellRect(0, row_);
        // Opens under the current row's first cell, or at the viewport's corner when that row is
        // not shown.
        popup_->popup(viewport()->mapToGlobal(r.isEmpty() ? QPoint(0, 0) : r.bottomLeft()));
      }
      break;
    default:
      e->ignore();  // Enter, Esc and the rest go to the window
      return;
  }
  e->accept();
}

bool StringGrid::viewportEvent(QEvent* e) {
  // Keep the scroll area from turning wheel events into scrolling.
  if (e->type() == QEvent::Wheel) {
    wheelEvent(static_cast<QWheelEvent*>(e));
    return true;
  }
  if (e->type() == QEvent::ToolTip && onToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    int col = -1, row = -1;
    mouseToCell(help->pos(), &col, &row);
    const QString tip = col >= 0 && row >= 0 ? onToolTip(col, row) : QString();
    if (tip.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), tip, viewport(), cellRect(col, row));
    return true;
  }
  return QAbstractScrollArea::viewportEvent(e);
}

}  // namespace ambrel::qt
