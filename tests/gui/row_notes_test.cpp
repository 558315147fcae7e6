// What the window says about the rows besides their figures: a folder that could not be
// read is marked (its row, its tooltip, the status bar while it is the current row, the
// properties window), and a tree loaded from the scan data file says so in the status bar
// until a scan from nothing replaces it.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utime.h>

#include <QAction>
#include <QDialog>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <cstring>
#include <ctime>

#include "app/FolderOps.h"
#include "app/qt/PanelBar.h"
#include "gui_support.h"
#include "screenshot.h"

namespace ambrel::testing {
namespace {

// While it lives, the calling thread works without CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH, so that root meets permission bits as an owner does; threads it
// starts meanwhile (the scanner and its helpers) inherit that. active() is false where
// the capabilities cannot be changed.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2];
    std::memcpy(reduced, saved_, sizeof reduced);
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutPermissionOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
  bool active() const { return active_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool active_ = false;
};

class RowNotes : public WindowTest {
 protected:
  // The tooltip the grid shows with the pointer resting on the name cell of grid row row.
  QString ToolTipOfRow(TForm1& form, int row) {
    QToolTip::hideText();  // gone after a short fade
    if (!WaitUntil([] { return !QToolTip::isVisible(); })) return QStringLiteral("(the last tooltip stays)");
    QWidget* viewport = form.ui().SG1->viewport();
    const QPoint at = CellCenter(form, 0, row);
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  }
  // The status bar's note (its tooltip carries the whole of it).
  QString Note(TForm1& form) {
    form.ui().SG1->viewport()->repaint();
    Settle();
    return form.ui().SB1->toolTip();
  }
};

TEST_F(RowNotes, AFolderThatCannotBeReadIsMarkedUntilItIsRescannedReadable) {
  MakeFixture();
  WriteFile(treeDir + "/shut/hidden.bin", 7000);
  WriteFile(treeDir + "/big/inner/closed/more.bin", 3000);
  ASSERT_EQ(chmod((treeDir + "/shut").c_str(), 0), 0);
  ASSERT_EQ(chmod((treeDir + "/big/inner/closed").c_str(), 0), 0);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the program's own properties window
  auto form = MakeForm();
  {
    WithoutPermissionOverride reader;
    // (access() would answer with the permitted capabilities: try the open itself.)
    const int probe = ::open((treeDir + "/shut").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (probe >= 0) ::close(probe);
    if (!reader.active() || probe >= 0) GTEST_SKIP() << "root cannot be kept from reading here";
    ScanTo(*form, treeDir);
    StopScan(*form);
  }
  const NodeRef shut = NodeAt(*form, treeDir + "/shut");
  ASSERT_NE(shut, kNullNode);
  EXPECT_TRUE(HasFlag(*form, shut, kNodeUnreadable));
  EXPECT_TRUE(HasFlag(*form, NodeAt(*form, treeDir + "/big/inner/closed"), kNodeUnreadable));
  EXPECT_FALSE(HasFlag(*form, NodeAt(*form, treeDir + "/big"), kNodeUnreadable));
  const int shutRow = GridRowOf(*form, "shut"), smallRow = GridRowOf(*form, "small");
  ASSERT_GT(shutRow, 0);
  ASSERT_GT(smallRow, 0);

  // The tooltip of its row, and of no other.
  EXPECT_EQ(ToolTipOfRow(*form, shutRow), QStringLiteral("読み取れないフォルダ"));
  EXPECT_EQ(ToolTipOfRow(*form, smallRow), QString());
  QToolTip::hideText();
  // The status bar while its row is the current one.
  form->ui().SG1->setRow(smallRow);
  Screenshot(form.get(), "unreadable-folder-row");
  EXPECT_EQ(Note(*form), QString());
  Click(*form, 0, shutRow);
  EXPECT_EQ(Note(*form), QStringLiteral("読み取れないフォルダ"));
  Screenshot(form.get(), "unreadable-folder-selected");

  // The properties window says it could not be read rather than "0 files"; an ancestor
  // says how many below it could not be read.
  auto contentsOf = [&](const std::string& name) {
    form->ui().SG1->setRow(GridRowOf(*form, name));
    form->ui().RA6->trigger();
    QDialog* w = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
      w = form->findChild<QDialog*>(QStringLiteral("PropertiesWindow"));
      return w != nullptr && w->findChild<QLabel*>(QStringLiteral("読み取り中")) == nullptr;
    }));
    if (w == nullptr) return QString();
    auto* l = w->findChild<QLabel*>(QStringLiteral("内容"));
    const QString text = l ? l->text() : QString();
    delete w;
    return text;
  };
  EXPECT_EQ(contentsOf("shut"), QStringLiteral("読み取れないフォルダ (中身は数えられていません)"));
  EXPECT_EQ(contentsOf("big"), QStringLiteral("ファイル 4 個、フォルダ 2 個 (読み取れないフォルダ 1 個を含みます)"));

