// The popup menu's items, the window's Enter and Esc, and the command line.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>

#include <signal.h>

#include "app/CommandLine.h"
#include "gui_support.h"
#include "settings/Settings.h"

namespace ambrel::testing {
namespace {

using PopupMenu = WindowTest;

TEST_F(PopupMenu, ItemsInOrderWithCaptionsShortcutsAndVisibility) {
  auto form = MakeForm();
  struct Item {
    const char* name;
    const char* caption;  // nullptr for a separator
    QKeySequence key;
    bool visible;
  };
  const Item items[] = {
      {"RA4", "ドライブ変更", {}, true},
      {"N1", nullptr, {}, true},
      {"P10", "検索-開始", {}, true},
      {"P11", "検索-再開", {}, true},
      {"P12", "フォルダ再検索", {}, true},
      {"N7", nullptr, {}, true},
      {"P14", "ソート-占有率", {}, true},
      {"P15", "ソート-サイズ", {}, true},
      {"N2", nullptr, {}, true},
      {"RA5", "パス名のコピー", QKeySequence(Qt::CTRL | Qt::Key_C), true},
      {"RA3", "空フォルダの削除", {}, true},
      {"RA1", "フォルダの削除", QKeySequence(Qt::Key_Delete), true},
      {"RA8", "フォルダを移動", QKeySequence(Qt::Key_M), true},
      {"N3", nullptr, {}, true},
      {"RA2", "フォルダを開く", QKeySequence(Qt::CTRL | Qt::Key_O), true},
      {"RA6", "プロパティ表示", QKeySequence(Qt::Key_I), true},
      {"N11", "外部プログラム(1)", QKeySequence(Qt::Key_V), true},
      {"N21", "外部プログラム(2)", QKeySequence(Qt::Key_A), true},
      {"N31", "外部プログラム(3)", QKeySequence(Qt::Key_F), true},
      {"N9", nullptr, {}, true},
      {"PImport", "スキャンファイルを開く...", {}, true},
      {"PExport", "スキャンファイルに書き出す...", {}, true},
      {"N8", nullptr, {}, true},
      {"P16", "ツリーマップ", QKeySequence(Qt::Key_T), true},
      {"P17", "大きいファイル", QKeySequence(Qt::Key_L), true},
      {"P18", "ファイルの種類", QKeySequence(Qt::Key_E), true},
      {"P01", "Home", QKeySequence(Qt::Key_Home), false},
      {"P02", "End", QKeySequence(Qt::Key_End), false},
      {"P03", "BkSp", QKeySequence(Qt::Key_Backspace), false},
      {"SDel", "SDel", QKeySequence(Qt::SHIFT | Qt::Key_Delete), false},
      {"CDel", "CDel", QKeySequence(Qt::CTRL | Qt::Key_Delete), false},
  };
  const QList<QAction*> actions = form->ui().PM1->actions();
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(std::size(items)));
  for (std::size_t i = 0; i < std::size(items); ++i) {
    QAction* a = actions[static_cast<qsizetype>(i)];
    const Item& e = items[i];
    EXPECT_EQ(a->objectName(), QString(e.name)) << i;
    if (e.caption) {
      EXPECT_EQ(a->text(), QString::fromUtf8(e.caption)) << e.name;
    } else {
      EXPECT_TRUE(a->isSeparator()) << e.name;
    }
    EXPECT_EQ(a->shortcut(), e.key) << e.name;
    EXPECT_EQ(a->isVisible(), e.visible) << e.name;
  }
  // No volume open, no tree: idle, nothing to resume.
  EXPECT_FALSE(form->ui().P11->isEnabled());
  // The sort menus: the six category names under each, tags 0 to 11.
  const char* names[6] = {"書庫", "画像", "動画", "文書", "HTML", "実行"};
  for (int tag = 0; tag < 12; ++tag) {
    QAction* a = form->ui().SortMenuItems[tag];
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(), QString::fromUtf8(names[tag % 6]));
    EXPECT_EQ(a->data().toInt(), tag);
    EXPECT_EQ(form->ui().P14->actions().contains(a), tag < 6);
    EXPECT_EQ(form->ui().P15->actions().contains(a), tag >= 6);
  }
  // The drive submenu holds the volumes present, /dev/shm/ among them.
  ASSERT_FALSE(form->ui().driveItems.empty());
  EXPECT_EQ(form->ui().RA4->actions().size(), static_cast<qsizetype>(form->ui().driveItems.size()));
}

TEST_F(PopupMenu, SortMenuItemSortsByCategoryAndShiftReverses) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  form->ui().SortMenuItems[1]->trigger();  // 画像 share: pics first
  EXPECT_EQ(RowNames(*form, 2).front(), "pics");
  EXPECT_EQ(form->session().settings().SortKey, 13);
  form->shiftHeld = [] { return true; };
  form->ui().SortMenuItems[7]->trigger();  // 画像 bytes, reversed: pics last
  EXPECT_EQ(RowNames(*form, 2).back(), "pics");
}

TEST_F(PopupMenu, PictureOfTheOpenMenu) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  form->ui().PM1->popup(form->mapToGlobal(QPoint(40, 80)));
  Settle();
  const QImage shot = form->ui().PM1->grab().toImage();
  EXPECT_TRUE(shot.save(QStringLiteral(AMBREL_TEST_BINARY_DIR) + "/ambrel_popup_menu.png"));
  form->ui().PM1->hide();
}

