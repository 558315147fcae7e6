// The options dialog and the drive list as windows of the real main window: the apply
// step rearranges its grid at once, the status bar's double click lists the volumes, a
// picked volume opens, and the drive list's layout reaches the settings file.
#include <QComboBox>
#include <QFile>
#include <QPushButton>

#include "app/Config.h"
#include "app/DList.h"
#include "app/qt/PanelBar.h"
#include "app/qt/StringGrid.h"
#include "gui_support.h"
#include "screenshot.h"

namespace ambrel::testing {
namespace {

using OptionForms = WindowTest;

TEST_F(OptionForms, ApplyRearrangesTheMainGridAndKeepsDraggedWidths) {
  auto form = MakeForm();
  auto* dialog = qobject_cast<TForm2*>(form->Form2);
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(qobject_cast<TForm3*>(form->Form3), nullptr);
  EXPECT_FALSE(dialog->isVisible());
  form->ui().SG1->setColWidth(1, 88);  // "総ｻｲｽﾞ" dragged wider in the main window

  // "設定": the separator moved to the last row shows all 20 columns.
  WhenShown<TForm2> answer1([](TForm2* d) {
    for (int r = 0; r < 20; ++r)
      if (d->ChooserText(r) == QStringLiteral("---------")) d->SG2->setRow(r);
    for (int i = 0; i < 20; ++i) d->BDn->click();
    d->BtOK->click();
  });
  form->ui().BtOpt->click();
  EXPECT_FALSE(dialog->isVisible());
  ASSERT_EQ(form->ui().SG1->colCount(), 20);
  EXPECT_EQ(form->ColumnIdAt(0), 0);
  EXPECT_EQ(form->ColumnIdAt(1), 6);
  EXPECT_EQ(form->ui().SG1->colWidth(1), 88);
  EXPECT_EQ(form->ColumnIdAt(17), 17);
  EXPECT_EQ(form->ui().SG1->colWidth(17), 60);
  EXPECT_EQ(form->ColumnIdAt(18), 18);
  EXPECT_EQ(form->ColumnIdAt(19), 19);

  // Opened and cancelled: nothing changes.
  WhenShown<TForm2> answer2([](TForm2* d) {
    d->SG2->setRow(0);
    for (int i = 0; i < 20; ++i) d->BDn->click();
    d->Cancel->click();
  });
  form->ui().BtOpt->click();
  EXPECT_EQ(form->ui().SG1->colCount(), 20);
  EXPECT_EQ(form->ColumnIdAt(1), 6);
}

// Lists applied while a scan may run reach the scanner at once, not at its next start.
TEST_F(OptionForms, AppliedExtensionListsReachTheScanner) {
  auto form = MakeForm();
  auto* dialog = qobject_cast<TForm2*>(form->Form2);
  ASSERT_NE(dialog, nullptr);
  WhenShown<TForm2> answer([](TForm2* d) {
    d->SG1->setRow(2);
    d->E32->setText("PNG;WEBP");
    d->B30->click();
    d->BtOK->click();
  });
  form->ui().BtOpt->click();
  ASSERT_EQ(form->session().settings().ExtensionLists.List(1), "PNG;WEBP");
  const auto published = form->session().scanner().PublishedExtensionLists();
  ASSERT_NE(published, nullptr);
  EXPECT_EQ(*published, *form->session().settings().ExtensionLists.Load());
}

TEST_F(OptionForms, StatusBarDoubleClickListsVolumesAndPicksOne) {
  MakeFixture();
  auto form = MakeForm(treeDir);
  auto* list = qobject_cast<TForm3*>(form->Form3);
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->isVisible());
  DoubleClick(form->ui().SB1, QPoint(20, form->ui().SB1->height() / 2));
  ASSERT_TRUE(list->isVisible());
  // One row per volume of the drive menu (optical discs aside, ShowCD being off).
  std::vector<std::string> listed;
  for (const DriveInfo& d : list->Drives()) listed.push_back(d.rootPath);
  ASSERT_LE(listed.size(), form->driveMenu.inUse);
  int shm = -1;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (listed[i] == "/dev/shm/") shm = static_cast<int>(i) + 1;
  ASSERT_GT(shm, 0) << "/dev/shm is a volume of its own";
  EXPECT_EQ(list->SG1->viewport()->height(), list->SG1->rowCount() * 19);
  Screenshot(list, "drive-list-of-this-machine");

