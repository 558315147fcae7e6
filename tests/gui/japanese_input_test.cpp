// Japanese text in the main window: the path box takes what an input method composes,
// and names read from the disk show the same under every locale.
#include <locale.h>

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "app/Navigation.h"
#include "gui_support.h"
#include "run_again.h"

namespace ambrel::testing {
namespace {

using JapaneseInput = WindowTest;

// An input method's composition: the text being composed shows in the box while nothing
// is taken from it; committed text lands at the cursor; only Enter then opens the folder.
TEST_F(JapaneseInput, PathBoxTakesComposedTextAndWaitsForEnter) {
  MakeFixture();
  std::filesystem::create_directories(treeDir + "/日本語フォルダ/下書き");
  auto form = MakeForm();
  ScanTo(*form, treeDir + "/日本語フォルダ/下書き");  // a history entry the completion offers
  StopScan(*form);
  ScanTo(*form, treeDir);
  StopScan(*form);
  form->activateWindow();
  QComboBox* box = form->ui().CB1;
  QLineEdit* edit = box->lineEdit();
  const QString start = QString::fromStdString(treeDir + "/");
  box->setEditText(start);
  box->setFocus();
  Settle();
  QObject* target = QApplication::focusObject();
  ASSERT_TRUE(target == box || target == edit);
  const int history = box->count();
  const QImage before = edit->grab().toImage();

  auto send = [&](const QString& preedit, const QString& commit) {
    QList<QInputMethodEvent::Attribute> attributes;
    if (!preedit.isEmpty()) {
      attributes << QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, 0, preedit.size(), QVariant())
                 << QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, preedit.size(), 1, QVariant());
    }
    QInputMethodEvent e(preedit, attributes);
    if (!commit.isEmpty()) e.setCommitString(commit);
    QApplication::sendEvent(target, &e);
    Settle();
  };
  auto nothingDone = [&] {
    EXPECT_EQ(CurrentPath(*form), treeDir);
    EXPECT_EQ(form->session().StartPath(), treeDir);
    EXPECT_EQ(box->count(), history);
  };

  // Composing: shown in the box, not yet its text.
  send(QStringLiteral("にほんご"), QString());
  EXPECT_EQ(edit->text(), start);
  EXPECT_NE(edit->grab().toImage(), before) << "the composition is not shown";
  nothingDone();
  // Converted and committed in part while the rest is composed.
  send(QStringLiteral("ふぉるだ"), QStringLiteral("日本語"));
  EXPECT_EQ(edit->text(), start + QStringLiteral("日本語"));
  nothingDone();
  send(QString(), QStringLiteral("フォルダ"));
  EXPECT_EQ(edit->text(), start + QStringLiteral("日本語フォルダ"));
  EXPECT_EQ(box->currentText(), start + QStringLiteral("日本語フォルダ"));
  nothingDone();

  QKeyEvent over(QEvent::ShortcutOverride, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(edit, &over);
  Key(edit, Qt::Key_Return);
  Settle();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/日本語フォルダ");
  EXPECT_EQ(box->currentText(), start + QStringLiteral("日本語フォルダ"));
}

// Folders named in Japanese (full- and half-width), with an accent, and with bytes that
// are no UTF-8, each with a subfolder and a file (a double click opens a folder that has
// subfolders).
const std::vector<std::string> kNames = {"日本語フォルダ", "ｶﾀｶﾅ", "Ärger", "bad\xff\xfe名前", "plain"};

void MakeNamesTree(const std::string& dir) {
  std::size_t bytes = 1000;
  for (const std::string& name : kNames) WriteFile(dir + "/" + name + "/下/メモ.txt", bytes += 1000);
}

// Names read from the disk: as they are in the rows, in the path box when their folder
// is opened, and back again from the path box. Run by EveryLocale under several locales
// on one tree (AMBREL_NAMES_TREE), leaving the grid's picture at AMBREL_NAMES_SHOT.
TEST_F(JapaneseInput, NamesFromTheDiskShowAsTheyAre) {
  std::string tree = qEnvironmentVariable("AMBREL_NAMES_TREE").toStdString();
  if (tree.empty()) {
    tree = treeDir;
    MakeNamesTree(tree);
  }
  auto form = MakeForm();
  ScanTo(*form, tree);
  StopScan(*form);
  std::vector<std::string> rows = RowNames(*form, 2);
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> names = kNames;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(rows, names);
  if (const QString shot = qEnvironmentVariable("AMBREL_NAMES_SHOT"); !shot.isEmpty()) {
    EXPECT_TRUE(form->ui().SG1->viewport()->grab().save(shot));
  }

  QComboBox* box = form->ui().CB1;
  for (const std::string& name : kNames) {
    const std::string path = tree + "/" + name;
    const std::vector<std::string> now = RowNames(*form, 2);
    const auto row = std::find(now.begin(), now.end(), name);
    ASSERT_NE(row, now.end()) << name;
    DoubleClick(*form, 0, static_cast<int>(row - now.begin()) + 2);
    Settle();
    EXPECT_EQ(CurrentPath(*form), path);
    EXPECT_EQ(PathBoxText(box), path);
    if (name.find('\xff') == std::string::npos) {
      EXPECT_EQ(box->currentText(), QString::fromStdString(path));
    } else {  // the bytes that are no text in an escaped form, the rest as it is
      EXPECT_TRUE(box->currentText().startsWith(QString::fromStdString(tree + "/bad")) &&
                  box->currentText().endsWith(QStringLiteral("名前")))
          << box->currentText().toStdString();
    }
    form->ui().BtBack->click();
    Settle();
    EXPECT_EQ(CurrentPath(*form), tree);
  }
}

// The window shows the same under a Japanese, a UTF-8 and the plain C locale, where Qt's
// conversions of file names could differ.
TEST(EveryLocale, TheWindowShowsNamesAlike) {
  locale_t japanese = newlocale(LC_ALL_MASK, "ja_JP.UTF-8", nullptr);
  if (japanese == nullptr) GTEST_SKIP() << "the ja_JP.UTF-8 locale is not generated (scripts/deps.sh makes it)";
  freelocale(japanese);
  TempDir tree("/dev/shm", "names");
  MakeNamesTree(tree.path);
  TempDir shots("/tmp", "names");
  QImage first;
  for (const char* lang : {"ja_JP.UTF-8", "C.UTF-8", "C"}) {
    const std::string shot = shots.path + "/" + lang + ".png";
    std::map<std::string, std::optional<std::string>> env = {
        {"LANG", lang}, {"AMBREL_NAMES_TREE", tree.path}, {"AMBREL_NAMES_SHOT", shot}};
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_COLLATE", "LC_MESSAGES", "LANGUAGE"}) env[name] = std::nullopt;
    const RunResult run = RunAgain({"--gtest_filter=JapaneseInput.NamesFromTheDiskShowAsTheyAre"}, env);
    EXPECT_EQ(run.status, 0) << lang << "\n" << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << lang << "\n" << run.output;
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull()) << lang;
    if (first.isNull()) first = image;
    EXPECT_EQ(image, first) << lang << ": the grid differs from ja_JP.UTF-8's";
  }
}

}  // namespace
}  // namespace ambrel::testing
