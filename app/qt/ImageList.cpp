#include "app/qt/ImageList.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>

namespace ambrel::qt {

bool ImageList::Load(const QString& path, int width, QColor transparent) {
  images_.clear();
  QImage strip(path);
  if (strip.isNull() || width <= 0) return false;
  strip = strip.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = transparent.rgb() & 0xFFFFFF;
  for (int y = 0; y < strip.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
    for (int x = 0; x < strip.width(); ++x)
      if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
  }
  for (int x = 0; x + width <= strip.width(); x += width)
    images_.push_back(QPixmap::fromImage(strip.copy(x, 0, width, strip.height())));
  return !images_.empty();
}

void ImageList::Draw(QPainter& p, int i, int x, int y) const {
  if (i < 0 || i >= count()) return;
  p.drawPixmap(x, y, images_[i]);
}

}  // namespace ambrel::qt
