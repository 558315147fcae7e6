// The options dialog on real widgets: what its first opening shows, the column chooser,
// the apply step's effect on a main grid, the colour pickers, the category grid, the
// program boxes and their dropped files, and screenshots of its four pages.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/Config.h"
#include "app/qt/StringGrid.h"
#include "gui_input.h"
#include "screenshot.h"
#include "settings/Settings.h"
#include "tests/temp_dir.h"
#include "view/Columns.h"

namespace ambrel {
namespace {

using testing::DoubleClick;
using testing::WhenShown;

// A main grid as the main window has it: a real grid widget with the designed six columns.
class MainGrid : public ConfigHost {
 public:
  // Gives the host grid six columns with fixed widths. The dialog reads these at its first opening
  // and files each width under the column id shown at that place. In the built-in order {0, 6, 7,
  // 2, 8, 9, -1, ...}, place 0 (50) goes to id 0, place 1 (53) to id 6 and place 5 (50) to id 9,
  // as the first-opening test checks.
  MainGrid() {
    const int widths[6] = {50, 53, 53, 51, 47, 50};
    grid.setColCount(6);
    for (int c = 0; c < 6; ++c) grid.setColWidth(c, widths[c]);
  }
  // The dialog reads the main grid's count and widths through these two overrides, so a test that
  // drags a host column changes what the next opening picks up.
  int MainGridColumnCount() const override { return grid.colCount(); }
  int MainGridColumnWidth(int p) const override { return grid.colWidth(p); }
  // Called on apply: the grid gets exactly count columns, and widths must hold at least count
  // entries.
  void SetMainGridColumns(int count, const int* widths) override {
    grid.setColCount(count);
    for (int c = 0; c < count; ++c) grid.setColWidth(c, widths[c]);
  }
  // Only counts the calls, so tests can check that each apply asks for a repaint (two applies give
  // at least two).
  void RepaintMainGrid() override { ++repaints; }
  // Counted, so a test can tell whether the apply found changed extension lists to hand over;
  // applying the same lists again must leave the count as it was.
  void ExtensionListsApplied() override { ++listsApplied; }

  qt::StringGrid grid;
  int repaints = 0;
  int listsApplied = 0;
};

// Each test gets a fresh temporary folder, settings, host and dialog. Reopening within a test
// reuses the same dialog object, which reloads what it shows from settings.
class OptionsDialog : public ::testing::Test {
 protected:
  // The dialog keeps using settings and host. They are declared above it, so they are constructed
  // first. ProgramDir is set only after the dialog is built, yet the program chooser test expects
  // its folder to be tmp.path.
  OptionsDialog() : dialog(settings, host) { settings.ProgramDir = tmp.path; }
  // Processing events lets the work done on showing the dialog, such as loading from settings and
  // laying out, finish before a test looks at any widget.
  void Open() {
    dialog.show();
    QApplication::processEvents();
  }
  // The chooser row that shows text, or -1.
  int RowOf(const QString& text) const {
    // Checks all kColumnCount rows, so -1 means the text is listed nowhere. Tests use that to
    // prove a name was never listed or was replaced.
    for (int r = 0; r < kColumnCount; ++r)
      if (dialog.ChooserText(r) == text) return r;
    return -1;
  }
  std::vector<int> ShownIds() const {
    std::vector<int> ids;
    // Stops at the first negative entry, the separator. The built-in order gives {0, 6, 7, 2, 8,
    // 9}, one id per main grid column.
    for (int p = 0; p < kColumnCount && settings.ColumnOrder[p] >= 0; ++p) ids.push_back(settings.ColumnOrder[p]);
    return ids;
  }
  // The centre of a cell of a grid of the dialog, in its viewport.
  static QPoint CellCentre(qt::StringGrid* g, int col, int row) { return g->cellRect(col, row).center(); }

  // Becomes settings.ProgramDir, so the program chooser opens in it and test files made here
  // appear in its list.
  testing::TempDir tmp{"/tmp", "options"};
  Settings settings;
  MainGrid host;
  TForm2 dialog;
};

TEST_F(OptionsDialog, FirstOpeningShowsTheBuiltInSettings) {
  Open();
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("設定"));
  EXPECT_EQ(dialog.PC1->currentWidget(), dialog.TS1);
  const char* tabs[4] = {"基本設定", "表示設定", "分類設定", "外部ﾌﾟﾛｸﾞﾗﾑ"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dialog.PC1->tabText(i), QString::fromUtf8(tabs[i]));

