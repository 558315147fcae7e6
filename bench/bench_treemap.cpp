// Treemap figures: a subtree of 100,000 folders (a random tree: fan-out 1 to 40, sizes
// spread over six orders of magnitude, random category shares) laid out and painted in a
// 1000 x 700 map, as the treemap window does on every 800 ms refresh of a scan. Target:
// layout and paint together under 100 ms. The paint goes to a 32-bit pixel buffer through
// the same Canvas interface the window's painter implements (text is measured but not
// rasterised). The layout's buffers are kept between refreshes: the bytes it holds are
// printed after the first and the last refresh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/ExtensionMatcher.h"
#include "core/categories.h"
#include "core/folder_tree.h"
#include "settings/settings.h"
#include "view/Treemap.h"
#include "view/treemap_paint.h"

using namespace ambrel;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

class PixelCanvas : public Canvas {
 public:
  PixelCanvas(int w, int h) : w_(w), h_(h), pixels_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
  void FillRect(const Rect& r, Color c) override {
    const int l = std::max(r.left, 0), t = std::max(r.top, 0), rr = std::min(r.right, w_), b = std::min(r.bottom, h_);
    for (int y = t; y < b; ++y) std::fill_n(&pixels_[static_cast<std::size_t>(y) * w_ + l], std::max(0, rr - l), c);
  }
  void FrameRect(const Rect& r, Color c) override {
    FillRect(Rect{r.left, r.top, r.right, r.top + 1}, c);
    FillRect(Rect{r.left, r.bottom - 1, r.right, r.bottom}, c);
    FillRect(Rect{r.left, r.top, r.left + 1, r.bottom}, c);
    FillRect(Rect{r.right - 1, r.top, r.right, r.bottom}, c);
  }
  void DrawText(const Rect&, std::string_view text, const TextStyle&) override { texts_ += text.size(); }
  void DrawIcon(int, int, int) override {}
  int TextWidth(std::string_view text, FontStyle) const override { return static_cast<int>(text.size()) * 6; }
  SystemColors Colors() const override { return SystemColors{}; }
  std::size_t texts() const { return texts_; }

 private:
  int w_, h_;
  std::vector<Color> pixels_;
  std::size_t texts_ = 0;
};

}  // namespace

int main() {
  constexpr int kFolders = 100000;
  std::mt19937 rng(2026);
  FolderTree tree;
  tree.CreateRoot("/");
  tree.node(tree.root).clear(kNodeIncomplete | kNodeUnlisted);
  // Folders get children breadth first until there are kFolders of them.
  std::vector<NodeRef> open{tree.root};
  int made = 0;
  for (std::size_t next = 0; made < kFolders && next < open.size(); ++next) {
    const int children = 1 + static_cast<int>(rng() % 40);
    for (int c = 0; c < children && made < kFolders; ++c, ++made) {
      FolderFigures own;
      own.files = 1 + static_cast<int32_t>(rng() % 20);
      uint64_t size = 1;
      for (int d = static_cast<int>(rng() % 7); d > 0; --d) size *= 10;
      size += rng() % (size + 1);
      own.size = Size48::From(size);
      own.occupied = Size48::From((size + 4095) / 4096 * 4096);
      uint32_t left = kShareWhole;
      for (int k = 0; k < kCategoryCount; ++k) {
        own.shares[k] = static_cast<uint16_t>(rng() % (left + 1) / 2);
        left -= own.shares[k];
      }
      const NodeRef f = tree.AppendReadFolder(open[next], "folder" + std::to_string(made), kAttrDirectory, 0, 0, own,
                                              true);
      if (f == kNullNode) {
        std::printf("tree full after %d folders\n", made);
        return 1;
      }
      open.push_back(f);
    }
  }
  std::printf("tree: %u folders below the root, %zu bytes of records\n", tree.nodeCount, tree.BytesHeld());

  Settings settings;
  const ExtensionMatcher matcher(*settings.ExtensionLists.Load());
  const Rect bounds{0, 0, 1000, 700};
  Treemap map;
  PixelCanvas canvas(bounds.width(), bounds.height());
  constexpr int kRefreshes = 20;
  double layoutWorst = 0, paintWorst = 0, layoutSum = 0, paintSum = 0;
  std::size_t firstHeld = 0;
  for (int i = 0; i < kRefreshes; ++i) {
    const TreemapColorMode mode = i % 2 == 0 ? TreemapColorMode::Largest : TreemapColorMode::Shares;
    auto t0 = Clock::now();
    map.Layout(tree, tree.root, {}, bounds, TreemapOptions{.realSize = (i % 4) < 2});
    const double layout = Ms(t0);
    t0 = Clock::now();
    PaintTreemap(canvas, map, TreemapPaintContext{tree, {}, settings, &matcher, mode});
    const double paint = Ms(t0);
    if (i == 0) firstHeld = map.BytesHeld();
    layoutWorst = std::max(layoutWorst, layout);
    paintWorst = std::max(paintWorst, paint);
    layoutSum += layout;
    paintSum += paint;
  }
  std::size_t depthMax = 0;
  for (const TreemapTile& t : map.Tiles()) depthMax = std::max<std::size_t>(depthMax, t.depth);
  std::printf("map 1000 x 700: %zu tiles, deepest %zu levels, %zu bytes of names drawn\n", map.Tiles().size(),
              depthMax, canvas.texts() / kRefreshes);
  std::printf("layout: mean %.2f ms, worst %.2f ms\n", layoutSum / kRefreshes, layoutWorst);
  std::printf("paint:  mean %.2f ms, worst %.2f ms\n", paintSum / kRefreshes, paintWorst);
  std::printf("layout + paint: mean %.2f ms, worst %.2f ms (target under 100 ms)\n",
              (layoutSum + paintSum) / kRefreshes, layoutWorst + paintWorst);
  std::printf("layout buffers: %zu bytes after the first refresh, %zu after the last\n", firstHeld, map.BytesHeld());
  return 0;
}
