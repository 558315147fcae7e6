// The windows 大きいファイル and ファイルの種類 on the real main window over a real folder
// tree: opened by their menu items, their lists against an independent walk, following
// the main window's folder, a double click into the main window, and a delete from the
// list through the main window's question and checks, a file replaced while the question
// shows staying where it is. Screenshots of both.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "app/FileTypesWindow.h"
#include "app/LargestFilesWindow.h"
#include "app/SurveyTask.h"
#include "gui_support.h"
#include "screenshot.h"

namespace ambrel::testing {
namespace {

// The files below top, largest first, by std::filesystem (the oracle).
std::vector<std::pair<uint64_t, std::string>> WalkFiles(const std::string& top) {
  std::vector<std::pair<uint64_t, std::string>> v;
  // Only regular files count, each keyed by its file name alone, so the oracle compares names and
  // sizes, not paths; the walk's order is unspecified, hence the sort below.
  for (const auto& e : std::filesystem::recursive_directory_iterator(top))
    if (e.is_regular_file()) v.emplace_back(e.file_size(), e.path().filename().string());
  // Largest first, equal sizes by name ascending: two files of 30000 bytes named b and a come out
  // a, then b, the same order Ordered gives the table's rows.
  std::sort(v.begin(), v.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  return v;
}

// Helpers shared by the survey-window tests: they reach both windows through the main window's
// pointers, wait out their background tasks, read tables back into the walk's shape, and answer
// menus and questions raised from inside a running event loop.
class SurveyWindowsTest : public WindowTest {
 protected:
  // qobject_cast gives nullptr when the form is not that window's type.
  static LargestFilesWindow* Largest(TForm1& f) { return qobject_cast<LargestFilesWindow*>(f.LargestForm); }
  static FileTypesWindow* Types(TForm1& f) { return qobject_cast<FileTypesWindow*>(f.TypesForm); }
  // Polls until the task stops, then settles so the table it filled is up to date; a failed ASSERT
  // here returns from this helper only, and the calling test goes on.
  static void WaitFor(SurveyTask& t) {
    ASSERT_TRUE(WaitUntil([&] { return !t.running(); }));
    Settle();
  }
  // The sizes and names the table shows, which must be largest first; files of equal
  // size by name, as the walk's are.
  static std::vector<std::pair<uint64_t, std::string>> Shown(QTableWidget* t) {
    std::vector<std::pair<uint64_t, std::string>> v;
    for (int r = 0; r < t->rowCount(); ++r) {
      // The size comes from the size cell's UserRole data, not its displayed text, so number
      // formatting does not matter; the name is column 0.
      v.emplace_back(t->item(r, 2)->data(Qt::UserRole).toULongLong(), t->item(r, 0)->text().toStdString());
      // The table's own order is checked by size alone; ties are left to Ordered, since the table
      // may put equal sizes in another order.
      EXPECT_TRUE(r == 0 || v[v.size() - 2].first >= v.back().first) << "not largest first at row " << r;
    }
    return Ordered(v);
  }
  static std::vector<std::pair<uint64_t, std::string>> Ordered(std::vector<std::pair<uint64_t, std::string>> v) {
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    return v;
  }
  // The row of the first entry with this name, or -1; a name shared by two files matches its first
  // row only.
  static int RowNamed(QTableWidget* t, const std::string& name) {
    for (int r = 0; r < t->rowCount(); ++r)
      if (t->item(r, 0)->text().toStdString() == name) return r;
    return -1;
  }
  // Runs act on the next modal message box. The caller arms it before the action that opens the
  // box, because the box's own loop blocks the caller; the timer fires every 10 ms inside that
  // loop, then stops and deletes itself, so act runs once.
  static void WhenModal(const std::function<void(QMessageBox*)>& act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      timer->stop();
      timer->deleteLater();
      act(box);
    });
    timer->start();
  }
  // The same as WhenModal, for a popup menu, which also runs its own loop until it closes.
  static void WhenMenuShows(const std::function<void(QMenu*)>& choose) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, choose] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      timer->stop();
      timer->deleteLater();
      choose(menu);
    });
    timer->start();
  }
  // The fixture plus pics/C.JPG of 25000 bytes, an upper-case extension that the kinds list must
  // count with .jpg, scanned and stopped.
  std::unique_ptr<TForm1> ScannedForm() {
    MakeFixture();
    WriteFile(treeDir + "/pics/C.JPG", 25000);
    auto form = MakeForm();
    ScanTo(*form, treeDir);
    StopScan(*form);
    return form;
  }
};