using WindowKeys = WindowTest;

TEST_F(WindowKeys, EnterPressesJumpOrTheFocusedButtonAndEscCloses) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  form->activateWindow();
  // Enter in the path box jumps.
  form->ui().CB1->setEditText(QString::fromStdString(treeDir + "/pics"));
  form->ui().CB1->setFocus();
  Settle();
  auto enter = [&](QWidget* w) {
    QKeyEvent press(QEvent::ShortcutOverride, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    Key(w, Qt::Key_Return);
    Settle();
  };
  enter(form->ui().CB1->lineEdit());
  EXPECT_EQ(CurrentPath(*form), treeDir + "/pics");
  EXPECT_EQ(form->ui().CB1->count(), 2);  // the path went into the history, once
  // Enter with the focus on the Top button presses Top.
  form->ui().BtTop->setFocus();
  Settle();
  enter(form->ui().BtTop);
  EXPECT_EQ(CurrentPath(*form), "/dev/shm/");
  // Esc closes the window.
  Key(form->ui().SG1, Qt::Key_Escape);
  Settle();
  EXPECT_FALSE(form->isVisible());
}

TEST_F(WindowKeys, TypingInThePathBoxNeverChangesWhereEnterGoes) {
  std::filesystem::create_directories(treeDir + "/写真/旅行");
  auto form = MakeForm();
  ScanTo(*form, treeDir + "/写真/旅行");  // the deeper folder goes into the history
  StopScan(*form);
  QLineEdit* edit = EmptyPathBox(*form);
  const QString typed = QString::fromStdString(treeDir + "/写真");
  Type(typed);
  // The rows are rebuilt while the person types (a scan's tick, a listing that arrives):
  // the folder shown is the same, so the typed text stays.
  form->session().RebuildRows();
  Settle();
  EXPECT_EQ(edit->text(), typed);
  EXPECT_FALSE(edit->hasSelectedText());
  QKeyEvent over(QEvent::ShortcutOverride, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &over);
  Key(edit, Qt::Key_Return);
  Settle();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/写真");
}

TEST(CommandLine, PathsOptionsAndLimits) {
  struct Case {
    std::vector<std::string> args;
    std::string start;
    bool help;
  };
  const std::string longName(5000, 'x');
  const Case cases[] = {
      {{}, "", false},
      {{"/home/user/My Data"}, "/home/user/My Data", false},
      {{"/a", "/b"}, "/b", false},
      {{"-x", "/a"}, "/a", false},
      {{"/a", "--unknown"}, "/a", false},
      {{"rel/dir"}, "/work/cwd/rel/dir", false},
      {{"../up/./x/"}, "/work/up/x", false},
      {{"/"}, "/", false},
      {{"--help"}, "", true},
      {{"--", "-dash"}, "/work/cwd/-dash", false},
      {{"/a", "/" + longName}, "/a", false},  // too long: passed over, /a stays
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args, "/work/cwd");
    EXPECT_EQ(cl.startPath, c.start) << (c.args.empty() ? "" : c.args.back().substr(0, 20));
    EXPECT_EQ(cl.help, c.help);
  }
  EXPECT_TRUE(ParseCommandLine({"--version"}, "/").version);
  EXPECT_EQ(ParseCommandLine({"/" + longName}, "/").refused.size(), 1u);
}

// The program itself, started from a copy in a program folder of its own with a start
// folder followed by Qt's own options; a termination request closes it, which saves the
// tree of the volume it opened (LastDrive, AutoStart and SaveData on).
using ProgramStart = WindowTest;

TEST_F(ProgramStart, QtsOwnOptionsAreNoStartFolder) {
  const std::string program = programDir + "/ambrel";
  std::error_code ec;
  std::filesystem::copy_file(AMBREL_TEST_BINARY_DIR "/ambrel", program, ec);
  ASSERT_FALSE(ec) << ec.message();
  WriteSettings("[Option]\r\nLastDrive=1\r\nAutoStart=1\r\nSaveData=1\r\n");
  WriteFile(treeDir + "/start/a.bin", 1000);
  QProcess run;
  run.setProgram(QString::fromStdString(program));
  run.setArguments({QString::fromStdString(treeDir + "/start"), "-platform", "offscreen", "-style", "fusion"});
  run.setWorkingDirectory(QString::fromStdString(programDir));
  run.start();
  ASSERT_TRUE(run.waitForStarted());
  // Ready once it catches SIGTERM (its window is made by then).
  const std::string status = "/proc/" + std::to_string(run.processId()) + "/status";
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line))
          if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
        return false;
      },
      60000));
  ::kill(static_cast<pid_t>(run.processId()), SIGTERM);
  ASSERT_TRUE(run.waitForFinished(60000));
  EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(run.exitCode(), 0);
  // The volume opened is that of the start folder (/dev/shm), not that of the folder
  // the program was started in.
  EXPECT_EQ(QDir(QString::fromStdString(programDir)).entryList({"Drive_*.dat"}), QStringList{"Drive_dev-shm.dat"});
}

}  // namespace
}  // namespace ambrel::testing
