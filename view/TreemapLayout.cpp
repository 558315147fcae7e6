#include "view/TreemapLayout.h"

#include <algorithm>
#include <cmath>

#include "core/TreeOps.h"
#include "view/Columns.h"

namespace ambrel {

namespace {

// The worst aspect ratio of a row of areas summing to rowArea, whose smallest and largest
// are aMin and aMax, laid along a side of length side.
double WorstRatio(double rowArea, double aMin, double aMax, double side) {
  const double s2 = side * side;
  const double r2 = rowArea * rowArea;
  return std::max(s2 * aMax / r2, r2 / (s2 * aMin));
}

}  // namespace

void SquarifyLayout(std::span<const uint64_t> sizes, const RectF& bounds, std::span<RectF> out) {
  const std::size_t n = std::min(sizes.size(), out.size());
  const RectF corner{bounds.right, bounds.bottom, bounds.right, bounds.bottom};
  // Sums in double: a folder's children may add up past 64 bits in a hand-made tree.
  double remaining = 0;
  std::size_t used = 0;  // items with a size; the zeros after them get no area
  for (std::size_t i = 0; i < n; ++i) {
    remaining += static_cast<double>(sizes[i]);
    if (sizes[i] > 0) used = i + 1;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = corner;
  if (remaining <= 0 || bounds.width() <= 0 || bounds.height() <= 0) return;

  RectF rest = bounds;
  std::size_t i = 0;
  while (i < used) {
    const bool columnAtLeft = rest.width() >= rest.height();  // the row runs along the shorter side
    const double side = columnAtLeft ? rest.height() : rest.width();
    const double scale = rest.area() / remaining;  // pixels per byte for what is left
    // Take items into the row while its worst aspect ratio does not grow.
    double rowSum = static_cast<double>(sizes[i]);
    double aMax = rowSum * scale, aMin = aMax;
    std::size_t j = i + 1;
    double worst = WorstRatio(rowSum * scale, aMin, aMax, side);
    while (j < used && sizes[j] > 0) {
      const double a = static_cast<double>(sizes[j]) * scale;
      const double next =
          WorstRatio((rowSum + static_cast<double>(sizes[j])) * scale, std::min(aMin, a), std::max(aMax, a), side);
      if (next > worst) break;
      worst = next;
      aMin = std::min(aMin, a);
      aMax = std::max(aMax, a);
      rowSum += static_cast<double>(sizes[j]);
      ++j;
    }
    // The row's thickness is its share of what is left; the last row takes all of it, so
    // that rounding never leaves a sliver uncovered.
    const bool last = j >= used;
    const double along = columnAtLeft ? rest.width() : rest.height();
    const double thick = last ? along : along * (rowSum / remaining);
    const double start = columnAtLeft ? rest.top : rest.left;
    const double end = columnAtLeft ? rest.bottom : rest.right;
    double cumulative = 0;
    for (std::size_t k = i; k < j; ++k) {
      const double from = start + side * (cumulative / rowSum);
      cumulative += static_cast<double>(sizes[k]);
      const double to = k + 1 == j ? end : start + side * (cumulative / rowSum);
      out[k] =
          columnAtLeft ? RectF{rest.left, from, rest.left + thick, to} : RectF{from, rest.top, to, rest.top + thick};
    }
    if (columnAtLeft)
      rest.left = last ? rest.right : rest.left + thick;
    else
      rest.top = last ? rest.bottom : rest.top + thick;
    remaining -= rowSum;
    i = j;
  }
}

Rect SnapToPixels(const RectF& r) {
  const auto px = [](double v) { return static_cast<int>(std::lround(v)); };
  return Rect{px(r.left), px(r.top), px(r.right), px(r.bottom)};
}

void TreemapLayout::Layout(const FolderTree& tree, NodeRef folder, std::span<const RowRef> files, const Rect& bounds,
                           const TreemapOptions& options) {
  tiles_.clear();
  if (!tree.HasTree() || folder == kNullNode || bounds.empty()) return;
  const FolderNode n = tree.node(folder);
  TreemapTile top;
  top.rect = bounds;
  top.folder = folder;
  top.size = options.realSize ? n.size().value() : n.occupied().value();
  top.incomplete = n.has(kNodeIncomplete);
  top.name = n.name();
  for (int k = 0; k < kCategoryCount; ++k) top.shares[static_cast<std::size_t>(k)] = n.share(k);
  tiles_.push_back(top);
  // Parents come before their children, so one pass in index order reaches every tile.
  for (std::size_t t = 0; t < tiles_.size(); ++t)
    if (tiles_[t].folder != kNullNode) LayOutChildren(tree, static_cast<int32_t>(t), files, options);
}

void TreemapLayout::LayOutChildren(const FolderTree& tree, int32_t tileIndex, std::span<const RowRef> files,
                                   const TreemapOptions& options) {
  const TreemapTile tile = tiles_[static_cast<std::size_t>(tileIndex)];
  Rect inner = tile.rect;
  bool labelled = false;
  if (tile.depth > 0) {
    inner = inner.Shrunk(kFrame, kFrame);
    // A folder large enough shows its name in a strip above its contents.
    if (tile.rect.width() >= kLabelMinWidth && tile.rect.height() >= kLabelMinHeight) {
      labelled = true;
      inner.top = tile.rect.top + kLabelHeight;
    }
  }
  if (inner.width() < options.minNest || inner.height() < options.minNest) return;

  items_.clear();
  uint64_t covered = 0;
  uint32_t order = 0;
  tree.ForEachChild(tile.folder, [&](NodeRef c) {
    const FolderNode cn = tree.node(c);
    const uint64_t s = options.realSize ? cn.size().value() : cn.occupied().value();
    covered += s;
    if (s > 0) items_.push_back(Item{s, c, -1, order});
    ++order;
  });
  if (tile.depth == 0) {
    for (std::size_t f = 0; f < files.size(); ++f) {
      const uint64_t s = options.realSize ? RowSize(files[f]).value() : RowOccupied(files[f]).value();
      covered += s;
      if (s > 0) items_.push_back(Item{s, kNullNode, static_cast<int32_t>(f), order});
      ++order;
    }
  }
  if (tile.size > covered) items_.push_back(Item{tile.size - covered, kNullNode, -2, order});
  if (items_.empty()) return;
  // Largest first; equal sizes keep storage order, so the same tree gives the same map.
  std::sort(items_.begin(), items_.end(),
            [](const Item& a, const Item& b) { return a.size != b.size ? a.size > b.size : a.order < b.order; });
  sizes_.resize(items_.size());
  rects_.resize(items_.size());
  for (std::size_t k = 0; k < items_.size(); ++k) sizes_[k] = items_[k].size;
  SquarifyLayout(sizes_,
                 RectF{static_cast<double>(inner.left), static_cast<double>(inner.top),
                       static_cast<double>(inner.right), static_cast<double>(inner.bottom)},
                 rects_);
  const std::size_t before = tiles_.size();
  for (std::size_t k = 0; k < items_.size(); ++k) {
    const Item& it = items_[k];
    if (it.file == -2) continue;  // the folder's own files: its own colour shows there
    const Rect r = SnapToPixels(rects_[k]);
    if (r.empty()) continue;
    TreemapTile child;
    child.rect = r;
    child.folder = it.folder;
    child.file = it.file;
    child.parent = tileIndex;
    child.size = it.size;
    child.depth = static_cast<uint16_t>(tile.depth + 1);
    if (it.folder != kNullNode) {
      const FolderNode cn = tree.node(it.folder);
      child.incomplete = cn.has(kNodeIncomplete);
      child.name = cn.name();
      for (int k = 0; k < kCategoryCount; ++k) child.shares[static_cast<std::size_t>(k)] = cn.share(k);
    } else {
      child.name = RowName(files[static_cast<std::size_t>(it.file)]);
    }
    tiles_.push_back(child);
  }
  // Only the folder's own files: it stays a tile of one piece.
  if (tiles_.size() == before) return;
  TreemapTile& parent = tiles_[static_cast<std::size_t>(tileIndex)];
  parent.nested = true;
  parent.labelled = labelled;
}

int TreemapLayout::TileAt(int x, int y) const {
  for (std::size_t i = tiles_.size(); i-- > 0;) {
    const Rect& r = tiles_[i].rect;
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

std::size_t TreemapLayout::BytesHeld() const {
  return tiles_.capacity() * sizeof(TreemapTile) + items_.capacity() * sizeof(Item) +
         sizes_.capacity() * sizeof(uint64_t) + rects_.capacity() * sizeof(RectF);
}

std::string TileFiguresText(uint64_t size, uint64_t whole, bool isWhole) {
  std::string text = ShortSizeText(size);
  if (size >= kSize48Max) text += kSaturatedMark;
  text += whole >= kSize48Max && !isWhole ? "  (≤" : "  (";
  return text + PercentText(whole == 0 ? 0 : isWhole ? 10000 : RatioOf(size, whole)) + ")";
}

}  // namespace ambrel
