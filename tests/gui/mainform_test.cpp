// The main window on real folder trees: start, volumes, scan control, navigation by
// mouse and keys, resizing, the wheel and closing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "app/Config.h"
#include "app/Navigation.h"
#include "app/qt/PanelBar.h"
#include "folder_gate.h"
#include "gui_support.h"
#include "screenshot.h"
#include "tests/tools/argv_record.h"
#include "view/Columns.h"
#include "view/Rows.h"

namespace ambrel::testing {
namespace {

using WindowStart = WindowTest;

TEST_F(WindowStart, FirstStartWithoutSettingsOpensNothing) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Ambrel Ver1.0β4"));
  EXPECT_EQ(form->ui().CB1->currentText(), QDir::homePath());
  EXPECT_TRUE(form->session().DriveRoot().empty());
  EXPECT_FALSE(form->session().tree().HasTree());
  EXPECT_EQ(form->ui().SG1->rowCount(), 2);
  EXPECT_EQ(form->ui().SG1->fixedRows(), 1);
  EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("検索開始"));
  EXPECT_EQ(form->session().State(), 0);
  // The designed six columns.
  ASSERT_EQ(form->ui().SG1->colCount(), 6);
  const int widths[6] = {50, 53, 53, 51, 47, 50};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(form->ui().SG1->colWidth(c), widths[c]) << c;
}

TEST_F(WindowStart, CommandLinePathGoesIntoThePathBox) {
  MakeFixture();
  auto form = MakeForm(treeDir + "/small");
  EXPECT_EQ(form->ui().CB1->currentText().toStdString(), treeDir + "/small");
  EXPECT_EQ(form->session().StartPath(), treeDir + "/small");
  EXPECT_TRUE(form->session().DriveRoot().empty());
}

// Files the program cannot use are passed over at once with one notice each: a named pipe
// where the saved tree should be, and a settings file that is no settings file, which the
// exit keeps under the name the notice gives (Ambrel.ini.bak.1 when Ambrel.ini.bak is
// taken). A settings file with LF line ends reads as any other.
TEST_F(WindowStart, UnusableFilesAreNoticedAndTheOldSettingsFileIsKept) {
  MakeFixture();
  ASSERT_EQ(mkfifo((programDir + "/Drive_dev-shm.dat").c_str(), 0644), 0);
  WriteSettings("[Option]\nLastDrive=1\n[Folder]\n" + treeDir + "\n");
  {
    auto form = MakeForm();
    EXPECT_EQ(form->session().DriveRoot(), "/dev/shm/");
    ASSERT_EQ(form->notices.size(), 1u);
    EXPECT_NE(form->notices[0].find("Drive_dev-shm.dat' is a named pipe"), std::string::npos) << form->notices[0];
    EXPECT_FALSE(form->session().tree().HasTree());
    form->close();
  }
  const std::string ini = programDir + "/Ambrel.ini";
  const std::string garbage = "<html><body>not settings</body></html>\n";
  WriteSettings(garbage);
  WriteText(ini + ".bak", "an earlier backup");  // the notice names the name the file will get
  {
    auto form = MakeForm();
    ASSERT_EQ(form->notices.size(), 1u);
    EXPECT_NE(form->notices[0].find(ini + "' holds no settings"), std::string::npos) << form->notices[0];
    EXPECT_NE(form->notices[0].find("終了時に元のファイルは Ambrel.ini.bak.1 として残します"), std::string::npos)
        << form->notices[0];
    if (auto* box = form->findChild<QMessageBox*>(QStringLiteral("FileNotice")))
      Screenshot(box, QStringLiteral("settings-backup-notice"));
    EXPECT_TRUE(form->session().DriveRoot().empty());  // LastDrive is off by default
    form->close();
  }
  std::ifstream bak(ini + ".bak.1", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bak), {}), garbage);
  EXPECT_EQ(ReadText(ini + ".bak"), "an earlier backup");
  Settings s;
  s.ProgramDir = programDir;
  EXPECT_TRUE(LoadSettings(s, WindowBounds{}).has_value());
}

TEST_F(WindowStart, LastDriveOpensTheVolumeAndShowsTheDeepestFolderInTheSavedTree) {
  MakeFixture();
  {
    WriteSettings("[Option]\r\nSaveData=1\r\n");
    auto form = MakeForm();
    ScanTo(*form, treeDir);
    StopScan(*form);
    form->close();
  }
  ASSERT_FALSE(QDir(QString::fromStdString(programDir)).entryList({"Drive_*.dat"}).isEmpty());
  // The history's newest entry names a folder below big/ that the tree does not hold.
  WriteSettings("[Option]\r\nLastDrive=1\r\nSaveData=1\r\n[Folder]\r\n" + treeDir + "/big/inner/gone/deeper\r\n");
  auto form = MakeForm();
  EXPECT_EQ(form->session().DriveRoot(), "/dev/shm/");
  EXPECT_EQ(form->session().State(), 0);  // AutoStart off: no scan
  EXPECT_EQ(CurrentPath(*form), treeDir + "/big/inner");
  EXPECT_EQ(form->ui().CB1->currentText().toStdString(), treeDir + "/big/inner");
  // The status bar describes the volume.
  EXPECT_EQ(form->ui().SB1->panelText(2), QStringLiteral("tmpfs"));
  EXPECT_TRUE(form->ui().SB1->panelText(3).startsWith("Total "));
  EXPECT_TRUE(form->ui().SB1->panelText(4).startsWith("Free "));
}

