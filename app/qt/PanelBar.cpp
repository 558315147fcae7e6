/*
 * Keeps a row of panels, each with a width, a text and an owner-drawn flag. Setters ignore indices
 * out of range and schedule a repaint. paintEvent lays the panels left to right with kGap between
 * them, with the last stretching to the bar's right edge. It gives each a sunken bevel and either
 * centred text or the onDrawPanel handler, clipped to the panel's inside. Mouse presses and left
 * double-clicks pass to their handlers.
 */
#include "app/qt/PanelBar.h"

#include <QMouseEvent>
#include <QPainter>

namespace ambrel::qt {

namespace {
constexpr int kGap = 2;  // pixels between two panels
}

// paintEvent fills the whole widget itself, so no background erase is needed first.
PanelBar::PanelBar(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PanelBar::setPanelCount(int n) {
  // A negative count gives no panels; added panels start 50 wide.
  panels_.resize(static_cast<std::size_t>(std::max(0, n)));
  update();
}

int PanelBar::panelWidth(int i) const { return i >= 0 && i < panelCount() ? panels_[i].width : 0; }

void PanelBar::setPanelWidth(int i, int w) {
  if (i < 0 || i >= panelCount()) return;
  panels_[i].width = std::max(0, w);
  update();
}

QString PanelBar::panelText(int i) const { return i >= 0 && i < panelCount() ? panels_[i].text : QString(); }

void PanelBar::setPanelText(int i, const QString& text) {
  if (i < 0 || i >= panelCount()) return;
  panels_[i].text = text;
  update();
}

void PanelBar::setPanelOwnerDrawn(int i, bool on) {
  if (i < 0 || i >= panelCount()) return;
  panels_[i].ownerDrawn = on;
  update();
}

QRect PanelBar::panelRect(int i) const {
  if (i < 0 || i >= panelCount()) return {};
  int x = 0;
  // Widths 100 and 60 put panel 2 at x = 100 + 2 + 60 + 2 = 164.
  for (int k = 0; k < i; ++k) x += panels_[k].width + kGap;
  // The last panel gets what remains, or 0 when the earlier panels already pass the bar's width.
  const int w = i == panelCount() - 1 ? std::max(0, width() - x) : panels_[i].width;
  // Inside the sunken bevel of one pixel.
  return QRect(x + 1, 3, std::max(0, w - 2), std::max(0, height() - 4));
}

void PanelBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.fillRect(rect(), pal.color(QPalette::Window));
  for (int i = 0; i < panelCount(); ++i) {
    const QRect inner = panelRect(i);
    const QRect bevel = inner.adjusted(-1, -1, 1, 1);
    // Filled pixel rows and columns rather than a pen's lines, which on a scaled screen
    // would straddle two of them.
    const QColor mid = pal.color(QPalette::Mid), light = pal.color(QPalette::Light);
    // Top and left in Mid, bottom and right in Light give the sunken look; bottom() and right()
    // are the last row and column inside the bevel.
    p.fillRect(QRect(bevel.left(), bevel.top(), bevel.width(), 1), mid);
    p.fillRect(QRect(bevel.left(), bevel.top(), 1, bevel.height()), mid);
    p.fillRect(QRect(bevel.left(), bevel.bottom(), bevel.width(), 1), light);
    p.fillRect(QRect(bevel.right(), bevel.top(), 1, bevel.height()), light);
    // Saved and restored so one panel's clip and pen do not reach the next.
    p.save();
    p.setClipRect(inner);
    p.setPen(pal.color(QPalette::WindowText));
    if (panels_[i].ownerDrawn) {
      // An owner-drawn panel without a handler shows only its background.
      if (onDrawPanel) onDrawPanel(p, i, inner);
    } else {
      p.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, panels_[i].text);
    }
    p.restore();
  }
}

void PanelBar::mousePressEvent(QMouseEvent* e) {
  // Any button, with the position in the bar's own coordinates.
  if (onMouseDown) onMouseDown(e->button(), e->modifiers(), e->position().toPoint());
}

void PanelBar::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onDblClick) onDblClick();
}

}  // namespace ambrel::qt
