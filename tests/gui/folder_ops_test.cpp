// The folder operations in the real window on real folder trees: delete (for good and to
// a real trash), delete empty folders, move within and across volumes, the move dialog,
// copy path, external programs and the properties window.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/FolderOps.h"
#include "app/MoveFile.h"
#include "app/OperationProgress.h"
#include "folder_gate.h"
#include "gui_support.h"
#include "platform/FileOps.h"
#include "screenshot.h"
#include "tests/tools/argv_record.h"

namespace ambrel::testing {
namespace {

// Answers the next modal message box by pressing the button named button ("yes", "no"
// or any for OK), recording its text, then runs then (e.g. arms the answer to the box
// that follows: two answers armed at once would race for the same box). Stays armed
// until a box appears.
struct ModalAnswer {
  QString text;
  QString name;
  bool seen = false;
  void Arm(const QString& button, std::function<void()> then = {}) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [this, timer, button, then] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      seen = true;
      text = box->text();
      name = box->objectName();
      timer->stop();
      timer->deleteLater();
      QAbstractButton* b = box->findChild<QAbstractButton*>(button);
      if (b == nullptr) b = box->buttons().value(0);
      b->click();
      if (then) then();
    });
    timer->start();
  }
};

// Closes every message box that shows up (none is expected) and counts them.
struct NoModalExpected {
  int count = 0;
  QTimer timer;
  NoModalExpected() {
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        ++count;
        box->buttons().value(0)->click();
      }
    });
    timer.start();
  }
};

class FolderOpsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The trash lives on the same volume as the trees, so the home trash is the one used.
    ASSERT_FALSE(dataDir.empty());
    ASSERT_FALSE(otherVolume.empty());
    ::setenv("XDG_DATA_HOME", dataDir.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    WindowTest::TearDown();
  }

  // a1/ (2 files: 3000 + 1000 bytes, a1/deep/ with 500), a2/ (7000), b/ (100), c.txt (10).
  void MakeTree() {
    WriteFile(treeDir + "/a1/x.bin", 3000);
    WriteFile(treeDir + "/a1/y.bin", 1000);
    WriteFile(treeDir + "/a1/deep/z.bin", 500);
    WriteFile(treeDir + "/a2/w.bin", 7000);
    WriteFile(treeDir + "/b/v.bin", 100);
    WriteFile(treeDir + "/c.txt", 10);
  }

  // Selects the rows from first to last (names), as a click and a Shift+click do.
  void Select(TForm1& form, const std::string& first, const std::string& last) {
    const int a = GridRowOf(form, first), b = GridRowOf(form, last);
    ASSERT_GT(a, 0) << first;
    ASSERT_GT(b, 0) << last;
    form.ui().SG1->setRow(a);
    Click(form, 0, b, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(form.ui().SG1->selectionTop(), std::min(a, b));
    ASSERT_EQ(form.ui().SG1->selectionBottom(), std::max(a, b));
  }
  uint64_t SizeOf(TForm1& form, const std::string& path) {
    NodeRef n = NodeAt(form, path);
    MutexLock lock(form.session().tree().Mutex());
    return n == kNullNode ? 0 : form.session().tree().node(n).size().value();
  }
  int32_t FoldersOf(TForm1& form, const std::string& path) {
    NodeRef n = NodeAt(form, path);
    MutexLock lock(form.session().tree().Mutex());
    return n == kNullNode ? -1 : form.session().tree().node(n).totalFolders();
  }
  std::unique_ptr<TForm1> ScannedForm(const std::string& at) {
    auto form = MakeForm();
    ScanTo(*form, at);
    StopScan(*form);
    return form;
  }
  std::string Trash() const { return dataDir + "/Trash"; }

  TempDir dataTemp{"/dev/shm", "gui"}, otherTemp{"/tmp", "gui"};
  const std::string dataDir = dataTemp.path, otherVolume = otherTemp.path;
};

TEST_F(FolderOpsTest, DeletingTwoFoldersTakesTheirTotalsFromEveryAncestor) {
  for (int toTrash = 0; toTrash < 2; ++toTrash) {
    SCOPED_TRACE(toTrash ? "to the trash" : "for good");
    std::filesystem::remove_all(treeDir + "/a1");
    std::filesystem::remove_all(treeDir + "/a2");
    std::filesystem::remove_all(Trash());
    MakeTree();
    auto form = ScannedForm(treeDir);
    form->session().settings().UseTrashBox = toTrash;
    form->session().settings().SilentDel = 0;
    const uint64_t before = SizeOf(*form, treeDir), rootBefore = SizeOf(*form, "/dev/shm/");
    const int32_t foldersBefore = FoldersOf(*form, "/dev/shm/");
    Select(*form, "a1", "a2");
    ModalAnswer answer;
    answer.Arm("yes");
    form->ui().RA1->trigger();
    EXPECT_TRUE(answer.seen);
    EXPECT_EQ(answer.name, QStringLiteral("DeleteConfirmation"));
    EXPECT_TRUE(answer.text.contains(QString::fromStdString(treeDir + "/a1  (4.39 KB)"))) << answer.text.toStdString();
    EXPECT_TRUE(
        answer.text.contains(toTrash ? QStringLiteral("ゴミ箱に移しますか") : QStringLiteral("完全に削除しますか")));
    EXPECT_FALSE(PathExists(treeDir + "/a1"));
    EXPECT_FALSE(PathExists(treeDir + "/a2"));
    EXPECT_EQ(PathExists(Trash() + "/files/a1/deep/z.bin"), toTrash == 1);
    EXPECT_EQ(PathExists(Trash() + "/info/a2.trashinfo"), toTrash == 1);
    EXPECT_EQ(GridRowOf(*form, "a1"), -1);
    EXPECT_EQ(GridRowOf(*form, "a2"), -1);
    EXPECT_GT(GridRowOf(*form, "b"), 0);
    EXPECT_EQ(SizeOf(*form, treeDir), before - 11500);
    EXPECT_EQ(SizeOf(*form, "/dev/shm/"), rootBefore - 11500);
    EXPECT_EQ(FoldersOf(*form, "/dev/shm/"), foldersBefore - 3);
  }
}

// Folders beyond the largest figure a record holds (sparse files on the tmpfs): the
// question marks such a size, and the total it is part of, as "that much or more".
TEST_F(FolderOpsTest, TheQuestionMarksSizesBeyondTheLargestFigure) {
  // A tmpfs of its own: the other tests scan the shared one, whose totals these files
  // would saturate while they run beside this one.
  const std::string own = treeDir + "/own";
  std::filesystem::create_directories(own);
  if (::mount("ambrel-test", own.c_str(), "tmpfs", 0, nullptr) != 0) GTEST_SKIP() << "no tmpfs mount";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{own};
  const std::pair<const char*, uint64_t> files[] = {{"/huge1/h.bin", uint64_t{200} << 40},
                                                    {"/huge2/h.bin", uint64_t{1} << 50}};
  for (const auto& [file, size] : files) {
    WriteFile(own + file, 0);
    std::error_code e;
    std::filesystem::resize_file(own + file, size, e);
    if (e) GTEST_SKIP() << "no sparse file of that size here: " << e.message();
  }
  auto form = ScannedForm(own + "/");  // the root of its volume
  form->session().settings().SilentDel = 0;
  Select(*form, "huge1", "huge2");
  ModalAnswer answer;
  answer.Arm("no");
  form->ui().RA1->trigger();
  ASSERT_TRUE(answer.seen);
  for (const std::string& part : {own + "/huge1  (200 TB)\n", own + "/huge2  (256 TB+)\n", std::string("合計 456 TB+")})
    EXPECT_TRUE(answer.text.contains(QString::fromStdString(part))) << part << "\n" << answer.text.toStdString();
  EXPECT_TRUE(PathExists(own + "/huge2/h.bin"));
}