TEST_F(WindowStart, AutoStartScansWithoutSavedTreeAndNotOnACompleteOne) {
  MakeFixture();
  WriteSettings("[Option]\r\nAutoStart=1\r\nLastDrive=1\r\nSaveData=1\r\n[Folder]\r\n" + treeDir + "\r\n");
  {
    auto form = MakeForm();
    EXPECT_EQ(form->session().DriveRoot(), "/dev/shm/");
    // Let it read the whole volume, so that the saved tree is complete.
    ASSERT_TRUE(WaitUntil([&] { return form->session().State() == 0; }, 120000));
    Settle();
    EXPECT_GT(form->session().scanner().Counters().foldersRead, 0u);
    EXPECT_EQ(CurrentPath(*form), treeDir);
    EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("探索開始"));
    EXPECT_TRUE(form->ui().P10->isVisible());
    EXPECT_FALSE(form->ui().P11->isEnabled());
    form->close();
  }
  {
    // The saved tree is complete: shown, no scan.
    auto form = MakeForm();
    EXPECT_EQ(form->session().State(), 0);
    EXPECT_EQ(form->session().scanner().Counters().foldersRead, 0u);
    EXPECT_EQ(CurrentPath(*form), treeDir);
    EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("探索開始"));
    // Unfinish it and save it again: the next start resumes at once.
    MakeIncomplete(*form, treeDir + "/big");
    form->close();
  }
  auto form = MakeForm();
  Session& session = form->session();
  EXPECT_GT(session.scanner().Counters().foldersRead + static_cast<uint64_t>(session.State() != 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return form->session().State() == 0; }, 120000));
  EXPECT_FALSE(HasFlag(*form, NodeAt(*form, treeDir + "/big"), kNodeIncomplete));
}

using ScanControl = WindowTest;

TEST_F(ScanControl, StartStopAndResumeCaptions) {
  MakeFixture();
  auto form = MakeForm();
  // The scan waits at the tree's folder until it is told to stop: the stop comes before the end.
  FolderGate gate(treeDir, [&] { return form->session().State() == ScanStopping; });
  if (!gate.armed()) GTEST_SKIP() << "no fanotify permission marks here";
  EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("検索開始"));
  form->ui().CB1->setEditText(QString::fromStdString(treeDir));
  form->ui().BtStart->click();
  EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("中止"));
  EXPECT_NE(form->session().State(), 0);
  EXPECT_TRUE(form->session().scanner().Running() || form->session().State() == 0);
  // Stop: the click waits for the worker; afterwards the tree can be resumed.
  form->ui().BtStart->click();
  EXPECT_EQ(form->session().State(), 0);
  EXPECT_TRUE(form->ui().BtStart->isEnabled());
  EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("探索再開"));
  EXPECT_TRUE(form->ui().P11->isVisible());
  EXPECT_TRUE(form->ui().P11->isEnabled());
  EXPECT_TRUE(form->ui().N1->isVisible());
  // The path went to the top of the history, once.
  EXPECT_EQ(form->ui().CB1->itemText(0).toStdString(), treeDir);
}

TEST_F(ScanControl, StartButtonIsDisabledUntilTheWorkerEnds) {
  MakeFixture();
  auto form = MakeForm();
  FolderGate gate(treeDir, [&] { return form->session().State() == ScanStopping; });
  if (!gate.armed()) GTEST_SKIP() << "no fanotify permission marks here";
  form->ui().CB1->setEditText(QString::fromStdString(treeDir));
  form->ui().BtStart->click();
  ASSERT_NE(form->session().State(), 0);
  bool disabledDuringWait = false;
  // The worker's queued calls run during the wait; look at the button from one of them.
  QMetaObject::invokeMethod(
      form.get(), [&] { disabledDuringWait = !form->ui().BtStart->isEnabled(); }, Qt::QueuedConnection);
  form->ui().BtStart->click();
  EXPECT_TRUE(disabledDuringWait);
  EXPECT_TRUE(form->ui().BtStart->isEnabled());
}

TEST_F(ScanControl, ShiftStartDiscardsTheTreeAndPlainStartResumes) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  MakeIncomplete(*form, treeDir + "/small");
  ASSERT_EQ(form->ui().BtStart->text(), QStringLiteral("探索再開"));
  ASSERT_GT(form->session().rows().rowCount, 1);
  const NodeRef before = NodeAt(*form, treeDir + "/big");
  // Resume keeps the tree: the same records stay.
  form->ui().BtStart->click();
  EXPECT_GT(form->session().rows().rowCount, 1);
  EXPECT_EQ(NodeAt(*form, treeDir + "/big"), before);
  StopScan(*form);
  MakeIncomplete(*form, treeDir + "/small");
  // With Shift the tree goes and the scan starts from nothing.
  form->shiftHeld = [] { return true; };
  form->ui().BtStart->click();
  EXPECT_EQ(form->session().rows().rowCount, 0);
  EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("中止"));
  ASSERT_TRUE(WaitUntil([&] { return CurrentPath(*form) == treeDir && form->session().rows().rowCount > 1; }));
  StopScan(*form);
}

TEST_F(ScanControl, ScanStartMenuItemAlwaysStartsAfresh) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  form->ui().P10->trigger();
  EXPECT_EQ(form->session().rows().rowCount, 0);
  EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("中止"));  // the end's update is still queued
  ASSERT_TRUE(WaitUntil([&] { return CurrentPath(*form) == treeDir; }));
  StopScan(*form);
}

TEST_F(ScanControl, TextThatIsNoAbsolutePathStartsNothing) {
  auto form = MakeForm();
  for (const char* text : {"", "relative/path", "C:\\Windows"}) {
    form->ui().CB1->setEditText(QString::fromUtf8(text));
    form->ui().BtStart->click();
    form->ui().Jump->click();
    EXPECT_EQ(form->session().State(), 0) << text;
    EXPECT_TRUE(form->session().DriveRoot().empty()) << text;
  }
}

TEST_F(ScanControl, RescanFolderEmptiesItAndReadsItAgain) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  const NodeRef big = NodeAt(*form, treeDir + "/big");
  auto sizeOf = [&](NodeRef n) {
    MutexLock lock(form->session().tree().Mutex());
    return form->session().tree().node(n).size().value();
  };
  const uint64_t bigSize = sizeOf(big);
  ASSERT_EQ(bigSize, 121000u);
  // Select big's row and rescan it.
  const auto names = RowNames(*form);
  const int row = static_cast<int>(std::find(names.begin(), names.end(), "big") - names.begin()) + 1;
  form->ui().SG1->setRow(row);
  form->ui().P12->trigger();
  EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("中止"));
  ASSERT_TRUE(WaitUntil([&] { return !HasFlag(*form, big, kNodeIncomplete); }));
  EXPECT_EQ(sizeOf(big), bigSize);
  StopScan(*form);
}