  // A double click on /dev/shm opens it and hides the list.
  list->SG1->setRow(shm);
  DoubleClick(list->SG1->viewport(), list->SG1->cellRect(1, shm).center());
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(form->session().DriveRoot(), "/dev/shm/");
  EXPECT_EQ(form->session().StartPath(), "/dev/shm/");

  // The open volume again: the list only hides; the volume is not reopened.
  DoubleClick(form->ui().SB1, QPoint(20, form->ui().SB1->height() / 2));
  ASSERT_TRUE(list->isVisible());
  const DriveInfo before = form->session().driveInfo();
  list->SG1->setRow(shm);
  DoubleClick(list->SG1->viewport(), list->SG1->cellRect(1, shm).center());
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(form->session().DriveRoot(), "/dev/shm/");
  EXPECT_EQ(form->session().driveInfo().freeClusters, before.freeClusters);
}

TEST_F(OptionForms, DriveListLayoutReachesTheSettingsFile) {
  {
    auto form = MakeForm();
    auto* list = qobject_cast<TForm3*>(form->Form3);
    ASSERT_NE(list, nullptr);
    testing::ShowDriveListRead(*list);
    list->SG1->setColWidth(1, 123);
    list->move(70, 80);
    form->close();
  }
  QFile file(QString::fromStdString(programDir + "/Ambrel.ini"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  const int dlist = text.indexOf("[DList]\r\n");
  ASSERT_GE(dlist, 0);
  EXPECT_EQ(text.mid(dlist + 9, 20), QByteArray("Colum1=64\r\nColum2=12"));
  EXPECT_NE(text.indexOf("DListX=70\r\n"), -1);

  auto again = MakeForm();
  auto* list = qobject_cast<TForm3*>(again->Form3);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->SG1->colWidth(1), 123);
  EXPECT_EQ(list->pos(), QPoint(70, 80));
}

// A column made visible in the dialog shows inside the grid of a window of ordinary width:
// the name column and graph column 1 give it their room, the others keep their widths.
TEST_F(OptionForms, AColumnMadeVisibleShowsInsideTheGrid) {
  MakeFixture();
  auto form = MakeForm();
  form->resize(700, 520);
  ScanTo(*form, treeDir);
  StopScan(*form);
  qt::StringGrid* grid = form->ui().SG1;
  ASSERT_EQ(grid->columnsWidth(), grid->clientWidth());  // the window's width is shared out
  std::vector<int> before;
  for (int c = 1; c < grid->colCount(); ++c)
    if (form->ColumnIdAt(c) != 2) before.push_back(grid->colWidth(c));
  // 増減 moved above the separator, as the last shown column.
  WhenShown<TForm2> answer([](TForm2* d) {
    int change = -1, separator = -1;
    for (int r = 0; r < 20; ++r) {
      if (d->ChooserText(r) == QStringLiteral("---------")) separator = r;
      if (d->ChooserText(r) == QString::fromUtf8("増減")) change = r;
    }
    d->SG2->setRow(change);
    for (int i = separator; i < change; ++i) d->BUp->click();
    d->BtOK->click();
  });
  form->ui().BtOpt->click();
  ASSERT_EQ(grid->colCount(), 7);
  ASSERT_EQ(form->ColumnIdAt(6), 18);
  EXPECT_LE(grid->columnsWidth(), grid->clientWidth());
  EXPECT_GT(grid->colWidth(6), 0);
  std::vector<int> after;
  for (int c = 1; c < 6; ++c)
    if (form->ColumnIdAt(c) != 2) after.push_back(grid->colWidth(c));
  EXPECT_EQ(after, before);
  Screenshot(form.get(), "options-applied-change-column");
}

}  // namespace
}  // namespace ambrel::testing
