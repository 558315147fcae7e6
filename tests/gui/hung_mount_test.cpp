// The window against a mount that stops answering (the FUSE file system of
// tests/slow_fs.h, told to hang): the drive list shows it as 応答なし, choosing it says it
// does not answer and keeps the open volume, a scan stuck on it is stopped with the stop
// button without waiting for it, the volume cannot be switched while the scan is stuck,
// the window closes without saving the tree the scan may still write to, and the files
// of a folder on it are listed without the window waiting, in the grid, in the treemap
// and in the properties window.
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <QLabel>

#include "app/DList.h"
#include "app/FolderOps.h"
#include "app/MoveFile.h"
#include "app/TreemapWindow.h"
#include "gui_support.h"
#include "platform/BoundedCall.h"
#include "screenshot.h"
#include "tests/slow_fs.h"

namespace ambrel {
namespace {

using testing::Settle;
using testing::WaitUntil;

class HungMount : public testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    testing::WriteFile(treeDir + "/source/a/f.bin", 5000);
    std::filesystem::create_directories(treeDir + "/mnt");
    slow = std::make_unique<testing::SlowFs>(treeDir + "/source", treeDir + "/mnt");
    if (!slow->Mounted()) GTEST_SKIP() << slow->Why();
    root = treeDir + "/mnt/";
  }
  void TearDown() override {
    if (slow) slow->Unmount();  // every call still waiting on it returns
    if (form) {
      WaitUntil([&] { return !form->session().ScannerBusy(); }, 10000);
      Settle();
      form.reset();
    }
    WaitUntil([&] { return !KeyNotAnswering(MountKey(root)); }, 10000);
  }
  // The message box of this object name among the top-level widgets, or null.
  static QMessageBox* Message(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String(name) && w->isVisible()) return qobject_cast<QMessageBox*>(w);
    return nullptr;
  }
  static void Figure(const char* what, qint64 ms) {
    std::printf("[ figure ] %s: %lld ms\n", what, static_cast<long long>(ms));
  }

  std::unique_ptr<testing::SlowFs> slow;
  std::unique_ptr<TForm1> form;
  std::string root;
};