  EXPECT_EQ(dialog.CB1->currentText(), QString::fromUtf8("占有率-1"));
  EXPECT_EQ(dialog.Label8->text(), QString::fromUtf8("占有量"));
  EXPECT_EQ(dialog.Label9->text(), QString::fromUtf8("ドライブ容量"));
  EXPECT_EQ(dialog.CB2->currentText(), QString::fromUtf8("占有率-2"));
  EXPECT_EQ(dialog.Label10->text(), QString::fromUtf8("占有量"));
  EXPECT_EQ(dialog.Label11->text(), QString::fromUtf8("ドライブ占有量"));
  EXPECT_EQ(dialog.CB1->count(), 14);
  EXPECT_EQ(dialog.CB1->itemText(7), QString::fromUtf8("書庫"));
  EXPECT_EQ(dialog.CB1->itemText(13), QString::fromUtf8("用途別占有率"));

  // At the first opening every check box is unticked; the object name in the message shows which
  // box failed.
  for (QCheckBox* c : dialog.findChildren<QCheckBox*>()) EXPECT_FALSE(c->isChecked()) << c->objectName().toStdString();
  for (QRadioButton* r : dialog.findChildren<QRadioButton*>()) {
    const QString n = r->objectName();
    // Only these five radio buttons start ticked; every other one must be off.
    const bool ticked = n == "R21" || n == "R24" || n == "RB1" || n == "R11" || n == "R31";
    EXPECT_EQ(r->isChecked(), ticked) << n.toStdString();
  }

  // The chooser lists the shown columns in order, without the name column (ids 6, 7, 2, 8, 9),
  // then the separator, then the hidden ones: 20 rows in all.
  const char* chooser[20] = {"総ｻｲｽﾞ", "占有ｻｲｽﾞ", "占有率-1", "ﾌｫﾙﾀﾞ数",  "ﾌｧｲﾙ数",   "---------", "圧縮(推定)",
                             "属性",   "占有率-2", "作成日時", "最終更新", "平均ｻｲｽﾞ", "書庫",      "画像",
                             "動画",   "文書",     "HTML",     "実行",     "増減",     "解放可能"};
  for (int r = 0; r < 20; ++r) EXPECT_EQ(dialog.ChooserText(r), QString::fromUtf8(chooser[r])) << r;
  EXPECT_EQ(dialog.SG2->row(), 0);

  // The category grid, the ratio of other files, the row colour boxes.
  EXPECT_EQ(dialog.SG1Cell(1, 1), QString::fromUtf8("書庫"));
  EXPECT_EQ(dialog.SG1Cell(3, 1), "100");
  EXPECT_EQ(dialog.SG1Cell(2, 6), "EXE;DLL");
  EXPECT_EQ(dialog.E33->text(), "50");
  EXPECT_EQ(dialog.E06->text(), "0");
  EXPECT_EQ(dialog.E01->palette().color(QPalette::Base), QColor(255, 224, 224));
  EXPECT_EQ(dialog.E03->palette().color(QPalette::Base), QColor(224, 255, 255));

  // The custom colours: the row colours, then the category colours from entry 8.
  const auto& custom = dialog.CustomColors();
  // Colours are kept with red in the low byte. 14737663 is 255 + 224·256 + 224·65536, the same
  // (255, 224, 224) that box E01 shows.
  EXPECT_EQ(custom[0], 14737663u);
  EXPECT_EQ(custom[2], 16777184u);
  EXPECT_EQ(custom[3], 0u);
  EXPECT_EQ(custom[8], 8421631u);
  EXPECT_EQ(custom[13], 12632128u);
  EXPECT_EQ(custom[15], 0u);

