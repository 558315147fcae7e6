// The drawing surface of the folder view's painting over a QPainter. Made for one paint
// and dropped after it; interface thread only.
#pragma once

#include <QFont>
#include <QFontMetrics>

#include "view/Canvas.h"

class QPainter;
class QPalette;

namespace ambrel::qt {

class ImageList;

QColor ToQColor(Color c);
// The palette's colours in the form the painting uses.
SystemColors SystemColorsOf(const QPalette& palette);

class QtCanvas : public Canvas {
 public:
  // painter draws with font as the surface's own font; icons come from images (may be null).
  QtCanvas(QPainter& painter, const QFont& font, const ImageList* images, const SystemColors& colors);

  void FillRect(const Rect& r, Color c) override;
  void FrameRect(const Rect& r, Color c) override;
  void DrawText(const Rect& r, std::string_view text, const TextStyle& style) override;
  void DrawIcon(int index, int x, int y) override;
  int TextWidth(std::string_view text, FontStyle font = FontStyle::Normal) const override;
  SystemColors Colors() const override { return colors_; }

 private:
  QPainter& p_;
  QFont font_;
  QFont bold_;
  QFontMetrics metrics_;
  QFontMetrics boldMetrics_;
  const ImageList* images_;
  SystemColors colors_;
};

}  // namespace ambrel::qt