TEST_F(ScanControl, RescanOfTheFolderThatCountedAHardLinkKeepsTheTotal) {
  MakeFixture();
  std::filesystem::create_hard_link(treeDir + "/big/f0.bin", treeDir + "/small/hl.bin");
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  auto sizeOf = [&](const std::string& path) {
    const NodeRef n = NodeAt(*form, path);
    MutexLock lock(form->session().tree().Mutex());
    return form->session().tree().node(n).size().value();
  };
  const uint64_t total = sizeOf(treeDir);
  // The folder read first holds the linked file's 40,000 bytes: rescan that one.
  const std::string counter = sizeOf(treeDir + "/big") == 121000u ? "big" : "small";
  ASSERT_EQ(sizeOf(treeDir + "/big") + sizeOf(treeDir + "/small"), 122000u);
  const auto names = RowNames(*form);
  const int row = static_cast<int>(std::find(names.begin(), names.end(), counter) - names.begin()) + 1;
  form->ui().SG1->setRow(row);
  form->ui().P12->trigger();
  const NodeRef n = NodeAt(*form, treeDir + "/" + counter);
  ASSERT_TRUE(WaitUntil([&] { return !HasFlag(*form, n, kNodeIncomplete); }));
  StopScan(*form);
  EXPECT_EQ(sizeOf(treeDir), total);
  EXPECT_EQ(sizeOf(treeDir + "/big") + sizeOf(treeDir + "/small"), 122000u);
}

using Navigation = WindowTest;

TEST_F(Navigation, DoubleClickOnAnUnreadFolderStartsTheScannerAndShowsIt) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  // Make many/ unread again, as a scan that never got there leaves it.
  const NodeRef many = NodeAt(*form, treeDir + "/many");
  {
    MutexLock lock(form->session().tree().Mutex());
    form->session().tree().ResetForRescan(many);
  }
  ASSERT_TRUE(HasFlag(*form, many, kNodeUnlisted));
  const auto names = RowNames(*form);
  const int row = static_cast<int>(std::find(names.begin(), names.end(), "many") - names.begin()) + 1;
  DoubleClick(*form, 0, row);
  EXPECT_EQ(form->ui().BtStart->text(), QStringLiteral("中止"));
  ASSERT_TRUE(
      WaitUntil([&] { return CurrentPath(*form) == treeDir + "/many" && form->session().rows().rowCount == 4; }));
  EXPECT_EQ(form->ui().CB1->currentText().toStdString(), treeDir + "/many");
  StopScan(*form);
}

TEST_F(Navigation, ClicksOnUpperRowsAndSubfolders) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  // Double-click big/ enters it.
  auto names = RowNames(*form);
  int row = static_cast<int>(std::find(names.begin(), names.end(), "big") - names.begin()) + 1;
  DoubleClick(*form, 0, row);
  ASSERT_EQ(CurrentPath(*form), treeDir + "/big");
  // A single click on a subfolder only selects it.
  Click(*form, 0, 2);
  EXPECT_EQ(CurrentPath(*form), treeDir + "/big");
  EXPECT_EQ(form->ui().SG1->row(), 2);
  // A double click on a folder without subfolders and without files shown: nothing.
  DoubleClick(*form, 0, 2);
  EXPECT_EQ(CurrentPath(*form), treeDir + "/big");
  Click(*form, 1, 2);  // and the next single click does not enter it
  EXPECT_EQ(CurrentPath(*form), treeDir + "/big");
  // A single click on the current folder's row goes up one level.
  Click(*form, 0, 1);
  EXPECT_EQ(CurrentPath(*form), treeDir);
  // Top, then a click on the root's row: nothing.
  form->ui().BtTop->click();
  EXPECT_EQ(CurrentPath(*form), "/dev/shm/");
  Click(*form, 0, 1);
  EXPECT_EQ(CurrentPath(*form), "/dev/shm/");
  // Backspace at the root shows the root again; Jump goes back down.
  Key(form->ui().SG1, Qt::Key_Backspace);
  EXPECT_EQ(CurrentPath(*form), "/dev/shm/");
  form->ui().CB1->setEditText(QString::fromStdString(treeDir + "/pics/"));
  form->ui().Jump->click();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/pics");
  Key(form->ui().SG1, Qt::Key_Backspace);
  EXPECT_EQ(CurrentPath(*form), treeDir);
}

TEST_F(Navigation, UpperRowsWithShowUpper) {
  MakeFixture();
  WriteSettings("[Option]\r\nShowUpper=1\r\n");
  auto form = MakeForm();
  ScanTo(*form, treeDir + "/big/inner");
  StopScan(*form);
  // Rows: /dev/shm/, the tree folder, big, inner.
  ASSERT_EQ(form->session().rows().upperRows, 4);
  EXPECT_EQ(form->ui().SG1->fixedRows(), 5);
  Click(*form, 0, 2);  // the tree folder's row leads to its parent, the root
  EXPECT_EQ(CurrentPath(*form), "/dev/shm/");
}

TEST_F(Navigation, BackWalksTheFoldersShown) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  for (const char* sub : {"/big", "/pics", "/small"}) {
    form->ui().CB1->setEditText(QString::fromStdString(treeDir + sub));
    form->ui().Jump->click();
  }
  ASSERT_EQ(CurrentPath(*form), treeDir + "/small");
  form->ui().BtBack->click();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/pics");
  form->ui().BtBack->click();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/big");
  form->shiftHeld = [] { return true; };
  form->ui().BtBack->click();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/pics");
  form->shiftHeld = [] { return false; };
  // Showing another folder from here drops the newer entries.
  form->ui().CB1->setEditText(QString::fromStdString(treeDir + "/empty"));
  form->ui().Jump->click();
  form->shiftHeld = [] { return true; };
  form->ui().BtBack->click();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/empty");
  form->shiftHeld = [] { return false; };
  form->ui().BtBack->click();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/pics");
}