// Answers the mount after 30 s unless cancelled, so that a window that waits for the hung
// mount on its own thread fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(const testing::SlowFs& fs) : Watchdog([&fs] { fs.Answer(); }) {}
  explicit Watchdog(std::function<void()> answer)
      : thread_([this, answer = std::move(answer)] {
          std::unique_lock<std::mutex> lock(m_);
          if (!cv_.wait_for(lock, std::chrono::seconds(30), [this] { return cancelled_; })) {
            fired = true;
            answer();
          }
        }) {}
  ~Watchdog() { Cancel(); }
  void Cancel() {
    {
      std::lock_guard<std::mutex> lock(m_);
      cancelled_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> fired{false};

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  std::thread thread_;
};

TEST_F(HungMount, DriveListShowsItAsNotAnsweringAndChoosingItKeepsTheOpenVolume) {
  WriteSettings("[Option]\r\nAutoStart=0\r\nShowFile=0\r\n");
  form = MakeForm(treeDir);
  form->ChooseDrive("/dev/shm/");
  Settle();
  ASSERT_EQ(form->session().DriveRoot(), "/dev/shm/");
  slow->Hang();
  auto* list = qobject_cast<TForm3*>(form->Form3);
  ASSERT_NE(list, nullptr);
  QElapsedTimer t;
  t.start();
  auto rowOf = [&](const std::string& r) {
    for (std::size_t i = 0; i < list->Drives().size(); ++i)
      if (list->Drives()[i].rootPath == r) return static_cast<int>(i) + 1;
    return -1;
  };
  // The list opens at once, a row for each volume, the hung one being read.
  {
    Watchdog watchdog(*slow);
    list->ShowDriveList();
    watchdog.Cancel();
    EXPECT_FALSE(watchdog.fired) << "the drive list waited for the hung mount";
  }
  Figure("drive list open with a hung mount", t.elapsed());
  EXPECT_TRUE(list->isVisible());
  ASSERT_GT(rowOf(root), 0) << "the hung mount is listed at once";
  EXPECT_EQ(list->CellText(1, rowOf(root)), "読み取り中…");
  testing::Screenshot(list, QStringLiteral("drive-list-reading"));
  // After the bounded wait it says it does not answer.
  ASSERT_TRUE(WaitUntil([&] { return !list->Reading(); }, 10000));
  Figure("drive list with a hung mount filled in", t.elapsed());
  const int row = rowOf(root);
  ASSERT_GT(row, 0) << "the hung mount is listed";
  EXPECT_EQ(list->CellText(1, row), "応答なし");
  EXPECT_EQ(list->CellText(2, row), "");
  // The others keep their figures.
  for (const DriveInfo& d : list->Drives()) {
    if (d.rootPath == "/dev/shm/") {
      EXPECT_GT(d.totalClusters, 0u);
    }
  }
  testing::Screenshot(list, QStringLiteral("drive-list-not-answering"));

  // Choosing it: told, and the open volume stays.
  t.restart();
  form->ChooseDrive(root);
  Figure("choosing the hung mount", t.elapsed());
  Settle();
  EXPECT_EQ(form->session().DriveRoot(), "/dev/shm/");
  QMessageBox* told = Message("NotAnswering");
  ASSERT_NE(told, nullptr);
  EXPECT_NE(told->text().indexOf(QString::fromUtf8("応答しません")), -1);
  told->close();
}

TEST_F(HungMount, StuckScanIsStoppedWithoutWaitingAndTheWindowClosesWithoutItsTree) {
  WriteSettings("[Option]\r\nAutoStart=0\r\nShowFile=0\r\nSaveData=1\r\n");
  form = MakeForm(root);
  form->ChooseDrive(root);
  Settle();
  ASSERT_EQ(form->session().DriveRoot(), root);
  // The server goes; a scan of the volume gets stuck in the kernel at its first read.
  slow->Hang();
  form->ui().CB1->setEditText(QString::fromUtf8(root.c_str()));
  form->ui().BtStart->click();
  Settle();
  ASSERT_NE(form->session().State(), 0);

  // The stop button hands control back; it stays grey while the worker is stuck.
  QElapsedTimer t;
  t.start();
  form->ui().BtStart->click();
  Figure("stop button on a stuck scan", t.elapsed());
  EXPECT_TRUE(form->session().ScannerBusy());
  EXPECT_FALSE(form->ui().BtStart->isEnabled());

  // Another volume is not opened while the tree may still be written to.
  form->ChooseDrive("/dev/shm/");
  Settle();
  EXPECT_EQ(form->session().DriveRoot(), root);
  QMessageBox* told = Message("ScannerStuck");
  ASSERT_NE(told, nullptr);
  told->close();

  // Closing: the window goes without saving the tree.
  t.restart();
  form->close();
  Figure("closing with a stuck scan", t.elapsed());
  EXPECT_FALSE(form->isVisible());
  bool saved = false;
  for (const auto& e : std::filesystem::directory_iterator(programDir))
    saved = saved || e.path().filename().string().rfind("Drive_", 0) == 0;
  EXPECT_FALSE(saved);

  // The server comes back: the worker ends on its own, and the button is given back.
  slow->Answer();
  ASSERT_TRUE(WaitUntil([&] { return !form->session().ScannerBusy(); }, 10000));
  Settle();
  EXPECT_TRUE(form->ui().BtStart->isEnabled());
}

TEST_F(HungMount, FilesOfAFolderOnAHungMountNeverHoldTheWindow) {
  WriteSettings("[Option]\r\nAutoStart=0\r\nShowFile=1\r\n");
  form = MakeForm(root);
  form->ChooseDrive(root);
  ScanTo(*form, root + "a");
  ASSERT_GT(testing::GridRowOf(*form, "f.bin"), 0);

  // The server goes: a rebuild of the rows (as every refresh makes) comes back at once,
  // showing the files last read; the fresh listing waits on its own thread.
  slow->Hang();
  {
    Watchdog watchdog([this] { slow->Answer(); });
    form->session().RebuildRows();
    watchdog.Cancel();
    EXPECT_FALSE(watchdog.fired) << "the rebuild waited for the hung mount";
  }
  EXPECT_GT(testing::GridRowOf(*form, "f.bin"), 0);
  EXPECT_EQ(BackgroundListing::Pending(), 1);

  // The server comes back: the listing comes, and the rows take it.
  testing::WriteFile(treeDir + "/source/a/g.bin", 100);
  slow->Answer();
  ASSERT_TRUE(WaitUntil([] { return BackgroundListing::Pending() == 0; }, 10000));
  Settle();
  EXPECT_GT(testing::GridRowOf(*form, "f.bin"), 0);
  EXPECT_GT(testing::GridRowOf(*form, "g.bin"), 0);
}

// A scan stuck in a folder read (names and attributes still answer, so the items are
// captured): each folder operation waits for the scanner at most the mount's answer limit,
// then is refused with a message and does nothing.
TEST_F(HungMount, OperationsAreRefusedWhileTheScanDoesNotStop) {
  const std::string hang = treeDir + "/hang-reads";
  testing::WriteFile(treeDir + "/source/a/b/g.bin", 100);
  slow->Unmount();
  slow = std::make_unique<testing::SlowFs>(treeDir + "/source", treeDir + "/mnt", 0, true,
                                           std::vector<std::string>{"--hang-reads-file=" + hang});
  if (!slow->Mounted()) GTEST_SKIP() << slow->Why();
  SetMountAnswerLimit(std::chrono::milliseconds(300));
  WriteSettings("[Option]\r\nAutoStart=0\r\nShowFile=0\r\nSilentDel=1\r\nUseTrashBox=0\r\n");
  form = MakeForm(root);
  form->ChooseDrive(root);
  ScanTo(*form, root + "a");
  ASSERT_TRUE(WaitUntil([&] { return !form->session().ScannerBusy(); }, 10000));
  // Folder reads hang from now on; a rescan of b gets stuck in its first read.
  testing::WriteFile(hang, 0);
  Watchdog watchdog([hang] { std::filesystem::remove(hang); });
  const int row = testing::GridRowOf(*form, "b");
  ASSERT_GT(row, 0);
  form->ui().SG1->setRow(row);
  form->ui().P12->trigger();
  ASSERT_TRUE(form->session().ScannerBusy());

  auto* ops = static_cast<FolderOps*>(form->folderOps.get());
  TForm4* dialog = ops->MoveDialog();
  QTimer answer;
  answer.setInterval(5);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (!dialog->isVisible()) return;
    dialog->CB1->setEditText(QString::fromStdString(treeDir + "/moved"));
    dialog->B03->click();
  });
  answer.start();
  // An operation that ran would end with a message that waits for an answer: it is
  // answered, so that the test fails rather than waits.
  QTimer dismiss;
  dismiss.setInterval(10);
  QObject::connect(&dismiss, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->buttons().value(0)->click();
  });
  dismiss.start();
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"delete", [&] { ops->DeleteFolders(); }},
      {"empty folders", [&] { ops->DeleteEmptyFolders(); }},
      {"move", [&] { ops->MoveFolders(); }},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    {
      MutexLock lock(form->session().tree().Mutex());
      const NodeRef a = form->session().tree().FindDeepest(root + "a");
      ops->SetMenuTarget(RowTarget{root + "a", a, 5100});
    }
    command();
    ops->SetMenuTarget(std::nullopt);
    EXPECT_FALSE(watchdog.fired) << "the command waited for the stuck scanner";
    QMessageBox* told = Message("ScannerStuck");
    ASSERT_NE(told, nullptr);
    EXPECT_NE(told->text().indexOf(QString::fromUtf8("フォルダの操作はできません")), -1);
    if (std::string(name) == "delete") testing::Screenshot(told, QStringLiteral("scanner-stuck-operation"));
    told->close();
    Settle();
    // Nothing ran: no list of what stayed (the read-only mount would give one), the scan
    // still stuck, and the destination never made.
    EXPECT_EQ(Message("FolderOpsError"), nullptr);
    EXPECT_TRUE(form->session().ScannerBusy());
    EXPECT_FALSE(form->ui().BtStart->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(treeDir + "/moved"));
  }
  SetMountAnswerLimit(std::chrono::milliseconds(2000));
  std::filesystem::remove(hang);
  watchdog.Cancel();
}

