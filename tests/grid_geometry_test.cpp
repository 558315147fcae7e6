#include "view/GridGeometry.h"

#include <gtest/gtest.h>

#include "view/Canvas.h"

namespace ambrel {
namespace {

TEST(GridGeometry, RowsToGrid) {
  struct Case {
    int32_t upperRows, rowCount;
    GridGeometry want;
  };
  const Case cases[] = {
      // An empty folder: header, the folder, one empty scrolling row; focus on row 2.
      {1, 1, {3, 2, 2, 2}},
      // Three ancestors shown and nothing below: four fixed rows plus one empty row.
      {4, 4, {6, 5, 5, 5}},
      // One subfolder row.
      {1, 2, {3, 2, 2, 2}},
      {1, 10, {11, 2, 2, 2}},
      {3, 10, {11, 4, 4, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GeometryForRows(c.upperRows, c.rowCount), c.want) << c.upperRows << " " << c.rowCount;
  }
  EXPECT_EQ(GeometryWithoutTree(), (GridGeometry{2, 1, 1, 1}));
}

TEST(Canvas, ColoursAndRects) {
  EXPECT_EQ(RgbColor(255, 224, 224), 14737663u);
  EXPECT_EQ(RgbColor(128, 192, 64), 4243584u);
  EXPECT_EQ(RedOf(8421631), 255u);
  EXPECT_EQ(BlueOf(8421631), 128u);
  Rect r{10, 20, 110, 36};
  EXPECT_EQ(r.Shrunk(3, 1), (Rect{13, 21, 107, 35}));
  EXPECT_TRUE((Rect{5, 5, 5, 9}).empty());
}

}  // namespace
}  // namespace ambrel
