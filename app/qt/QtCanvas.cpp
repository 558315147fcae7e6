/*
 * Turns Canvas drawing calls into QPainter calls. Colours become QColors, and rectangles with
 * exclusive right and bottom edges become QRects. Text is read as UTF-8 and drawn on one line in a
 * regular or bold copy of the given font. Icons come from an optional ImageList. Metrics for both
 * weights are made once at construction, so TextWidth measures with the same fonts DrawText uses.
 */
#include "app/qt/QtCanvas.h"

#include <algorithm>

#include <QPainter>
#include <QPalette>

#include "app/qt/ImageList.h"

namespace ambrel::qt {

QColor ToQColor(Color c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }

static Color FromQColor(const QColor& c) { return RgbColor(c.red(), c.green(), c.blue()); }

SystemColors SystemColorsOf(const QPalette& pal) {
  SystemColors s;
  s.windowText = FromQColor(pal.color(QPalette::Active, QPalette::WindowText));
  // The window colour comes from Base, the palette's background for content, not from Window.
  s.window = FromQColor(pal.color(QPalette::Active, QPalette::Base));
  s.highlight = FromQColor(pal.color(QPalette::Active, QPalette::Highlight));
  s.highlightText = FromQColor(pal.color(QPalette::Active, QPalette::HighlightedText));
  s.buttonFace = FromQColor(pal.color(QPalette::Active, QPalette::Button));
  return s;
}

QtCanvas::QtCanvas(QPainter& painter, const QFont& font, const ImageList* images, const SystemColors& colors)
    : p_(painter), font_(font), bold_(font), metrics_(font), boldMetrics_(font), images_(images), colors_(colors) {
  // boldMetrics_ was first built from the regular font and is replaced once bold_ is bold.
  bold_.setBold(true);
  boldMetrics_ = QFontMetrics(bold_);
}

void QtCanvas::FillRect(const Rect& r, Color c) {
  if (r.empty()) return;
  p_.fillRect(QRect(r.left, r.top, r.width(), r.height()), ToQColor(c));
}

void QtCanvas::FrameRect(const Rect& r, Color c) {
  if (r.empty()) return;
  const QColor q = ToQColor(c);
  // One-pixel filled strips rather than pen lines, matching ImageCanvas pixel for pixel.
  p_.fillRect(QRect(r.left, r.top, r.width(), 1), q);
  p_.fillRect(QRect(r.left, r.bottom - 1, r.width(), 1), q);
  p_.fillRect(QRect(r.left, r.top, 1, r.height()), q);
  p_.fillRect(QRect(r.right - 1, r.top, 1, r.height()), q);
}

void QtCanvas::DrawText(const Rect& r, std::string_view text, const TextStyle& style) {
  if (r.empty() || text.empty()) return;
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  int flags = Qt::TextSingleLine;
  switch (style.align) {
    case HAlign::Left: flags |= Qt::AlignLeft; break;
    case HAlign::Center: flags |= Qt::AlignHCenter; break;
    case HAlign::Right: flags |= Qt::AlignRight; break;
  }
  flags |= style.valign == VAlign::Top ? Qt::AlignTop : Qt::AlignVCenter;
  const QRect rect(r.left, r.top, r.width(), r.height());
  p_.save();
  // Intersected, so a clip the caller set is never widened.
  p_.setClipRect(rect, Qt::IntersectClip);
  p_.setFont(style.font == FontStyle::Bold ? bold_ : font_);
  p_.setPen(ToQColor(style.color));
  // Numbers are right-aligned or centred: one whose set does not fit its cell is drawn
  // condensed (down to half its width) rather than losing its leading digits, by the
  // factor of the widest text of its set (TextStyle::fitWidth).
  const int need =
      std::max<int>(style.fitWidth, (style.font == FontStyle::Bold ? boldMetrics_ : metrics_).horizontalAdvance(s));
  // Left-aligned text with no fitWidth is clipped instead. For a rect 80 wide and a need of 100, k
  // is 0.8, and the text is laid out in 100 units that scale to 80. For a need of 200, k stops at
  // 0.5, and the 160-unit layout still clips.
  if ((style.align != HAlign::Left || style.fitWidth > 0) && need > rect.width()) {
    const double k = std::max(0.5, static_cast<double>(rect.width()) / need);
    // Translating first scales about the cell's left edge rather than about x = 0.
    p_.translate(rect.left(), 0);
    p_.scale(k, 1.0);
    p_.drawText(QRectF(0, rect.top(), rect.width() / k, rect.height()), flags, s);
  } else {
    p_.drawText(rect, flags, s);
  }
  // Undoes the clip, font, pen and transform set above.
  p_.restore();
}

void QtCanvas::DrawIcon(int index, int x, int y) {
  // Without an image list no icon is drawn.
  if (images_) images_->Draw(p_, index, x, y);
}

int QtCanvas::TextWidth(std::string_view text, FontStyle font) const {
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // The plain advance: fitWidth and condensing play no part here.
  return (font == FontStyle::Bold ? boldMetrics_ : metrics_).horizontalAdvance(s);
}

}  // namespace ambrel::qt
