/*
 * Tests the treemap: SquarifyLayout's exact and pixel-snapped rectangles, the status-line figures
 * text, TreemapLayout on hand-built FolderTrees, the choice of a folder's colour, and PaintTreemap
 * recorded through a canvas that keeps every drawing call. Coverage counts how many rectangles
 * cover each pixel, which serves both the tiling check and CheckNesting's overlap check. The
 * TreemapTree fixture supplies a root "/" with its unread and incomplete flags cleared and a fixed
 * 1000×700 bounds. Every Layout call is made with the tree's mutex held.
 */
#include "view/TreemapLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/Categories.h"
#include "core/ExtensionMatcher.h"
#include "settings/Settings.h"
#include "tests/view_test_util.h"
#include "view/Paint.h"
#include "view/TreemapPaint.h"

using namespace ambrel;
using ambrel::testing::AddFolder;
using ambrel::testing::FileRows;

namespace {

// How many tiles cover each pixel of bounds; a tile outside bounds fails.
std::vector<int> Coverage(const std::vector<Rect>& rects, const Rect& bounds) {
  // One counter per pixel of bounds, row by row: for bounds {0,0,3,2} there are 6 counters and
  // pixel (2,1) is index 1*3+2 = 5.
  std::vector<int> count(static_cast<std::size_t>(bounds.width()) * static_cast<std::size_t>(bounds.height()), 0);
  for (const Rect& r : rects) {
    // An empty rectangle skips the inside check as well as the counting, so a zero-area tile may
    // lie anywhere.
    if (r.empty()) continue;
    // EXPECT rather than ASSERT: the test goes on, and the loops below clip to bounds, so a stray
    // tile still counts the part of it that lies inside.
    EXPECT_TRUE(r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right && r.bottom <= bounds.bottom)
        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    for (int y = std::max(r.top, bounds.top); y < std::min(r.bottom, bounds.bottom); ++y)
      for (int x = std::max(r.left, bounds.left); x < std::min(r.right, bounds.right); ++x)
        ++count[static_cast<std::size_t>(y - bounds.top) * static_cast<std::size_t>(bounds.width()) +
                static_cast<std::size_t>(x - bounds.left)];
  }
  return count;
}

// The hand-written cases list sizes largest first; this puts the random sizes in the same order.
std::vector<uint64_t> Descending(std::vector<uint64_t> v) {
  std::sort(v.begin(), v.end(), std::greater<>());
  return v;
}

}  // namespace

