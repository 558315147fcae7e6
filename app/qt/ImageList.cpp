/*
 * Loads a bitmap strip, turns its key colour transparent and cuts it into equal pixmaps. Each
 * pixmap is paired with the matching image of a "@2x" strip when that strip cuts into as many
 * images of exactly double size. Each pair becomes one QIcon, which Draw paints at the plain size.
 */
#include "app/qt/ImageList.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace ambrel::qt {

namespace {

// The images of the strip at path, each `width` wide, with the key colour made
// transparent; empty when the strip cannot be read.
std::vector<QPixmap> CutStrip(const QString& path, int width, QColor transparent, qreal ratio) {
  std::vector<QPixmap> images;
  QImage strip(path);
  if (strip.isNull() || width <= 0) return images;
  strip = strip.convertToFormat(QImage::Format_ARGB32);
  // Only red, green and blue are compared, so the source's alpha is ignored; a match becomes fully
  // transparent.
  const QRgb key = transparent.rgb() & 0xFFFFFF;
  for (int y = 0; y < strip.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
    for (int x = 0; x < strip.width(); ++x)
      if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
  }
  // A trailing part narrower than width is dropped: a strip 100 wide at width 16 gives 6 images.
  for (int x = 0; x + width <= strip.width(); x += width) {
    QPixmap image = QPixmap::fromImage(strip.copy(x, 0, width, strip.height()));
    image.setDevicePixelRatio(ratio);
    images.push_back(image);
  }
  return images;
}

// "dir/name@2x.png" beside "dir/name.png".
QString DensePath(const QString& path) {
  const QFileInfo info(path);
  const QString suffix = info.suffix();
  if (suffix.isEmpty()) return path + QStringLiteral("@2x");
  return path.left(path.size() - suffix.size() - 1) + QStringLiteral("@2x.") + suffix;
}

}  // namespace

bool ImageList::Load(const QString& path, int width, QColor transparent) {
  images_.clear();
  dense_ = false;
  const std::vector<QPixmap> plain = CutStrip(path, width, transparent, 1.0);
  if (plain.empty()) return false;
  size_ = plain.front().size();
  const std::vector<QPixmap> dense = CutStrip(DensePath(path), 2 * width, transparent, 2.0);
  // Reading dense.front() is safe here, since an equal count means a non-empty list.
  dense_ = dense.size() == plain.size() && dense.front().size() == 2 * size_;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    QIcon icon(plain[i]);
    if (dense_) icon.addPixmap(dense[i]);
    images_.push_back(icon);
  }
  return true;
}

void ImageList::Draw(QPainter& p, int i, int x, int y) const {
  if (i < 0 || i >= count()) return;
  // The target rectangle is in painter units at the plain size; the icon holds both densities when
  // dense_ is set.
  images_[static_cast<std::size_t>(i)].paint(&p, QRect(QPoint(x, y), size_));
}

}  // namespace ambrel::qt