TEST_F(SurveyWindowsTest, BothListsAgreeWithAWalkAndFollowTheMainWindow) {
  auto form = ScannedForm();
  // P17 and P18 open the two windows; triggering P17 again hides its window, as the end of this
  // test checks.
  form->ui().P17->trigger();
  form->ui().P18->trigger();
  LargestFilesWindow* largest = Largest(*form);
  FileTypesWindow* types = Types(*form);
  ASSERT_TRUE(largest->isVisible());
  ASSERT_TRUE(types->isVisible());
  WaitFor(largest->task());
  WaitFor(types->task());
  EXPECT_EQ(Shown(largest->table()), WalkFiles(treeDir));
  // The kinds: .jpg and .JPG together, sizes by the walk.
  std::map<std::string, uint64_t> want;
  for (const auto& [size, name] : WalkFiles(treeDir)) {
    // A file's kind is its name from the last dot on, lower-cased, so C.JPG and a.jpg both add to
    // .jpg.
    std::string ext = name.substr(name.rfind('.'));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    want[ext] += size;
  }
  std::map<std::string, uint64_t> got;
  for (int r = 0; r < types->typesTable()->rowCount(); ++r)
    got[types->typesTable()->item(r, 0)->text().toStdString()] =
        types->typesTable()->item(r, 1)->data(Qt::UserRole).toULongLong();
  EXPECT_EQ(got, want);
  EXPECT_EQ(types->typesTable()->item(0, 0)->text(), QStringLiteral(".bin"));

  // Selecting a kind lists its files.
  const int jpg = RowNamed(types->typesTable(), ".jpg");
  ASSERT_GE(jpg, 0);
  // Making the .jpg row current starts filesTask, which fills filesTable with the files of that
  // kind.
  types->typesTable()->setCurrentCell(jpg, 0);
  WaitFor(types->filesTask());
  EXPECT_EQ(Shown(types->filesTable()),
            (std::vector<std::pair<uint64_t, std::string>>{{30000, "a.jpg"}, {25000, "C.JPG"}}));
  Screenshot(largest, "largest_files");
  Screenshot(types, "file_types");

  // The main window shows big/: both lists follow.
  const NodeRef big = NodeAt(*form, treeDir + "/big");
  // GoTo changes the session's folder and ShowFolder shows it; the survey windows follow the shown
  // folder and both tasks run again.
  ASSERT_TRUE(form->session().GoTo(big));
  form->ShowFolder();
  WaitFor(largest->task());
  WaitFor(types->task());
  EXPECT_EQ(Shown(largest->table()), WalkFiles(treeDir + "/big"));
  // Column 1 holds the folder relative to the shown one: empty for a file directly in it,
  // big/inner for i.bin seen from treeDir.
  EXPECT_EQ(largest->table()->item(0, 1)->text(), QString());  // in big/ itself
  EXPECT_EQ(types->typesTable()->rowCount(), 1);
  form->ui().P17->trigger();
  EXPECT_FALSE(largest->isVisible());
}

TEST_F(SurveyWindowsTest, TheScansListAnswersWhereItHoldsEveryFileAndTheWalkElsewhere) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir);
  // Unlike the other tests, the scan is left to finish (State 0), so its list holds every file
  // below treeDir.
  ASSERT_TRUE(WaitUntil([&] { return form->session().State() == 0; })) << "the volume's scan did not end";
  Settle();
  form->ui().P17->trigger();
  form->ui().P18->trigger();
  LargestFilesWindow* largest = Largest(*form);
  FileTypesWindow* types = Types(*form);
  WaitFor(largest->task());
  WaitFor(types->task());
  // The folder was read whole: its largest files come from the scan's list.
  EXPECT_TRUE(largest->task().fromList());
  EXPECT_EQ(Shown(largest->table()), WalkFiles(treeDir));
  EXPECT_TRUE(largest->statusLine()->text().contains(QStringLiteral("確定 (走査の一覧から)")))
      << largest->statusLine()->text().toStdString();
  // The kinds are kept for the volume's root alone: here the walk answers.
  EXPECT_FALSE(types->task().fromList());
  EXPECT_TRUE(types->statusLine()->text().contains(QStringLiteral("確定 (ディスクから読み取り)")))
      << types->statusLine()->text().toStdString();

  // The volume's root: both from the list.
  NodeRef root;
  {
    // The root is read under the tree's mutex, as the other node reads in these tests are.
    MutexLock lock(form->session().tree().Mutex());
    root = form->session().tree().Root();
  }
  ASSERT_TRUE(form->session().GoTo(root));
  form->ShowFolder();
  WaitFor(largest->task());
  WaitFor(types->task());
  EXPECT_TRUE(largest->task().fromList());
  EXPECT_TRUE(types->task().fromList());
  EXPECT_GE(RowNamed(types->typesTable(), ".bin"), 0);
  Screenshot(types, "file_types_kept");

  // A folder below made unread: the walk answers, with the same list.
  MakeIncomplete(*form, treeDir + "/small");
  ASSERT_TRUE(form->session().GoTo(NodeAt(*form, treeDir)));
  form->ShowFolder();
  WaitFor(largest->task());
  EXPECT_FALSE(largest->task().fromList());
  EXPECT_EQ(Shown(largest->table()), WalkFiles(treeDir));
  Screenshot(largest, "largest_files_walked");
}