// The squarified layout: each exact area is the item's share of the bounds, each pixel
// rectangle lies within a pixel of the exact one, the pixel rectangles cover every pixel
// of the bounds exactly once (none when nothing has a size), and items stay near square.
TEST(Treemap, SquarifyGivesProportionalAreasThatTileTheBounds) {
  // A fixed seed gives the same 100,000 sizes on every run; each lies in 1..1000000, so none is
  // zero.
  std::mt19937_64 random(7);
  std::vector<uint64_t> many(100000);
  for (uint64_t& v : many) v = 1 + random() % 1000000;
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;
    RectF bounds;
    // Worst allowed ratio of the longer side to the shorter over all tiles with an area.
    double worstAspect;  // 0: not checked
  };
  const Case cases[] = {
      {"one item", {42}, {0, 0, 1000, 700}, 0},
      {"three items", {5, 3, 2}, {0, 0, 1000, 700}, 3},
      {"equal items", std::vector<uint64_t>(100, 7), {0, 0, 1000, 700}, 3},
      {"one huge and tiny ones", {1000000000000, 1, 1, 1}, {0, 0, 1000, 700}, 0},
      {"zeros at the end", {10, 10, 0, 0}, {10, 20, 110, 70}, 0},
      {"all zero", {0, 0, 0}, {0, 0, 50, 50}, 0},
      {"tall narrow bounds", {9, 8, 7, 6, 5, 4, 3, 2, 1}, {0, 0, 3, 900}, 0},
      {"sizes near 2^48", {(uint64_t{1} << 48) - 1, (uint64_t{1} << 47), 12345}, {0, 0, 640, 480}, 0},
      {"100,000 items", Descending(many), {0, 0, 1000, 700}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized to one rectangle per size before the call; SquarifyLayout writes into it.
    std::vector<RectF> out(c.sizes.size());
    SquarifyLayout(c.sizes, c.bounds, out);
    const double sum = std::accumulate(c.sizes.begin(), c.sizes.end(), 0.0);
    std::vector<Rect> pixels;
    double worst = 1;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The exact area is the size's share of the bounds: for {5,3,2} in 1000×700 the first gets
      // 700000*5/10 = 350000. When every size is zero, every area must be 0.
      const double expected = sum > 0 ? c.bounds.area() * static_cast<double>(c.sizes[i]) / sum : 0;
      // The tolerance scales with the bounds: 1e-6 of 700000 is 0.7 square pixels.
      ASSERT_NEAR(out[i].area(), expected, 1e-6 * c.bounds.area()) << i;
      // Snapping may move each edge, but neither width nor height may change by more than one
      // pixel.
      const Rect p = SnapToPixels(out[i]);
      ASSERT_LE(std::abs(p.width() - out[i].width()), 1.0) << i;
      ASSERT_LE(std::abs(p.height() - out[i].height()), 1.0) << i;
      pixels.push_back(p);
      // Only tiles with an area count towards the ratio; starting from 1, a lone square tile
      // passes any limit.
      if (out[i].area() > 0)
        worst = std::max(worst, std::max(out[i].width() / out[i].height(), out[i].height() / out[i].width()));
    }
    if (c.worstAspect > 0) {
      EXPECT_LE(worst, c.worstAspect);
    }
    // Coverage is measured over the snapped bounds. Every counter must equal want, so with any
    // size present there is no gap and no overlap, and with all sizes zero nothing is painted at
    // all.
    const Rect b = SnapToPixels(c.bounds);
    const std::vector<int> count = Coverage(pixels, b);
    const int want = sum > 0 ? 1 : 0;
    EXPECT_EQ(std::count(count.begin(), count.end(), want), static_cast<std::ptrdiff_t>(count.size()));
  }
}

class TreemapTree : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      MutexLock lock(tree.Mutex());
      ASSERT_TRUE(tree.CreateRoot("/"));
    }
    // Both flags are cleared so the root counts as read and finished; the painting test marks a
    // child incomplete to see the difference.
    tree.node(tree.Root()).clear(kNodeIncomplete);
    tree.node(tree.Root()).clear(kNodeUnlisted);
  }
  // Checks the tiles' structure: parents before children, each child inside its
  // parent's inner area, siblings never overlapping.
  void CheckNesting(const TreemapLayout& map) {
    const auto& tiles = map.Tiles();
    std::vector<std::vector<Rect>> children(tiles.size());
    // Tile 0 is the shown folder and has no parent to check; every later tile's parent index is
    // below its own, so parents always come first, and depth grows by one per level.
    for (std::size_t i = 1; i < tiles.size(); ++i) {
      const TreemapTile& t = tiles[i];
      ASSERT_GE(t.parent, 0);
      ASSERT_LT(static_cast<std::size_t>(t.parent), i);
      EXPECT_EQ(t.depth, tiles[static_cast<std::size_t>(t.parent)].depth + 1);
      children[static_cast<std::size_t>(t.parent)].push_back(t.rect);
    }
    for (std::size_t p = 0; p < tiles.size(); ++p) {
      if (children[p].empty()) continue;
      // Coverage also fails any child that leaves its parent's rectangle; a count above 1 means
      // two siblings share a pixel, while uncovered pixels, such as a frame, are allowed.
      const std::vector<int> count = Coverage(children[p], tiles[p].rect);
      EXPECT_LE(*std::max_element(count.begin(), count.end()), 1) << "siblings overlap below tile " << p;
    }
  }
  FolderTree tree;
  const Rect bounds{0, 0, 1000, 700};
};

