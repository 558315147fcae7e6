#include "app/qt/QtCanvas.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "app/qt/JapaneseFont.h"

using namespace ambrel;

namespace {

QImage Draw(const char* text, int width, HAlign align) {
  QImage img(120, 20, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  qt::QtCanvas canvas(p, qt::JapaneseFont(), nullptr, SystemColors{});
  TextStyle style;
  style.align = align;
  canvas.DrawText(Rect{10, 0, 10 + width, 20}, text, style);
  return img;
}

int InkColumns(const QImage& img) {
  int n = 0;
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      if (img.pixelColor(x, y).lightness() < 128) {
        ++n;
        break;
      }
  return n;
}

}  // namespace

TEST(QtCanvas, ANumberTooWideForItsCellKeepsItsLeadingDigits) {
  QImage img(1, 1, QImage::Format_RGB32);
  QPainter probe(&img);
  qt::QtCanvas canvas(probe, qt::JapaneseFont(), nullptr, SystemColors{});
  const int tail = canvas.TextWidth("802,345", FontStyle::Normal);
  probe.end();
  // Clipped at the left, the whole number would look exactly like its last six digits.
  EXPECT_NE(Draw("3,802,345", tail, HAlign::Right), Draw("802,345", tail, HAlign::Right));
  // Condensed, it stays inside its cell.
  QImage narrow = Draw("3,802,345", tail, HAlign::Right);
  for (int y = 0; y < narrow.height(); ++y) {
    EXPECT_EQ(narrow.pixelColor(9, y), QColor(Qt::white));
    EXPECT_EQ(narrow.pixelColor(10 + tail, y), QColor(Qt::white));
  }
  // Names stay left-aligned and are cut at the right as before.
  EXPECT_EQ(InkColumns(Draw("フォルダ名のとても長い名前", 30, HAlign::Left)) <= 30, true);
}