TEST_F(FolderOpsTest, ShiftAndCtrlChooseTheWayWhateverTheSetting) {
  struct Case {
    int useTrash;
    Qt::KeyboardModifiers mods;
    bool toTrash;
  };
  const Case cases[] = {
      {1, Qt::ShiftModifier, false},   // Shift+Del with the trash on: for good
      {0, Qt::ControlModifier, true},  // Ctrl+Del with the trash off: the trash
      {1, Qt::NoModifier, true},       // Del follows the setting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.useTrash);
    std::filesystem::remove_all(Trash());
    WriteFile(treeDir + "/b/v.bin", 100);
    auto form = ScannedForm(treeDir);
    form->session().settings().UseTrashBox = c.useTrash;
    form->session().settings().SilentDel = 1;
    form->ui().SG1->setRow(GridRowOf(*form, "b"));
    NoModalExpected none;
    form->ui().SG1->setFocus();
    Key(form->ui().SG1, Qt::Key_Delete, c.mods);
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(PathExists(treeDir + "/b"));
    EXPECT_EQ(PathExists(Trash() + "/files/b/v.bin"), c.toTrash);
    EXPECT_EQ(GridRowOf(*form, "b"), -1);
  }
}

TEST_F(FolderOpsTest, ADeleteDuringAScanStopsItFirstAndResumesAfterwards) {
  // Enough folders that the scan is still running when the command comes.
  for (int i = 0; i < 1500; ++i) WriteFile(treeDir + "/many/k" + std::to_string(i) + "/f", 10);
  WriteFile(treeDir + "/victim/inner/v.bin", 4000);
  auto form = MakeForm();
  form->session().settings().SilentDel = 1;
  form->ui().CB1->setEditText(QString::fromStdString(treeDir));
  form->ui().BtStart->click();
  ASSERT_TRUE(WaitUntil([&] { return GridRowOf(*form, "victim") > 0; }));
  const bool scanning = form->session().State() != 0;
  form->ui().SG1->setRow(GridRowOf(*form, "victim"));
  form->ui().RA1->trigger();
  EXPECT_FALSE(PathExists(treeDir + "/victim"));
  EXPECT_EQ(GridRowOf(*form, "victim"), -1);
  if (scanning) {
    EXPECT_NE(form->session().State(), 0) << "the scan goes on after the delete";
  }
  ASSERT_TRUE(WaitUntil(
      [&] {
        NodeRef n = NodeAt(*form, treeDir);
        return n != kNullNode && !HasFlag(*form, n, kNodeIncomplete);
      },
      120000));
  StopScan(*form);
  // The totals are those of what is on disk: 1500 files of 10 bytes, nothing of victim.
  EXPECT_EQ(SizeOf(*form, treeDir), 15000u);
  EXPECT_EQ(FoldersOf(*form, treeDir), 1501);
  const FolderTree& tree = form->session().tree();
  MutexLock lock(tree.Mutex());
  EXPECT_EQ(static_cast<uint32_t>(tree.node(tree.Root()).totalFolders()), tree.NodeCount() - 1);
}

TEST_F(FolderOpsTest, ADeclinedQuestionChangesNothing) {
  MakeTree();
  auto form = ScannedForm(treeDir);
  form->session().settings().SilentDel = 0;
  const uint64_t before = SizeOf(*form, treeDir);
  const std::vector<std::string> rowsBefore = RowNames(*form);
  Select(*form, "a1", "b");
  ModalAnswer answer;
  answer.Arm("no");
  form->ui().RA1->trigger();
  EXPECT_TRUE(answer.seen);
  EXPECT_TRUE(PathExists(treeDir + "/a1/deep/z.bin"));
  EXPECT_TRUE(PathExists(treeDir + "/b"));
  EXPECT_EQ(RowNames(*form), rowsBefore);
  EXPECT_EQ(SizeOf(*form, treeDir), before);
}

TEST_F(FolderOpsTest, AFolderReplacedOnDiskWhileTheQuestionShowsIsNotDeleted) {
  MakeTree();
  auto form = ScannedForm(treeDir);
  form->session().settings().SilentDel = 0;
  form->ui().SG1->setRow(GridRowOf(*form, "a2"));
  // While the question shows, a2 is replaced by another folder of the same path.
  ModalAnswer answer, error;
  QTimer::singleShot(0, [&] {
    std::filesystem::rename(treeDir + "/a2", treeDir + "/a2-old");
    WriteFile(treeDir + "/a2/new.bin", 1);
    answer.Arm("yes", [&] { error.Arm("ok"); });
  });
  form->ui().RA1->trigger();
  EXPECT_TRUE(answer.seen);
  EXPECT_TRUE(PathExists(treeDir + "/a2/new.bin"));
  EXPECT_TRUE(PathExists(treeDir + "/a2-old/w.bin"));
  EXPECT_TRUE(error.seen);
  EXPECT_EQ(error.name, QStringLiteral("FolderOpsError"));
  EXPECT_TRUE(error.text.contains(QStringLiteral("置き換えられた"))) << error.text.toStdString();
  EXPECT_GT(GridRowOf(*form, "a2"), 0);  // its path still exists: it stays in the tree
}

