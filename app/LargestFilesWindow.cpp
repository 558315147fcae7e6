/*
 * Shows a tool window listing the largest files below the folder the main window shows, read by a
 * SurveyTask, together with helpers for such file tables. Refresh asks SurveyDueFor whether the
 * task should start again and, if so, restarts it on the shown folder; the task's Finished signal
 * fills the table through FillFileTable, and UpdateStatus writes the count line, polled every 250
 * ms while the task runs. A double click shows the file's row in the main grid. The context menu
 * runs the main popup menu on the file as FolderOps' menu target, and the list is read again when
 * the file changed under it.
 */
#include "app/LargestFilesWindow.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <mutex>

#include "app/FolderOps.h"
#include "app/Mainform.h"
#include "app/SurveyTask.h"
#include "app/qt/JapaneseFont.h"
#include "app/qt/StringGrid.h"
#include "view/Columns.h"
#include "view/RowRecord.h"
#include "view/SurveyReport.h"

namespace ambrel {

namespace {

// While a scan runs the list is read again at most this often.
constexpr qint64 kScanRefreshMs = 3000;

}  // namespace

QString Utf8Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

namespace {

// A cell sorted by the number kept beside its text.
class NumberItem : public QTableWidgetItem {
 public:
  // The number is kept in Qt::UserRole beside the shown text, so a size such as "900 MB" sorts
  // below "1.2 GB" by value, not by its characters.
  NumberItem(const QString& text, qulonglong value) : QTableWidgetItem(text) {
    setData(Qt::UserRole, value);
    setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  bool operator<(const QTableWidgetItem& other) const override {
    return data(Qt::UserRole).toULongLong() < other.data(Qt::UserRole).toULongLong();
  }
};

}  // namespace

// The new item has no owner until setItem hands it to a table.
QTableWidgetItem* NumberCell(const QString& text, qulonglong value) { return new NumberItem(text, value); }

// A shown window is also raised and activated, so a toggle brings a window that lies behind others
// to the front instead of leaving it hidden there.
void ToggleWindow(QWidget* w) {
  if (w->isVisible()) {
    w->hide();
    return;
  }
  w->show();
  w->raise();
  w->activateWindow();
}

// Due when forced, when the shown folder differs from the task's, every kScanRefreshMs while a
// scan runs and the task is idle (started at 10 000, now 13 000: due), or once after a scan that
// was running at the last start has ended, so the list is read again when the folder is complete.
// d.folder stays unset without a tree.
SurveyDue SurveyDueFor(TForm1& main, const SurveyTask& task, bool force, bool readDuringScan, qint64 startedAt) {
  SurveyDue d;
  FolderTree& tree = main.session().tree();
  {
    MutexLock lock(tree.Mutex());
    if (tree.HasTree()) d.folder = tree.CurrentFolder();
  }
  d.scanning = main.session().ScannerBusy();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  d.due = force || d.folder != task.folder() || (d.scanning && !task.running() && now - startedAt >= kScanRefreshMs) ||
          (!d.scanning && readDuringScan && !task.running());
  return d;
}

// The first case is checked before readDuringScan, so a finished answer taken from the scan's list
// is shown as final even while the scan goes on.
QString SurveyStateText(const SurveyTask& task, bool readDuringScan) {
  // The scan's list answers only for a folder the scan has read whole: that stays so.
  if (!task.running() && task.opened() && task.fromList()) return QStringLiteral("  確定 (走査の一覧から)");
  if (readDuringScan) return QStringLiteral("  (走査中: 走査が終わると確定します)");
  if (!task.running() && task.opened()) return QStringLiteral("  確定 (ディスクから読み取り)");
  return QString();
}

QTableWidget* MakeFileTable(QWidget* parent, const char* objectName) {
  auto* t = new QTableWidget(0, 6, parent);
  t->setObjectName(QString::fromLatin1(objectName));
  t->setHorizontalHeaderLabels({QStringLiteral("名前"), QStringLiteral("フォルダ"), QStringLiteral("サイズ"),
                                QStringLiteral("占有サイズ"), QStringLiteral("最終更新"), QStringLiteral("分類")});
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  t->setContextMenuPolicy(Qt::CustomContextMenu);
  t->verticalHeader()->setVisible(false);
  t->verticalHeader()->setDefaultSectionSize(18);
  t->horizontalHeader()->setStretchLastSection(true);
  t->setColumnWidth(0, 160);
  t->setColumnWidth(1, 140);
  t->setColumnWidth(2, 85);
  t->setColumnWidth(3, 85);
  t->setColumnWidth(4, 135);
  t->setSortingEnabled(true);
  // Sorting by size here also fixes the header's sort indicator on that column.
  t->sortByColumn(2, Qt::DescendingOrder);  // largest first until a header is clicked
  return t;
}

void FillFileTable(QTableWidget* table, const SurveyResult& result, const Settings& settings) {
  const bool unitForm = settings.SizeUnit != 0;
  // Sorting is off while filling; otherwise a row would move as soon as a sorted cell was set, and
  // the later cells of that row would land in another row.
  table->setSortingEnabled(false);
  table->clearContents();
  table->setRowCount(static_cast<int>(result.largest.size()));
  for (std::size_t i = 0; i < result.largest.size(); ++i) {
    const SurveyFile& f = result.largest[i];
    const int row = static_cast<int>(i);
    auto* name = new QTableWidgetItem(Utf8Text(f.name));
    // Each name cell keeps the file's index in result.largest, so a row can be mapped back to its
    // file after the user has sorted by any column.
    name->setData(Qt::UserRole + 1, static_cast<int>(i));
    table->setItem(row, 0, name);
    table->setItem(row, 1, new QTableWidgetItem(Utf8Text(f.folder)));
    table->setItem(row, 2, NumberCell(Utf8Text(SizeText(Size48::Saturated(f.size), unitForm)), f.size));
    table->setItem(row, 3, NumberCell(Utf8Text(SizeText(Size48::Saturated(f.occupied), unitForm)), f.occupied));
    // The date cell sorts by the modification time number but keeps the text left aligned like
    // other dates.
    auto* date = NumberCell(Utf8Text(DateText(f.modified)), f.modified);
    date->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->setItem(row, 4, date);
    table->setItem(row, 5, new QTableWidgetItem(Utf8Text(SurveyCategoryText(f.categories, settings))));
  }
  table->setSortingEnabled(true);
}

// Gives -1 for a row without an item, for example rowAt's -1 for a click below the last row.
int FileIndexOfRow(const QTableWidget* table, int row) {
  const QTableWidgetItem* item = table->item(row, 0);
  return item == nullptr ? -1 : item->data(Qt::UserRole + 1).toInt();
}

void ShowFileInMain(TForm1& main, const SurveyTask& task, const SurveyFile& file) {
  Session& session = main.session();
  FolderTree& tree = session.tree();
  if (!tree.HasTree()) return;
  std::string folder = task.folderPath();
  // The file's folder is relative to the task's folder: "/home" with "a/b" gives "/home/a/b", "/"
  // with "a" gives "/a", and an empty relative part leaves the task's folder.
  if (!file.folder.empty()) folder += (folder.empty() || folder.back() != '/' ? "/" : "") + file.folder;
  NodeRef found;
  {
    MutexLock lock(tree.Mutex());
    found = tree.FindDeepest(folder);
    if (tree.PathOf(found) != folder) return;  // the folder is not in the tree (yet): nothing moves
  }
  if (!session.GoTo(found)) return;
  // Files must be rows of the grid before the file's row can be found and selected.
  session.settings().ShowFile = 1;  // the file's row is shown
  main.ShowFolder();
  const RowList& rows = session.rows();
  int gridRow = -1;
  {
    MutexLock lock(tree.Mutex());
    // The search starts below the upper rows and takes the first file row with that exact name;
    // the grid row is one more than the row index because grid row 0 is the header.
    for (int32_t i = rows.upperRows; i < rows.rowCount && gridRow < 0; ++i)
      if (rows.KindOf(i) == RowKind::File &&
          std::strcmp(RowName(rows.rows[static_cast<std::size_t>(i)]), file.name.c_str()) == 0)
        gridRow = i + 1;
  }
  if (gridRow > 0) main.ui().SG1->setRow(gridRow);
  main.raise();
}

// Returns whether the file changed while the menu was open. It compares lstat before and after:
// gone since then gives true if it existed, appeared gives true, otherwise inode, size or
// modification time differing gives true. A file deleted through the menu thus returns true and
// the list is read again.
bool OpenFileMenu(TForm1& main, const SurveyTask& task, const SurveyFile& file, QPoint globalPos) {
  auto* ops = dynamic_cast<FolderOps*>(main.folderOps.get());
  if (ops == nullptr) return false;
  RowTarget target;
  target.path = task.PathOf(file);
  // kNullNode marks the target as a file rather than a folder of the tree.
  target.folder = kNullNode;  // a file
  target.size = file.size;
  // Only what works on one file is offered: フォルダ再検索, 空フォルダの削除 and the move
  // act on folders of the grid.
  const MainControls& ui = main.ui();
  // Their enabled states are saved and restored after the menu closes, so the main window keeps
  // whatever state it had.
  QAction* folderOnly[] = {ui.P12, ui.RA3, ui.RA8};
  bool enabled[3];
  for (int i = 0; i < 3; ++i) {
    enabled[i] = folderOnly[i]->isEnabled();
    folderOnly[i]->setEnabled(false);
  }
  struct stat before;
  const bool was = ::lstat(target.path.c_str(), &before) == 0;
  ops->SetMenuTarget(target);
  ui.PM1->exec(globalPos);
  ops->SetMenuTarget(std::nullopt);
  for (int i = 0; i < 3; ++i) folderOnly[i]->setEnabled(enabled[i]);
  struct stat after;
  if (::lstat(target.path.c_str(), &after) != 0) return was;
  return !was || after.st_ino != before.st_ino || after.st_size != before.st_size ||
         after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec;
}

LargestFilesWindow::LargestFilesWindow(TForm1& main) : QWidget(&main, Qt::Tool), main_(main) {
  setObjectName(QStringLiteral("LargestFiles"));
  setWindowTitle(QStringLiteral("大きいファイル"));
  setFont(qt::JapaneseFont());
  resize(kDesignedWidth, kDesignedHeight);
  task_ = new SurveyTask(main_.session(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* top = new QHBoxLayout();
  auto* countLabel = new QLabel(QStringLiteral("件数"), this);
  count_ = new QSpinBox(this);
  count_->setObjectName(QStringLiteral("Count"));
  count_->setRange(1, 100000);
  count_->setValue(100);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setTextFormat(Qt::PlainText);
  top->addWidget(countLabel);
  top->addWidget(count_);
  top->addSpacing(8);
  top->addWidget(status_, 1);
  layout->addLayout(top);
  table_ = MakeFileTable(this, "Files");
  layout->addWidget(table_, 1);

  // The count has changed, so the list is read again even for the same folder.
  connect(count_, &QSpinBox::editingFinished, this, [this] { Refresh(true); });
  connect(task_, &SurveyTask::Finished, this, [this] { Finished(); });
  connect(&main_, &TForm1::ViewChanged, this, [this](bool) { Refresh(false); });
  connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    const int i = FileIndexOfRow(table_, row);
    if (i >= 0 && static_cast<std::size_t>(i) < task_->result().largest.size())
      ShowFileInMain(main_, *task_, task_->result().largest[static_cast<std::size_t>(i)]);
  });
  connect(table_, &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
    const int i = FileIndexOfRow(table_, table_->rowAt(pos.y()));
    if (i < 0 || static_cast<std::size_t>(i) >= task_->result().largest.size()) return;
    // Copied, so the file stays valid even if the task's result changes while the menu's own event
    // loop runs.
    const SurveyFile file = task_->result().largest[static_cast<std::size_t>(i)];
    if (OpenFileMenu(main_, *task_, file, table_->viewport()->mapToGlobal(pos))) Refresh(true);
  });
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] {
    if (task_->running()) UpdateStatus();
  });
  timer->start(250);
}