  // The main grid's designed widths enter the column widths at the opening.
  EXPECT_EQ(settings.ColumnWidths[0], 50);
  EXPECT_EQ(settings.ColumnWidths[6], 53);
  EXPECT_EQ(settings.ColumnWidths[9], 50);
}

TEST_F(OptionsDialog, ChooserEndsDoNotMoveAndTheNameColumnStaysFirst) {
  Open();
  const auto before = dialog.WorkingOrder();
  // Up on the first row and Down on the last change neither the order nor the selected row.
  dialog.SG2->setRow(0);
  dialog.BUp->click();
  EXPECT_EQ(dialog.WorkingOrder(), before);
  EXPECT_EQ(dialog.SG2->row(), 0);
  dialog.SG2->setRow(19);
  dialog.BDn->click();
  EXPECT_EQ(dialog.WorkingOrder(), before);
  EXPECT_EQ(dialog.SG2->row(), 19);

  // Moving a row moves the selection with it; the name column is never listed.
  dialog.SG2->setRow(3);
  dialog.BUp->click();
  EXPECT_EQ(dialog.SG2->row(), 2);
  EXPECT_EQ(dialog.ChooserText(2), QString::fromUtf8("ﾌｫﾙﾀﾞ数"));
  EXPECT_EQ(dialog.ChooserText(3), QString::fromUtf8("占有率-1"));
  EXPECT_EQ(RowOf(QString::fromUtf8("ﾌｫﾙﾀﾞ名")), -1);
  // After the apply, id 0 is still first and the grid still has its six columns, because swapping
  // two shown columns changes no count.
  dialog.BtSetClick();
  EXPECT_EQ(settings.ColumnOrder[0], 0);
  EXPECT_EQ(host.grid.colCount(), 6);
}

TEST_F(OptionsDialog, SeparatorPlaceDecidesTheShownColumns) {
  struct Case {
    bool toLast;
    int shown;
  };
  // Moving the separator to the end shows every listed column plus the name (20). Moving it to the
  // top leaves only the name column (1).
  for (const Case c : {Case{true, 20}, Case{false, 1}}) {
    SCOPED_TRACE(c.toLast ? "separator to the last row" : "separator to the first row");
    Open();
    dialog.SG2->setRow(RowOf("---------"));
    // Twenty clicks reach either end from any of the 20 rows, since further clicks at an end do
    // nothing.
    for (int i = 0; i < 20; ++i) (c.toLast ? dialog.BDn : dialog.BUp)->click();
    EXPECT_EQ(dialog.SG2->row(), c.toLast ? 19 : 0);
    dialog.BtSet->click();
    EXPECT_EQ(host.grid.colCount(), c.shown);
    ASSERT_EQ(static_cast<int>(ShownIds().size()), c.shown);
    EXPECT_EQ(ShownIds()[0], 0);
    // Each grid column gets the width that ShownColumnWidth gives for the id placed there.
    for (int p = 0; p < c.shown; ++p)
      EXPECT_EQ(host.grid.colWidth(p), ShownColumnWidth(settings.ColumnWidths, settings.ColumnOrder[p])) << p;
    dialog.reject();
    // Back to the built-in order for the next case.
    settings.ColumnOrder = {0, 6, 7, 2, 8, 9, -1, 5, 1, 3, 10, 11, 4, 12, 13, 14, 15, 16, 17, 18, 19};
    host.SetMainGridColumns(6, std::array<int, 6>{50, 53, 53, 51, 47, 50}.data());
  }
}

TEST_F(OptionsDialog, HiddenColumnComesBackWithItsWidth) {
  // Place 2 holds id 7 in the built-in order, so this width becomes that column's width when the
  // dialog opens.
  host.grid.setColWidth(2, 99);  // "占有ｻｲｽﾞ" dragged wider in the main window
  Open();
  dialog.SG2->setRow(RowOf(QString::fromUtf8("占有ｻｲｽﾞ")));
  // From row 1, three Downs pass ids 2, 8 and 9, and the fourth swaps it with the separator,
  // leaving it hidden.
  for (int i = 0; i < 4; ++i) dialog.BDn->click();  // below the separator: hidden
  dialog.BtOKClick();
  // Five columns remain: the name plus ids 6, 2, 8 and 9.
  EXPECT_EQ(host.grid.colCount(), 5);
  const std::vector<int> shown = ShownIds();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 7), 0);

  Open();
  const int row = RowOf(QString::fromUtf8("占有ｻｲｽﾞ"));
  dialog.SG2->setRow(row);
  // One Up moves it just above the separator, as the last shown column. It comes back at place 5
  // with the 99 it had before it was hidden.
  dialog.BUp->click();  // above the separator again, as the last shown column
  dialog.BtOKClick();
  ASSERT_EQ(host.grid.colCount(), 6);
  EXPECT_EQ(settings.ColumnOrder[5], 7);
  EXPECT_EQ(host.grid.colWidth(5), 99);
}

