// The main window's change column: a folder tree scanned and saved, changed on disk, its
// volume opened again and scanned afresh; the column, its sorts and the caption.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QPushButton>

#include "gui_support.h"
#include "screenshot.h"
#include "view/columns.h"

namespace ambrel::testing {
namespace {

using ChangesColumn = WindowTest;

// The change column's text of the row named name (the rows' own names; the folder shown
// is its own upper row).
std::string ChangeCell(TForm1& form, const std::string& name) {
  Session& s = form.session();
  std::lock_guard<std::mutex> lock(s.tree().Mutex());
  const ColumnContext ctx = s.ColumnCtx();
  for (int32_t i = 0; i < s.rows().rowCount; ++i)
    if (name == RowName(s.rows().rows[i])) return CellText(s.rows().rows[i], s.rows().KindOf(i), kColChange, ctx).text;
  return "(no row)";
}

TEST_F(ChangesColumn, ShowsTheChangeSinceTheSavedTreeAndSortsByIt) {
  MakeFixture();
  // Name (wide enough for the names), change, total size; trees saved at exit.
  const std::string settings =
      "[Option]\r\nSaveData=1\r\n[Colum]\r\nColum1=0\r\nColum2=18\r\nColum3=6\r\nColum4=-1\r\n"
      "[ColSize]\r\nColum1=150\r\n";
  WriteSettings(settings);
  {
    auto form = MakeForm();
    ScanTo(*form, treeDir);
    StopScan(*form);
    // No saved tree yet: no baseline, an empty column, the plain caption.
    EXPECT_EQ(ChangeCell(*form, "big"), "");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Ambrel Ver1.0β4"));
    form->close();
  }
  WriteFile(treeDir + "/big/f3.bin", 100000);                   // grows
  std::filesystem::remove(treeDir + "/pics/b.png");             // shrinks by 20,000
  std::filesystem::remove_all(treeDir + "/many/d3");            // gone: many shrinks by 2,000
  WriteFile(treeDir + "/新しい/n.bin", 3000);                    // new
  WriteSettings(settings);

  auto form = MakeForm();
  form->ui().CB1->setEditText(QString::fromStdString(treeDir));
  form->ui().P10->trigger();  // opens the volume (its saved tree is the baseline), then starts afresh
  ASSERT_TRUE(WaitUntil([&] {
    const NodeRef n = NodeAt(*form, treeDir);
    return n != kNullNode && !HasFlag(*form, n, kNodeIncomplete) && CurrentPath(*form) == treeDir;
  }));
  StopScan(*form);
  EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("Ambrel Ver1.0β4  前回: ")));

  EXPECT_EQ(ChangeCell(*form, "big"), "+100,000");
  EXPECT_EQ(ChangeCell(*form, "pics"), "-20,000");
  EXPECT_EQ(ChangeCell(*form, "many"), "-2,000");
  EXPECT_EQ(ChangeCell(*form, "small"), "0");
  EXPECT_EQ(ChangeCell(*form, "新しい"), "新規");

  // The header of the change column sorts by growth, Shift the other way.
  Click(*form, 1, 0);
  EXPECT_EQ(form->session().settings().SortKey, 48);
  auto names = RowNames(*form, 2);
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], "big");
  EXPECT_EQ(names[1], "新しい");
  EXPECT_EQ(names[5], "many");
  EXPECT_EQ(names[6], "pics");
  const QString shot = Screenshot(form.get(), QStringLiteral("changes-column"));
  EXPECT_TRUE(QFile::exists(shot));
  // The sort menu's item, with Shift: largest shrink first.
  form->shiftHeld = [] { return true; };
  form->ui().SortChangeItem->trigger();
  EXPECT_EQ(form->session().settings().SortKey, 49);
  names = RowNames(*form, 2);
  EXPECT_EQ(names.front(), "pics");
  EXPECT_EQ(names.back(), "big");
}

}  // namespace
}  // namespace ambrel::testing