// The person confirms one folder; while the question shows, the disk changes under it: the
// folder is replaced by a new one that takes its very inode number, by a symbolic link to
// another folder, or another folder is bind-mounted inside it. Neither deleting for good
// (Shift+Del), the trash (Ctrl+Del) nor a move (the change made while the move dialog
// shows) may touch anything but what was confirmed. On a loop-mounted ext4 volume of its
// own, where freed inode numbers are handed out again.
TEST_F(FolderOpsTest, NothingButWhatWasConfirmedGoesWhenTheDiskChangesDuringTheQuestion) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir base{"/tmp", "gui-ext4"};
  const std::string img = base.path + "/vol.img", vol = base.path + "/vol";
  std::filesystem::create_directories(vol);
  const std::string mk = "truncate -s 32M '" + img + "' && mkfs.ext4 -q -F -b 4096 '" + img +
                         "' >/dev/null 2>&1 && mount -o loop '" + img + "' '" + vol + "' 2>/dev/null";
  if (std::system(mk.c_str()) != 0) GTEST_SKIP() << "no loop-mounted ext4 here";
  std::vector<std::string> mounts{vol};  // unmounted deepest first, whatever happens
  struct Unmount {
    std::vector<std::string>& m;
    ~Unmount() {
      for (auto it = m.rbegin(); it != m.rend(); ++it)
        if (::umount2(it->c_str(), 0) != 0) ::umount2(it->c_str(), MNT_DETACH);
    }
  } unmount{mounts};
  const std::string top = vol + "/t";  // below the root, so a freed inode number is reused
  auto inode = [](const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  enum class Change { kSameInode, kLink, kBindInside };
  // Each change is made through the selected grid row and through a menu target (the
  // treemap's tile menu), whose grid selection then sits on the folder that must stay.
  struct Case {
    const char* name;
    Change change;
    bool trash;
    bool viaMenuTarget;
    bool move = false;  // moved (within the volume) instead of deleted; the change is made while the move dialog shows
  };
  const Case cases[] = {{"reuse-good", Change::kSameInode, false, false},
                        {"reuse-trash", Change::kSameInode, true, false},
                        {"link-good", Change::kLink, false, false},
                        {"link-trash", Change::kLink, true, false},
                        {"bind-good", Change::kBindInside, false, false},
                        {"bind-trash", Change::kBindInside, true, false},
                        {"map-reuse-good", Change::kSameInode, false, true},
                        {"map-reuse-trash", Change::kSameInode, true, true},
                        {"map-link-good", Change::kLink, false, true},
                        {"map-link-trash", Change::kLink, true, true},
                        {"map-bind-good", Change::kBindInside, false, true},
                        {"map-bind-trash", Change::kBindInside, true, true},
                        {"move-reuse", Change::kSameInode, false, false, true},
                        {"move-link", Change::kLink, false, false, true},
                        {"move-bind", Change::kBindInside, false, false, true}};
  const std::string dest = vol + "/dest";
  std::filesystem::create_directories(dest);
  for (const Case& c : cases) {
    WriteFile(top + "/" + c.name + "/old.bin", 1000);
    WriteFile(top + "/" + c.name + "-other/precious.bin", 2000);
  }
  auto form = ScannedForm(top);
  form->session().settings().SilentDel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string x = top + "/" + c.name, other = x + "-other";
    const ino_t before = inode(x);
    ino_t after = 0;
    auto* ops = dynamic_cast<FolderOps*>(form->folderOps.get());
    ASSERT_NE(ops, nullptr);
    if (c.viaMenuTarget) {
      form->ui().SG1->setRow(GridRowOf(*form, std::string(c.name) + "-other"));
      ops->SetMenuTarget(RowTarget{x, NodeAt(*form, x), 1000});
    } else {
      form->ui().SG1->setRow(GridRowOf(*form, c.name));
    }
    ModalAnswer question, error;
    auto change = [&] {
      switch (c.change) {
        case Change::kSameInode: {
          // New folders are made, and kept, until one has the old folder's inode number (lower
          // numbers freed by earlier cases are taken first); that one takes the old name.
          std::filesystem::remove_all(x);
          std::vector<std::string> spare;
          for (int i = 0; i < 200 && after != before; ++i) {
            spare.push_back(x + ".new" + std::to_string(i));
            std::filesystem::create_directory(spare.back());
            after = inode(spare.back());
          }
          std::filesystem::rename(spare.back(), x);
          spare.pop_back();
          for (const std::string& p : spare) std::filesystem::remove(p);
          WriteFile(x + "/new.bin", 10);
        } break;
        case Change::kLink:
          std::filesystem::remove_all(x);
          std::filesystem::create_directory_symlink(other, x);
          break;
        case Change::kBindInside:
          std::filesystem::create_directory(x + "/bm");
          if (::mount(other.c_str(), (x + "/bm").c_str(), nullptr, MS_BIND, nullptr) == 0) mounts.push_back(x + "/bm");
          break;
      }
    };
    if (c.move) {
      TForm4* dialog = ops->MoveDialog();
      WhenShown<TForm4> shown([&](TForm4*) {
        change();
        dialog->CB1->setEditText(QString::fromStdString(dest));
        dialog->B03->click();
      });
      error.Arm("ok");
      form->ui().RA8->trigger();
      EXPECT_TRUE(std::filesystem::is_empty(dest)) << "something moved";
    } else {
      question.Arm("yes", [&] { error.Arm("ok"); });
      // Runs inside the question's own event loop, before the timer above answers it.
      QTimer::singleShot(0, change);
      (c.trash ? form->ui().CDel : form->ui().SDel)->trigger();
      ASSERT_TRUE(question.seen);
    }
    ops->SetMenuTarget(std::nullopt);
    EXPECT_TRUE(error.seen) << "nothing was said about what stayed";
    // What the person did not confirm is all there.
    EXPECT_TRUE(PathExists(other + "/precious.bin"));
    switch (c.change) {
      case Change::kSameInode:
        EXPECT_EQ(after, before) << "the new folder did not take the old inode number";
        EXPECT_TRUE(PathExists(x + "/new.bin"));
        break;
      case Change::kLink: {
        struct stat st {};
        EXPECT_EQ(::lstat(x.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        break;
      }
      case Change::kBindInside:
        ASSERT_EQ(mounts.back(), x + "/bm") << "bind mount failed";
        EXPECT_TRUE(PathExists(x + "/bm/precious.bin"));
        EXPECT_TRUE(PathExists(x));
        break;
    }
  }
  // The trash holds nothing of what stayed.
  for (const std::string& trash : {vol + "/.Trash-0/files", dataDir + "/Trash/files"}) {
    if (!std::filesystem::exists(trash)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(trash))
      EXPECT_NE(e.path().filename(), "precious.bin") << e.path();
  }
}

TEST_F(FolderOpsTest, ADeletedFileRowVanishesWhileTheFolderStillCountsIt) {
  MakeTree();
  WriteSettings("[Option]\r\nShowFile=1\r\nSilentDel=1\r\n");
  auto form = ScannedForm(treeDir);
  const uint64_t before = SizeOf(*form, treeDir);
  ASSERT_GT(GridRowOf(*form, "c.txt"), 0) << "file rows are listed with ShowFile on";
  form->ui().SG1->setRow(GridRowOf(*form, "c.txt"));
  form->ui().RA1->trigger();
  EXPECT_FALSE(PathExists(treeDir + "/c.txt"));
  EXPECT_EQ(GridRowOf(*form, "c.txt"), -1);
  EXPECT_GT(GridRowOf(*form, "a1"), 0);
  // Until the folder is read again its totals still hold the file.
  EXPECT_EQ(SizeOf(*form, treeDir), before);
  NodeRef n = NodeAt(*form, treeDir);
  MutexLock lock(form->session().tree().Mutex());
  EXPECT_EQ(form->session().tree().node(n).directFiles(), 1);
}

TEST_F(FolderOpsTest, DeleteEmptyFoldersLeavesFilesAndUnreadFolders) {
  // A holds B (empty), C (holding only the empty D), E (holding a file), U (unread).
  std::filesystem::create_directories(treeDir + "/A/B");
  std::filesystem::create_directories(treeDir + "/A/C/D");
  WriteFile(treeDir + "/A/E/file", 10);
  std::filesystem::create_directories(treeDir + "/A/U/V");
  std::filesystem::create_directories(treeDir + "/A/L");
  std::filesystem::create_directories(treeDir + "/full");
  WriteFile(treeDir + "/full/keep", 5);
  auto form = ScannedForm(treeDir + "/A");
  MakeIncomplete(*form, treeDir + "/A/U");
  StopScan(*form);
  // Since the scan, a link to a full folder appeared in L.
  ASSERT_EQ(::symlink((treeDir + "/full").c_str(), (treeDir + "/A/L/link").c_str()), 0);
  form->session().settings().UseTrashBox = 1;
  form->session().settings().SilentDel = 0;
  ModalAnswer report;
  report.Arm("ok");
  form->ui().RA3->trigger();
  EXPECT_FALSE(PathExists(treeDir + "/A/B"));
  EXPECT_FALSE(PathExists(treeDir + "/A/C"));
  EXPECT_TRUE(PathExists(treeDir + "/A/E/file"));
  EXPECT_TRUE(PathExists(treeDir + "/A/U/V"));
  EXPECT_TRUE(PathExists(treeDir + "/full/keep"));
  EXPECT_TRUE(PathExists(treeDir + "/A/L/link"));
  EXPECT_FALSE(PathExists(Trash()));  // nothing went to the trash
  // L stayed, and the message says why; no question was asked.
  EXPECT_TRUE(report.seen);
  EXPECT_EQ(report.name, QStringLiteral("FolderOpsError"));
  EXPECT_TRUE(report.text.contains(QStringLiteral("ファイルがあるため"))) << report.text.toStdString();
  EXPECT_EQ(GridRowOf(*form, "B"), -1);
  EXPECT_EQ(GridRowOf(*form, "C"), -1);
  EXPECT_GT(GridRowOf(*form, "E"), 0);
  EXPECT_GT(GridRowOf(*form, "U"), 0);
}

TEST_F(FolderOpsTest, DeleteEmptyFoldersOnTheShownFolderShowsItsParent) {
  std::filesystem::create_directories(treeDir + "/A/C/D");
  WriteFile(treeDir + "/A/f", 1);
  auto form = ScannedForm(treeDir + "/A/C");
  NoModalExpected none;
  form->ui().RA3->trigger();
  Settle();
  EXPECT_EQ(none.count, 0);
  EXPECT_FALSE(PathExists(treeDir + "/A/C"));
  EXPECT_EQ(CurrentPath(*form), treeDir + "/A");
  EXPECT_EQ(form->ui().CB1->currentText().toStdString(), treeDir + "/A");
  EXPECT_EQ(GridRowOf(*form, "C"), -1);
}

TEST_F(FolderOpsTest, MoveWithinAndAcrossVolumesMergesAndReplacesOnTheAnswer) {
  MakeTree();
  WriteText(treeDir + "/a1/x.bin", "new x");
  // Across volumes: the destination already holds a1 with an older x.bin and a file of its own.
  std::filesystem::create_directories(otherVolume + "/dest/a1");
  WriteText(otherVolume + "/dest/a1/x.bin", "old x");
  WriteText(otherVolume + "/dest/a1/own.txt", "own");
  auto form = ScannedForm(treeDir);
  const uint64_t before = SizeOf(*form, treeDir);
  TForm4* dialog = static_cast<FolderOps*>(form->folderOps.get())->MoveDialog();
  // Answers the move dialog once it shows (from inside its own event loop).
  auto moveTo = [&](const std::string& dest, bool ok) {
    WhenShown<TForm4> answer([dialog, dest, ok](TForm4* shown) {
      EXPECT_EQ(shown, dialog);
      dialog->CB1->setEditText(QString::fromStdString(dest));
      (ok ? dialog->B03 : dialog->B02)->click();
    });
    form->ui().RA8->trigger();
    EXPECT_TRUE(answer.answered());
  };
  // Cancelled: nothing moves.
  Select(*form, "a1", "a1");
  moveTo(otherVolume + "/dest", false);
  EXPECT_TRUE(PathExists(treeDir + "/a1"));
  // Across volumes into an existing folder of the same name: x.bin is replaced on the
  // answer to the question.
  ModalAnswer question;
  question.Arm("replace");
  moveTo(otherVolume + "/dest", true);
  EXPECT_TRUE(question.seen);
  EXPECT_FALSE(PathExists(treeDir + "/a1"));
  EXPECT_EQ(GridRowOf(*form, "a1"), -1);
  std::ifstream x(otherVolume + "/dest/a1/x.bin");
  std::string xs((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
  EXPECT_EQ(xs, "new x");
  EXPECT_TRUE(PathExists(otherVolume + "/dest/a1/own.txt"));
  EXPECT_TRUE(PathExists(otherVolume + "/dest/a1/deep/z.bin"));
  EXPECT_EQ(SizeOf(*form, treeDir), before - 1005 - 500);
  // Within the volume, into a folder made on demand; the box keeps its text.
  Select(*form, "a2", "b");
  moveTo(treeDir + "/archive/2026", true);
  EXPECT_TRUE(PathExists(treeDir + "/archive/2026/a2/w.bin"));
  EXPECT_TRUE(PathExists(treeDir + "/archive/2026/b/v.bin"));
  EXPECT_EQ(GridRowOf(*form, "a2"), -1);
  EXPECT_EQ(GridRowOf(*form, "b"), -1);
  EXPECT_EQ(dialog->CB1->currentText().toStdString(), treeDir + "/archive/2026");
}

// The names that exist at the destination (inside the merged folder here, one of them not
// UTF-8 and with a line break) are asked about once, SilentDel or not, each escaped on a
// line of its own; 上書き replaces them, スキップ moves the rest and leaves them, キャンセル
// moves nothing. No message follows any of the three.
TEST_F(FolderOpsTest, AMoveAsksOnceAboutTheNamesThatExistAndDoesWhatTheAnswerSays) {
  const std::string odd = "odd\nname\xff";
  const std::string dest = otherVolume + "/dest";
  for (const char* button : {"replace", "skip", "cancel"}) {
    SCOPED_TRACE(button);
    const std::string b = button;
    std::filesystem::remove_all(treeDir + "/a1");
    std::filesystem::remove_all(dest);
    std::filesystem::create_directories(treeDir + "/a1/deep");
    std::filesystem::create_directories(dest + "/a1");
    WriteText(treeDir + "/a1/x.bin", "new x");
    WriteText(treeDir + "/a1/" + odd, "new odd");
    WriteText(treeDir + "/a1/deep/y.bin", "y");
    WriteText(dest + "/a1/x.bin", "old x");
    WriteText(dest + "/a1/" + odd, "old odd");
    auto form = ScannedForm(treeDir);
    form->session().settings().SilentDel = 1;
    Select(*form, "a1", "a1");
    TForm4* dialog = static_cast<FolderOps*>(form->folderOps.get())->MoveDialog();
    WhenShown<TForm4> move([&](TForm4*) {
      dialog->CB1->setEditText(QString::fromStdString(dest));
      dialog->B03->click();
    });
    QString text, name;
    std::optional<NoModalExpected> after;
    WhenShown<QMessageBox> question([&](QMessageBox* box) {
      text = box->text();
      name = box->objectName();
      if (b == "replace") {
        EXPECT_FALSE(Screenshot(box, "move-existing-question").isEmpty());
      }
      box->findChild<QAbstractButton*>(QString::fromStdString(b))->click();
      after.emplace();
    });
    form->ui().RA8->trigger();
    ASSERT_TRUE(move.answered());
    ASSERT_TRUE(question.answered());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->count, 0) << "a message followed the answer";
    EXPECT_EQ(name, QStringLiteral("MoveExistingQuestion"));
    EXPECT_TRUE(text.contains(QStringLiteral("同じ名前の項目が 2 個"))) << text.toStdString();
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QString::fromStdString(dest + "/a1/x.bin"))) << text.toStdString();
    EXPECT_TRUE(lines.contains(QString::fromStdString(dest + "/a1/odd\\nname\\xff"))) << text.toStdString();
    for (const QString& line : lines) EXPECT_FALSE(line.contains(QChar(0xfffd)));

    auto read = [](const std::string& p) {
      std::ifstream f(p, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const bool replaced = b == "replace", moved = b != "cancel";
    EXPECT_EQ(read(dest + "/a1/x.bin"), replaced ? "new x" : "old x");
    EXPECT_EQ(read(dest + "/a1/" + odd), replaced ? "new odd" : "old odd");
    EXPECT_EQ(read(dest + "/a1/deep/y.bin"), moved ? "y" : "");
    EXPECT_EQ(PathExists(treeDir + "/a1/deep/y.bin"), !moved);
    EXPECT_EQ(read(treeDir + "/a1/x.bin"), replaced ? "" : "new x");
    EXPECT_EQ(read(treeDir + "/a1/" + odd), replaced ? "" : "new odd");
    EXPECT_EQ(GridRowOf(*form, "a1") > 0, !replaced);
    if (b == "skip") {  // a1 moved in part: it is read again, and holds what stayed
      ASSERT_TRUE(WaitUntil([&] {
        const NodeRef n = NodeAt(*form, treeDir + "/a1");
        return n != kNullNode && !HasFlag(*form, n, kNodeIncomplete) && !HasFlag(*form, n, kNodeUnlisted);
      }));
      EXPECT_EQ(SizeOf(*form, treeDir + "/a1"), 12u);
    }
    StopScan(*form);
  }
}

// A move within the open volume leaves the totals as they are on disk: the destination is
// read again at once (with the folder a moved file left), so nothing looks freed.
TEST_F(FolderOpsTest, AMoveWithinTheOpenTreeReadsTheDestinationAgainAtOnce) {
  for (int i = 0; i < 8; ++i) WriteFile(treeDir + "/big/f" + std::to_string(i) + ".bin", 100000);
  WriteFile(treeDir + "/sibling/s.bin", 100);
  WriteFile(treeDir + "/c.txt", 10);
  WriteSettings("[Option]\r\nShowFile=1\r\n");
  auto form = ScannedForm(treeDir);
  const uint64_t before = SizeOf(*form, treeDir);
  const int32_t foldersBefore = FoldersOf(*form, treeDir);
  TForm4* dialog = static_cast<FolderOps*>(form->folderOps.get())->MoveDialog();
  auto moveTo = [&](const std::string& row, const std::string& dest) {
    Select(*form, row, row);
    WhenShown<TForm4> answer([&](TForm4*) {
      dialog->CB1->setEditText(QString::fromStdString(dest));
      dialog->B03->click();
    });
    NoModalExpected none;
    form->ui().RA8->trigger();
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(none.count, 0);
    ASSERT_TRUE(WaitUntil([&] {
      const NodeRef n = NodeAt(*form, treeDir);
      return n != kNullNode && !HasFlag(*form, n, kNodeIncomplete) && CurrentPath(*form) == treeDir;
    })) << "the destination was not read again";
  };
  moveTo("big", treeDir + "/sibling");
  EXPECT_EQ(SizeOf(*form, treeDir + "/sibling"), 800100u);
  EXPECT_EQ(SizeOf(*form, treeDir + "/sibling/big"), 800000u);
  EXPECT_EQ(SizeOf(*form, treeDir), before);
  EXPECT_EQ(FoldersOf(*form, treeDir), foldersBefore);
  EXPECT_EQ(GridRowOf(*form, "big"), -1);
  // A file, into a folder the move makes.
  moveTo("c.txt", treeDir + "/sibling/new");
  EXPECT_EQ(SizeOf(*form, treeDir + "/sibling/new"), 10u);
  EXPECT_EQ(SizeOf(*form, treeDir + "/sibling"), 800110u);
  EXPECT_EQ(SizeOf(*form, treeDir), before);
  EXPECT_EQ(FoldersOf(*form, treeDir), foldersBefore + 1);
  EXPECT_EQ(GridRowOf(*form, "c.txt"), -1);
  StopScan(*form);
}

// Copies that do not fit the destination's free space: nothing moves, and the message
// gives the figures.
TEST_F(FolderOpsTest, AMoveThatDoesNotFitIsRefusedWithTheFigures) {
  const std::string small = otherVolume + "/small";
  std::filesystem::create_directories(small);
  if (::mount("ambrel-test", small.c_str(), "tmpfs", 0, "size=512k") != 0) GTEST_SKIP() << "no tmpfs mount";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  for (int i = 0; i < 8; ++i) WriteFile(treeDir + "/eight/f" + std::to_string(i) + ".bin", 100000);
  auto form = ScannedForm(treeDir);
  Select(*form, "eight", "eight");
  TForm4* dialog = static_cast<FolderOps*>(form->folderOps.get())->MoveDialog();
  WhenShown<TForm4> move([&](TForm4*) {
    dialog->CB1->setEditText(QString::fromStdString(small));
    dialog->B03->click();
  });
  ModalAnswer refusal;
  refusal.Arm("ok");
  form->ui().RA8->trigger();
  ASSERT_TRUE(refusal.seen);
  EXPECT_EQ(refusal.name, QStringLiteral("MoveNoSpace"));
  // Eight files of 100,000 bytes take 25 pages each, and the folder one more.
  EXPECT_TRUE(refusal.text.contains(QStringLiteral("必要な容量: 804 KB (823,296 バイト)")) &&
              refusal.text.contains(QStringLiteral("空き容量: 512 KB (524,288 バイト)")))
      << refusal.text.toStdString();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(PathExists(treeDir + "/eight/f" + std::to_string(i) + ".bin"));
  EXPECT_FALSE(PathExists(small + "/eight"));
  EXPECT_GT(GridRowOf(*form, "eight"), 0);
}

TEST_F(FolderOpsTest, AMoveActsOnTheFolderSelectedWhenTheCommandWasGiven) {
  MakeTree();
  auto form = ScannedForm(treeDir);
  SortRows(form->session().rows(), 0, false, form->session().RowsCtx());  // by name: a1, a2, b
  const int row = GridRowOf(*form, "b");
  Select(*form, "b", "b");
  TForm4* dialog = static_cast<FolderOps*>(form->folderOps.get())->MoveDialog();
  const std::string dest = otherVolume + "/dest";
  std::string shownWhenAccepted;
  // While the dialog is open the rows are sorted anew (as the refresh does with
  // 常にソートして表示): the selected grid row then shows another folder.
  WhenShown<TForm4> answer([&](TForm4*) {
    SortRows(form->session().rows(), 0, true, form->session().RowsCtx());
    shownWhenAccepted = RowNames(*form)[static_cast<std::size_t>(row - 1)];
    dialog->CB1->setEditText(QString::fromStdString(dest));
    dialog->B03->click();
  });
  form->ui().RA8->trigger();
  EXPECT_TRUE(answer.answered());
  EXPECT_EQ(shownWhenAccepted, "a1");
  EXPECT_TRUE(PathExists(dest + "/b/v.bin"));
  EXPECT_FALSE(PathExists(treeDir + "/b"));
  EXPECT_TRUE(PathExists(treeDir + "/a1/x.bin"));
  EXPECT_FALSE(PathExists(dest + "/a1"));
  EXPECT_EQ(GridRowOf(*form, "b"), -1);
  EXPECT_GT(GridRowOf(*form, "a1"), 0);
}

TEST_F(FolderOpsTest, TheQuestionShowsEachNameOnOneLineWithItsBytesVisible) {
  // One name fakes a line of its own; the other is not UTF-8 and carries an escape
  // sequence and a right-to-left override.
  const std::string faker = "x\nimportant  (12.0 GB)";
  const std::string foreign =
      "caf\xe9-\x1b[7m-\xe2\x80\xae"
      "fdp.exe";
  WriteFile(treeDir + "/" + faker + "/f", 100);
  WriteFile(treeDir + "/" + foreign + "/f", 100);
  auto form = ScannedForm(treeDir);
  form->session().settings().SilentDel = 0;
  Select(*form, faker, foreign);
  QString text;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    poll.stop();
    text = box->text();
    box->grab().save(QString::fromStdString(std::string(AMBREL_TEST_BINARY_DIR) + "/confirm-escaped.png"));
    box->findChild<QAbstractButton*>(QStringLiteral("no"))->click();
  });
  poll.start();
  form->ui().RA1->trigger();
  ASSERT_FALSE(text.isEmpty());
  EXPECT_TRUE(text.contains(QString::fromStdString(treeDir + "/x\\nimportant  (12.0 GB)  ("))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(treeDir + "/caf\\xe9-\\x1b[7m-\\u202efdp.exe  (")))
      << text.toStdString();
  // Every line of the list is one item: it starts with the folder's path.
  const QStringList lines = text.split(QLatin1Char('\n'));
  int items = 0;
  for (const QString& line : lines) {
    if (line.contains(QStringLiteral("important")) || line.contains(QStringLiteral("fdp"))) {
      EXPECT_TRUE(line.startsWith(QString::fromStdString(treeDir + "/"))) << line.toStdString();
      ++items;
    }
    EXPECT_FALSE(line.contains(QChar(0x1b)));
    EXPECT_FALSE(line.contains(QChar(0x202e)));
    EXPECT_FALSE(line.contains(QChar(0xfffd)));
  }
  EXPECT_EQ(items, 2);
  EXPECT_TRUE(PathExists(treeDir + "/" + faker));
}