TEST_F(OptionsDialog, DraggedWidthSurvivesOpenAndApply) {
  Open();
  // The first opening has already read the widths once. Reopening after the drags must read the
  // grid again and not write back the earlier widths.
  dialog.reject();
  host.grid.setColWidth(3, 120);  // the graph column, dragged after the first opening
  host.grid.setColWidth(0, 31);
  Open();
  dialog.BtSet->click();
  dialog.BtOKClick();
  EXPECT_EQ(host.grid.colWidth(3), 120);
  EXPECT_EQ(host.grid.colWidth(0), 31);
  // Place 3 holds id 2 in the built-in order, so the dragged 120 is stored under id 2.
  EXPECT_EQ(settings.ColumnWidths[2], 120);
  EXPECT_GE(host.repaints, 2);
}

TEST_F(OptionsDialog, CategoryColourStaysAfterCancelRowColourDoesNot) {
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS3);
  QApplication::processEvents();
  // A category colour: stored the moment it is picked, whatever follows.
  WhenShown<QColorDialog> answer1([](QColorDialog* d) {
    EXPECT_EQ(d->currentColor(), QColor(128, 128, 255));  // the picture category's colour
    d->setCurrentColor(QColor(1, 2, 3));
    d->accept();
  });
  // The swatch in row 2 belongs to category index 1 (row 0 is the header). The picked colour is
  // stored in Color[1] at once, red in the low byte: (1, 2, 3) gives 0x030201. Cancel does not
  // undo it.
  DoubleClick(dialog.SG1->viewport(), CellCentre(dialog.SG1, 0, 2));
  EXPECT_EQ(dialog.LastSG1Col(), 0);
  EXPECT_EQ(dialog.LastSG1Row(), 2);
  EXPECT_EQ(settings.Color[1], 0x030201);
  dialog.Cancel->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(settings.Color[1], 0x030201);

  // A row colour: only the box changes; Cancel leaves the setting and the next opening
  // shows the old colour again.
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS1);
  WhenShown<QColorDialog> answer2([](QColorDialog* d) {
    EXPECT_EQ(d->currentColor(), QColor(255, 224, 224));
    d->setCurrentColor(QColor(10, 20, 30));
    d->accept();
  });
  // A row colour box only repaints itself. DColor keeps 14737663 until an apply, and the next
  // opening paints the box from the setting again.
  DoubleClick(dialog.E01, dialog.E01->rect().center());
  EXPECT_EQ(dialog.E01->palette().color(QPalette::Base), QColor(10, 20, 30));
  EXPECT_EQ(settings.DColor, 14737663);
  dialog.Cancel->click();
  EXPECT_EQ(settings.DColor, 14737663);
  Open();
  EXPECT_EQ(dialog.E01->palette().color(QPalette::Base), QColor(255, 224, 224));

  // Picked and applied, it becomes the setting.
  WhenShown<QColorDialog> answer3([](QColorDialog* d) {
    d->setCurrentColor(QColor(10, 20, 30));
    d->accept();
  });
  // Applied with OK, (10, 20, 30) becomes UColor 0x1E140A, and DColor stays as it was.
  DoubleClick(dialog.E02, dialog.E02->rect().center());
  dialog.BtOKClick();
  EXPECT_EQ(settings.UColor, 0x1E140A);
  EXPECT_EQ(settings.DColor, 14737663);
}

TEST_F(OptionsDialog, CancelledColourPickerChangesNothing) {
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS3);
  QApplication::processEvents();
  WhenShown<QColorDialog> answer4([](QColorDialog* d) {
    d->setCurrentColor(QColor(1, 2, 3));
    d->reject();
  });
  // A rejected picker leaves the colour in row 1, index 0, at its built-in 8421631.
  DoubleClick(dialog.SG1->viewport(), CellCentre(dialog.SG1, 0, 1));
  EXPECT_EQ(settings.Color[0], 8421631);
}

TEST_F(OptionsDialog, SwatchColumnOutsideTheCategoryRowsOpensNoPicker) {
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS3);
  QApplication::processEvents();
  WhenShown<QColorDialog> picker([](QColorDialog* d) { d->reject(); });
  // The blank header row of the swatch column: a picker would open (modally) within the
  // double click.
  DoubleClick(dialog.SG1->viewport(), CellCentre(dialog.SG1, 0, 0));
  EXPECT_EQ(dialog.LastSG1Col(), 0);
  EXPECT_EQ(dialog.LastSG1Row(), 0);
  EXPECT_FALSE(picker.answered());
  // A swatch row does open it.
  DoubleClick(dialog.SG1->viewport(), CellCentre(dialog.SG1, 0, 6));
  EXPECT_TRUE(picker.answered());
}