// The names of the files the treemap maps, and of its folders' tiles one level down.
std::set<std::string> MappedFiles(const TForm5& map) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < map.Map().Tiles().size(); ++i)
    if (map.Map().Tiles()[i].file >= 0)
      names.insert(std::filesystem::path(map.PathOfTile(static_cast<int>(i))).filename().string());
  return names;
}
int MappedFolders(const TForm5& map) {
  int n = 0;
  for (const TreemapTile& t : map.Map().Tiles()) n += t.depth == 1 && t.folder != kNullNode ? 1 : 0;
  return n;
}

TEST_F(HungMount, TheTreemapDrawsTheFoldersAtOnceAndAddsTheFilesWhenRead) {
  testing::WriteFile(treeDir + "/source/a/sub/x.bin", 40000);
  testing::WriteFile(treeDir + "/source/a/g.bin", 9000);
  WriteSettings("[Option]\r\nAutoStart=0\r\nShowFile=0\r\n");
  form = MakeForm(root);
  form->ChooseDrive(root);
  ScanTo(*form, root + "a");
  auto* map = qobject_cast<TForm5*>(form->Form5);
  ASSERT_NE(map, nullptr);
  map->ToggleTreeMap();
  Settle();

  // The server goes: the map of the folder is laid out at once, its folder drawn.
  slow->Hang();
  {
    Watchdog watchdog(*slow);
    map->FolderChanged(true);
    map->EnsureLayout();
    watchdog.Cancel();
    EXPECT_FALSE(watchdog.fired) << "the treemap waited for the hung mount";
  }
  EXPECT_EQ(MappedFolders(*map), 1);

  // It comes back: the files join the map, as the disk holds them.
  testing::WriteFile(treeDir + "/source/a/h.bin", 7000);
  slow->Answer();
  ASSERT_TRUE(WaitUntil([] { return BackgroundListing::Pending() == 0; }, 10000));
  Settle();
  map->EnsureLayout();
  std::set<std::string> onDisk;
  for (const auto& e : std::filesystem::directory_iterator(treeDir + "/source/a"))
    if (e.is_regular_file()) onDisk.insert(e.path().filename().string());
  EXPECT_EQ(MappedFiles(*map), onDisk);
  EXPECT_EQ(MappedFolders(*map), 1);
  testing::Screenshot(map, QStringLiteral("treemap-files-after-hung-mount"));
}

