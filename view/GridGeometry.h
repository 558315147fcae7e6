// What the rows of the folder view tell the window's grid (SG1) and path box (CB1).
//
// RebuildRows, SortRows and ReapplySort (view/Rows.h) run on the interface thread and
// reach the window only through GridHost; the window implements it, the command-line
// report and the tests implement it without a window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// The grid's row geometry. Grid row 0 is the header; grid row r >= 1 shows entry r - 1
// of the row list. The rows 0 .. fixedRows - 1 (the header and the upper rows) stay on
// screen while the rest scrolls.
struct GridGeometry {
  int32_t gridRows = 2;    // rows of the grid, header included (at least 2)
  int32_t fixedRows = 1;   // header plus upper rows
  int32_t currentRow = 1;  // the row that gets the focus and the selection
  int32_t topRow = 1;      // the first scrolling row shown: the list starts scrolled to its top

  friend constexpr bool operator==(const GridGeometry&, const GridGeometry&) = default;
};

// The geometry after the rows were rebuilt with upperRows upper rows and rowCount rows
// in all: header plus rows, and one empty scrolling row when the folder shows nothing
// below its upper rows; the focus on the first row after the upper rows.
constexpr GridGeometry GeometryForRows(int32_t upperRows, int32_t rowCount) {
  GridGeometry g;
  g.gridRows = rowCount > upperRows ? rowCount + 1 : upperRows + 2;
  g.fixedRows = upperRows + 1;
  g.currentRow = upperRows + 1;
  g.topRow = upperRows + 1;
  return g;
}
// The geometry when no tree is loaded (no rows): the header and one empty row.
constexpr GridGeometry GeometryWithoutTree() { return GridGeometry{2, 1, 1, 1}; }

// The window side of the rows. Every call comes on the interface thread.
class GridHost {
 public:
  virtual ~GridHost() = default;
  // The current folder's absolute path after a rebuild: the window keeps it as StartPath
  // and shows it as the text of the path box.
  virtual void SetPathText(std::string_view path) = 0;
  // The grid takes this row count, fixed rows, current row and top row, in that order
  // (the selection becomes the current row alone).
  virtual void SetGridGeometry(const GridGeometry& geometry) = 0;
  // The grid's rows changed (sorted, rebuilt): repaint the visible cells.
  virtual void RepaintGrid() = 0;
};

// A host that keeps what it is told; for the command-line report and tests.
class RecordingGridHost : public GridHost {
 public:
  void SetPathText(std::string_view path) override { path_.assign(path); }
  void SetGridGeometry(const GridGeometry& geometry) override { geometry_ = geometry; }
  void RepaintGrid() override { ++repaints_; }

  const std::string& path() const { return path_; }
  const GridGeometry& geometry() const { return geometry_; }
  int repaints() const { return repaints_; }

 private:
  std::string path_;
  GridGeometry geometry_ = GeometryWithoutTree();
  int repaints_ = 0;
};

}  // namespace ambrel