TEST_F(Navigation, HistoryKeepsEachPathOnceOnTopAndNamesDifferingInCaseApart) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  for (const char* sub : {"/big", "/pics", "/BIG", "/big"}) {
    form->ui().CB1->setEditText(QString::fromStdString(treeDir + sub));
    form->ui().Jump->click();
  }
  // On this system /big and /BIG are two names: both stay, each once.
  std::vector<std::string> history;
  for (int i = 0; i < form->ui().CB1->count(); ++i) history.push_back(HistoryEntry(form->ui().CB1, i));
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history[0], treeDir + "/big");
  EXPECT_EQ(history[1], treeDir + "/BIG");
  EXPECT_EQ(history[2], treeDir + "/pics");
  EXPECT_EQ(std::count(history.begin(), history.end(), treeDir + "/big"), 1);
}

TEST_F(Navigation, PathsThatAreNotUtf8TravelAsBytes) {
  // Two names that both look like "bad-?" when decoded as UTF-8.
  const std::string bad = treeDir + "/bad-\xff", other = treeDir + "/bad-\xfe";
  WriteFile(bad + "/in/f.bin", 1000);
  WriteFile(bad + "/g.bin", 10);
  WriteFile(other + "/in/f.bin", 1000);
  const std::string binDir = treeDir + "/bin", record = treeDir + "/record";
  std::filesystem::create_directories(binDir);
  ASSERT_EQ(::symlink(AMBREL_ARGV_RECORDER, (binDir + "/xdg-open").c_str()), 0);
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  // Into bad-\xff by a double click: the path box shows its bytes visibly.
  auto names = RowNames(*form);
  DoubleClick(*form, 0, static_cast<int>(std::find(names.begin(), names.end(), "bad-\xff") - names.begin()) + 1);
  ASSERT_EQ(CurrentPath(*form), bad);
  EXPECT_EQ(form->ui().CB1->currentText().toStdString(), treeDir + "/bad-\\xff");
  // 移動 and 検索開始 read the box: they keep the folder, and the history its bytes.
  form->ui().Jump->click();
  EXPECT_EQ(CurrentPath(*form), bad);
  EXPECT_EQ(HistoryEntry(form->ui().CB1, 0), bad);
  // An entry taken from the completion popup sets the text alone: it keeps its bytes.
  SetPathBoxText(form->ui().CB1, treeDir);
  form->ui().CB1->setEditText(form->ui().CB1->itemText(0));
  EXPECT_EQ(PathBoxText(form->ui().CB1), bad);
  form->ui().BtStart->click();
  ASSERT_TRUE(WaitUntil([&] { return form->session().State() == 0; }));
  Settle();
  EXPECT_EQ(CurrentPath(*form), bad);
  // フォルダ再検索 of in/ reads it again and keeps showing bad-\xff.
  names = RowNames(*form);
  const NodeRef in = NodeAt(*form, bad + "/in");
  form->ui().SG1->setRow(static_cast<int>(std::find(names.begin(), names.end(), "in") - names.begin()) + 1);
  form->ui().P12->trigger();
  ASSERT_TRUE(WaitUntil([&] { return form->session().State() == 0 && !HasFlag(*form, in, kNodeIncomplete); }));
  Settle();
  EXPECT_EQ(CurrentPath(*form), bad);
  // A double click on a file hands the desktop its path's bytes.
  form->session().settings().ShowFile = 1;
  form->session().RebuildRows();
  names = RowNames(*form);
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(binDir) + ":" + oldPath);
  qputenv("AMBREL_ARGV_RECORD", QByteArray::fromStdString(record));
  DoubleClick(*form, 0, static_cast<int>(std::find(names.begin(), names.end(), "g.bin") - names.begin()) + 1);
  std::vector<std::string> args;
  const bool recorded = ReadArgvRecord(record, args);
  qputenv("PATH", oldPath);
  qunsetenv("AMBREL_ARGV_RECORD");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(args, std::vector<std::string>{bad + "/g.bin"});
  EXPECT_EQ(CurrentPath(*form), bad);
}

TEST_F(Navigation, ChoosingTheOpenVolumeOnlyRecordsItsRoot) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  form->ChooseDrive("/dev/shm/");
  EXPECT_EQ(form->ui().CB1->itemText(0), QStringLiteral("/dev/shm/"));
  EXPECT_EQ(CurrentPath(*form), treeDir);
  // The drive submenu holds the volumes, the open one among them.
  bool found = false;
  for (QAction* a : form->ui().driveItems) found |= a->text() == QStringLiteral("/dev/shm/");
  EXPECT_TRUE(found);
}

TEST_F(Navigation, HeaderClickSortsShiftReversesGraphColumnTwoDoesNot) {
  MakeFixture();
  // Name, total size, graph column 2, graph column 1.
  WriteSettings("[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=3\r\nColum4=2\r\nColum5=-1\r\n");
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  Click(*form, 1, 0);  // total size, largest first
  EXPECT_EQ(RowNames(*form, 2).front(), "big");
  EXPECT_EQ(form->session().settings().SortKey, 6);
  Click(*form, 1, 0, Qt::LeftButton, Qt::ShiftModifier);  // reversed
  EXPECT_EQ(RowNames(*form, 2).back(), "big");
  EXPECT_EQ(form->session().settings().SortKey, 22);
  const auto before = RowNames(*form, 2);
  Click(*form, 2, 0);  // graph column 2: no sort
  EXPECT_EQ(RowNames(*form, 2), before);
  EXPECT_EQ(form->session().settings().SortKey, 22);
  Click(*form, 0, 0);  // by name
  EXPECT_EQ(form->session().settings().SortKey, 0);
  // A right click on the header attaches no menu; the next key attaches it again and
  // only the key after that reaches the menu's shortcuts.
  Click(*form, 0, 0, Qt::RightButton);
  EXPECT_EQ(form->ui().SG1->popupMenu(), nullptr);
  form->ui().SG1->setRow(4);
  Key(form->ui().SG1, Qt::Key_Home);  // the grid's own Home
  EXPECT_EQ(form->ui().SG1->popupMenu(), form->ui().PM1);
  Key(form->ui().SG1, Qt::Key_End);  // P02
  EXPECT_EQ(form->ui().SG1->row(), form->ui().SG1->rowCount() - 1);
}