TEST_F(OptionsDialog, RegisterThenCancelLeavesTheName) {
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS3);
  QApplication::processEvents();
  // A double click on a text cell copies the row into the boxes.
  DoubleClick(dialog.SG1->viewport(), CellCentre(dialog.SG1, 2, 4));
  EXPECT_EQ(dialog.SG1->row(), 4);
  EXPECT_EQ(dialog.E30->text(), QString::fromUtf8("文書"));
  EXPECT_EQ(dialog.E32->text(), "DOC;XLS;PPT;PDF");
  EXPECT_EQ(dialog.E31->text(), "60");

  dialog.E30->setText(QString::fromUtf8("書類"));
  // Registering writes the boxes into the grid only. Cancel leaves CategoryNames[3] (row 4)
  // unchanged, and reopening reloads the grid but not the edit boxes.
  dialog.B30->click();
  EXPECT_EQ(dialog.SG1Cell(1, 4), QString::fromUtf8("書類"));
  dialog.Cancel->click();
  EXPECT_EQ(settings.CategoryNames[3], "文書");

  Open();
  EXPECT_EQ(dialog.SG1Cell(1, 4), QString::fromUtf8("文書"));
  EXPECT_EQ(dialog.E30->text(), QString::fromUtf8("書類"));  // the boxes keep what they held
}

TEST_F(OptionsDialog, RenamedCategoryHeadsItsColumnAtOnce) {
  Open();
  // Row 1 is category index 0, so the apply changes CategoryNames[0], its extension list and
  // PRatio[0].
  dialog.SG1->setRow(1);
  dialog.E30->setText(QString::fromUtf8("アーカイブ"));
  dialog.E31->setText("90");
  dialog.E32->setText("ZIP;XZ");
  dialog.B30->click();
  dialog.BtSet->click();
  EXPECT_EQ(settings.CategoryNames[0], "アーカイブ");
  EXPECT_EQ(settings.ExtensionLists.List(0), "ZIP;XZ");
  EXPECT_EQ(host.listsApplied, 1);  // the window hands new lists to a running scan
  dialog.BtSet->click();
  EXPECT_EQ(host.listsApplied, 1);  // the same lists again: nothing to hand over
  EXPECT_EQ(settings.PRatio[0], 90);
  // Column id 12 takes its header from category 0, and the chooser is rebuilt with the new name.
  // The graph mode list is not rebuilt.
  EXPECT_EQ(HeaderText(12, settings), "アーカイブ");
  EXPECT_NE(RowOf(QString::fromUtf8("アーカイブ")), -1);
  EXPECT_EQ(RowOf(QString::fromUtf8("書庫")), -1);
  // The graph mode lists keep the names they were built with.
  EXPECT_EQ(dialog.CB1->itemText(7), QString::fromUtf8("書庫"));
}

TEST_F(OptionsDialog, ThreeDroppedFilesGiveTheFirstPath) {
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS4);
  QApplication::processEvents();
  dialog.E43->setText("/keep/one");
  dialog.E45->setText("/keep/three");
  // On the heap because both events refer to it. It is deleted only after the last use, at the end
  // of the test.
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile("/opt/first viewer"), QUrl::fromLocalFile("/opt/second"),
                 QUrl::fromLocalFile("/opt/third")});
  const QPoint at = dialog.E44->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dialog.E44, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  // Of three dropped files only the first path lands in E44, and the other program boxes keep
  // their text. OK then stores it in ProgramPaths[1].
  QApplication::sendEvent(dialog.E44, &drop);
  EXPECT_EQ(dialog.E44->text(), "/opt/first viewer");
  EXPECT_EQ(dialog.E43->text(), "/keep/one");
  EXPECT_EQ(dialog.E45->text(), "/keep/three");
  dialog.BtOKClick();
  EXPECT_EQ(settings.ProgramPaths[1], "/opt/first viewer");

  // Text that is no file list is refused.
  QMimeData text;
  text.setText("not a file");
  // Plain text with no URL list is refused when the drag enters.
  QDragEnterEvent refuse(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dialog.E44, &refuse);
  EXPECT_FALSE(refuse.isAccepted());
  delete data;
}

