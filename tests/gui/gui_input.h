// Input for the window tests, sent to the widgets as the window system sends it (mouse
// buttons, double clicks, the wheel, keys), waits on a condition while the event loop
// runs, and answers to windows that show up later (modal dialogs, from inside their own
// event loop). Waits have deadlines far beyond any normal run: a loaded machine makes a
// test slower, never wrong.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <functional>

#include "app/DList.h"
#include "session/BackgroundListing.h"

namespace ambrel::testing {

// How long a wait for something the program does by itself may take before the test fails.
constexpr int kWaitMs = 60000;

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers mods = Qt::NoModifier) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, held, mods);
  QApplication::sendEvent(w, &e);
}

// A single click: press and release.
inline void Click(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers mods = Qt::NoModifier) {
  SendMouse(w, QEvent::MouseButtonPress, pos, button, mods);
  SendMouse(w, QEvent::MouseButtonRelease, pos, button, mods);
}

// A double click as the window system delivers it: press, release, double click, release.
inline void DoubleClick(QWidget* w, QPoint pos) {
  Click(w, pos);
  SendMouse(w, QEvent::MouseButtonDblClick, pos);
  SendMouse(w, QEvent::MouseButtonRelease, pos);
}

// One turn of the wheel by rotation (120 a notch) over pos.
inline void Wheel(QWidget* w, QPoint pos, int rotation) {
  QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, rotation), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

// A key pressed and released.
inline void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &release);
}

// Runs the event loop until pred holds or timeoutMs passed; returns pred's last value.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = kWaitMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return pred();
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Lets queued calls and pending paints run, after the file listings under way (read off
// the interface thread) have come (5 s at most: one stuck on a hung mount is not waited for).
inline void Settle() {
  QElapsedTimer t;
  t.start();
  while (BackgroundListing::Pending() > 0 && t.elapsed() < 5000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Shows the drive list and waits until the volumes' figures have been read (they are
// read off the interface thread; healthy ones come at once).
inline void ShowDriveListRead(TForm3& list) {
  list.ShowDriveList();
  WaitUntil([&] { return !list.Reading(); });
}

// Where the window system hands a key: the open popup (its focus widget), else the widget
// with the focus.
inline QWidget* KeyReceiver() {
  if (QWidget* popup = QApplication::activePopupWidget()) return popup->focusWidget() ? popup->focusWidget() : popup;
  return QApplication::focusWidget();
}

// A key pressed and released where the window system hands it, its shortcut override
// first, as the window system sends it.
inline void Press(int key, const QString& text = QString()) {
  QWidget* w = KeyReceiver();
  if (w == nullptr) return;
  QKeyEvent over(QEvent::ShortcutOverride, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &over);
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(w, &release);
  Settle();
}

// Text typed character by character.
inline void Type(const QString& text) {
  for (const QChar c : text) Press(0, QString(c));
}

// While it lives, runs act once on the first visible window of type T as soon as one
// shows (for a modal dialog: inside its own event loop). Made before the action that
// opens the window; its end stops the watch, so nothing outlives the test.
template <class T>
class WhenShown {
 public:
  explicit WhenShown(std::function<void(T*)> act) : act_(std::move(act)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<T*>(w); d && d->isVisible()) {
          timer_.stop();
          answered_ = true;
          act_(d);
          return;
        }
      }
    });
    timer_.start();
  }
  bool answered() const { return answered_; }

 private:
  std::function<void(T*)> act_;
  QTimer timer_;
  bool answered_ = false;
};

}  // namespace ambrel::testing