// The status line's figures: a saturated size is marked, and no part exceeds the whole.
TEST(Treemap, TileFiguresAreMarkedAndAtMostTheWhole) {
  // 200 TiB, i.e. 200 << 40 bytes; against kSize48Max this is 200/256 = 78.125%, shown as 78.12%.
  constexpr uint64_t k200TiB = uint64_t{200} << 40;
  struct Case {
    uint64_t size, whole;
    bool isWhole;
    const char* text;
  } const cases[] = {
      {kSize48Max, kSize48Max, true, "256 TB+  (100.00%)"},
      {kSize48Max, kSize48Max, false, "256 TB+  (≤100.00%)"},
      {k200TiB, kSize48Max, false, "200 TB  (≤78.12%)"},   // of a whole of 256 TB or more
      {k200TiB, k200TiB / 2, false, "200 TB  (100.00%)"},  // a part above its whole (never 200 %)
      {1500, 3000, false, "1.46 KB  (50.00%)"},
      {0, 0, true, "0 B  (0.00%)"},
      {5, 0, false, "5 B  (0.00%)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TileFiguresText(c.size, c.whole, c.isWhole), c.text) << c.size << " of " << c.whole;
}

TEST_F(TreemapTree, AreasFollowSizesAndTheSameTreeGivesTheSameMap) {
  // The test expects a's tile at 1000: its own 600 plus a1's 300 and a2's 100.
  const NodeRef a = AddFolder(tree, tree.Root(), "a", {.size = 600, .occupied = 600});
  const NodeRef b = AddFolder(tree, tree.Root(), "b", {.size = 300, .occupied = 300});
  AddFolder(tree, a, "a1", {.size = 300, .occupied = 300});
  AddFolder(tree, a, "a2", {.size = 100, .occupied = 100});
  // With no size, this folder must produce no tile, which keeps the count at 6.
  AddFolder(tree, tree.Root(), "empty");  // no size: no tile
  FileRows files(tree.Root(), {{.name = "f.zip", .size = 100, .occupied = 100}});
  TreemapLayout map;
  {
    MutexLock lock(tree.Mutex());
    // Default options; files.rows() supplies the shown folder's files as tiles beside its
    // subfolders.
    map.Layout(tree, tree.Root(), files.rows(), bounds, {});
  }
  CheckNesting(map);
  const auto& tiles = map.Tiles();
  // The shown folder, a, b, the file and a's two subfolders.
  ASSERT_EQ(tiles.size(), 6u);
  EXPECT_EQ(tiles[0].rect, bounds);
  const double total = 1300.0 + 100.0;  // a (with a1, a2) and b hold 1300; the file 100
  for (std::size_t i = 1; i < tiles.size(); ++i) {
    if (tiles[i].depth != 1) continue;
    // A top-level tile's area is its share of the total: a gets 700000*1000/1400 = 500000. The
    // tolerance of width+height+1 allows for each edge being rounded to a pixel.
    const double want = bounds.width() * bounds.height() * static_cast<double>(tiles[i].size) / total;
    EXPECT_NEAR(tiles[i].rect.width() * tiles[i].rect.height(), want,
                tiles[i].rect.width() + tiles[i].rect.height() + 1);
  }
  const auto tileOf = [&](NodeRef f) {
    return std::find_if(tiles.begin(), tiles.end(), [f](const TreemapTile& t) { return t.folder == f; });
  };
  ASSERT_NE(tileOf(a), tiles.end());
  ASSERT_NE(tileOf(b), tiles.end());
  EXPECT_EQ(tileOf(a)->size, 1000u);
  EXPECT_TRUE(tileOf(a)->nested);
  EXPECT_EQ(std::count_if(tiles.begin(), tiles.end(), [](const TreemapTile& t) { return t.file == 0; }), 1);
  // Hit testing finds the deepest tile.
  const TreemapTile& a1 = tiles.back().size == 300 ? tiles.back() : tiles[tiles.size() - 2];
  // One pixel inside a1's corner lies in a1, a, and the shown folder; TileAt must return the
  // deepest of them, and -1 for a point outside the bounds.
  const int hit = map.TileAt(a1.rect.left + 1, a1.rect.top + 1);
  ASSERT_GE(hit, 0);
  EXPECT_EQ(tiles[static_cast<std::size_t>(hit)].folder, a1.folder);
  EXPECT_EQ(map.TileAt(-1, 5), -1);
  // Deterministic: again, and in another map, the same tiles.
  TreemapLayout other;
  {
    MutexLock lock(tree.Mutex());
    other.Layout(tree, tree.Root(), files.rows(), bounds, {});
  }
  // Taken after the first layout; laying out the same tree again in the same map must leave
  // BytesHeld unchanged.
  const std::size_t held = map.BytesHeld();
  {
    MutexLock lock(tree.Mutex());
    map.Layout(tree, tree.Root(), files.rows(), bounds, {});
  }
  ASSERT_EQ(other.Tiles().size(), tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(other.Tiles()[i].rect, tiles[i].rect);
    EXPECT_EQ(other.Tiles()[i].folder, tiles[i].folder);
  }
  // A refresh reuses the buffers.
  EXPECT_EQ(map.BytesHeld(), held);
}

TEST_F(TreemapTree, RealOrOccupiedSizes) {
  AddFolder(tree, tree.Root(), "sparse", {.size = 900, .occupied = 100});
  AddFolder(tree, tree.Root(), "dense", {.size = 100, .occupied = 900});
  TreemapLayout map;
  // The size of the top-level tile with that name, or 0 when there is none.
  const auto sizeOf = [&](const char* name) {
    for (const TreemapTile& t : map.Tiles())
      if (t.depth == 1 && std::string(tree.node(t.folder).name()) == name) return t.size;
    return uint64_t{0};
  };
  {
    MutexLock lock(tree.Mutex());
    // With realSize off the tile takes the occupied figure, so "dense" weighs 900; with it on,
    // "sparse" weighs 900.
    map.Layout(tree, tree.Root(), {}, bounds, {.realSize = false});
  }
  EXPECT_EQ(sizeOf("dense"), 900u);
  {
    MutexLock lock(tree.Mutex());
    map.Layout(tree, tree.Root(), {}, bounds, {.realSize = true});
  }
  EXPECT_EQ(sizeOf("sparse"), 900u);
}

// Degenerate trees, as a table: what the map holds and that it stays well formed.
TEST_F(TreemapTree, DegenerateTrees) {
  struct Case {
    const char* name;
    std::function<void(FolderTree&)> build;
    Rect bounds;
    std::function<void(const TreemapLayout&)> check;
  };
  const Case cases[] = {
      {"nothing has a size",
       [](FolderTree& t) {
         AddFolder(t, t.Root(), "x");
         AddFolder(t, t.Root(), "y");
       },
       {0, 0, 1000, 700},
       [](const TreemapLayout& m) { EXPECT_EQ(m.Tiles().size(), 1u); }},
      {"one child fills the shown folder",
       [](FolderTree& t) { AddFolder(t, t.Root(), "only", {.size = 5, .occupied = 5}); },
       {0, 0, 1000, 700},
       [](const TreemapLayout& m) {
         ASSERT_EQ(m.Tiles().size(), 2u);
         EXPECT_EQ(m.Tiles()[1].rect, (Rect{0, 0, 1000, 700}));
       }},
      {"empty bounds",
       [](FolderTree& t) { AddFolder(t, t.Root(), "only", {.size = 5, .occupied = 5}); },
       {10, 10, 10, 500},
       [](const TreemapLayout& m) { EXPECT_TRUE(m.Tiles().empty()); }},
      {"100,000 children",
       [](FolderTree& t) {
         // Sizes cycle through 1..977, so many tiles are too small to reach a whole pixel.
         for (int i = 0; i < 100000; ++i)
           AddFolder(t, t.Root(), "d" + std::to_string(i),
                     {.size = uint64_t(1 + i % 977), .occupied = uint64_t(1 + i % 977)});
       },
       {0, 0, 1000, 700},
       [](const TreemapLayout& m) {
         // Each child is a tile unless it rounds to no pixel; together they cover the map.
         EXPECT_GT(m.Tiles().size(), 50000u);
         // At most the shown folder plus one tile per child.
         EXPECT_LE(m.Tiles().size(), 100001u);
         long long area = 0;
         for (std::size_t i = 1; i < m.Tiles().size(); ++i)
           area += static_cast<long long>(m.Tiles()[i].rect.width()) * m.Tiles()[i].rect.height();
         // The children's pixel areas add up to exactly the bounds, so the top level has no frame
         // and the snapped tiles leave no gap.
         EXPECT_EQ(area, 1000LL * 700);
       }},
      {"a chain 3,000 folders deep",
       [](FolderTree& t) {
         NodeRef f = t.Root();
         // Each folder is added below the previous one, giving a 3,000-deep chain of size 1 each.
         for (int i = 0; i < 3000; ++i) f = AddFolder(t, f, "c", {.size = 1, .occupied = 1});
       },
       {0, 0, 1000, 700},
       [](const TreemapLayout& m) {
         // Nesting stops where a folder's inside gets too small.
         const TreemapTile& deepest = m.Tiles().back();
         EXPECT_GT(deepest.depth, 20);
         // Each level takes kFrame from both sides of its inside, so 700 high bounds allow fewer
         // than 700/(2*kFrame) levels; the deepest tile is still at least minNest wide.
         EXPECT_LT(deepest.depth, 700 / (2 * TreemapLayout::kFrame));
         EXPECT_GE(deepest.rect.width(), TreemapOptions{}.minNest);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own tree so that the cases do not see each other's folders.
    FolderTree t;
    {
      MutexLock lock(t.Mutex());
      ASSERT_TRUE(t.CreateRoot("/"));
    }
    // Both flags are cleared in one call, as the fixture's SetUp does in two.
    t.node(t.Root()).clear(kNodeIncomplete | kNodeUnlisted);
    c.build(t);
    TreemapLayout map;
    {
      MutexLock lock(t.Mutex());
      map.Layout(t, t.Root(), {}, c.bounds, {});
    }
    c.check(map);
    CheckNesting(map);
  }
}

TEST(TreemapPaint, LargestCategoryColour) {
  // Category i's colour is i+1, so the expected colour names the winning category.
  const std::array<int32_t, kCategoryCount> colors = {1, 2, 3, 4, 5, 6};
  struct Case {
    std::array<uint16_t, kCategoryCount> shares;
    Color expected;
  };
  // The cases take the remainder as 50000 minus the listed shares: in the third case 10000+12000
  // leaves 28000, which beats both, so Other's colour wins; in the fourth the remainder is 0.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0}, kTreemapOtherColor},
      {{0, 30000, 0, 0, 0, 0}, 2},
      {{10000, 0, 0, 12000, 0, 0}, kTreemapOtherColor},  // the rest, 28000, is larger
      {{20000, 0, 0, 20000, 10000, 0}, 1},               // a tie goes to the first
      {{0, 0, 0, 0, 0, 50000}, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(LargestShareColor(c.shares.data(), colors), c.expected);
}

namespace {
// Records what is painted: fills and frames with their colours, texts with theirs.
class RecordingCanvas : public Canvas {
 public:
  struct Op {
    // Fills and frames record their rectangle and colour; texts record their rectangle, their
    // style's colour and their string.
    char kind;  // 'F' fill, 'R' frame, 'T' text
    Rect r;
    Color c;
    std::string text;
  };
  void FillRect(const Rect& r, Color c) override { ops.push_back({'F', r, c, {}}); }
  void FrameRect(const Rect& r, Color c) override { ops.push_back({'R', r, c, {}}); }
  void DrawText(const Rect& r, std::string_view text, const TextStyle& s) override {
    ops.push_back({'T', r, s.color, std::string(text)});
  }
  void DrawIcon(int, int, int) override {}
  // A fixed 6 pixels per byte makes the check of which names fit the same on every machine.
  int TextWidth(std::string_view text, FontStyle) const override { return static_cast<int>(text.size()) * 6; }
  SystemColors Colors() const override { return SystemColors{}; }
  std::vector<Op> ops;
};
}  // namespace

// Each folder in its largest category's colour, files in their extension's; a folder not
// wholly read framed and named in red, as its row's text is; names where they fit.
TEST_F(TreemapTree, PaintingMarksUnfinishedFoldersAndNamesTiles) {
  const NodeRef pics = AddFolder(tree, tree.Root(), "pics", {.size = 500, .occupied = 500});
  // A 40000 share of Picture makes Picture the largest category, so pics is filled in Picture's
  // colour.
  tree.node(pics).setShare(Picture, 40000);
  const NodeRef open = AddFolder(tree, tree.Root(), "open", {.size = 400, .occupied = 400});
  // Marked incomplete, so the painter frames it and names it in kIncompleteTextColor.
  tree.node(open).set(kNodeIncomplete);
  FileRows files(tree.Root(), {{.name = "a.zip", .size = 300, .occupied = 300}});
  Settings settings;
  // Built from the default settings' extension lists; it gives a.zip the Packed category.
  const ExtensionMatcher matcher(*settings.ExtensionLists.Load());
  TreemapLayout map;
  {
    MutexLock lock(tree.Mutex());
    map.Layout(tree, tree.Root(), files.rows(), bounds, {});
  }
  RecordingCanvas canvas;
  PaintTreemap(canvas, map, TreemapPaintContext{settings, &matcher, TreemapColorMode::Largest});
  const auto tileOf = [&](const char* name) {
    for (const TreemapTile& t : map.Tiles())
      if (t.name != nullptr && std::string(t.name) == name) return t;
    // A missing name fails the test but returns an empty tile so that the checks after it still
    // run.
    ADD_FAILURE() << name;
    return TreemapTile{};
  };
  const auto has = [&](char kind, const Rect& r, Color c) {
    return std::any_of(canvas.ops.begin(), canvas.ops.end(),
                       [&](const RecordingCanvas::Op& o) { return o.kind == kind && o.r == r && o.c == c; });
  };
  EXPECT_TRUE(has('F', tileOf("pics").rect, static_cast<Color>(settings.Color[Picture])));
  // A file's fill is its category's colour blended with white by BlendColor at 70.
  EXPECT_TRUE(has('F', tileOf("a.zip").rect, BlendColor(static_cast<Color>(settings.Color[Packed]), 0xFFFFFF, 70)));
  EXPECT_TRUE(has('R', tileOf("open").rect, kIncompleteTextColor));
  EXPECT_FALSE(has('R', tileOf("pics").rect, kIncompleteTextColor));
  for (const char* name : {"pics", "open", "a.zip"}) {
    const auto text = std::find_if(canvas.ops.begin(), canvas.ops.end(),
                                   [&](const RecordingCanvas::Op& o) { return o.kind == 'T' && o.text == name; });
    ASSERT_NE(text, canvas.ops.end()) << name;
    // Names are drawn in the default window text colour, except the incomplete folder's, which is
    // drawn in kIncompleteTextColor.
    EXPECT_EQ(text->c, std::string(name) == "open" ? kIncompleteTextColor : SystemColors{}.windowText) << name;
  }
  // Shares: a tile that shows its whole area is striped, the rest in Other's colour.
  canvas.ops.clear();
  PaintTreemap(canvas, map, TreemapPaintContext{settings, &matcher, TreemapColorMode::Shares});
  const Rect p = tileOf("pics").rect;
  // In Shares mode the whole tile is first filled with Other's colour, then a stripe for Picture
  // runs along its longer side: 40000 of 50000 is 4/5, so a tile 500 wide gets a stripe 400 wide.
  EXPECT_TRUE(has('F', p, kTreemapOtherColor));
  const bool across = p.width() >= p.height();
  const Rect stripe = across ? Rect{p.left, p.top, p.left + p.width() * 4 / 5, p.bottom}
                             : Rect{p.left, p.top, p.right, p.top + p.height() * 4 / 5};
  EXPECT_TRUE(has('F', stripe, static_cast<Color>(settings.Color[Picture])));
}