TEST_F(OptionsDialog, ProgramChooserFillsTheBoxOfItsTag) {
  const QString program = QString::fromStdString(tmp.file("viewer"));
  QFile f(program);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // The owner-execute bit lets the file pass the chooser's program filter.
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS4);
  QString title, folder;
  WhenShown<QFileDialog> answer6([&](QFileDialog* d) {
    title = d->windowTitle();
    folder = d->directory().absolutePath();
    d->selectFile(program);
    // Invoked through the meta-object, so the dialog's own accept slot runs as if the user
    // confirmed.
    QMetaObject::invokeMethod(d, "accept");
  });
  // B45 fills only E45 with the chosen path. A rejected chooser later leaves that text as it is.
  dialog.B45->click();
  EXPECT_EQ(title, QString::fromUtf8("実行ファイルの選択"));
  EXPECT_EQ(folder, QString::fromStdString(tmp.path));
  EXPECT_EQ(dialog.E45->text(), program);
  EXPECT_TRUE(dialog.E43->text().isEmpty());

  WhenShown<QFileDialog> answer7([](QFileDialog* d) { d->reject(); });
  dialog.B45->click();
  EXPECT_EQ(dialog.E45->text(), program);
}

// The names the file dialog's list shows in its current folder, once the folder is read
// (on Qt's own thread) far enough to show at least expectAtLeast names.
QStringList ListedNames(QFileDialog* d, int expectAtLeast) {
  // Without the dialog's list view nothing can be read, and an empty list is returned.
  auto* view = d->findChild<QListView*>(QStringLiteral("listView"));
  if (view == nullptr) return {};
  QStringList names;
  // The model fills the folder asynchronously, so the names are read again on each poll. If the
  // wait runs out, the shorter list is returned and the caller's comparison fails.
  testing::WaitUntil([&] {
    names.clear();
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < view->model()->rowCount(root); ++r) names << view->model()->index(r, 0, root).data().toString();
    return names.size() >= expectAtLeast;
  });
  QApplication::processEvents();
  // Sorted so the comparison does not depend on the order the model lists entries in.
  names.sort();
  return names;
}

TEST_F(OptionsDialog, ProgramChooserListsFoldersAndProgramsInTheProgramFolder) {
  ASSERT_TRUE(QDir(QString::fromStdString(tmp.path)).mkdir("tools"));
  QFile program(QString::fromStdString(tmp.file("viewer")));
  ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  program.close();
  program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile text(QString::fromStdString(tmp.file("readme.txt")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.close();
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS4);
  QStringList programs, everything;
  QString filter;
  WhenShown<QFileDialog> look([&](QFileDialog* d) {
    filter = d->selectedNameFilter();
    // The first filter lists folders and executable files only, so readme.txt, which has no
    // execute bit, is left out.
    programs = ListedNames(d, 2);
    d->selectNameFilter(d->nameFilters().at(1));
    // QFileDialog emits filterSelected only when the user picks a filter, so it is emitted here by
    // hand after the programmatic selection.
    emit d->filterSelected(d->nameFilters().at(1));
    everything = ListedNames(d, 3);
    d->reject();
  });
  dialog.B43->click();
  EXPECT_EQ(filter, QString::fromUtf8("実行ファイル (*)"));
  EXPECT_EQ(programs, (QStringList{"tools", "viewer"}));
  EXPECT_EQ(everything, (QStringList{"readme.txt", "tools", "viewer"}));
}

TEST_F(OptionsDialog, MiddleClickButtonsKeepApartAndInsideTheirGroup) {
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS4);
  QApplication::processEvents();
  // The middle-click buttons of group GB6 grouped in their two rows. R31 to R35 are the values 0
  // to 4 that MidClick takes on apply.
  const std::vector<std::vector<QRadioButton*>> lines = {{dialog.R31, dialog.R32},
                                                         {dialog.R33, dialog.R34, dialog.R35}};
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      QRadioButton* b = line[i];
      EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
      EXPECT_LE(b->geometry().right(), dialog.GB6->contentsRect().right()) << b->objectName().toStdString();
      if (i + 1 < line.size()) {
        // right() is x + width − 1, so this is the empty space between neighbours, which must be
        // at least 6 pixels.
        EXPECT_GE(line[i + 1]->x() - b->geometry().right() - 1, 6) << b->objectName().toStdString();
      }
    }
  }
}

