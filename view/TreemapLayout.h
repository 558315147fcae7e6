// The treemap of a folder's subtree: nested rectangles, each folder's area proportional to
// its size, laid out by the squarified method so that rectangles stay near square.
//
// The layout reads the tree (the caller holds FolderTree::Mutex()) and keeps only handles
// and pixel rectangles, so painting and hit testing afterwards need no lock on the
// layout's own data. Its buffers are kept from one layout to the next: a refresh reuses
// them and allocates nothing once they have grown to the tree's size. No Qt; interface
// thread (or any one thread at a time).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "view/Canvas.h"
#include "view/RowRecord.h"

namespace ambrel {

// An exact rectangle in pixel units, from (left, top) to (right, bottom).
struct RectF {
  double left = 0, top = 0, right = 0, bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  double area() const { return width() * height(); }
};

// Lays sizes (largest first; zeros allowed at the end) into bounds, squarified: each row
// runs along the shorter side of what is left and takes items while that does not make
// its worst aspect ratio worse. out[i] (out.size() == sizes.size()) has the area
// bounds.area() x sizes[i] / sum, the rectangles tile bounds without overlapping, and the
// result depends on nothing but the arguments. A zero size, or a zero sum, gives an empty
// rectangle (at bounds' bottom-right corner).
void SquarifyLayout(std::span<const uint64_t> sizes, const RectF& bounds, std::span<RectF> out);

// The pixels of an exact rectangle: each edge rounded to the nearest pixel edge, so that
// rectangles sharing an edge share it in pixels too (no overlap, no gap) and each edge is
// within half a pixel of the exact one.
Rect SnapToPixels(const RectF& r);

// One rectangle of the map. Tiles are stored parents first: a tile's parent has a lower
// index, and of the tiles that contain a point the last one is the deepest.
struct TreemapTile {
  Rect rect;
  NodeRef folder = kNullNode;  // the folder it shows; kNullNode for a file tile
  int32_t file = -1;           // for a file tile: its index in the files given to Layout
  int32_t parent = -1;         // index of the enclosing tile; -1 for the shown folder
  uint64_t size = 0;           // the size its area stands for
  uint16_t depth = 0;          // 0 the shown folder, 1 its subfolders and files, ...
  bool incomplete = false;     // a folder whose subtree is not wholly read
  bool nested = false;         // tiles of its subfolders (or files) lie inside it
  bool labelled = false;       // its name strip (kLabelHeight pixels at its top) is shown
  // What painting needs, taken with the layout so that the paint reads no record: the
  // folder's category shares, and its or the file's name (names never change or move
  // while the tree and the listing live).
  std::array<uint16_t, kCategoryCount> shares{};
  const char* name = nullptr;
};

// The figures the map's status line gives for a tile of size bytes in a map whose shown
// folder has whole bytes: "12.3 MB  (45.67%)" (ShortSizeText); a saturated size (Size48)
// marked with kSaturatedMark ("256 TB+"), and the part never above 100 % (whole 0: 0 %).
// Against a saturated whole, whose true figure may be larger, the part of another tile
// than the shown folder's own is at most what it says: "(≤78.12%)".
std::string TileFiguresText(uint64_t size, uint64_t whole, bool isWhole);

struct TreemapOptions {
  bool realSize = false;  // real sizes; else occupied sizes
  int32_t minNest = 6;    // a folder's inner area must be at least this wide and tall to be subdivided
};

class TreemapLayout {
 public:
  // The frame each nested folder keeps around its contents, and the name strip of a
  // folder large enough for one.
  static constexpr int kFrame = 2;
  static constexpr int kLabelHeight = 14;
  static constexpr int kLabelMinWidth = 48;
  static constexpr int kLabelMinHeight = 40;

  // Lays out folder's subtree in bounds: the folder itself as tile 0 filling bounds; its
  // subfolders and (for this folder only) the given files (rows of its file listing) as
  // its children; each deeper folder subdivided by its own subfolders while its inner area
  // stays at least minNest pixels each way (its own files are the part of its area that
  // no subfolder covers). Removed folders and items of size 0 get no tile. Among the
  // children of one tile, areas are proportional to sizes; the folder's size, when larger
  // than its children's sum, keeps the remainder for its own files. Without a tree or with
  // an empty bounds there are no tiles. The tree's mutex is held by the caller.
  void Layout(const FolderTree& tree, NodeRef folder, std::span<const RowRef> files, const Rect& bounds,
              const TreemapOptions& options) REQUIRES(tree.Mutex());
  void Clear() { tiles_.clear(); }

  const std::vector<TreemapTile>& Tiles() const { return tiles_; }
  // The deepest tile at (x, y), or -1.
  int TileAt(int x, int y) const;
  // Bytes held by the layout's buffers (they are kept between layouts).
  std::size_t BytesHeld() const;

 private:
  struct Item {
    uint64_t size;
    NodeRef folder;
    int32_t file;    // -1: a folder; -2: the folder's own files (no tile)
    uint32_t order;  // position among the children as listed, for ties
  };
  void LayOutChildren(const FolderTree& tree, int32_t tileIndex, std::span<const RowRef> files,
                      const TreemapOptions& options) REQUIRES(tree.Mutex());

  std::vector<TreemapTile> tiles_;
  std::vector<Item> items_;
  std::vector<uint64_t> sizes_;
  std::vector<RectF> rects_;
};

}  // namespace ambrel
