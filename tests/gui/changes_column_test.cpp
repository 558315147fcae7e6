// The main window's change column: a folder tree scanned and saved, changed on disk, its
// volume opened again and scanned afresh; the column, its sorts and the caption.
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "folder_gate.h"
#include "gui_support.h"
#include "screenshot.h"
#include "view/Columns.h"
#include "view/Rows.h"

namespace ambrel::testing {
namespace {

// Name (wide enough for the names), change, total size; trees saved at exit.
constexpr const char* kSettings =
    "[Option]\r\nSaveData=1\r\n[Colum]\r\nColum1=0\r\nColum2=18\r\nColum3=6\r\nColum4=-1\r\n"
    "[ColSize]\r\nColum1=150\r\n";

class ChangesColumn : public WindowTest {
 protected:
  // A window scans path's subtree and closes, saving its volume's tree; check looks at the
  // window before it closes.
  void ScanAndSave(const std::string& path, const std::function<void(TForm1&)>& check = {}) {
    WriteSettings(kSettings);
    auto form = MakeForm();
    ScanTo(*form, path);
    StopScan(*form);
    if (check) check(*form);
    form->close();
    WriteSettings(kSettings);
  }
};

// The change column's text of the row named name (the rows' own names; the folder shown
// is its own upper row).
std::string ChangeCell(TForm1& form, const std::string& name) { return CellOfRow(form, name, kColChange); }

TEST_F(ChangesColumn, ShowsTheChangeSinceTheSavedTreeAndSortsByIt) {
  MakeFixture();
  ScanAndSave(treeDir, [](TForm1& form) {
    // No saved tree yet: no baseline, an empty column, the plain caption.
    EXPECT_EQ(ChangeCell(form, "big"), "");
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Ambrel Ver1.0β4"));
  });
  WriteFile(treeDir + "/big/f3.bin", 100000);         // grows
  std::filesystem::remove(treeDir + "/pics/b.png");   // shrinks by 20,000
  std::filesystem::remove_all(treeDir + "/many/d3");  // gone: many shrinks by 2,000
  WriteFile(treeDir + "/新しい/n.bin", 3000);         // new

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

// While the scan has not finished a folder, its change is not known: the size read so far
// would show a change that is not there. Once finished, the folder shows its change.
TEST_F(ChangesColumn, FoldersTheScanHasNotFinishedShowUnknown) {
  MakeFixture();
  ScanAndSave(treeDir);
  WriteFile(treeDir + "/big/f3.bin", 100000);        // grows
  std::filesystem::remove(treeDir + "/pics/b.png");  // shrinks by 20,000
  // The scan waits at big/inner until the test has looked.
  std::atomic<bool> looked{false};
  FolderGate gate(treeDir + "/big/inner", [&] { return looked.load(); });
  if (!gate.armed()) GTEST_SKIP() << "no fanotify permission marks here";
  auto form = MakeForm();
  form->ui().CB1->setEditText(QString::fromStdString(treeDir));
  form->ui().P10->trigger();
  const std::string shown = std::filesystem::path(treeDir).filename().string();
  // Held at big/inner, big has been read but not finished, nor has the folder shown.
  const bool reached =
      WaitUntil([&] { return gate.held() && CurrentPath(*form) == treeDir && ChangeCell(*form, "big") != "(no row)"; });
  if (reached) {
    EXPECT_EQ(ChangeCell(*form, "big"), "不明");  // 100,000 more, but inner not read yet
    EXPECT_EQ(ChangeCell(*form, shown), "不明");  // the folder shown, above its rows
    const QString shot = Screenshot(form.get(), QStringLiteral("changes-column-unfinished"));
    EXPECT_TRUE(QFile::exists(shot));
  }
  looked = true;
  ASSERT_TRUE(reached);
  ASSERT_TRUE(WaitUntil([&] {
    const NodeRef n = NodeAt(*form, treeDir);
    return n != kNullNode && !HasFlag(*form, n, kNodeIncomplete) && ChangeCell(*form, "big") == "+100,000";
  }));
  StopScan(*form);
  EXPECT_EQ(ChangeCell(*form, shown), "+80,000");
}

// A saved tree of another file system at the same mount point (a stick swapped under it):
// the window neither shows nor compares with it, and a notice says why.
TEST_F(ChangesColumn, ASavedTreeOfAnotherFileSystemIsNotUsed) {
  const std::string stick = programDir + "/stick";
  std::filesystem::create_directories(stick);
  const std::string mount = "mount -t tmpfs -o size=512k tmpfs '" + stick + "' 2>/dev/null";
  if (geteuid() != 0 || std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    std::string path;
    ~Unmount() { std::system(("umount '" + path + "' 2>/dev/null").c_str()); }
  } unmount{stick};
  WriteFile(stick + "/first/f.bin", 5000);
  ScanAndSave(stick + "/");
  ASSERT_EQ(std::system(("umount '" + stick + "'").c_str()), 0);
  ASSERT_EQ(std::system(mount.c_str()), 0);
  WriteFile(stick + "/second/s.bin", 300);

  auto form = MakeForm();
  form->ui().CB1->setEditText(QString::fromStdString(stick));
  form->ui().P10->trigger();
  QMessageBox* notice = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    notice = form->findChild<QMessageBox*>(QStringLiteral("FileNotice"));
    return notice != nullptr && notice->isVisible();
  }));
  EXPECT_TRUE(notice->text().contains(QStringLiteral(" was saved from another file system at this mount point (")))
      << notice->text().toStdString();
  const QString shot = Screenshot(notice, QStringLiteral("saved-tree-of-another-file-system"));
  EXPECT_TRUE(QFile::exists(shot));
  notice->close();
  ASSERT_TRUE(WaitUntil([&] {
    const NodeRef n = NodeAt(*form, stick + "/");
    return n != kNullNode && !HasFlag(*form, n, kNodeIncomplete) && CurrentPath(*form) == stick + "/";
  }));
  StopScan(*form);
  EXPECT_EQ(NodeAt(*form, stick + "/first"), kNullNode);
  EXPECT_NE(NodeAt(*form, stick + "/second"), kNullNode);
  EXPECT_EQ(ChangeCell(*form, "second"), "");  // nothing to compare with
  form->close();
}

}  // namespace
}  // namespace ambrel::testing
