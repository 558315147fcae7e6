// Painting of the treemap (view/TreemapLayout.h) on a Canvas: every tile in its colour with a
// bevelled frame, so that nesting reads, folders whose subtree is not wholly read framed
// in red as their rows' text is, and names where a tile has room for them.
//
// Interface thread. Painting reads the tiles alone, not the tree: it needs no lock.
#pragma once

#include <cstdint>
#include <span>

#include "core/ExtensionMatcher.h"
#include "settings/Settings.h"
#include "view/Canvas.h"
#include "view/TreemapLayout.h"

namespace ambrel {

// How a folder tile is coloured from its category shares.
enum class TreemapColorMode : int32_t {
  Largest = 0,  // wholly in the colour of its largest category (Other when that is larger)
  Shares = 1,   // in stripes of the six category colours in proportion to the shares (a
                // subdivided folder, whose own files alone show, as in Largest)
};
// A stored mode number as a mode (anything unknown is Largest).
TreemapColorMode TreemapColorModeOf(int32_t stored);

// The colour of the part of a folder's size that no category claims.
constexpr Color kTreemapOtherColor = RgbColor(0xC4, 0xC4, 0xC4);

// c mixed with `with` by amount/256.
Color BlendColor(Color c, Color with, unsigned amount);

// The colour of a folder of these shares in Largest mode: its largest category's colour
// from colors (the settings' Color), or kTreemapOtherColor when the rest is larger.
Color LargestShareColor(const uint16_t shares[kCategoryCount], const std::array<int32_t, kCategoryCount>& colors);

struct TreemapPaintContext {
  const Settings& settings;         // category colours
  const ExtensionMatcher* matcher;  // the categories of file tiles; null: Other
  TreemapColorMode mode = TreemapColorMode::Largest;
};

// Paints every tile of map, parents first, in the canvas's coordinates.
void PaintTreemap(Canvas& canvas, const TreemapLayout& map, const TreemapPaintContext& ctx);

}  // namespace ambrel
