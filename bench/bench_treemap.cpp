// Treemap figures: subtrees of 100,000 folders (a random tree of fan-out 1 to 40, and one
// folder holding all of them; sizes spread over six orders of magnitude, random category
// shares) laid out and painted in a 1000 x 700 map, as the treemap window does on every
// 800 ms refresh of a scan. Target: layout and paint together under 100 ms. The paint goes
// to a 32-bit pixel buffer through the Canvas interface (text measured, not rasterised)
// and, when built with the window's library, also to a QImage through the window's own
// canvas with real text. The layout's buffers are kept between refreshes: the bytes it
// holds are printed after the first and the last refresh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/Categories.h"
#include "core/ExtensionMatcher.h"
#include "core/FolderTree.h"
#include "settings/Settings.h"
#include "view/TreemapLayout.h"
#include "view/TreemapPaint.h"

#ifdef AMBREL_BENCH_QT
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/qt/ImageCanvas.h"
#include "app/qt/JapaneseFont.h"
#include "app/qt/QtCanvas.h"
#endif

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

// Random figures of one folder as the scanner leaves them.
FolderFigures RandomFigures(std::mt19937& rng) {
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
  return own;
}

// kFolders folders below the root, each folder taking 1 to maxFanOut children breadth
// first. False when the tree is full.
bool Build(FolderTree& tree, int folders, int maxFanOut) {
  std::mt19937 rng(2026);
  {
    MutexLock lock(tree.Mutex());
    tree.CreateRoot("/");
  }
  tree.node(tree.Root()).clear(kNodeIncomplete | kNodeUnlisted);
  std::vector<NodeRef> open{tree.Root()};
  int made = 0;
  for (std::size_t next = 0; made < folders && next < open.size(); ++next) {
    const int children = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxFanOut));
    for (int c = 0; c < children && made < folders; ++c, ++made) {
      const NodeRef f = tree.AppendReadFolder(open[next], "folder" + std::to_string(made), kAttrDirectory, 0, 0,
                                              RandomFigures(rng), true);
      if (f == kNullNode) return false;
      open.push_back(f);
    }
  }
  return true;
}

void Measure(const char* title, const FolderTree& tree, Canvas& canvas) {
  Settings settings;
  const ExtensionMatcher matcher(*settings.ExtensionLists.Load());
  const Rect bounds{0, 0, 1000, 700};
  TreemapLayout map;
  constexpr int kRefreshes = 20;
  double layoutWorst = 0, paintWorst = 0, layoutSum = 0, paintSum = 0;
  std::size_t firstHeld = 0;
  for (int i = 0; i < kRefreshes; ++i) {
    const TreemapColorMode mode = i % 2 == 0 ? TreemapColorMode::Largest : TreemapColorMode::Shares;
    auto t0 = Clock::now();
    {
      MutexLock lock(tree.Mutex());
      map.Layout(tree, tree.Root(), {}, bounds, TreemapOptions{.realSize = (i % 4) < 2});
    }
    const double layout = Ms(t0);
    t0 = Clock::now();
    PaintTreemap(canvas, map, TreemapPaintContext{settings, &matcher, mode});
    const double paint = Ms(t0);
    if (i == 0) firstHeld = map.BytesHeld();
    layoutWorst = std::max(layoutWorst, layout);
    paintWorst = std::max(paintWorst, paint);
    layoutSum += layout;
    paintSum += paint;
  }
  std::size_t depthMax = 0;
  for (const TreemapTile& t : map.Tiles()) depthMax = std::max<std::size_t>(depthMax, t.depth);
  std::printf("%s: %zu tiles, deepest %zu levels\n", title, map.Tiles().size(), depthMax);
  std::printf("  layout: mean %.2f ms, worst %.2f ms\n", layoutSum / kRefreshes, layoutWorst);
  std::printf("  paint:  mean %.2f ms, worst %.2f ms\n", paintSum / kRefreshes, paintWorst);
  std::printf("  layout + paint: mean %.2f ms, worst %.2f ms (target under 100 ms)\n",
              (layoutSum + paintSum) / kRefreshes, layoutWorst + paintWorst);
  std::printf("  layout buffers: %zu bytes after the first refresh, %zu after the last\n", firstHeld, map.BytesHeld());
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kFolders = 100000;
  struct Shape {
    const char* name;
    int maxFanOut;
  };
  const Shape shapes[] = {{"random tree, fan-out 1 to 40", 40}, {"one folder holding them all", kFolders}};
#ifdef AMBREL_BENCH_QT
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
#else
  (void)argc;
  (void)argv;
#endif
  for (const Shape& shape : shapes) {
    FolderTree tree;
    if (!Build(tree, kFolders, shape.maxFanOut)) {
      std::printf("tree full\n");
      return 1;
    }
    {
      MutexLock lock(tree.Mutex());
      std::printf("%s: %u folders below the root\n", shape.name, tree.NodeCount() - 1);
    }
    PixelCanvas pixels(1000, 700);
    Measure("  to a pixel buffer", tree, pixels);
#ifdef AMBREL_BENCH_QT
    QImage image(1000, 700, QImage::Format_RGB32);
    uchar* bits = image.bits();
    QPainter painter(&image);
    qt::QtCanvas text(painter, qt::JapaneseFont(12), nullptr, SystemColors{});
    qt::ImageCanvas canvas(image, bits, text);
    Measure("  to a QImage through the window's canvas", tree, canvas);
    qt::QtCanvas direct(painter, qt::JapaneseFont(12), nullptr, SystemColors{});
    Measure("  to a QImage through a painter call per rectangle", tree, direct);
#endif
  }
  return 0;
}
