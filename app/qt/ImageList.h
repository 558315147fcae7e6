// A strip of equally wide images cut from one bitmap, with one colour transparent
// (magenta for the program's icon strip). Beside the strip "name.png" may lie
// "name@2x.png", the same images at twice the width and height: painted on a surface of
// a higher pixel density (a scaled screen), an image is drawn from it rather than
// enlarged. Interface thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QSize>
#include <QString>
#include <vector>

class QPainter;

namespace ambrel::qt {

class ImageList {
 public:
  // Loads the strip from a file or resource path and cuts it into images `width` wide,
  // with the denser strip when there is one of as many images. Returns false (and holds
  // no images) when the bitmap cannot be read.
  bool Load(const QString& path, int width, QColor transparent);
  int count() const { return static_cast<int>(images_.size()); }
  // The size of one image in the painter's units (pixels at a scale of 1).
  QSize imageSize() const { return size_; }
  // Whether the images come also at twice the density.
  bool hasDenseImages() const { return dense_; }
  // Draws image i with its top-left corner at (x, y), from the images that suit the
  // painter's pixel density; an index outside the list draws nothing.
  void Draw(QPainter& p, int i, int x, int y) const;
  void Clear() { images_.clear(); }

 private:
  std::vector<QIcon> images_;
  QSize size_;
  bool dense_ = false;
};

}  // namespace ambrel::qt