TEST_F(Navigation, HomeAndEndAndTheWheel) {
  for (int i = 0; i < 100; ++i) std::filesystem::create_directories(treeDir + "/f" + std::to_string(100 + i));
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  qt::StringGrid* g = form->ui().SG1;
  ASSERT_EQ(g->rowCount(), 102);  // header, the folder, 100 subfolders
  ASSERT_EQ(g->fixedRows(), 2);
  const int visible = g->visibleRowCount();
  ASSERT_GT(visible, 5);
  ASSERT_LT(visible, 100);
  Key(g, Qt::Key_End);
  EXPECT_EQ(g->topRow(), 102 - visible);
  EXPECT_EQ(g->row(), 101);
  EXPECT_EQ(g->topRow() + g->visibleRowCount(), 102);  // the last row at the bottom
  Key(g, Qt::Key_Home);
  EXPECT_EQ(g->topRow(), 2);
  EXPECT_EQ(g->row(), 2);
  // Wheel away from the user at the top: nothing moves.
  Wheel(*form, 120);
  EXPECT_EQ(g->topRow(), 2);
  // Towards the user: two rows, the selection stays.
  Wheel(*form, -120);
  EXPECT_EQ(g->topRow(), 4);
  EXPECT_EQ(g->row(), 2);
  Wheel(*form, 120);
  EXPECT_EQ(g->topRow(), 2);
  // Near the end: one row when one is left, then none.
  g->setTopRow(102 - visible - 1);
  Wheel(*form, -120);
  EXPECT_EQ(g->topRow(), 102 - visible);
  Wheel(*form, -120);
  EXPECT_EQ(g->topRow(), 102 - visible);
}

TEST_F(Navigation, EndWithUpperRowsLeavesEmptyLinesBelow) {
  for (int i = 0; i < 100; ++i) std::filesystem::create_directories(treeDir + "/a/b/f" + std::to_string(100 + i));
  WriteSettings("[Option]\r\nShowUpper=1\r\n");
  auto form = MakeForm();
  ScanTo(*form, treeDir + "/a/b");
  StopScan(*form);
  qt::StringGrid* g = form->ui().SG1;
  const int fixed = g->fixedRows();  // header, /dev/shm/, the tree folder, a, b
  ASSERT_EQ(fixed, 5);
  const int visible = g->visibleRowCount();
  Key(g, Qt::Key_End);
  EXPECT_EQ(g->topRow(), g->rowCount() + fixed - visible - 2);  // d = 3 rows past the last page
  EXPECT_EQ(g->row(), g->rowCount() - 1);
}

TEST_F(Navigation, WheelOnAListThatFitsMovesNothing) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  Wheel(*form, -120);
  EXPECT_EQ(form->ui().SG1->topRow(), form->ui().SG1->fixedRows());
}

using WindowSize = WindowTest;

TEST_F(WindowSize, ResizeExamples) {
  struct Case {
    const char* columns;  // [Colum] section
    int widen;            // pixels
    int graphDelta;       // change of graph column 1's width (-1 when not shown)
    int nameDelta;
  };
  // The columns fill the grid exactly before each resize.
  const Case cases[] = {
      {"Colum1=0\r\nColum2=6\r\nColum3=2\r\nColum4=-1\r\n", 100, 50, 50},
      {"Colum1=0\r\nColum2=6\r\nColum3=2\r\nColum4=-1\r\n", 101, 50, 51},
      {"Colum1=0\r\nColum2=6\r\nColum3=-1\r\n", 100, -1, 100},
  };
  for (const Case& c : cases) {
    WriteSettings(std::string("[Colum]\r\n") + c.columns);
    auto form = MakeForm();
    qt::StringGrid* g = form->ui().SG1;
    // Make the columns fill the grid exactly: the name column takes the rest.
    g->setColWidth(0, g->colWidth(0) + g->clientWidth() - g->columnsWidth());
    ASSERT_EQ(g->clientWidth(), g->columnsWidth());
    const int graphCol = c.graphDelta >= 0 ? 2 : -1;
    const int name0 = g->colWidth(0);
    const int graph0 = graphCol >= 0 ? g->colWidth(graphCol) : 0;
    const int cb0 = form->ui().CB1->width();
    const int end0 = form->ui().BtEnd->x();
    form->resize(form->width() + c.widen, form->height());
    Settle();
    EXPECT_EQ(g->colWidth(0) - name0, c.nameDelta) << c.widen;
    if (graphCol >= 0) {
      EXPECT_EQ(g->colWidth(graphCol) - graph0, c.graphDelta) << c.widen;
    }
    EXPECT_EQ(form->ui().CB1->width() - cb0, c.widen);
    EXPECT_EQ(form->ui().BtEnd->x() - end0, c.widen);
    EXPECT_EQ(form->ui().BtStart->x(), 4);
    EXPECT_EQ(g->width(), form->width());
    EXPECT_EQ(form->ui().SB1->y() + form->ui().SB1->height(), form->height());
    form->close();
  }
}

