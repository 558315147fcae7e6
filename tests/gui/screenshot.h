// Screenshots of the windows the tests show, for a person to look at.
#pragma once

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QProcess>
#include <QTimer>
#include <QWidget>

#include <string>

namespace ambrel::testing {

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
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                 ScreenshotDir() + "/" + name + "-screen.png"});
  }
  return path;
}

}  // namespace ambrel::testing