  // Readable again, and rescanned: the mark goes, and what it holds is counted.
  ASSERT_EQ(chmod((treeDir + "/shut").c_str(), 0755), 0);
  form->ui().SG1->setRow(shutRow);
  form->ui().P12->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !HasFlag(*form, shut, kNodeIncomplete); }));
  StopScan(*form);
  EXPECT_FALSE(HasFlag(*form, shut, kNodeUnreadable));
  {
    MutexLock lock(form->session().tree().Mutex());
    EXPECT_EQ(form->session().tree().node(shut).totalFiles(), 1);
  }
  const int again = GridRowOf(*form, "shut");
  EXPECT_EQ(ToolTipOfRow(*form, again), QString());
  form->ui().SG1->setRow(again);
  EXPECT_EQ(Note(*form), QString());
  QToolTip::hideText();
}

// The date of the saved tree as the status bar gives it: the file's last write in local
// time.
std::string LocalMinute(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M", &local);
  return buf;
}

TEST_F(RowNotes, ATreeLoadedFromItsFileSaysSoUntilAScanFromNothing) {
  MakeFixture();
  WriteSettings("[Option]\r\nSaveData=1\r\n");
  {
    auto form = MakeForm();
    ScanTo(*form, treeDir);
    StopScan(*form);
    // A tree that was scanned in this run is no saved one.
    EXPECT_EQ(Note(*form), QString());
    form->close();
  }
  const std::string dat = programDir + "/Drive_dev-shm.dat";
  ASSERT_TRUE(std::filesystem::exists(dat));
  const std::time_t saved = std::time(nullptr) - 3 * 3600 - 17 * 60;
  const utimbuf times{saved, saved};
  ASSERT_EQ(::utime(dat.c_str(), &times), 0);
  const QString shown = QString::fromStdString("保存された検索結果 (" + LocalMinute(saved) + ") を表示中");

  WriteSettings("[Option]\r\nLastDrive=1\r\nSaveData=1\r\n[Folder]\r\n" + treeDir + "\r\n");
  auto form = MakeForm();
  ASSERT_TRUE(form->session().tree().HasTree());
  EXPECT_EQ(form->session().State(), 0);
  EXPECT_EQ(Note(*form), shown);
  form->resize(760, form->height());  // wide enough for the whole note
  Settle();
  Screenshot(form.get(), "saved-tree-shown");
  // A resumed scan reads only what the file had not read: the rest is still the file's.
  MakeIncomplete(*form, treeDir + "/small");
  form->ui().BtStart->click();
  ASSERT_TRUE(WaitUntil([&] { return !HasFlag(*form, NodeAt(*form, treeDir + "/small"), kNodeIncomplete); }));
  StopScan(*form);
  EXPECT_EQ(Note(*form), shown);
  // A scan from nothing replaces the whole tree: the note goes at once.
  form->ui().P10->trigger();
  EXPECT_EQ(Note(*form), QString());
  ASSERT_TRUE(WaitUntil([&] { return CurrentPath(*form) == treeDir; }));
  StopScan(*form);
  EXPECT_EQ(Note(*form), QString());
}

}  // namespace
}  // namespace ambrel::testing
