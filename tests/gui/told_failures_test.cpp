// What cannot be done is told, never passed over: a row action whose program is missing,
// not set or cannot start, and a typed folder that the tree does not hold.
#include <sys/stat.h>

#include <QAction>
#include <QMessageBox>
#include <QPushButton>

#include "app/Navigation.h"
#include "gui_support.h"
#include "screenshot.h"
#include "settings/Settings.h"

namespace ambrel::testing {
namespace {

using ToldFailures = WindowTest;

// The first message box that shows while act runs: its title and text; it is then
// answered with the button named `answer` (empty: its escape button).
struct Told {
  bool shown = false;
  QString title, text;
};
Told MessageDuring(const std::function<void()>& act, const QString& answer = QString(),
                   const QString& screenshot = QString()) {
  Told told;
  WhenShown<QMessageBox> watch([&](QMessageBox* box) {
    if (!screenshot.isEmpty()) Screenshot(box, screenshot);
    told.shown = true;
    told.title = box->windowTitle();
    told.text = box->text();
    QAbstractButton* b = answer.isEmpty() ? box->escapeButton() : box->findChild<QAbstractButton*>(answer);
    if (b == nullptr) b = box->buttons().value(0);
    b->click();
  });
  act();
  Settle();
  return told;
}

int RowOf(TForm1& form, const std::string& name) {
  const std::vector<std::string> names = RowNames(form);
  const auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin()) + 1;
}

TEST_F(ToldFailures, RowActionsThatCannotStartSayWhatAndWhy) {
  // A name with a control character: the message shows it escaped.
  const std::string folder = treeDir + "/tab\there";
  WriteFile(folder + "/f.bin", 100);
  const std::string noProgramDir = treeDir + "/no-programs", notRunnable = treeDir + "/viewer.txt";
  std::filesystem::create_directories(noProgramDir);
  WriteText(notRunnable, "not a program");
  ::chmod(notRunnable.c_str(), 0644);
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  const QString shown = PathDisplayText(folder);
  ASSERT_NE(shown, QString::fromStdString(folder));  // it is escaped

  struct Case {
    QAction* item;
    std::string program;  // what the item's program is set to
    QString title;
    std::vector<QString> words;  // what the message says besides the path
  };
  const Case cases[] = {
      {form->ui().RA2,
       "",
       QStringLiteral("フォルダを開く"),
       {QStringLiteral("xdg-open"), QStringLiteral("見つかりません")}},
      {form->ui().N11,
       "",
       QStringLiteral("外部プログラム(1)"),
       {QStringLiteral("外部プログラム(1) (Vキー) が登録されていません")}},
      {form->ui().N21,
       "/nonexistent/viewer",
       QStringLiteral("外部プログラム(2)"),
       {QStringLiteral("'/nonexistent/viewer' を起動できません (見つかりません)")}},
      {form->ui().N31,
       notRunnable,
       QStringLiteral("外部プログラム(3)"),
       {QString::fromStdString("'" + notRunnable + "' を起動できません (アクセスが拒否されました)")}},
  };
  // No desktop opener to be found: PATH names a folder without xdg-open.
  const QByteArray oldPath = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(noProgramDir));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item->objectName().toStdString());
    form->session().settings().ProgramPaths = {"", "", ""};
    if (c.item != form->ui().RA2) form->session().settings().ProgramPaths[c.item->data().toInt()] = c.program;
    form->ui().SG1->setRow(RowOf(*form, "tab\there"));
    const Told told = MessageDuring([&] { c.item->trigger(); }, QString(), "not-opened-" + c.item->objectName());
    ASSERT_TRUE(told.shown);
    EXPECT_EQ(told.title, c.title);
    EXPECT_TRUE(told.text.startsWith("'" + shown + "' を")) << told.text.toStdString();
    for (const QString& w : c.words) EXPECT_TRUE(told.text.contains(w)) << told.text.toStdString();
  }
  qputenv("PATH", oldPath);
}

TEST_F(ToldFailures, AFolderMadeAfterTheScanIsToldAndItsScanOffered) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  StopScan(*form);
  const std::string later = treeDir + "/big/later";
  WriteFile(later + "/new.bin", 3000);
  auto jump = [&](const std::string& path, const QString& answer) {
    form->ui().CB1->setEditText(QString::fromStdString(path));
    return MessageDuring([&] { form->ui().Jump->click(); }, answer, QStringLiteral("not-in-tree"));
  };

  // A folder of the tree: nothing to tell.
  EXPECT_FALSE(jump(treeDir + "/pics", QString()).shown);
  EXPECT_EQ(CurrentPath(*form), treeDir + "/pics");
  // A name that differs only in case is taken for the folder: nothing to tell either.
  EXPECT_FALSE(jump(treeDir + "/PICS", QString()).shown);
  EXPECT_EQ(CurrentPath(*form), treeDir + "/pics");
  // No such folder at all: told, the nearest folder shown.
  Told told = jump(treeDir + "/big/nothing", QString());
  ASSERT_TRUE(told.shown);
  EXPECT_TRUE(told.text.contains(QString::fromStdString("'" + treeDir + "/big/nothing' というフォルダはありません")))
      << told.text.toStdString();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/big");
  // Made after the scan: told, and left alone when the offer is closed.
  told = jump(later, QStringLiteral("close"));
  ASSERT_TRUE(told.shown);
  EXPECT_TRUE(told.text.contains(QString::fromStdString("'" + later + "' は検索結果にありません")))
      << told.text.toStdString();
  EXPECT_TRUE(told.text.contains(QString::fromStdString("'" + treeDir + "/big' を再検索しますか")))
      << told.text.toStdString();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/big");
  EXPECT_EQ(NodeAt(*form, later), kNullNode);
  // Taken: the folder shown is read again and the new folder shown.
  told = jump(later, QStringLiteral("rescan"));
  ASSERT_TRUE(told.shown);
  ASSERT_TRUE(WaitUntil([&] { return form->session().State() == 0 && CurrentPath(*form) == later; }))
      << CurrentPath(*form);
  Settle();
  EXPECT_EQ(RowNames(*form), std::vector<std::string>{"later"});  // its own row, no subfolders
  EXPECT_NE(NodeAt(*form, treeDir + "/big/inner"), kNullNode);
}

}  // namespace
}  // namespace ambrel::testing