// Each program's caption shows whole above its box, at the font's own height.
TEST_F(OptionsDialog, ProgramCaptionsShowWholeAboveTheirBoxes) {
  Open();
  dialog.PC1->setCurrentWidget(dialog.TS4);
  QApplication::processEvents();
  // Listed top to bottom. The null label stands for the group box, which need only lie below E45.
  const std::pair<QLabel*, QWidget*> pairs[] = {
      {dialog.Label12, dialog.E43}, {dialog.Label13, dialog.E44}, {dialog.Label4, dialog.E45}, {nullptr, dialog.GB6}};
  QWidget* above = nullptr;
  for (const auto& [label, box] : pairs) {
    if (label != nullptr) {
      EXPECT_GE(label->height(), label->sizeHint().height()) << label->objectName().toStdString();
      EXPECT_LT(label->geometry().bottom(), box->y()) << label->objectName().toStdString();
      if (above != nullptr) {
        // Each caption starts below the previous box, so no caption overlaps the box above it.
        EXPECT_GT(label->y(), above->geometry().bottom()) << label->objectName().toStdString();
      }
    } else {
      EXPECT_GT(box->y(), above->geometry().bottom());
    }
    above = box;
  }
  EXPECT_LE(dialog.GB6->geometry().bottom(), dialog.TS4->height());
  testing::Screenshot(&dialog, "options-programs-page");
}

TEST_F(OptionsDialog, ApplyCopiesEveryControlIntoTheSettings) {
  struct Box {
    // Pointers to members let one loop test each check box against the setting it stands for.
    QCheckBox* TForm2::*box;
    int32_t Settings::*value;
  };
  const Box boxes[] = {
      {&TForm2::C01, &Settings::ShowCD},      {&TForm2::C06, &Settings::SaveData},
      {&TForm2::C09, &Settings::AutoStart},   {&TForm2::C08, &Settings::OldCheck},
      {&TForm2::C05, &Settings::LastDrive},   {&TForm2::C03, &Settings::ShowFile},
      {&TForm2::C02, &Settings::ShowUpper},   {&TForm2::C04, &Settings::AutoSort},
      {&TForm2::C10, &Settings::UseTrashBox}, {&TForm2::C11, &Settings::SilentDel},
      {&TForm2::C41, &Settings::MidClickV},   {&TForm2::C42, &Settings::MidClickA},
      {&TForm2::C43, &Settings::MidClickF},
  };
  for (const Box& b : boxes) {
    // Any non-zero value shows as ticked, and the apply writes it back as 1. Unticking writes 0.
    settings.*(b.value) = 5;  // any non-zero value ticks the box
    Open();
    EXPECT_TRUE((dialog.*(b.box))->isChecked()) << (dialog.*(b.box))->objectName().toStdString();
    dialog.BtOKClick();
    EXPECT_EQ(settings.*(b.value), 1);  // written back as 1
    Open();
    (dialog.*(b.box))->setChecked(false);
    dialog.BtOKClick();
    EXPECT_EQ(settings.*(b.value), 0);
  }

  Open();
  dialog.CB1->setCurrentIndex(13);
  EXPECT_EQ(dialog.Label8->text(), QString::fromUtf8("用途"));
  dialog.CB2->setCurrentIndex(9);
  EXPECT_EQ(dialog.Label10->text(), QString::fromUtf8("動画"));
  EXPECT_EQ(dialog.Label11->text(), QString::fromUtf8("実容量"));
  dialog.CB3->setCurrentIndex(2);
  dialog.CB4->setCurrentIndex(1);
  dialog.RB3->setChecked(true);
  dialog.R12->setChecked(true);
  dialog.R22->setChecked(true);
  dialog.R23->setChecked(true);
  dialog.R34->setChecked(true);
  // The number is read past the leading space and before the trailing text, giving 14. An empty
  // box gives 0.
  dialog.E06->setText(" 14日");
  // Text that is not a number stores 0 in PRatio[6], the ratio that box E33 shows.
  dialog.E33->setText("x");
  dialog.BtSet->click();
  EXPECT_EQ(settings.GMode1, 13);
  EXPECT_EQ(settings.GMode2, 9);
  EXPECT_EQ(HeaderText(2, settings), "用途別占有率");
  EXPECT_EQ(HeaderText(3, settings), "動画");
  EXPECT_EQ(settings.FolderNum, 2);
  EXPECT_EQ(settings.FileNum, 1);
  EXPECT_EQ(settings.GType1, 2);
  EXPECT_EQ(settings.GType2, 1);
  EXPECT_EQ(settings.SizeUnit, 1);
  EXPECT_EQ(settings.RatioUnit, 1);
  // R34 is the fourth middle-click button, R31 to R34 being 0 to 3.
  EXPECT_EQ(settings.MidClick, 3);
  EXPECT_EQ(settings.OpenDate, 14);
  EXPECT_EQ(settings.PRatio[6], 0);
  dialog.E06->setText("");
  dialog.BtSet->click();
  EXPECT_EQ(settings.OpenDate, 0);
}

