/*
 * Fills rectangles by writing 32-bit pixels straight into the image's memory, clipped to the
 * image, and builds frames from four one-pixel fills; text, icons, widths and colours pass to the
 * QtCanvas given at construction.
 */
#include "app/qt/ImageCanvas.h"

#include <algorithm>

namespace ambrel::qt {

ImageCanvas::ImageCanvas(QImage& image, uchar* pixels, QtCanvas& text)
    : pixels_(pixels), stride_(image.bytesPerLine()), width_(image.width()), height_(image.height()), text_(text) {}

void ImageCanvas::FillRect(const Rect& r, Color c) {
  const int left = std::max(r.left, 0), top = std::max(r.top, 0);
  const int right = std::min(r.right, width_), bottom = std::min(r.bottom, height_);
  // Right and bottom are exclusive: {-5,0,3,2} on a width of 10 fills columns 0 to 2; a rectangle
  // wholly outside returns here.
  if (right <= left || bottom <= top) return;
  const QRgb rgb = qRgb(static_cast<int>(RedOf(c)), static_cast<int>(GreenOf(c)), static_cast<int>(BlueOf(c)));
  for (int y = top; y < bottom; ++y) {
    // Rows start stride_ bytes apart, which may exceed width times four.
    QRgb* row = reinterpret_cast<QRgb*>(pixels_ + y * stride_);
    std::fill(row + left, row + right, rgb);
  }
}

void ImageCanvas::FrameRect(const Rect& r, Color c) {
  if (r.empty()) return;
  FillRect(Rect{r.left, r.top, r.right, r.top + 1}, c);
  FillRect(Rect{r.left, r.bottom - 1, r.right, r.bottom}, c);
  FillRect(Rect{r.left, r.top, r.left + 1, r.bottom}, c);
  FillRect(Rect{r.right - 1, r.top, r.right, r.bottom}, c);
}

}  // namespace ambrel::qt
