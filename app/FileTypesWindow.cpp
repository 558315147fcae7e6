/*
 * Shows, for the folder the main window has open, the space each file extension takes, and lists
 * the largest files of the kind picked in the upper table. Two survey tasks share the main
 * window's session: `task_` gathers the per-extension totals, and `filesTask_` then lists files of
 * one extension in the same folder. Showing the window, any view change in the main window and a
 * change made through a file's menu all go through `Refresh`, which starts a survey only when
 * `SurveyDueFor` says one is due. A change of the current kind row starts the file listing, and a
 * quarter-second timer keeps the status line current while either task runs.
 */
#include "app/FileTypesWindow.h"

#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

#include "app/LargestFilesWindow.h"
#include "app/Mainform.h"
#include "app/SurveyTask.h"
#include "app/qt/JapaneseFont.h"
#include "view/Columns.h"
#include "view/SurveyReport.h"

namespace ambrel {

FileTypesWindow::FileTypesWindow(TForm1& main) : QWidget(&main, Qt::Tool), main_(main) {
  setObjectName(QStringLiteral("FileTypes"));
  setWindowTitle(QStringLiteral("ファイルの種類"));
  setFont(qt::JapaneseFont());
  resize(kDesignedWidth, kDesignedHeight);
  // `task_` fills the kinds table and `filesTask_` the file table below it; both report through
  // their `Finished` signal on this window.
  task_ = new SurveyTask(main_.session(), this);
  filesTask_ = new SurveyTask(main_.session(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setTextFormat(Qt::PlainText);
  layout->addWidget(status_);
  auto* split = new QSplitter(Qt::Vertical, this);
  types_ = new QTableWidget(0, 5, split);
  types_->setObjectName(QStringLiteral("Types"));
  types_->setHorizontalHeaderLabels({QStringLiteral("拡張子"), QStringLiteral("サイズ"), QStringLiteral("割合"),
                                     QStringLiteral("ファイル数"), QStringLiteral("分類")});
  types_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  types_->setSelectionBehavior(QAbstractItemView::SelectRows);
  types_->setSelectionMode(QAbstractItemView::SingleSelection);
  types_->verticalHeader()->setVisible(false);
  types_->verticalHeader()->setDefaultSectionSize(18);
  types_->horizontalHeader()->setStretchLastSection(true);
  types_->setColumnWidth(0, 160);
  types_->setColumnWidth(1, 120);
  types_->setSortingEnabled(true);
  // The kinds open sorted by total size, largest first.
  types_->sortByColumn(1, Qt::DescendingOrder);
  files_ = MakeFileTable(split, "TypeFiles");
  split->addWidget(types_);
  split->addWidget(files_);
  layout->addWidget(split, 1);

  connect(task_, &SurveyTask::Finished, this, [this] { Finished(); });
  connect(filesTask_, &SurveyTask::Finished, this, [this] {
    FillFileTable(files_, filesTask_->result(), main_.session().settings());
    UpdateStatus();
  });
  // The flag the signal carries is ignored; whether a new survey is due is left to `Refresh`.
  connect(&main_, &TForm1::ViewChanged, this, [this](bool) { Refresh(false); });
  connect(types_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) { ListType(row); });
  connect(files_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    // The row is mapped to an index into the file task's current result and checked against its
    // size before use.
    const int i = FileIndexOfRow(files_, row);
    if (i >= 0 && static_cast<std::size_t>(i) < filesTask_->result().largest.size())
      ShowFileInMain(main_, *filesTask_, filesTask_->result().largest[static_cast<std::size_t>(i)]);
  });
  connect(files_, &QWidget::customContextMenuRequested, this, [this](QPoint pos) {
    const int i = FileIndexOfRow(files_, files_->rowAt(pos.y()));
    if (i < 0 || static_cast<std::size_t>(i) >= filesTask_->result().largest.size()) return;
    const SurveyFile file = filesTask_->result().largest[static_cast<std::size_t>(i)];
    // When the menu reports a change to the file, the survey is redone with `force` set.
    if (OpenFileMenu(main_, *filesTask_, file, files_->viewport()->mapToGlobal(pos))) Refresh(true);
  });
  auto* timer = new QTimer(this);
  // Between surveys the timer does nothing; the status line only changes while a task runs.
  connect(timer, &QTimer::timeout, this, [this] {
    if (task_->running() || filesTask_->running()) UpdateStatus();
  });
  timer->start(250);
}

FileTypesWindow::~FileTypesWindow() {
  types_->disconnect(this);  // no kind is listed as the window goes
  // Both tasks are stopped while the tables and the main window they report into still exist.
  task_->Stop();
  filesTask_->Stop();
}

void FileTypesWindow::Toggle() { ToggleWindow(this); }

void FileTypesWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // `Refresh` returns at once while the window is hidden, so a hidden window never surveys.
  Refresh(false);
}

void FileTypesWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_E || e->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(e);
}