TEST_F(FolderOpsTest, TheMoveDialogSaysWhatItsBoxDoesAndBrowsesFromTheFolderShown) {
  MakeFixture();
  auto form = MakeForm();
  ScanTo(*form, treeDir + "/pics");
  StopScan(*form);
  TForm4 dialog(form.get());
  dialog.show();
  Settle();
  // The check box shows its whole caption; the group says what a move does here.
  EXPECT_GE(dialog.C01->width(), dialog.C01->sizeHint().width());
  EXPECT_TRUE(dialog.GB1->geometry().contains(dialog.C01->geometry().topRight() + QPoint(0, 1)));
  ASSERT_NE(dialog.LNote, nullptr);
  EXPECT_TRUE(dialog.LNote->text().contains(QStringLiteral("プログラム自身")));
  EXPECT_LE(dialog.LNote->heightForWidth(dialog.LNote->width()), dialog.LNote->height());
  EXPECT_TRUE(dialog.C01->toolTip().contains(QStringLiteral("動作は変わりません")));
  EXPECT_FALSE(Screenshot(&dialog, "move-dialog").isEmpty());
  // 参照 opens at the folder the main window shows, or at the box's folder.
  std::vector<QString> opened;
  for (const std::string& box : {std::string(), treeDir + "/big"}) {
    dialog.CB1->setEditText(QString::fromStdString(box));
    WhenShown<QFileDialog> look([&](QFileDialog* d) {
      opened.push_back(d->directory().absolutePath());
      d->reject();
    });
    dialog.B01Click();
  }
  EXPECT_EQ(opened, (std::vector<QString>{QString::fromStdString(treeDir + "/pics"),
                                          QString::fromStdString(treeDir + "/big")}));
}