TEST_F(WindowSize, NarrowingGivesBackTheOverflowAndTheDesignIsTheMinimum) {
  WriteSettings("[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=2\r\nColum4=-1\r\n");
  auto form = MakeForm();
  qt::StringGrid* g = form->ui().SG1;
  form->resize(form->width() + 300, form->height() + 50);
  Settle();
  g->setColWidth(0, g->colWidth(0) + g->clientWidth() - g->columnsWidth());
  ASSERT_EQ(g->clientWidth(), g->columnsWidth());
  const int name0 = g->colWidth(0), graph0 = g->colWidth(2);
  form->resize(form->width() - 101, form->height());
  Settle();
  EXPECT_EQ(graph0 - g->colWidth(2), 51);
  EXPECT_EQ(name0 - g->colWidth(0), 50);
  // Only higher: the columns stay.
  const int name1 = g->colWidth(0);
  form->resize(form->width(), form->height() + 40);
  Settle();
  EXPECT_EQ(g->colWidth(0), name1);
  // Below the design size it snaps back.
  form->resize(300, 200);
  Settle();
  EXPECT_EQ(form->size(), QSize(504, 489));
}

TEST_F(WindowSize, NarrowingKeepsTheNameColumnReadableAndTheOthersGetTheirWidthBack) {
  std::string columns = "[Colum]\r\n";
  for (int i = 0; i < 18; ++i) columns += "Colum" + std::to_string(i + 1) + "=" + std::to_string(i) + "\r\n";
  WriteSettings(columns + "Colum19=-1\r\n");
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  qt::StringGrid* g = form->ui().SG1;
  ASSERT_EQ(g->colCount(), 18);
  form->resize(1800, 500);
  Settle();
  std::vector<int> wide;
  for (int c = 0; c < g->colCount(); ++c) wide.push_back(g->colWidth(c));
  for (int width : {1000, 700, 504}) {
    form->resize(width, 500);
    Settle();
    EXPECT_GE(g->colWidth(0), 120) << width;
    EXPECT_GE(g->colWidth(2), form->PercentTextWidth + 22) << width;  // graph column 1
    bool othersAtLeast = true;
    for (int c = 1; c < g->colCount(); ++c) othersAtLeast = othersAtLeast && g->colWidth(c) >= 32;
    EXPECT_TRUE(othersAtLeast) << width;
    if (width == 700) {
      EXPECT_FALSE(Screenshot(form.get(), "narrowed-window").isEmpty());
    }
  }
  // At 1000 pixels the squeeze fits the columns into the grid.
  form->resize(1000, 500);
  Settle();
  EXPECT_EQ(g->columnsWidth(), g->clientWidth());
  // Wide again: every column other than the name and graph columns is as it was.
  form->resize(1800, 500);
  Settle();
  for (int c = 1; c < g->colCount(); ++c) {
    if (c == 2) continue;
    EXPECT_EQ(g->colWidth(c), wide[static_cast<std::size_t>(c)]) << c;
  }
  EXPECT_EQ(g->columnsWidth(), g->clientWidth());
}

TEST_F(WindowSize, TheScrollBarComingAndGoingRefitsTheColumns) {
  for (int i = 0; i < 60; ++i) std::filesystem::create_directories(treeDir + "/long/d" + std::to_string(i));
  std::filesystem::create_directories(treeDir + "/short");
  WriteSettings("[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=2\r\nColum4=-1\r\n");
  auto form = MakeForm();
  qt::StringGrid* g = form->ui().SG1;
  ScanTo(*form, treeDir);
  const int wide = g->clientWidth();
  ASSERT_EQ(wide, g->width() - 2 * g->frameWidth());  // no scroll bar yet
  g->setColWidth(0, g->colWidth(0) + g->clientWidth() - g->columnsWidth());
  ASSERT_EQ(g->columnsWidth(), g->clientWidth());
  // Into the folder with 60 rows: the bar comes and the columns give its width back.
  form->ui().CB1->setEditText(QString::fromStdString(treeDir + "/long"));
  form->ui().Jump->click();
  Settle();
  ASSERT_EQ(CurrentPath(*form), treeDir + "/long");
  ASSERT_LT(g->clientWidth(), wide);
  EXPECT_EQ(g->columnsWidth(), g->clientWidth());
  // Back to the folder of two rows: the bar goes and the columns fill the grid again. (Not
  // the volume's root: other tests make their folders beside this one there.)
  form->ui().CB1->setEditText(QString::fromStdString(treeDir));
  form->ui().Jump->click();
  Settle();
  ASSERT_EQ(CurrentPath(*form), treeDir);
  EXPECT_EQ(g->clientWidth(), wide);
  EXPECT_EQ(g->columnsWidth(), g->clientWidth());
}

using GridPainting = WindowTest;

TEST_F(GridPainting, AFolderEmptiedByDeletingShowsAnEmptyShareBar) {
  MakeFixture();  // many/ holds three folders with one document each
  WriteSettings(
      "[Option]\r\nGMode1=13\r\nSilentDel=1\r\nUseTrashBox=0\r\n"
      "[Colum]\r\nColum1=0\r\nColum2=2\r\nColum3=-1\r\n");
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  const auto rowOf = [&](const std::string& name) {
    const std::vector<std::string> names = RowNames(*form);
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin()) + 1;
  };
  const QColor document(128, 192, 64);
  const auto documentShown = [&](int gridRow) {
    const QImage shot = form->ui().SG1->viewport()->grab().toImage();
    const QRect cell = form->ui().SG1->cellRect(1, gridRow);
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x)
        if (shot.pixelColor(x, y) == document) return true;
    return false;
  };
  ASSERT_GT(rowOf("many"), 0);
  ASSERT_TRUE(documentShown(rowOf("many")));
  // Delete the three folders inside many/.
  form->ui().CB1->setEditText(QString::fromStdString(treeDir + "/many"));
  form->ui().Jump->click();
  Settle();
  form->ui().SG1->setRow(rowOf("d1"));
  Click(*form, 0, rowOf("d3"), Qt::LeftButton, Qt::ShiftModifier);
  form->ui().RA1->trigger();
  Settle();
  ASSERT_EQ(rowOf("d1"), -1);
  form->ui().P03->trigger();  // up to the fixture's top
  Settle();
  const NodeRef many = NodeAt(*form, treeDir + "/many");
  ASSERT_NE(many, kNullNode);
  {
    MutexLock lock(form->session().tree().Mutex());
    ASSERT_TRUE(form->session().tree().node(many).size().IsZero());
  }
  EXPECT_FALSE(documentShown(rowOf("many")));
}

