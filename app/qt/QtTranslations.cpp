/*
 * Installs Qt's Japanese "qtbase" translation into the running application on the first call. A
 * static remembers the outcome, and later calls return it without loading again.
 */
#include "app/qt/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ambrel::qt {

bool InstallJapaneseQtTexts() {
  static int state = -1;  // -1 not tried, 0 not available, 1 installed
  if (state >= 0) return state == 1;
  auto* app = QCoreApplication::instance();
  // Leaves state at -1, so a call once the application exists tries again.
  if (app == nullptr) return false;
  // Parented to the application so it lives as long as the application does.
  auto* translator = new QTranslator(app);
  const QLocale japanese(QLocale::Japanese, QLocale::Japan);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (translator->load(japanese, QStringLiteral("qtbase"), QStringLiteral("_"), folder) &&
      QCoreApplication::installTranslator(translator)) {
    state = 1;
  } else {
    delete translator;
    state = 0;
  }
  return state == 1;
}

}  // namespace ambrel::qt