TEST_F(OptionsDialog, EnterAppliesAndClosesEscapeClosesWithoutApplying) {
  Open();
  dialog.C03->setChecked(true);
  // Escape rejects the dialog, so the ticked box is never written to ShowFile. Return accepts it
  // and applies.
  testing::Key(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(settings.ShowFile, 0);

  Open();
  dialog.C03->setChecked(true);
  testing::Key(&dialog, Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(settings.ShowFile, 1);
}

TEST_F(OptionsDialog, OutOfRangeValuesShowTheirDefaults) {
  // Each of these values lies outside its control's range. The dialog shows the control's default
  // and writes that default back on OK; GMode2 falls back to index 1.
  settings.GMode1 = 99;
  settings.GMode2 = -1;
  settings.GType1 = 3;
  settings.GType2 = -7;
  settings.FolderNum = 3;
  settings.FileNum = -1;
  settings.MidClick = 5;
  Open();
  EXPECT_EQ(dialog.CB1->currentIndex(), 0);
  EXPECT_EQ(dialog.Label9->text(), QString::fromUtf8("ドライブ容量"));
  EXPECT_EQ(dialog.CB2->currentIndex(), 1);
  EXPECT_EQ(dialog.CB3->currentIndex(), 0);
  EXPECT_EQ(dialog.CB4->currentIndex(), 0);
  EXPECT_TRUE(dialog.RB1->isChecked());
  EXPECT_TRUE(dialog.R11->isChecked());
  EXPECT_TRUE(dialog.R31->isChecked());
  dialog.BtOKClick();
  EXPECT_EQ(settings.GMode1, 0);
  EXPECT_EQ(settings.GMode2, 1);
  EXPECT_EQ(settings.GType1, 0);
  EXPECT_EQ(settings.GType2, 0);
  EXPECT_EQ(settings.FolderNum, 0);
  EXPECT_EQ(settings.FileNum, 0);
  EXPECT_EQ(settings.MidClick, 0);
}

TEST_F(OptionsDialog, LongTextsAreCutWithoutSplittingACharacter) {
  Open();
  dialog.SG1->setRow(2);
  // Eight double-width characters of three bytes each: 24 bytes, the name holds 21.
  dialog.E30->setText(QString::fromUtf8("あいうえおかきく"));
  dialog.E32->setText(QString(600, QChar('x')));
  dialog.B30->click();
  dialog.BtSet->click();
  EXPECT_EQ(settings.CategoryNames[1], "あいうえおかき");
  EXPECT_EQ(settings.ExtensionLists.List(1).size(), 510u);
}

TEST_F(OptionsDialog, ScreenshotsOfEveryPage) {
  settings.GMode2 = 13;
  Open();
  dialog.E30->setText(QString::fromUtf8("画像"));
  dialog.E32->setText("JPEG,JPE;JPG;GIF;PNG;J2K;BMP;TIFF");
  dialog.E31->setText("99");
  dialog.E43->setText("/usr/bin/eog");
  const char* names[4] = {"options-1-basic", "options-2-display", "options-3-categories", "options-4-programs"};
  for (int i = 0; i < 4; ++i) {
    dialog.PC1->setCurrentIndex(i);
    const QString path = testing::Screenshot(&dialog, names[i]);
    QImage image(path);
    ASSERT_FALSE(image.isNull()) << path.toStdString();
    // Every page shoots at 340 × 333 logical pixels, scaled by the image's device pixel ratio.
    EXPECT_EQ(image.size(), QSize(340, 333) * image.devicePixelRatio());
  }
  // Every control lies inside its page.
  for (QWidget* page : {dialog.TS1, dialog.TS2, dialog.TS3, dialog.TS4}) {
    // Only direct children are checked, each against its own page's size.
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      EXPECT_LE(w->geometry().bottom(), page->height()) << w->objectName().toStdString();
      EXPECT_LE(w->geometry().right(), page->width()) << w->objectName().toStdString();
    }
  }
}

}  // namespace
}  // namespace ambrel
