// Saved window bounds on the screens there are now: every window whose bounds are saved
// (main window, drive list, treemap) and the options dialog opens wholly on a screen, at a
// scale of 2 too, and the treemap window saves bounds only once it has been on screen.
// The tests of SavedBounds that need screens of their own run in a second run of this
// program (SavedBoundsScreens) on two offscreen screens at a scale of 2.
#include <QScreen>

#include "app/Config.h"
#include "app/DList.h"
#include "app/TreemapWindow.h"
#include "app/qt/PanelBar.h"
#include "gui_support.h"
#include "run_again.h"
#include "screenshot.h"
#include "settings/Settings.h"

namespace ambrel::testing {
namespace {

using SavedBounds = WindowTest;

// The screens of the second run: two of 1600 x 1000 device pixels side by side, each
// 800 x 500 at the scale of 2.
constexpr char kTwoScreens[] =
    R"({"screens": [)"
    R"({"name": "Left", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},)"
    R"({"name": "Right", "x": 1600, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

bool InTwoScreenRun() { return qApp->devicePixelRatio() == 2 && QGuiApplication::screens().size() == 2; }

// The area of w on the screen, in the screen's coordinates.
QRect OnScreen(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

TEST_F(SavedBounds, EveryWindowFitsTheScreenOfTheMainWindowAtTwiceTheScale) {
  if (!InTwoScreenRun()) GTEST_SKIP() << "runs on two screens at a scale of 2 (SavedBoundsScreens)";
  MakeFixture();
  // Saved at a scale of 1 on a larger screen: the main window on the right screen (from x 1600 on), 900 x
  // 600; the treemap off every screen; the drive list past the right edge.
  Settings s;
  s.MainX = 1700, s.MainY = 50, s.MainW = 900, s.MainH = 600;
  s.DListX = 5000, s.DListY = 400, s.DListW = 900;
  s.TreeMapX = -3000, s.TreeMapY = -3000, s.TreeMapW = 900, s.TreeMapH = 600, s.TreeMapOpen = 1;
  WriteSettings(FormatSettings(s));
  auto form = MakeForm(treeDir);
  ScanTo(*form, treeDir);
  StopScan(*form);
  QScreen* right = QGuiApplication::screens().at(1);
  const QRect room = right->availableGeometry();
  ASSERT_EQ(room.size(), QSize(800, 500));
  EXPECT_TRUE(room.contains(form->frameGeometry()))
      << form->frameGeometry().x() << "," << form->frameGeometry().y() << " " << form->width() << "x" << form->height();
  const QWidget* edges[] = {form->ui().BtOpt, form->ui().BtEnd, form->ui().SB1};
  for (const QWidget* w : edges) EXPECT_TRUE(room.contains(OnScreen(w))) << w->objectName().toStdString();
  Screenshot(form.get(), "saved-bounds-main-window-scale-2");

  ASSERT_TRUE(form->Form5->isVisible());
  EXPECT_TRUE(room.contains(form->Form5->frameGeometry()));
  auto* list = qobject_cast<TForm3*>(form->Form3);
  ASSERT_NE(list, nullptr);
  testing::ShowDriveListRead(*list);
  Settle();
  EXPECT_TRUE(room.contains(list->frameGeometry()));
  auto* dialog = qobject_cast<TForm2*>(form->Form2);
  ASSERT_NE(dialog, nullptr);
  dialog->move(1500, 400);
  dialog->show();
  Settle();
  EXPECT_TRUE(room.contains(dialog->frameGeometry()));
  dialog->hide();
}

// The treemap window's bounds are saved once it has been shown, and only then: a run that
// never opens it leaves the settings as they were, and the next run opens it over the main
// window rather than at the designed window's unplaced corner.
TEST_F(SavedBounds, TheTreemapSavesItsBoundsOnlyOnceItHasBeenShown) {
  auto boundsSaved = [&] {
    Settings read;
    read.ProgramDir = programDir;
    LoadSettings(read, WindowBounds{});
    return std::array<int32_t, 4>{read.TreeMapX, read.TreeMapY, read.TreeMapW, read.TreeMapH};
  };
  {
    auto form = MakeForm();
    form->close();
  }
  QRect shown;
  EXPECT_EQ(boundsSaved(), (std::array<int32_t, 4>{0, 0, 0, 0}));
  {
    auto form = MakeForm();
    form->move(150, 120);
    Settle();
    form->ui().P16->trigger();
    Settle();
    ASSERT_TRUE(form->Form5->isVisible());
    const QPoint off = form->Form5->frameGeometry().center() - form->frameGeometry().center();
    EXPECT_LE(off.manhattanLength(), 2) << off.x() << "," << off.y();
    form->Form5->move(60, 70);
    Settle();
    shown = form->Form5->geometry();
    form->close();
  }
  EXPECT_EQ(boundsSaved(), (std::array<int32_t, 4>{shown.x(), shown.y(), shown.width(), shown.height()}));
}

TEST(SavedBoundsScreens, OnTwoScreensAtTwiceTheScale) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) GTEST_SKIP() << "needs the offscreen platform";
  TempDir temp("/tmp", "screens");
  const std::string config = temp.path + "/screens.json";
  WriteText(config, kTwoScreens);
  const RunResult run = RunAgain({"--gtest_filter=SavedBounds.EveryWindow*"},
                                 {{"QT_SCALE_FACTOR", "2"}, {"QT_QPA_PLATFORM", "offscreen:configfile=" + config}});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace ambrel::testing