TEST_F(FolderOpsTest, TheMoveDialogAsDesigned) {
  TForm4 dialog;
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("移動ダイアログ"));
  EXPECT_EQ(dialog.B01->text(), QStringLiteral("参照"));
  EXPECT_EQ(dialog.B03->text(), QStringLiteral("実行"));
  EXPECT_EQ(dialog.B02->text(), QStringLiteral("中止"));
  EXPECT_EQ(dialog.C01->text(), QStringLiteral("Win32APIを使わない"));
  EXPECT_TRUE(dialog.B03->isDefault());
  EXPECT_EQ(dialog.CB1->count(), 0);
  EXPECT_EQ(dialog.CB1->geometry(), QRect(8, 20, 301, 20));
  // Browsing puts the chosen folder at the top of the list, once.
  QString title;
  std::string answer = "/srv/backup";
  SetFolderChooser([&](const QString& t, QWidget*) {
    title = t;
    return answer;
  });
  dialog.B01Click();
  answer = "/srv/other";
  dialog.B01Click();
  answer = "/srv/backup";
  dialog.B01Click();
  answer.clear();  // cancelled: nothing changes
  dialog.B01Click();
  SetFolderChooser(nullptr);
  EXPECT_EQ(title, QStringLiteral("移動先フォルダの設定"));
  ASSERT_EQ(dialog.CB1->count(), 2);
  EXPECT_EQ(dialog.CB1->itemText(0), QStringLiteral("/srv/backup"));
  EXPECT_EQ(dialog.CB1->itemText(1), QStringLiteral("/srv/other"));
  EXPECT_EQ(dialog.CB1->currentText(), QStringLiteral("/srv/backup"));
  EXPECT_EQ(dialog.Destination(), "/srv/backup");
  dialog.show();
  Settle();
  QImage shot = dialog.grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save(QString::fromStdString(std::string(AMBREL_TEST_BINARY_DIR) + "/move-dialog.png"));
}

