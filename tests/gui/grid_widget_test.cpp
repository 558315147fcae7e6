// The grid widget, the panel bar and the main window's layout under the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>

#include "app/Mainform.h"
#include "app/qt/PanelBar.h"
#include "app/qt/StringGrid.h"

namespace ambrel {
namespace {

// Builds the main window from default start options and checks its title, size and each control's
// placement in fixed pixels, so any layout change must update these figures.
TEST(GuiLayout, WindowOfTheDesignWithItsControls) {
  StartOptions o;
  TForm1 form(o);
  form.show();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Ambrel Ver1.0β4"));
  EXPECT_EQ(form.size(), QSize(504, 489));
  struct Expect {
    const char* name;
    QRect geometry;
    const char* caption;
  };
  const Expect buttons[] = {
      {"BtStart", {4, 8, 64, 23}, "検索開始"}, {"Jump", {276, 8, 36, 23}, "移動"},  {"BtTop", {316, 8, 40, 23}, "Top"},
      {"BtBack", {356, 8, 48, 23}, "←Back"},   {"BtOpt", {412, 8, 41, 23}, "設定"}, {"BtEnd", {460, 8, 40, 23}, "終了"},
  };
  // findChild looks each button up by object name; ASSERT stops the test on null, since the later
  // checks would dereference it.
  for (const Expect& e : buttons) {
    auto* b = form.findChild<QPushButton*>(e.name);
    ASSERT_NE(b, nullptr) << e.name;
    EXPECT_EQ(b->geometry(), e.geometry) << e.name;
    EXPECT_EQ(b->text(), QString::fromUtf8(e.caption)) << e.name;
  }
  EXPECT_EQ(form.findChild<QComboBox*>("CB1")->geometry(), QRect(72, 8, 204, 23));
  // The grid runs from y 36 to 469 (36 + 433), where the panel bar starts; 469 + 20 = 489 fills
  // the window height exactly.
  EXPECT_EQ(form.findChild<qt::StringGrid*>("SG1")->geometry(), QRect(0, 36, 504, 433));
  EXPECT_EQ(form.findChild<qt::PanelBar*>("SB1")->geometry(), QRect(0, 469, 504, 20));
  EXPECT_EQ(form.ui().SB1->panelCount(), 6);
}

}  // namespace
}  // namespace ambrel
