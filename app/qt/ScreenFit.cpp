/*
 * Shrinks a window to the free area of its screen, never below its minimum size, then moves it
 * back inside that area.
 */
#include "app/qt/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ambrel::qt {

void FitOnScreen(QWidget* window, const QWidget* anchor) {
  QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
  if (screen == nullptr && anchor != nullptr && anchor != window)
    screen = QGuiApplication::screenAt(anchor->frameGeometry().center());
  // The screen is taken from the window's centre, else the anchor's centre, else the anchor's
  // screen, else the primary screen.
  if (screen == nullptr && anchor != nullptr && anchor != window) screen = anchor->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect room = screen->availableGeometry();
  QRect frame = window->frameGeometry();
  // The frame's own width and height (title bar, borders) stay what they are.
  const int extraW = frame.width() - window->width(), extraH = frame.height() - window->height();
  // For a window 900 high with 30 of frame on a free height of 800, h = min(900, 770) = 770,
  // unless minimumHeight is larger.
  const int w = std::max(window->minimumWidth(), std::min(window->width(), room.width() - extraW));
  const int h = std::max(window->minimumHeight(), std::min(window->height(), room.height() - extraH));
  if (w != window->width() || h != window->height()) {
    window->resize(w, h);
    // The frame is read again because resizing changed it.
    frame = window->frameGeometry();
  }
  // The upper bound never falls below the left edge, so a frame wider than the screen is pinned to
  // the left edge.
  const int x = std::clamp(frame.x(), room.left(), std::max(room.left(), room.right() + 1 - frame.width()));
  const int y = std::clamp(frame.y(), room.top(), std::max(room.top(), room.bottom() + 1 - frame.height()));
  if (x != frame.x() || y != frame.y()) window->move(x, y);
}

}  // namespace ambrel::qt