TEST_F(FolderOpsTest, ExternalProgramsGetThePathAsTheirOneArgument) {
  const std::vector<std::string> names = {"with blanks  here", "it's \"quoted\" $(x) `y` ;&|", "line\nbreak",
                                          std::string("bytes-\xff\xfe-\x80")};
  for (const std::string& n : names) WriteFile(treeDir + "/" + n + "/f", 10);
  auto form = ScannedForm(treeDir);
  const std::string record = otherVolume + "/record";
  ::setenv("AMBREL_ARGV_RECORD", record.c_str(), 1);
  form->session().settings().ProgramPaths = {AMBREL_ARGV_RECORDER, AMBREL_ARGV_RECORDER, ""};
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    std::filesystem::remove(record);
    form->ui().SG1->setRow(GridRowOf(*form, n));
    form->ui().N11->trigger();
    std::vector<std::string> args;
    ASSERT_TRUE(ReadArgvRecord(record, args));
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0], treeDir + "/" + n);
  }
  // The middle click with MidClick 3 hands its own row to program 2.
  std::filesystem::remove(record);
  form->session().settings().MidClick = 3;
  form->ui().SG1->setRow(GridRowOf(*form, names[0]));
  Click(*form, 0, GridRowOf(*form, names[3]), Qt::MiddleButton);
  std::vector<std::string> args;
  ASSERT_TRUE(ReadArgvRecord(record, args));
  EXPECT_EQ(args, std::vector<std::string>{treeDir + "/" + names[3]});
  // Program 3 is not set: nothing starts, and a message says so.
  std::filesystem::remove(record);
  WhenShown<QMessageBox> told([](QMessageBox* box) { box->accept(); });
  form->ui().N31->trigger();
  EXPECT_TRUE(told.answered());
  EXPECT_FALSE(ReadArgvRecord(record, args, std::chrono::milliseconds(300)));
  ::unsetenv("AMBREL_ARGV_RECORD");
}

TEST_F(FolderOpsTest, CopyPathPutsThePathOnTheClipboard) {
  MakeTree();
  WriteSettings("[Option]\r\nShowUpper=1\r\n");
  auto form = ScannedForm(treeDir);
  form->ui().SG1->setRow(GridRowOf(*form, "a1"));
  form->ui().RA5->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), treeDir + "/a1");
  // The upper rows: the root keeps its separator, other folders have none.
  auto* ops = static_cast<FolderOps*>(form->folderOps.get());
  EXPECT_EQ(ops->PathOfGridRow(1), "/dev/shm/");
  EXPECT_EQ(ops->PathOfGridRow(2), treeDir);
  ops->RowAction(FolderOps::Item::RA5, 1);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/dev/shm/"));
  ops->RowAction(FolderOps::Item::RA5, 9999);  // past the last row: nothing
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/dev/shm/"));
}

// A file manager on a bus of the test's own: it records each ShowItemProperties call and
// answers only when told.
class FakeFileManager : public QDBusVirtualObject {
 public:
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    if (message.member() != QStringLiteral("ShowItemProperties")) return false;
    calls.push_back(message);
    return true;  // answered later, or never
  }
  QString introspect(const QString&) const override { return QString(); }
  std::vector<QDBusMessage> calls;
};

TEST_F(FolderOpsTest, PropertiesAskTheFileManagerWithoutWaitingForIt) {
  QProcess daemon;
  daemon.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000)) GTEST_SKIP() << "no dbus-daemon";
  const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
  const QByteArray oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
  FakeFileManager manager;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("test-file-manager"));
    ASSERT_TRUE(bus.isConnected());
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));
  }
  QDBusConnection bus(QStringLiteral("test-file-manager"));
  MakeTree();
  auto form = ScannedForm(treeDir);
  auto* ops = static_cast<FolderOps*>(form->folderOps.get());
  auto windows = [&] { return form->findChildren<QDialog*>(QStringLiteral("PropertiesWindow")); };
  auto nameIn = [](QDialog* w) { return w->findChild<QLabel*>(QStringLiteral("名前"))->text(); };

  // The file manager shows a1: the command returns before its answer, which then shows
  // nothing of the program's own.
  form->ui().SG1->setRow(GridRowOf(*form, "a1"));
  form->ui().RA6->trigger();
  EXPECT_TRUE(windows().isEmpty());
  ASSERT_TRUE(WaitUntil([&] { return manager.calls.size() == 1; }, 10000));
  EXPECT_EQ(manager.calls[0].arguments().value(0).toStringList(),
            QStringList{QString::fromStdString("file://" + EncodeTrashPath(treeDir + "/a1"))});
  bus.send(manager.calls[0].createReply());
  // It fails for a2: the program's own window shows a2 (the answers come in order, so
  // a1's has been handled by then).
  form->ui().SG1->setRow(GridRowOf(*form, "a2"));
  form->ui().RA6->trigger();
  ASSERT_TRUE(WaitUntil([&] { return manager.calls.size() == 2; }, 10000));
  bus.send(
      manager.calls[1].createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("no")));
  ASSERT_TRUE(WaitUntil([&] { return !windows().isEmpty(); }, 10000));
  ASSERT_EQ(windows().size(), 1);
  EXPECT_EQ(nameIn(windows()[0]), QStringLiteral("a2"));
  windows()[0]->close();
  Settle();
  // It never answers for b: after the time allowed, the program's own window.
  ops->propertiesTimeoutMs = 300;
  form->ui().SG1->setRow(GridRowOf(*form, "b"));
  form->ui().RA6->trigger();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto w = windows();
        return !w.isEmpty() && nameIn(w[0]) == QStringLiteral("b");
      },
      10000));
  EXPECT_EQ(manager.calls.size(), 3u);
  bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("test-file-manager"));
  if (oldAddress.isEmpty())
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  else
    qputenv("DBUS_SESSION_BUS_ADDRESS", oldAddress);
  daemon.kill();
  daemon.waitForFinished(5000);
}