LargestFilesWindow::~LargestFilesWindow() {
  // The count box tells the end of its editing as the window goes; nothing is read then.
  count_->disconnect(this);
  task_->Stop();
}

void LargestFilesWindow::Toggle() { ToggleWindow(this); }

void LargestFilesWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Refresh does nothing while hidden, so showing catches up with any folder change missed
  // meanwhile.
  Refresh(false);
}

void LargestFilesWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_L || e->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(e);
}

void LargestFilesWindow::Refresh(bool force) {
  if (!isVisible()) return;
  const SurveyDue d = SurveyDueFor(main_, *task_, force, readDuringScan_, startedAt_);
  if (!d.due) return;
  // No tree: the running read stops and the window is emptied.
  if (d.folder == kNullNode) {
    task_->Stop();
    table_->setRowCount(0);
    status_->setText(QString());
    return;
  }
  SurveyOptions options;
  options.count = static_cast<std::size_t>(count_->value());
  options.types = false;
  // Remembers whether this read began during a scan; SurveyDueFor uses it to read once more after
  // the scan ends, and the state text says the list is not final yet.
  readDuringScan_ = d.scanning;
  startedAt_ = QDateTime::currentMSecsSinceEpoch();
  task_->Start(d.folder, options);
  UpdateStatus();
}

void LargestFilesWindow::Finished() {
  FillFileTable(table_, task_->result(), main_.session().settings());
  UpdateStatus();
}

void LargestFilesWindow::UpdateStatus() {
  QString text;
  if (task_->running()) {
    text = QStringLiteral("読み取り中: %1 ファイル").arg(task_->filesSeen());
  } else if (!task_->opened()) {
    text = QStringLiteral("フォルダを開けません");
  } else {
    const SurveyResult& r = task_->result();
    text = QStringLiteral("%1 ファイル中の大きい %2 件").arg(r.files).arg(r.largest.size());
    if (r.unreadable > 0) text += QStringLiteral("  読み取れないフォルダ %1").arg(r.unreadable);
  }
  text += SurveyStateText(*task_, readDuringScan_);
  status_->setText(text);
}

}  // namespace ambrel
