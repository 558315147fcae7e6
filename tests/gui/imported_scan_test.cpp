// A scan made elsewhere in the main window: opened from the command line, walked like a
// volume (rows, file rows read from the export, the path box), every command that acts on
// the disk disabled with the reason in the status bar, copying a path still working, and
// the change column after a second import of the same root and label.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <filesystem>
#include <mutex>

#include "app/qt/PanelBar.h"
#include "app/qt/StringGrid.h"
#include "gui_support.h"
#include "screenshot.h"
#include "view/Columns.h"

namespace ambrel::testing {
namespace {

// Name (wide), change, size, files; saved trees (kept imports among them) kept at exit.
constexpr const char* kSettings =
    "[Option]\r\nShowFile=1\r\nSaveData=1\r\n[Colum]\r\nColum1=0\r\nColum2=18\r\nColum3=6\r\nColum4=9\r\nColum5=-1\r\n"
    "[ColSize]\r\nColum1=170\r\n";

std::string Export(const char* timestamp, int wwwBytes, bool withNew) {
  return std::string("[1,2,{\"progname\":\"ncdu\",\"progver\":\"1.18\",\"timestamp\":") + timestamp +
         "},\n[{\"name\":\"/srv/web1\"},{\"name\":\"README\",\"asize\":120,\"dsize\":4096},"
         "[{\"name\":\"www\"},{\"name\":\"index.html\",\"asize\":" +
         std::to_string(wwwBytes) +
         ",\"dsize\":4096},[{\"name\":\"img\"},{\"name\":\"logo.png\",\"asize\":5000,\"dsize\":8192}]],"
         "[{\"name\":\"db\",\"read_error\":true}]" +
         (withNew ? ",[{\"name\":\"新しい\"},{\"name\":\"n.txt\",\"asize\":10}]" : "") + "]]\n";
}

std::string Cell(TForm1& form, const std::string& name, int column) { return CellOfRow(form, name, column); }

class ImportedScanWindow : public WindowTest {};

TEST_F(ImportedScanWindow, OpensNavigatesRefusesDiskCommandsAndShowsChanges) {
  const std::string monday = treeDir + "/web1.json", bad = treeDir + "/bad.json";
  WriteText(monday, Export("1700000000", 1000, false));
  WriteSettings(kSettings);
  {
    auto form = MakeForm(monday);
    Session& s = form->session();
    ASSERT_TRUE(s.Imported());
    EXPECT_EQ(CurrentPath(*form), "/srv/web1/");
    EXPECT_EQ(RowNames(*form), (std::vector<std::string>{"/srv/web1/", "www", "db", "README"}));
    // The caption says whose scan it is and from when; no earlier one: no change column.
    EXPECT_TRUE(
        form->windowTitle().startsWith(QStringLiteral("Ambrel Ver1.0β4  取り込んだスキャン: /srv/web1 [web1] ")))
        << form->windowTitle().toStdString();
    EXPECT_EQ(Cell(*form, "www", kColChange), "");
    // Every command that acts on the disk is disabled; copying a path is not.
    const MainControls& ui = form->ui();
    for (QAction* a : {ui.P10, ui.P11, ui.P12, ui.RA3, ui.RA1, ui.RA8, ui.RA2, ui.RA6, ui.N11, ui.N21, ui.N31, ui.SDel,
                       ui.CDel, ui.PExport})
      EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(ui.RA5->isEnabled());
    EXPECT_TRUE(ui.PImport->isEnabled());
    EXPECT_FALSE(ui.BtStart->isEnabled());
    // Navigation: into www by a double click; its file rows come from the export.
    DoubleClick(*form, 0, GridRowOf(*form, "www"));
    ASSERT_TRUE(WaitUntil([&] { return CurrentPath(*form) == "/srv/web1/www"; }));
    EXPECT_EQ(RowNames(*form), (std::vector<std::string>{"www", "img", "index.html"}));
    EXPECT_EQ(Cell(*form, "index.html", kColSize), "1,000");
    // A path typed in the path box is looked for in the scan.
    form->ui().CB1->setEditText(QStringLiteral("/srv/web1/www/img"));
    form->ui().Jump->click();
    Settle();
    EXPECT_EQ(CurrentPath(*form), "/srv/web1/www/img");
    form->ui().BtBack->click();
    Settle();
    EXPECT_EQ(CurrentPath(*form), "/srv/web1/www");
    // Del on a row and the scan's button do nothing; the status bar says why.
    form->ui().SG1->setRow(GridRowOf(*form, "img"));
    Key(form->ui().SG1, Qt::Key_Delete);
    Settle();
    EXPECT_FALSE(QApplication::activeModalWidget());
    EXPECT_TRUE(std::filesystem::exists(monday));
    EXPECT_NE(form->ui().SB1->toolTip().indexOf(QStringLiteral("ディスクの操作")), -1)
        << form->ui().SB1->toolTip().toStdString();
    // Copying the path works.
    form->ui().RA5->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("/srv/web1/www/img"));
    form->ui().BtTop->click();
    Settle();
    Screenshot(form.get(), "imported_scan_first");
    // A file that is not an export: a notice, and the scan shown stays.
    WriteText(bad, "[1,2,{},[{\"name\":\"/srv/web1\"},");
    EXPECT_FALSE(form->OpenImport(bad));
    EXPECT_EQ(form->notices.back(),
              "スキャンファイル '" + bad + "' を開けません: the file ends inside the JSON text at byte 30");
    EXPECT_TRUE(s.Imported());
    EXPECT_EQ(s.importedScan().file, monday);
    form->close();
  }
  // The next day's scan under the same root and label: the change since the first.
  const std::string tuesday = treeDir + "/tuesday/web1.json";
  std::filesystem::create_directories(treeDir + "/tuesday");
  WriteText(tuesday, Export("1700086400", 3000, true));
  WriteSettings(kSettings);
  auto form = MakeForm();
  // Dropped on the window.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(tuesday))});
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &drop);
  Settle();
  ASSERT_TRUE(form->session().Imported());
  EXPECT_EQ(form->session().importedScan().file, tuesday);
  EXPECT_EQ(Cell(*form, "www", kColChange), "+2,000");
  EXPECT_EQ(Cell(*form, "新しい", kColChange), "新規");
  EXPECT_EQ(Cell(*form, "db", kColChange), "0");
  EXPECT_NE(form->windowTitle().indexOf(QStringLiteral("前回: ")), -1) << form->windowTitle().toStdString();
  Screenshot(form.get(), "imported_scan_changes");
  // Opening a volume leaves the import: the disk commands come back.
  form->OpenDrive(form->session().DriveOfPath(treeDir));
  StopScan(*form);
  EXPECT_FALSE(form->session().Imported());
  EXPECT_TRUE(form->ui().RA1->isEnabled());
  form->close();
}

}  // namespace
}  // namespace ambrel::testing