// An ext4 image whose folder "made" has a birth time of 0, loop-mounted for one test.
class ZeroBirthVolume {
 public:
  explicit ZeroBirthVolume(const std::string& base) : image_(base + "/zero-birth.img"), point_(base + "/volume") {
    std::filesystem::create_directories(point_);
    const std::string make = "truncate -s 8M '" + image_ + "' && mkfs.ext4 -q -F '" + image_ +
                             "' && debugfs -w -R 'mkdir made' '" + image_ +
                             "' && debugfs -w -R 'set_inode_field made crtime @0' '" + image_ +
                             "' && debugfs -w -R 'set_inode_field made crtime_extra 0' '" + image_ + "'";
    if (std::system(("(" + make + ") >/dev/null 2>&1").c_str()) != 0) return;
    mounted_ = std::system(("mount -o loop '" + image_ + "' '" + point_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~ZeroBirthVolume() {
    if (mounted_) std::system(("umount '" + point_ + "'").c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& point() const { return point_; }

 private:
  std::string image_, point_;
  bool mounted_ = false;
};

TEST_F(GridPainting, ABirthTimeOfZeroShowsTheLastWriteTime) {
  ZeroBirthVolume volume(programDir);
  if (!volume.mounted()) GTEST_SKIP() << "cannot make and loop-mount an ext4 image here";
  struct stat st {};
  ASSERT_EQ(stat((volume.point() + "/made").c_str(), &st), 0);
  auto form = MakeForm();
  ScanTo(*form, volume.point() + "/made");
  StopScan(*form);
  form->ui().P03->trigger();  // up to the volume's root, whose rows list "made"
  Settle();
  const std::vector<std::string> names = RowNames(*form);
  const auto it = std::find(names.begin(), names.end(), "made");
  ASSERT_NE(it, names.end());
  const int gridRow = static_cast<int>(it - names.begin()) + 1;
  MutexLock lock(form->session().tree().Mutex());
  const RowRef row = form->session().RowAt(gridRow);
  const RowKind kind = form->session().rows().KindOf(gridRow - 1);
  const std::string created = CellText(row, kind, kColCreated, form->session().ColumnCtx()).text;
  EXPECT_EQ(created, CellText(row, kind, kColModified, form->session().ColumnCtx()).text);
  EXPECT_EQ(created.rfind("1970", 0), std::string::npos) << created;
}

TEST_F(GridPainting, TheNumbersOfAColumnAreCondensedAlike) {
  WriteFile(treeDir + "/small/s.bin", 1000);
  std::filesystem::create_directories(treeDir + "/other");  // the selected row
  std::filesystem::create_directories(treeDir + "/big");
  { std::ofstream touch(treeDir + "/big/sparse.bin"); }
  std::filesystem::resize_file(treeDir + "/big/sparse.bin", 100ull << 30);  // sparse: no space taken
  WriteSettings("[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=-1\r\n");
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  qt::StringGrid* g = form->ui().SG1;
  g->setColWidth(1, 42);
  {
    const std::vector<std::string> names = RowNames(*form);
    g->setRow(static_cast<int>(std::find(names.begin(), names.end(), "other") - names.begin()) + 1);
  }
  Settle();
  // How much narrower than its natural width each row's size is drawn: the ink's extent
  // in the cell against the text's advance.
  const QImage shot = g->viewport()->grab().toImage();
  const QColor background(224, 255, 224);
  std::vector<double> ratios;
  for (const std::string name : {"big", "small"}) {
    const std::vector<std::string> names = RowNames(*form);
    const int row = static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin()) + 1;
    std::string text;
    {
      MutexLock lock(form->session().tree().Mutex());
      Session& session = form->session();
      text = CellText(session.RowAt(row), session.rows().KindOf(row - 1), kColSize, session.ColumnCtx()).text;
    }
    const QRect cell = g->cellRect(1, row).adjusted(3, 1, -3, -1);
    int left = cell.right(), right = cell.left();
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x)
        if (shot.pixelColor(x, y) != background) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    ASSERT_GT(right, left) << name;
    ratios.push_back(static_cast<double>(right - left + 1) /
                     QFontMetrics(form->gridFont).horizontalAdvance(QString::fromStdString(text)));
  }
  EXPECT_LT(ratios[0], 0.8);               // the big number is condensed to fit
  EXPECT_NEAR(ratios[1], ratios[0], 0.1);  // and the small one alike
}

using StandardDialogs = WindowTest;

TEST_F(StandardDialogs, SpeakJapanese) {
  auto form = MakeForm();
  auto* options = qobject_cast<TForm2*>(form->Form2);
  ASSERT_NE(options, nullptr);
  QStringList colourTexts, fileTexts;
  QString colourTitle;
  const auto textsOf = [](QWidget* d) {
    QStringList texts;
    for (QPushButton* b : d->findChildren<QPushButton*>()) texts << b->text();
    for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
    return texts;
  };
  WhenShown<QColorDialog> colour([&](QColorDialog* d) {
    colourTitle = d->windowTitle();
    colourTexts = textsOf(d);
    d->grab().save("/tmp/ambrel_colour_dialog.png");
    d->reject();
  });
  options->E01DblClick(options->E01);
  WhenShown<QFileDialog> file([&](QFileDialog* d) {
    fileTexts = textsOf(d);
    d->reject();
  });
  options->B43Click(0);
  ASSERT_FALSE(colourTexts.isEmpty());
  EXPECT_NE(colourTitle, "Select Color");
  EXPECT_FALSE(colourTexts.contains("Cancel"));
  EXPECT_TRUE(colourTexts.contains(QString::fromUtf8("キャンセル"))) << colourTexts.join('|').toStdString();
  ASSERT_FALSE(fileTexts.isEmpty());
  EXPECT_FALSE(fileTexts.contains("Look in:"));
  EXPECT_FALSE(fileTexts.contains("Cancel"));
}

using WindowClose = WindowTest;

TEST_F(WindowClose, ClosingDuringAScanStopsItAndSavesSettingsAndThePartialTree) {
  MakeFixture();
  WriteSettings("[Option]\r\nSaveData=1\r\n");
  {
    auto form = MakeForm();
    FolderGate gate(treeDir, [&] { return form->session().State() == ScanStopping; });
    if (!gate.armed()) GTEST_SKIP() << "no fanotify permission marks here";
    form->ui().CB1->setEditText(QString::fromStdString(treeDir));
    form->ui().BtStart->click();
    ASSERT_NE(form->session().State(), 0);
    form->close();
    EXPECT_EQ(form->session().State(), 0);
    EXPECT_FALSE(form->session().scanner().Running());
  }
  const std::string ini = programDir + "/Ambrel.ini";
  ASSERT_TRUE(std::filesystem::exists(ini));
  std::ifstream in(ini);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(treeDir), std::string::npos);  // the history holds the path
  EXPECT_EQ(QDir(QString::fromStdString(programDir)).entryList({"Drive_*.dat"}).size(), 1);
}

// A full disk at exit: what could not be saved is told, with the file and the system's
// reason, in a message before the window goes and on standard error; a close for a
// termination request tells standard error only. The old files stay as they were.
TEST_F(WindowClose, FilesThatCannotBeSavedAreTold) {
  MakeFixture();
  const std::string full = programDir + "/full";
  std::filesystem::create_directories(full);
  if (std::system(("mount -t tmpfs -o size=256k tmpfs '" + full + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string point;
    ~Unmount() { std::system(("umount -l '" + point + "'").c_str()); }
  } unmount{full};
  const std::string ini = full + "/Ambrel.ini";
  WriteText(ini, "[Option]\r\nSaveData=1\r\n");
  const std::string nospace = std::strerror(ENOSPC);
  for (const bool forSignal : {false, true}) {
    SCOPED_TRACE(forSignal ? "termination request" : "normal close");
    StartOptions o;
    o.programDir = full;
    auto form = std::make_unique<TForm1>(o);
    form->show();
    Settle();
    ScanTo(*form, treeDir);
    StopScan(*form);
    // Fill the disk.
    {
      std::ofstream filler(full + "/filler", std::ios::binary | std::ios::app);
      const std::string block(4096, 'x');
      for (int i = 0; i < 1000 && filler; ++i) filler.write(block.data(), block.size()), filler.flush();
    }
    QString shown;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->objectName() != QStringLiteral("SaveProblem")) return;
      answer.stop();
      shown = box->text();
      if (!forSignal) Screenshot(box, QStringLiteral("save-problem"));
      box->buttons().value(0)->click();
    });
    answer.start();
    // Standard error into a file while the window closes.
    const std::string errPath = programDir + "/stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errFd, 2);
    close(errFd);
    form->closingForSignal = forSignal;
    form->close();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    answer.stop();
    std::ifstream in(errPath);
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string settingsLine = "設定ファイル '" + ini + "' を保存できませんでした: " + nospace;
    const std::string treeLine = "探索結果 '" + full + "/Drive_dev-shm.dat' を保存できませんでした: " + nospace;
    EXPECT_NE(err.find("ambrel: " + settingsLine + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("ambrel: " + treeLine + "\n"), std::string::npos) << err;
    if (forSignal) {
      EXPECT_TRUE(shown.isEmpty()) << shown.toStdString();
    } else {
      EXPECT_EQ(shown.toStdString(), settingsLine + "\n\n" + treeLine);
    }
    EXPECT_EQ(ReadText(ini), "[Option]\r\nSaveData=1\r\n");
    std::filesystem::remove(full + "/filler");
  }
}

TEST_F(WindowClose, WithoutSaveDataEverySavedTreeIsDeleted) {
  MakeFixture();
  WriteText(programDir + "/Drive_home.dat", "old");
  WriteText(programDir + "/Drive_-.dat", "old");
  WriteText(programDir + "/Drive_-.dat.links", "old");
  WriteText(programDir + "/Other.dat", "kept");
  {
    auto form = MakeForm();
    ScanTo(*form, treeDir);
    form->close();
  }
  const QStringList left = QDir(QString::fromStdString(programDir)).entryList(QDir::Files);
  EXPECT_TRUE(left.contains("Other.dat"));
  EXPECT_TRUE(left.contains("Ambrel.ini"));
  EXPECT_TRUE(QDir(QString::fromStdString(programDir)).entryList({"Drive_*"}).isEmpty());
}

}  // namespace
}  // namespace ambrel::testing

