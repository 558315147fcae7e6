// The font of the program's windows: a Japanese proportional gothic at a character
// height of 12 pixels ("IPAPGothic", else "Noto Sans CJK JP", else "VL PGothic", else
// the default sans-serif). Interface thread only.
#pragma once

#include <QFont>
#include <QStringList>

namespace ambrel::qt {

inline QFont JapaneseFont(int pixelSize = 12) {
  QFont font;
  font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic"),
                    QStringLiteral("sans-serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelSize);
  return font;
}

}  // namespace ambrel::qt