TEST_F(SurveyWindowsTest, ADoubleClickShowsTheFileInTheMainWindow) {
  auto form = ScannedForm();
  // With ShowFile 0 the grid lists no files; the double click must turn it on (1) for the file's
  // row to be current.
  form->session().settings().ShowFile = 0;
  form->ui().P17->trigger();
  LargestFilesWindow* largest = Largest(*form);
  WaitFor(largest->task());
  const int row = RowNamed(largest->table(), "i.bin");
  ASSERT_GE(row, 0);
  EXPECT_EQ(largest->table()->item(row, 1)->text(), QStringLiteral("big/inner"));
  // The signal is emitted directly rather than through mouse events.
  emit largest->table()->cellDoubleClicked(row, 0);
  Settle();
  EXPECT_EQ(CurrentPath(*form), treeDir + "/big/inner");
  EXPECT_EQ(form->session().settings().ShowFile, 1);
  const int r = form->ui().SG1->row();
  const std::vector<std::string> names = RowNames(*form);
  ASSERT_GE(r, 1);
  ASSERT_LE(static_cast<std::size_t>(r), names.size());
  // Grid row r shows names[r - 1], which is why r must be at least 1.
  EXPECT_EQ(names[static_cast<std::size_t>(r - 1)], "i.bin");
}

TEST_F(SurveyWindowsTest, DeletingFromTheListAsksAndChecksAsTheGridDoes) {
  auto form = ScannedForm();
  form->ui().P17->trigger();
  LargestFilesWindow* largest = Largest(*form);
  WaitFor(largest->task());
  QTableWidget* t = largest->table();
  // Each case gives the file, the object name of the answer button, whether the file is replaced
  // while the question shows, and whether it must be gone afterwards; the order matters, as a.jpg
  // is kept by no and deleted only by the last case.
  struct Case {
    const char* name;
    const char* answer;
    bool replaceWhileAsked;
    bool gone;
  } cases[] = {{"a.jpg", "no", false, false}, {"b.png", "yes", true, false}, {"a.jpg", "yes", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.answer);
    const std::string path = treeDir + "/pics/" + c.name;
    const int row = RowNamed(t, c.name);
    ASSERT_GE(row, 0);
    QString question, stays;
    // Both callbacks are armed before the context menu is requested: the menu, then the question,
    // each block the test in a nested loop until they close.
    WhenMenuShows([&](QMenu* m) {
      // RA8 is for folders only and must be disabled on a file's row.
      EXPECT_FALSE(form->ui().RA8->isEnabled());  // folders only
      WhenModal([&](QMessageBox* box) {
        question = box->text();
        if (c.replaceWhileAsked) {
          // Another file under the same name while the question shows: the delete must leave it,
          // and the 777-byte file stays.
          std::filesystem::remove(path);
          WriteFile(path, 777);  // another file under the name
        }
        box->findChild<QAbstractButton*>(c.answer)->click();
        if (c.replaceWhileAsked) {
          // The message of what stayed and why: its text, then closed.
          auto* closer = new QTimer;
          closer->setInterval(10);
          QObject::connect(closer, &QTimer::timeout, [closer, &stays] {
            QWidget* w = QApplication::activeModalWidget();
            if (w == nullptr) return;
            closer->stop();
            closer->deleteLater();
            for (QLabel* l : w->findChildren<QLabel*>()) stays += l->text();
            w->close();
          });
          closer->start();
        }
      });
      // RA1 is chosen as a keyboard user would: made the active action, then Return.
      m->setActiveAction(form->ui().RA1);
      Key(m, Qt::Key_Return);
    });
    // The menu is requested at the centre of the row's name cell, so it acts on that row.
    emit t->customContextMenuRequested(t->visualRect(t->model()->index(row, 0)).center());
    Settle();
    WaitFor(largest->task());
    EXPECT_TRUE(question.contains(QString::fromStdString(path))) << question.toStdString();
    EXPECT_EQ(std::filesystem::exists(path), !c.gone);
    if (c.replaceWhileAsked) {
      EXPECT_EQ(std::filesystem::file_size(path), 777u);
      EXPECT_TRUE(stays.contains(QString::fromStdString(path))) << stays.toStdString();
    }
    EXPECT_EQ(RowNamed(t, c.name) >= 0, !c.gone);
    // After each case the table still matches a fresh walk, the replaced b.png at its new size
    // included.
    EXPECT_EQ(Shown(t), WalkFiles(treeDir));
  }
  // C.JPG, named by no case, survives all three.
  EXPECT_TRUE(std::filesystem::exists(treeDir + "/pics/C.JPG"));
}

}  // namespace
}  // namespace ambrel::testing
