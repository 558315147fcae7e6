#include "view/TreemapPaint.h"

#include <cstring>

#include "core/Categories.h"
#include "platform/Mbcs.h"
#include "view/Paint.h"

namespace ambrel {

TreemapColorMode TreemapColorModeOf(int32_t stored) {
  return stored == static_cast<int32_t>(TreemapColorMode::Shares) ? TreemapColorMode::Shares
                                                                  : TreemapColorMode::Largest;
}

Color BlendColor(Color c, Color with, unsigned amount) {
  const auto mix = [amount](unsigned a, unsigned b) { return (a * (256 - amount) + b * amount) / 256; };
  return RgbColor(mix(RedOf(c), RedOf(with)), mix(GreenOf(c), GreenOf(with)), mix(BlueOf(c), BlueOf(with)));
}

Color LargestShareColor(const uint16_t shares[kCategoryCount], const std::array<int32_t, kCategoryCount>& colors) {
  uint32_t sum = 0;
  int best = -1;
  for (int k = 0; k < kCategoryCount; ++k) {
    sum += shares[k];
    if (shares[k] > 0 && (best < 0 || shares[k] > shares[best])) best = k;
  }
  const uint32_t rest = sum >= kShareWhole ? 0 : kShareWhole - sum;
  if (best < 0 || rest > shares[best]) return kTreemapOtherColor;
  return static_cast<Color>(colors[static_cast<std::size_t>(best)]) & 0xFFFFFF;
}

namespace {

constexpr Color kWhite = RgbColor(255, 255, 255);
constexpr Color kBlack = RgbColor(0, 0, 0);

// The six shares as stripes across r, along its longer side; the rest in Other's colour.
void FillShares(Canvas& canvas, const Rect& r, const uint16_t shares[kCategoryCount],
                const std::array<int32_t, kCategoryCount>& colors) {
  canvas.FillRect(r, kTreemapOtherColor);
  const bool across = r.width() >= r.height();
  const int length = across ? r.width() : r.height();
  int at = 0;
  uint32_t cumulative = 0;
  for (int k = 0; k < kCategoryCount; ++k) {
    if (shares[k] == 0) continue;
    cumulative += shares[k];
    const int to =
        static_cast<int>(static_cast<uint64_t>(length) * std::min<uint32_t>(cumulative, kShareWhole) / kShareWhole);
    if (to <= at) continue;
    const Color c = static_cast<Color>(colors[static_cast<std::size_t>(k)]) & 0xFFFFFF;
    canvas.FillRect(
        across ? Rect{r.left + at, r.top, r.left + to, r.bottom} : Rect{r.left, r.top + at, r.right, r.top + to}, c);
    at = to;
  }
}

// A raised frame: light along the top and left, dark along the bottom and right.
void Bevel(Canvas& canvas, const Rect& r, Color base) {
  if (r.width() < 3 || r.height() < 3) return;
  const Color light = BlendColor(base, kWhite, 120);
  const Color dark = BlendColor(base, kBlack, 90);
  canvas.FillRect(Rect{r.left, r.top, r.right, r.top + 1}, light);
  canvas.FillRect(Rect{r.left, r.top + 1, r.left + 1, r.bottom}, light);
  canvas.FillRect(Rect{r.left + 1, r.bottom - 1, r.right, r.bottom}, dark);
  canvas.FillRect(Rect{r.right - 1, r.top + 1, r.right, r.bottom - 1}, dark);
}

// The category of a file by its extension, or Other.
int FileCategory(const ExtensionMatcher* matcher, const char* name) {
  if (matcher == nullptr) return Other;
  const uint32_t bits = matcher->Match(MbStrRChr(name, '.'));
  for (int k = 0; k < kCategoryCount; ++k)
    if (bits & (1u << k)) return k;
  return Other;
}

}  // namespace

void PaintTreemap(Canvas& canvas, const TreemapLayout& map, const TreemapPaintContext& ctx) {
  const std::array<int32_t, kCategoryCount>& colors = ctx.settings.Color;
  const Color text = canvas.Colors().windowText;
  for (const TreemapTile& t : map.Tiles()) {
    const Rect& r = t.rect;
    const char* name = t.name;
    Color base;
    if (t.folder == kNullNode) {
      if (name == nullptr) continue;
      const int k = FileCategory(ctx.matcher, name);
      base = k == Other ? kTreemapOtherColor : static_cast<Color>(colors[static_cast<std::size_t>(k)]) & 0xFFFFFF;
      // Files a little lighter than folders, so the two read apart.
      base = BlendColor(base, kWhite, 70);
      canvas.FillRect(r, base);
    } else {
      const uint16_t* shares = t.shares.data();
      base = LargestShareColor(shares, colors);
      // Stripes only where the tile shows its whole area: in a subdivided folder the
      // visible part is its own files, which the subtree's shares would misdescribe.
      if (ctx.mode == TreemapColorMode::Shares && !t.nested)
        FillShares(canvas, r, shares, colors);
      else
        canvas.FillRect(r, base);
      // Nested folders darken a little with depth, so that a frame reads against its parent.
      if (t.depth > 0 && t.nested) base = BlendColor(base, kBlack, 24);
    }
    if (t.depth == 0) continue;  // the shown folder is the background
    if (t.labelled)
      canvas.FillRect(Rect{r.left, r.top, r.right, r.top + TreemapLayout::kLabelHeight}, BlendColor(base, kWhite, 60));
    Bevel(canvas, r, base);
    if (t.incomplete) {
      canvas.FrameRect(r, kIncompleteTextColor);
      if (r.width() >= 5 && r.height() >= 5) canvas.FrameRect(r.Shrunk(1, 1), kIncompleteTextColor);
    }
    // Names where they fit: in the strip of a labelled folder, else inside a tile that
    // holds nothing else and is wide and tall enough for a line.
    const bool room = r.width() >= TreemapLayout::kLabelMinWidth && r.height() >= TreemapLayout::kLabelHeight + 2;
    if (name != nullptr && (t.labelled || (!t.nested && room))) {
      const Rect line{r.left + 3, r.top + 1, r.right - 3, r.top + TreemapLayout::kLabelHeight};
      TextStyle style;
      style.valign = VAlign::Center;
      style.color = t.incomplete ? kIncompleteTextColor : text;
      canvas.DrawText(line, name, style);
    }
  }
}

}  // namespace ambrel
