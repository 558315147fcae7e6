// The delete question in the real window tells what the delete frees: on a btrfs image
// (loop-mounted, skipped where that cannot be had) with a copy reflinked from outside the
// selection and without one, and on a tmpfs, which shares nothing and gets no figure;
// moving to the trash says the space comes back only once the trash is emptied; the
// status bar's free space follows what the delete did.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include "app/qt/PanelBar.h"
#include "gui_support.h"
#include "platform/FileOps.h"
#include "screenshot.h"
#include "view/Columns.h"

namespace ambrel::testing {
namespace {

constexpr const char* kTrashSentence = "ゴミ箱を空にするまで空き容量は増えません";

class FreedSpaceQuestionTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ::setenv("XDG_DATA_HOME", dataTemp.path.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    if (mounted && ::umount2(vol.c_str(), 0) != 0) ::umount2(vol.c_str(), MNT_DETACH);
    WindowTest::TearDown();
  }
  // A btrfs image at vol: out/base (8 MiB), shared/own (4 MiB) beside shared/copy (a
  // reflinked copy of out/base), plain/own (2 MiB). False when it cannot be had.
  bool MakeVolume() {
    if (::geteuid() != 0) return false;
    vol = volTemp.path + "/vol";
    const std::string img = volTemp.path + "/fs.img";
    const std::string mk = "mkdir '" + vol + "' && truncate -s 320M '" + img + "' && mkfs.btrfs -q -f '" + img +
                           "' && mount -o loop '" + img + "' '" + vol + "'";
    if (std::system((mk + " >/dev/null 2>&1").c_str()) != 0) return false;
    mounted = true;
    const std::string fill = "V='" + vol +
                             "'; set -e; mkdir $V/out $V/shared $V/plain; head -c 8M /dev/urandom > $V/out/base; "
                             "head -c 4M /dev/urandom > $V/shared/own; cp --reflink=always $V/out/base "
                             "$V/shared/copy; head -c 2M /dev/urandom > $V/plain/own; sync";
    return std::system(fill.c_str()) == 0;
  }
  // Gives the delete command on the row named name and answers yes once the question
  // holds its figure (or at once where it gets none); returns the question's text.
  QString DeleteAnsweringYes(TForm1& form, const std::string& name, const QString& shot) {
    const int row = GridRowOf(form, name);
    EXPECT_GT(row, 0) << name;
    form.ui().SG1->setRow(row);
    QString text;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->text().contains(QStringLiteral("計算中"))) return;
      poll.stop();
      text = box->text();
      if (!shot.isEmpty()) Screenshot(box, shot);
      box->findChild<QAbstractButton*>(QStringLiteral("yes"))->click();
    });
    poll.start();
    form.ui().RA1->trigger();
    return text;
  }

  TempDir volTemp{"/tmp", "gui"}, dataTemp{"/dev/shm", "gui"};
  std::string vol;
  bool mounted = false;
};

TEST_F(FreedSpaceQuestionTest, TheQuestionTellsWhatTheDeleteFrees) {
  if (!MakeVolume()) GTEST_SKIP() << "no loop-mounted btrfs here";
  auto form = MakeForm(vol + "/");
  ScanTo(*form, vol + "/");  // the root of its volume
  ASSERT_FALSE(HasFatalFailure());
  StopScan(*form);
  Settings& s = form->session().settings();
  s.SilentDel = 0;
  struct Case {
    const char* name;
    bool toTrash;
    const char* figure;  // the line the question ends up with
  };
  const Case cases[] = {
      {"shared", false,
       "解放される容量: 約 4.00MB (選択 12.00MB のうち 8.00MB は他と共有されているため解放されません)"},
      {"plain", true, "解放される容量: 約 2.00MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.UseTrashBox = c.toTrash;
    const QString text = DeleteAnsweringYes(*form, c.name, QStringLiteral("delete-question-") + c.name);
    EXPECT_TRUE(text.endsWith(QString::fromUtf8(c.figure))) << text.toStdString();
    EXPECT_EQ(text.contains(QStringLiteral("のうち")), !c.toTrash) << text.toStdString();
    EXPECT_EQ(text.contains(QString::fromUtf8(kTrashSentence)), c.toTrash) << text.toStdString();
    EXPECT_FALSE(PathExists(vol + "/" + c.name));
    // The status bar comes to show the free space as the volume has it once the delete is
    // committed.
    std::system(("sync -f '" + vol + "'").c_str());
    struct statvfs st {};
    ASSERT_EQ(::statvfs(vol.c_str(), &st), 0);
    const QString shown =
        QString::fromStdString("Free " + ShortSizeText(st.f_bavail, static_cast<uint32_t>(st.f_frsize)));
    EXPECT_TRUE(WaitUntil([&] { return form->ui().SB1->panelText(4) == shown; }, 10000))
        << form->ui().SB1->panelText(4).toStdString() << ", not " << shown.toStdString();
  }
}

// Where nothing can share extents (a tmpfs) the question gets no figure; the trash
// sentence stays.
TEST_F(FreedSpaceQuestionTest, NoFigureWhereNothingIsShared) {
  WriteFile(treeDir + "/a/x.bin", 5000);
  WriteFile(treeDir + "/b/y.bin", 5000);
  auto form = MakeForm(treeDir);
  ScanTo(*form, treeDir);
  StopScan(*form);
  Settings& s = form->session().settings();
  s.SilentDel = 0;
  for (const char* name : {"a", "b"}) {
    s.UseTrashBox = std::string(name) == "b";
    const QString text = DeleteAnsweringYes(*form, name, QString());
    EXPECT_FALSE(text.contains(QStringLiteral("解放される容量"))) << text.toStdString();
    EXPECT_EQ(text.contains(QString::fromUtf8(kTrashSentence)), s.UseTrashBox != 0) << text.toStdString();
  }
}

}  // namespace
}  // namespace ambrel::testing