TEST_F(FolderOpsTest, PropertiesFallBackToTheProgramsOwnWindow) {
  MakeTree();
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no file manager to ask
  auto form = ScannedForm(treeDir);
  form->ui().SG1->setRow(GridRowOf(*form, "a1"));
  form->ui().RA6->trigger();
  // It opens at once and fills in when the path has been read.
  ASSERT_TRUE(WaitUntil([&] {
    auto* w = form->findChild<QDialog*>(QStringLiteral("PropertiesWindow"));
    return w != nullptr && w->findChild<QLabel*>(QStringLiteral("読み取り中")) == nullptr;
  }));
  auto* w = form->findChild<QDialog*>(QStringLiteral("PropertiesWindow"));
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  auto value = [&](const char* label) {
    auto* l = w->findChild<QLabel*>(QString::fromUtf8(label));
    return l ? l->text() : QString();
  };
  EXPECT_EQ(value("名前"), QStringLiteral("a1"));
  EXPECT_EQ(value("種類"), QStringLiteral("フォルダ"));
  EXPECT_EQ(value("サイズ"), QStringLiteral("4.39 KB (4,500 バイト)"));
  EXPECT_EQ(value("内容"), QStringLiteral("ファイル 3 個、フォルダ 1 個"));
  EXPECT_EQ(value("所有者"), QStringLiteral("root : root"));
  EXPECT_TRUE(value("アクセス権").startsWith(QStringLiteral("rwx")));
  w->grab().toImage().save(QString::fromStdString(std::string(AMBREL_TEST_BINARY_DIR) + "/properties.png"));
  w->close();
}

// While an operation's worker waits at a gate on path (its opening of a folder or file
// there), runs act once on the progress window, inside the operation's own wait, and then
// lets the worker go on. armed() is false where no gate can be had.
class WhileHeld {
 public:
  WhileHeld(const std::string& path, std::function<void(OperationProgress*)> act)
      : gate_(path, [this] { return release_.load(); }) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, act] {
      if (!gate_.held()) return;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<OperationProgress*>(w); d != nullptr && d->isVisible()) {
          timer_.stop();
          acted = true;
          d->Refresh();
          act(d);
          release_ = true;
          return;
        }
      }
    });
    timer_.start();
  }
  bool armed() const { return gate_.armed(); }
  bool acted = false;

 private:
  std::atomic<bool> release_{false};
  FolderGate gate_;
  QTimer timer_;
};

// The sum of the sizes of the files at and below path, as the disk holds them now.
uint64_t DiskBytes(const std::string& path) {
  uint64_t sum = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(path))
    if (e.is_regular_file()) sum += e.file_size();
  return sum;
}

// Each command is refused with the message that an operation runs.
template <std::size_t N>
void ExpectRefused(const std::function<void()> (&commands)[N]) {
  for (const auto& command : commands) {
    ModalAnswer refusal;
    refusal.Arm("ok");
    command();
    EXPECT_EQ(refusal.name, QStringLiteral("OperationRunning"));
  }
}

QString LabelText(QWidget* w, const char* name) {
  auto* label = w->findChild<QLabel*>(QString::fromLatin1(name));
  return label != nullptr ? label->text() : QString();
}

