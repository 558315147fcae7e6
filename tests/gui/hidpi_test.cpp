// The windows on a screen scaled by 2 (QT_SCALE_FACTOR=2): the tests of HiDpi run in a
// second run of this program at that scale, started by ScaleFactorTwo; at any other
// scale they are skipped.
#include <QFontMetrics>
#include <QImage>

#include "app/Config.h"
#include "app/DList.h"
#include "app/qt/ImageList.h"
#include "app/qt/PanelBar.h"
#include "gui_support.h"
#include "run_again.h"
#include "screenshot.h"

namespace ambrel::testing {
namespace {

// Whether the area (in logical pixels) of an image painted at twice the density holds
// detail finer than a logical pixel: some 2 x 2 block of device pixels that is not of one
// colour. A picture enlarged from the logical grid has none; neither have fills and lines
// that cover whole logical pixels.
bool HasFineDetail(const QImage& image, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = image.pixel(2 * x, 2 * y);
      if (image.pixel(2 * x + 1, 2 * y) != c || image.pixel(2 * x, 2 * y + 1) != c ||
          image.pixel(2 * x + 1, 2 * y + 1) != c)
        return true;
    }
  return false;
}

using HiDpi = WindowTest;

TEST_F(HiDpi, GridAndStatusBarAreDrawnAtTheScreensDensity) {
  if (qApp->devicePixelRatio() != 2) GTEST_SKIP() << "runs at a scale factor of 2 (ScaleFactorTwo)";
  MakeFixture();
  auto form = MakeForm(treeDir);
  ScanTo(*form, treeDir);
  qt::StringGrid* grid = form->ui().SG1;
  ASSERT_GE(grid->rowCount(), 3);
  Screenshot(form.get(), "main-window-scale-2");

  // The sizes stay those of the design, in logical pixels; the text fits its rows.
  EXPECT_EQ(form->size(), QSize(504, 489));
  EXPECT_EQ(grid->defaultRowHeight(), 16);
  EXPECT_LE(QFontMetrics(grid->font()).height(), grid->defaultRowHeight() - 2);

  // Icons come from the dense pictures, not enlarged; lines and fills cover whole logical
  // pixels, where a pen's line would straddle two of them.
  ASSERT_TRUE(form->images.hasDenseImages());
  const QImage cells = grid->viewport()->grab().toImage();
  ASSERT_EQ(cells.devicePixelRatio(), 2);
  for (int row : {1, 2}) {  // the upper row's arrow, a subfolder's folder
    const QRect cell = grid->cellRect(0, row);
    EXPECT_TRUE(HasFineDetail(cells, QRect(cell.left() + 3, cell.top() + 2, 16, 12))) << "row " << row;
  }
  const QRect below = grid->cellRect(0, 3);
  EXPECT_FALSE(HasFineDetail(cells, QRect(1, 0, 1, below.bottom() + 2)));              // across the rows
  EXPECT_FALSE(HasFineDetail(cells, QRect(0, below.top(), grid->columnsWidth(), 1)));  // across the columns
  qt::PanelBar* bar = form->ui().SB1;
  const QImage panels = bar->grab().toImage();
  const QRect drive = bar->panelRect(0);
  EXPECT_TRUE(HasFineDetail(panels, QRect(drive.left() + 3, drive.top() + 1, 16, drive.height() - 2)));
  EXPECT_FALSE(HasFineDetail(panels, QRect(drive.right() + 1, 0, 1, bar->height())));  // across a bevel

  auto* list = qobject_cast<TForm3*>(form->Form3);
  ASSERT_NE(list, nullptr);
  testing::ShowDriveListRead(*list);
  Screenshot(list, "drive-list-scale-2");
  list->hide();
  auto* dialog = qobject_cast<TForm2*>(form->Form2);
  ASSERT_NE(dialog, nullptr);
  dialog->show();
  Screenshot(dialog, "options-scale-2");
  dialog->hide();
}

// Runs the tests of HiDpi in this program again with the screen scaled by 2. On the
// offscreen platform the screen is made 1600 x 1200 pixels, so that it stays 800 x 600
// in logical pixels and the windows fit it as at a scale of 1.
TEST(ScaleFactorTwo, WindowsAtTwiceTheDensity) {
  TempDir temp("/tmp", "scale");
  std::map<std::string, std::optional<std::string>> env = {{"QT_SCALE_FACTOR", "2"}};
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    const std::string config = temp.path + "/screen.json";
    WriteText(config, R"({"screens": [{"name": "OffscreenScreen", "x": 0, "y": 0, "width": 1600,)"
                      R"( "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    env["QT_QPA_PLATFORM"] = "offscreen:configfile=" + config;
  }
  const RunResult run = RunAgain({"--gtest_filter=HiDpi.*"}, env);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace ambrel::testing