TEST_F(HungMount, PropertiesOpenAtOnceAndFillInWhenTheMountAnswers) {
  testing::WriteFile(treeDir + "/source/a/p.bin", 12345);
  form = MakeForm(treeDir);
  slow->Hang();
  QWidget* w = nullptr;
  {
    Watchdog watchdog(*slow);
    w = ShowOwnProperties(root + "a/p.bin", std::nullopt, form.get());
    watchdog.Cancel();
    EXPECT_FALSE(watchdog.fired) << "the properties window waited for the hung mount";
  }
  ASSERT_NE(w, nullptr);
  QPointer<QWidget> window(w);
  auto label = [&](const char* name) {
    auto* l = window ? window->findChild<QLabel*>(QString::fromUtf8(name)) : nullptr;
    return l ? l->text() : QString();
  };
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(label("名前"), QStringLiteral("p.bin"));
  EXPECT_FALSE(label("読み取り中").isEmpty());
  EXPECT_TRUE(label("サイズ").isEmpty());
  testing::Screenshot(w, QStringLiteral("properties-reading"));

  // The server comes back: the window fills in with what the disk says.
  slow->Answer();
  ASSERT_TRUE(WaitUntil([&] { return window && label("読み取り中").isEmpty(); }, 10000));
  EXPECT_TRUE(label("サイズ").endsWith(QStringLiteral("(12,345 バイト)"))) << label("サイズ").toStdString();
  EXPECT_EQ(label("種類"), QStringLiteral("ファイル"));
  testing::Screenshot(window, QStringLiteral("properties-read"));
  window->close();
}

}  // namespace
}  // namespace ambrel
