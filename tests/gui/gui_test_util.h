// Helpers of the window tests: mouse events as a user makes them, modal dialogs answered
// from inside their own event loop, and screenshots.
#pragma once

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace ambrel::test {

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A single click: press and release.
inline void Click(QWidget* w, QPoint pos) {
  SendMouse(w, QEvent::MouseButtonPress, pos);
  SendMouse(w, QEvent::MouseButtonRelease, pos);
}

// A double click as the window system delivers it: press, release, double click, release.
inline void DoubleClick(QWidget* w, QPoint pos) {
  Click(w, pos);
  SendMouse(w, QEvent::MouseButtonDblClick, pos);
  SendMouse(w, QEvent::MouseButtonRelease, pos);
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

// Where screenshots go: $AMBREL_SCREENSHOT_DIR, else "screenshots" in the build folder.
inline QString ScreenshotDir() {
  QString dir = qEnvironmentVariable("AMBREL_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QStringLiteral(AMBREL_TEST_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  return dir;
}

// Saves the widget's own rendering as name.png; under a real X server (QT_QPA_PLATFORM
// xcb, as under xvfb-run) also the whole screen as name-screen.png with ImageMagick's
// import. Returns the path of the widget's PNG.
inline QString Screenshot(QWidget* w, const QString& name) {
  QApplication::processEvents();
  const QString path = ScreenshotDir() + "/" + name + ".png";
  w->grab().save(path);
  if (QApplication::platformName() == QLatin1String("xcb")) {
    // Let the X server map and paint the window before the screen is read.
    QEventLoop wait;
    QTimer::singleShot(300, &wait, &QEventLoop::quit);
    wait.exec();
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), ScreenshotDir() + "/" + name + "-screen.png"});
  }
  return path;
}

}  // namespace ambrel::test
