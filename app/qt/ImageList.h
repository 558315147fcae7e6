// A strip of equally wide images cut from one bitmap, with one colour transparent
// (magenta for the program's icon strip). Interface thread only.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <vector>

class QPainter;

namespace ambrel::qt {

class ImageList {
 public:
  // Loads the strip from a file or resource path and cuts it into images `width` wide.
  // Returns false (and holds no images) when the bitmap cannot be read.
  bool Load(const QString& path, int width, QColor transparent);
  int count() const { return static_cast<int>(images_.size()); }
  // Draws image i with its top-left corner at (x, y); an index outside the list draws nothing.
  void Draw(QPainter& p, int i, int x, int y) const;
  const QPixmap& image(int i) const { return images_[i]; }
  void Clear() { images_.clear(); }

 private:
  std::vector<QPixmap> images_;
};

}  // namespace ambrel::qt
