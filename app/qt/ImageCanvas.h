// A drawing surface over a 32-bit QImage that fills rectangles by writing the image's
// pixels directly and draws text and icons through a QPainter on the same image. For
// pictures of many small rectangles (the treemap), where a painter call per rectangle
// costs several times the filling itself. Made for one paint and dropped after it;
// interface thread only.
#pragma once

#include <QImage>

#include "app/qt/QtCanvas.h"

namespace ambrel::qt {

class ImageCanvas : public Canvas {
 public:
  // image is Format_RGB32 or Format_ARGB32(_Premultiplied); its pixels are taken before
  // painter begins on it, so that nothing copies them while both draw. text draws with
  // painter (begun on image) in font.
  ImageCanvas(QImage& image, uchar* pixels, QtCanvas& text);

  void FillRect(const Rect& r, Color c) override;
  void FrameRect(const Rect& r, Color c) override;
  void DrawText(const Rect& r, std::string_view text, const TextStyle& style) override {
    text_.DrawText(r, text, style);
  }
  void DrawIcon(int index, int x, int y) override { text_.DrawIcon(index, x, y); }
  int TextWidth(std::string_view text, FontStyle font = FontStyle::Normal) const override {
    return text_.TextWidth(text, font);
  }
  SystemColors Colors() const override { return text_.Colors(); }

 private:
  uchar* pixels_;
  qsizetype stride_;
  int width_;
  int height_;
  QtCanvas& text_;
};

}  // namespace ambrel::qt