namespace ambrel::testing {
namespace {

using WindowPicture = WindowTest;

// Writes the main window after a scan of the fixture tree into the build folder, for a
// person to look at: Japanese text, row colours, bars, nothing cut off.
TEST_F(WindowPicture, MainWindowAfterAScan) {
  MakeFixture();
  WriteSettings(
      "[Option]\r\nGMode1=0\r\nGMode2=13\r\nShowUpper=1\r\nShowFile=1\r\nAutoSort=1\r\nSortKey=6\r\n"
      "[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=7\r\nColum4=2\r\nColum5=3\r\nColum6=8\r\nColum7=9\r\nColum8=-1\r\n");
  auto form = MakeForm();
  form->resize(760, 420);
  ScanTo(*form, treeDir);
  StopScan(*form);
  MakeIncomplete(*form, treeDir + "/small");  // one folder in red
  form->session().RebuildRows();
  form->ui().SG1->setRow(4);
  Settle();
  const QImage shot = form->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  const QString file = QStringLiteral(AMBREL_TEST_BINARY_DIR) + "/ambrel_main_window.png";
  ASSERT_TRUE(shot.save(file));
  // The grid is painted: the background of the subfolder rows appears.
  const QColor subfolder(224, 255, 224);
  bool seen = false;
  for (int y = 40; y < shot.height() && !seen; ++y)
    for (int x = 0; x < shot.width() && !seen; ++x) seen = shot.pixelColor(x, y) == subfolder;
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace ambrel::testing