// 中止 while a delete for good works inside the first of two folders: what was removed
// stays removed, the rest of that folder and the whole second folder stay, the message
// says which and why, and the tree counts what the disk now holds. While the worker runs,
// the window refuses what would change the tree and asks before it closes; closing with
// はい stops the operation the same way and the window closes once it has ended.
TEST_F(FolderOpsTest, StoppingADeleteKeepsTheRestAndTheTreeFollowsTheDisk) {
  const struct {
    const char* name;
    bool byClosing;
  } cases[] = {{"stop", false}, {"close", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two folders alike: m/ with 2 files, then 6 files; 10 entries each with the folder
    // itself. The tmpfs lists the newest entries first: the files go before m is reached.
    for (const std::string d : {"a1", "a2"}) {
      std::filesystem::remove_all(treeDir + "/" + d);
      WriteFile(treeDir + "/" + d + "/m/k0.bin", 300);
      WriteFile(treeDir + "/" + d + "/m/k1.bin", 400);
      for (int i = 0; i < 6; ++i) WriteFile(treeDir + "/" + d + "/f" + std::to_string(i) + ".bin", 1000 + i);
    }
    auto form = ScannedForm(treeDir);
    form->session().settings().SilentDel = 1;
    auto* ops = static_cast<FolderOps*>(form->folderOps.get());
    ops->progressDelayMs = 0;
    Select(*form, "a1", "a2");
    // The rows' order is the order of the work: the upper one is worked on first.
    const bool a1First = GridRowOf(*form, "a1") < GridRowOf(*form, "a2");
    const std::string first = treeDir + (a1First ? "/a1" : "/a2"), second = treeDir + (a1First ? "/a2" : "/a1");
    ModalAnswer error;
    WhileHeld held(first + "/m", [&](OperationProgress* w) {
      EXPECT_EQ(LabelText(w, "Items"), QStringLiteral("項目: 0 / 2"));
      EXPECT_TRUE(LabelText(w, "Entries").endsWith(QStringLiteral(" / 20"))) << LabelText(w, "Entries").toStdString();
      EXPECT_TRUE(LabelText(w, "Current").contains(QString::fromStdString(first)))
          << LabelText(w, "Current").toStdString();
      if (!c.byClosing) {
        Screenshot(w, QStringLiteral("operation-progress-delete"));
        // What would change the tree is refused with a message, and changes nothing.
        const std::function<void()> refused[] = {
            [&] { form->ui().BtStart->click(); }, [&] { form->ui().P10->trigger(); },
            [&] { form->ui().RA1->trigger(); },   [&] { form->ui().RA3->trigger(); },
            [&] { form->ui().RA8->trigger(); },   [&] { form->OpenDrive(otherVolume + "/"); }};
        ExpectRefused(refused);
        EXPECT_EQ(form->session().State(), 0);
        EXPECT_EQ(SizeOf(*form, second), 6715u) << "the tree changed";
        // Closing asks; いいえ keeps the window and the operation.
        ModalAnswer question;
        question.Arm("no");
        form->close();
        EXPECT_EQ(question.name, QStringLiteral("StopOperationQuestion"));
        EXPECT_TRUE(form->isVisible());
        w->findChild<QPushButton*>(QStringLiteral("Stop"))->click();
      } else {
        ModalAnswer question;
        question.Arm("yes");
        form->close();
        EXPECT_EQ(question.name, QStringLiteral("StopOperationQuestion"));
      }
      error.Arm("ok");
    });
    if (!held.armed()) GTEST_SKIP() << "no fanotify gate here";
    form->ui().SDel->trigger();
    ASSERT_TRUE(held.acted);
    EXPECT_EQ(error.name, QStringLiteral("FolderOpsError"));
    EXPECT_TRUE(error.text.contains(QString::fromStdString(first) +
                                    QStringLiteral(": 中止したため、まだ処理していない部分が残っています")))
        << error.text.toStdString();
    EXPECT_TRUE(
        error.text.contains(QString::fromStdString(second) + QStringLiteral(": 中止したため、処理しませんでした")))
        << error.text.toStdString();
    // The folder being worked on when 中止 came, and the folder not begun, are whole.
    for (const std::string& f : {first + "/m/k0.bin", first + "/m/k1.bin"}) EXPECT_TRUE(PathExists(f)) << f;
    EXPECT_EQ(DiskBytes(second), 6715u);
    if (c.byClosing) {
      EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
      continue;
    }
    // The first is read again: the tree holds what the disk holds.
    ASSERT_TRUE(WaitUntil([&] {
      const NodeRef n = NodeAt(*form, first);
      return form->session().State() == 0 && n != kNullNode && !HasFlag(*form, n, kNodeIncomplete);
    }));
    EXPECT_LT(DiskBytes(first), 6715u) << "nothing was removed before the stop";
    EXPECT_EQ(SizeOf(*form, first), DiskBytes(first));
    EXPECT_EQ(SizeOf(*form, second), 6715u);
  }
}

// 中止 while a move across volumes copies the second of two folders: the first has moved
// whole, the second's copy is gone from the destination (nothing else is there) and its
// source is whole; the tree lost exactly the first.
TEST_F(FolderOpsTest, StoppingAMoveAcrossVolumesRemovesThePartialCopyAndKeepsTheSource) {
  for (const std::string d : {"m1", "m2"}) {
    WriteFile(treeDir + "/" + d + "/a.bin", 1000);
    WriteFile(treeDir + "/" + d + "/sub/g.bin", 2000);
    WriteFile(treeDir + "/" + d + "/z.bin", 3000);
  }
  const std::string dest = otherVolume + "/dest";
  std::filesystem::create_directories(dest);
  auto form = ScannedForm(treeDir);
  auto* ops = static_cast<FolderOps*>(form->folderOps.get());
  ops->progressDelayMs = 0;
  const uint64_t before = SizeOf(*form, treeDir);
  Select(*form, "m1", "m2");
  const bool m1First = GridRowOf(*form, "m1") < GridRowOf(*form, "m2");
  const std::string first = m1First ? "m1" : "m2", second = m1First ? "m2" : "m1";
  ModalAnswer error;
  WhileHeld held(treeDir + "/" + second + "/sub/g.bin", [&](OperationProgress* w) {
    EXPECT_EQ(LabelText(w, "Items"), QStringLiteral("項目: 1 / 2"));  // the first is done
    EXPECT_TRUE(LabelText(w, "Current").endsWith(QStringLiteral("/sub/g.bin")))
        << LabelText(w, "Current").toStdString();
    Screenshot(w, QStringLiteral("operation-progress-move"));
    w->findChild<QPushButton*>(QStringLiteral("Stop"))->click();
    error.Arm("ok");
  });
  if (!held.armed()) GTEST_SKIP() << "no fanotify gate here";
  WhenShown<TForm4> dialog([&](TForm4* d) {
    d->CB1->setEditText(QString::fromStdString(dest));
    d->B03->click();
  });
  form->ui().RA8->trigger();
  ASSERT_TRUE(held.acted);
  EXPECT_EQ(error.name, QStringLiteral("FolderOpsError"));
  EXPECT_TRUE(error.text.contains(QString::fromStdString(treeDir + "/" + second) +
                                  QStringLiteral(": 中止したため、処理しませんでした")))
      << error.text.toStdString();
  // At the destination the first alone, whole; no part of the second.
  std::vector<std::string> atDest;
  for (const auto& e : std::filesystem::directory_iterator(dest)) atDest.push_back(e.path().filename().string());
  EXPECT_EQ(atDest, std::vector<std::string>{first});
  EXPECT_EQ(DiskBytes(dest + "/" + first), 6000u);
  EXPECT_FALSE(PathExists(treeDir + "/" + first));
  EXPECT_EQ(DiskBytes(treeDir + "/" + second), 6000u);
  // The tree lost the first and kept the second as it is.
  EXPECT_EQ(GridRowOf(*form, first), -1);
  EXPECT_EQ(SizeOf(*form, treeDir + "/" + second), 6000u);
  EXPECT_EQ(SizeOf(*form, treeDir), before - 6000);
}

// The export of the folder shown runs as an operation: while it works the window is
// served, what would change the tree is refused, and 中止 (or closing with はい) ends it
// with no part of the new file written and the old file of that name whole. An export let
// run replaces the old file with the folder whole.
TEST_F(FolderOpsTest, AnExportRunsAsAnOperationAndAStoppedOneLeavesTheOldFileWhole) {
  WriteFile(treeDir + "/e/s1/a.bin", 1000);
  WriteFile(treeDir + "/e/s2/b.bin", 2000);
  WriteFile(treeDir + "/e/s3/c.bin", 3000);
  const std::string out = otherVolume + "/out.json";
  auto fileText = [&] {
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto filesThere = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(otherVolume))
      names.push_back(e.path().filename().string());
    return names;
  };
  const struct {
    const char* name;
    bool byClosing;
  } cases[] = {{"stop", false}, {"close", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(out) << "old";
    auto form = ScannedForm(treeDir + "/e");
    ASSERT_EQ(form->ShownFolderPath(), treeDir + "/e");
    static_cast<FolderOps*>(form->folderOps.get())->progressDelayMs = 0;
    WhileHeld held(treeDir + "/e/s2", [&](OperationProgress* w) {
      EXPECT_EQ(w->windowTitle(), QStringLiteral("スキャンファイルに書き出す"));
      EXPECT_EQ(LabelText(w, "Items"), QStringLiteral("項目: 0 / 1"));
      // The folder and its 3 folders and 3 files.
      EXPECT_TRUE(LabelText(w, "Entries").endsWith(QStringLiteral(" / 7"))) << LabelText(w, "Entries").toStdString();
      EXPECT_TRUE(LabelText(w, "Current").contains(QString::fromStdString(treeDir + "/e")));
      if (!c.byClosing) {
        Screenshot(w, QStringLiteral("operation-progress-export"));
        const std::function<void()> refused[] = {[&] { form->ui().BtStart->click(); },
                                                 [&] { form->ui().RA1->trigger(); },
                                                 [&] { form->OpenDrive(otherVolume + "/"); }};
        ExpectRefused(refused);
        EXPECT_EQ(form->session().State(), 0);
        w->findChild<QPushButton*>(QStringLiteral("Stop"))->click();
      } else {
        ModalAnswer question;
        question.Arm("yes");
        form->close();
        EXPECT_EQ(question.name, QStringLiteral("StopOperationQuestion"));
      }
    });
    if (!held.armed()) GTEST_SKIP() << "no fanotify gate here";
    EXPECT_FALSE(form->ExportShownFolder(out));
    ASSERT_TRUE(held.acted);
    EXPECT_EQ(fileText(), "old");
    EXPECT_EQ(filesThere(), std::vector<std::string>{"out.json"});
    if (c.byClosing) {
      EXPECT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
    }
  }
  auto form = ScannedForm(treeDir + "/e");
  NoModalExpected none;
  EXPECT_TRUE(form->ExportShownFolder(out));
  EXPECT_EQ(none.count, 0);
  const std::string text = fileText();
  EXPECT_EQ(text.rfind("[1,2,", 0), 0u) << text;
  for (const char* entry : {"{\"name\":\"a.bin\",\"asize\":1000", "{\"name\":\"b.bin\",\"asize\":2000",
                            "{\"name\":\"c.bin\",\"asize\":3000"})
    EXPECT_NE(text.find(entry), std::string::npos) << entry;
  EXPECT_EQ(filesThere(), std::vector<std::string>{"out.json"});
}

}  // namespace
}  // namespace ambrel::testing