std::string FileTypesWindow::TypeOfRow(int row) const {
  const QTableWidgetItem* item = types_->item(row, 0);
  if (item == nullptr) return std::string();
  // Row 0 keeps the extension's raw bytes under `Qt::UserRole + 1`, because the shown text is the
  // `SurveyTypeText` form and sorting moves rows.
  const QByteArray b = item->data(Qt::UserRole + 1).toByteArray();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

void FileTypesWindow::Refresh(bool force) {
  if (!isVisible()) return;
  const SurveyDue d = SurveyDueFor(main_, *task_, force, readDuringScan_, startedAt_);
  if (!d.due) return;
  const NodeRef folder = d.folder;
  // Any file listing and its rows belong to the previous survey, so they go before anything else.
  filesTask_->Stop();
  files_->setRowCount(0);
  // With no folder open, both tables and the status line are emptied and nothing is started.
  if (folder == kNullNode) {
    task_->Stop();
    types_->setRowCount(0);
    status_->setText(QString());
    return;
  }
  SurveyOptions options;
  // A count of 0 with types on asks only for the per-extension totals, not for a file list.
  options.count = 0;
  options.types = true;
  // Whether this survey ran during a scan, and when it started, feed the next `SurveyDueFor` and
  // the state text.
  readDuringScan_ = d.scanning;
  startedAt_ = QDateTime::currentMSecsSinceEpoch();
  task_->Start(folder, options);
  UpdateStatus();
}

void FileTypesWindow::Finished() {
  const SurveyResult& r = task_->result();
  const Settings& settings = main_.session().settings();
  const bool unitForm = settings.SizeUnit != 0;
  const std::string selected = types_->currentRow() >= 0 ? TypeOfRow(types_->currentRow()) : std::string();
  const bool hadSelection = types_->currentRow() >= 0;
  // With signals blocked, clearing and refilling fire no `currentCellChanged`, so no listing
  // starts; with sorting off, each row stays at the index it was set at.
  types_->blockSignals(true);
  types_->setSortingEnabled(false);
  types_->clearContents();
  types_->setRowCount(static_cast<int>(r.types.size()));
  int reselect = -1;
  for (std::size_t i = 0; i < r.types.size(); ++i) {
    const SurveyType& t = r.types[i];
    const int row = static_cast<int>(i);
    auto* name = new QTableWidgetItem(Utf8Text(SurveyTypeText(t.extension)));
    name->setData(Qt::UserRole + 1, QByteArray(t.extension.data(), static_cast<qsizetype>(t.extension.size())));
    types_->setItem(row, 0, name);
    types_->setItem(row, 1, NumberCell(Utf8Text(SizeText(Size48::Saturated(t.size), unitForm)), t.size));
    types_->setItem(row, 2, NumberCell(Utf8Text(SurveyShareText(t.size, r.size)), t.size));
    types_->setItem(row, 3, NumberCell(QString::number(t.files), t.files));
    types_->setItem(row, 4, new QTableWidgetItem(Utf8Text(SurveyCategoryText(t.categories, settings))));
    // This only records that the kind is still present; its row is looked up again after sorting
    // moves the rows.
    if (hadSelection && t.extension == selected) reselect = row;
  }
  types_->setSortingEnabled(true);
  types_->blockSignals(false);
  if (reselect >= 0) {
    for (int row = 0; row < types_->rowCount(); ++row)
      if (TypeOfRow(row) == selected) types_->setCurrentCell(row, 0);
  }
  UpdateStatus();
}

void FileTypesWindow::ListType(int row) {
  if (row < 0 || types_->item(row, 0) == nullptr) return;
  SurveyOptions options;
  // The listing keeps at most `kFilesOfType` files of this one extension and skips the per-type
  // totals.
  options.count = kFilesOfType;
  options.types = false;
  options.onlyType = true;
  options.type = TypeOfRow(row);
  // The folder is the one `task_` surveyed, so the files match the kinds shown.
  filesTask_->Start(task_->folder(), options);
  UpdateStatus();
}

void FileTypesWindow::UpdateStatus() {
  QString text;
  if (task_->running()) {
    text = QStringLiteral("読み取り中: %1 ファイル").arg(task_->filesSeen());
  } else if (!task_->opened()) {
    text = QStringLiteral("フォルダを開けません");
  } else {
    const SurveyResult& r = task_->result();
    text = QStringLiteral("%1 種類  %2 ファイル  %3")
               .arg(r.types.size())
               .arg(r.files)
               .arg(Utf8Text(SizeText(Size48::Saturated(r.size), main_.session().settings().SizeUnit != 0)));
    if (r.unreadable > 0) text += QStringLiteral("  読み取れないフォルダ %1").arg(r.unreadable);
    if (filesTask_->running()) text += QStringLiteral("  一覧を読み取り中: %1 ファイル").arg(filesTask_->filesSeen());
  }
  // The survey state is appended in every case, also while reading.
  text += SurveyStateText(*task_, readDuringScan_);
  status_->setText(text);
}

}  // namespace ambrel
