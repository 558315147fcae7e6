#include "app/FolderOps.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/MoveFile.h"
#include "app/qt/JapaneseFont.h"
#include "app/qt/StringGrid.h"
#include "core/EscapedText.h"
#include "core/TreeOps.h"
#include "platform/BoundedCall.h"
#include "platform/FileOps.h"
#include "platform/ItemInfo.h"
#include "platform/Launch.h"
#include "platform/posix/FreedSpace.h"
#include "view/Columns.h"
#include "view/RowRecord.h"

namespace ambrel {

namespace {

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A path or name as shown to the user: controls and bytes that are not UTF-8 escaped.
QString Shown(const std::string& s) { return Text(EscapeForDisplay(s)); }

// How many items a question or a message lists before "ほか N 個".
constexpr std::size_t kListedItems = 20;

// ShortSizeText of a figure the tree holds, marked when it is saturated (a sum that
// reached the largest figure a record holds).
QString TreeSizeText(uint64_t v, bool saturated = false) {
  return Text(ShortSizeText(v) + (saturated || v >= kSize48Max ? kSaturatedMark : ""));
}

// How many files the delete question measures; beyond them it estimates from them.
constexpr uint64_t kMeasuredFiles = 100000;

// A figure of the freed-space line: "1.20GB", "512B".
QString FreedSize(uint64_t v) {
  return v < 1000 ? QStringLiteral("%1B").arg(v) : Text(SizeText(Size48::Saturated(v), true));
}

// The question's line about what the delete frees, from what was measured. A measure cut
// at the file limit is scaled to the selection's occupied size in the tree, and says so.
QString FreedLine(const FreedSpace& m, uint64_t selectedOccupied) {
  uint64_t all = m.allocated, kept = m.kept;
  if (m.cut && m.allocated > 0) {
    all = std::max(selectedOccupied, m.allocated);
    kept = static_cast<uint64_t>(static_cast<long double>(all) * m.kept / m.allocated);
  }
  QString line = QStringLiteral("解放される容量: 約 ") + FreedSize(all - kept);
  if (kept > 0)
    line += QStringLiteral(" (選択 %1 のうち %2 は他と共有されているため解放されません)")
                .arg(FreedSize(all), FreedSize(kept));
  if (m.cut) line += QStringLiteral("\n(先頭 %1 個のファイルで推定)").arg(GroupedNumber(m.files));
  return line;
}

}  // namespace

FolderOps::FolderOps(TForm1& form) : f_(form), session_(form.session()) {}

std::unique_ptr<FolderOperations> MakeFolderOperations(TForm1& form) {
  auto ops = std::make_unique<FolderOps>(form);
  ops->Attach();
  ops->MoveDialog();
  return ops;
}

void FolderOps::Attach() {
  QObject::connect(f_.ui().RA1, &QAction::triggered, &f_, [this] { DeleteFolders(); });
  QObject::connect(f_.ui().SDel, &QAction::triggered, &f_, [this] { DeleteFolders(true, false); });
  QObject::connect(f_.ui().CDel, &QAction::triggered, &f_, [this] { DeleteFolders(false, true); });
  QObject::connect(f_.ui().RA3, &QAction::triggered, &f_, [this] { DeleteEmptyFolders(); });
  QObject::connect(f_.ui().RA8, &QAction::triggered, &f_, [this] { MoveFolders(); });
  const std::pair<QAction*, Item> items[] = {{f_.ui().RA5, Item::RA5}, {f_.ui().RA2, Item::RA2},
                                             {f_.ui().RA6, Item::RA6}, {f_.ui().N11, Item::N11},
                                             {f_.ui().N21, Item::N21}, {f_.ui().N31, Item::N31}};
  for (const auto& [action, item] : items) {
    const Item it = item;
    QObject::connect(action, &QAction::triggered, &f_, [this, it] { RowAction(it, f_.ui().SG1->row()); });
  }
}

void FolderOps::SetMenuTarget(std::optional<RowTarget> target) {
  menuTarget_ = std::move(target);
  menuTargetGeneration_ = session_.treeGeneration();
  menuTargetDrive_ = session_.DriveRoot();
}

std::vector<FolderOps::Selected> FolderOps::MenuTargetRows() const {
  if (!menuTarget_ || menuTarget_->path.empty() || !session_.tree().HasTree() ||
      session_.treeGeneration() != menuTargetGeneration_ || session_.DriveRoot() != menuTargetDrive_)
    return {};
  return {*menuTarget_};
}

std::string FolderOps::PathOfGridRow(int gridRow) {
  std::vector<Selected> t = RowsOf(gridRow, gridRow);
  return t.empty() ? std::string() : t.front().path;
}

std::vector<FolderOps::Selected> FolderOps::RowsOf(int topGridRow, int bottomGridRow) {
  if (session_.RowAt(topGridRow) == nullptr || !session_.tree().HasTree()) return {};
  MutexLock lock(session_.tree().Mutex());
  return RowTargets(session_.tree(), session_.rows(), topGridRow - 1, bottomGridRow - 1);
}

FolderOps::Capture FolderOps::CaptureSelection() {
  Capture c;
  c.rows = menuTarget_ ? MenuTargetRows() : RowsOf(f_.ui().SG1->selectionTop(), f_.ui().SG1->selectionBottom());
  std::vector<std::string> paths;
  paths.reserve(c.rows.size());
  for (const Selected& s : c.rows) paths.push_back(s.path);
  c.items = CaptureItems(paths);
  c.drive = session_.DriveRoot();
  c.generation = session_.treeGeneration();
  return c;
}

bool FolderOps::StillSameTree(const Capture& c) const {
  return session_.tree().HasTree() && session_.DriveRoot() == c.drive && session_.treeGeneration() == c.generation;
}

template <class Work>
auto FolderOps::OnWorker(const QString& title, const OperationTotals& totals, Work work) {
  FileOpProgress progress;
  decltype(work(progress)) result{};
  std::atomic<bool> done{false};
  QEventLoop loop;
  running_ = true;
  progress_ = &progress;
  if (closeAfter_) progress.RequestStop();  // closing was asked for during an earlier step
  OperationProgress window(title, totals, progress, &f_);
  QTimer showLater;
  showLater.setSingleShot(true);
  QObject::connect(&showLater, &QTimer::timeout, &window, [&] {
    if (!done.load()) window.show();
  });
  showLater.start(progressDelayMs);
  std::thread worker([&] {
    result = work(progress);
    done.store(true);
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  // The window goes on meanwhile: it repaints, scrolls and sorts; commands that would
  // change the tree are refused (running_). Only the program's end stops this loop before
  // the worker is done: the operation is then stopped at its next entry and waited for.
  loop.exec();
  if (!done.load()) progress.RequestStop();
  worker.join();
  running_ = false;
  progress_ = nullptr;
  return result;
}

OperationTotals FolderOps::TotalsOfRows(const std::vector<Selected>& rows, bool countsEntries, bool countsBytes) {
  OperationTotals t;
  t.items = rows.size();
  t.countsEntries = countsEntries;
  t.countsBytes = countsBytes;
  FolderTree& tree = session_.tree();
  if (!tree.HasTree()) return t;
  MutexLock lock(tree.Mutex());
  for (const Selected& s : rows) {
    t.bytes += s.size;
    if (s.folder == kNullNode) {
      ++t.entries;
      continue;
    }
    const FolderTotals f = TotalsOf(tree, s.folder);
    t.entries += static_cast<uint64_t>(f.files) + static_cast<uint64_t>(f.folders) + 1;  // the folder itself too
  }
  return t;
}

bool FolderOps::RunAsOperation(const QString& title, uint64_t entries,
                               const std::function<void(FileOpProgress&)>& work) {
  if (Refused()) return false;
  OperationTotals totals;
  totals.items = 1;
  totals.entries = entries;
  totals.countsEntries = true;
  OnWorker(title, totals, [&work](FileOpProgress& p) {
    work(p);
    return true;
  });
  Finish(title, {});
  return true;
}

bool FolderOps::Refused() { return running_ && f_.RefusedWhileOperation(); }

void FolderOps::StopThenClose() {
  closeAfter_ = true;
  if (progress_ != nullptr) progress_->RequestStop();
}

void FolderOps::Finish(const QString& title, const std::vector<FileStay>& stays) {
  if (!closeAfter_ || !f_.closingForSignal) ShowStays(title, stays);
  if (!closeAfter_) return;
  closeAfter_ = false;
  QTimer::singleShot(0, &f_, [this] { f_.close(); });
}

std::optional<bool> FolderOps::PauseScan() {
  if (!session_.ScannerBusy()) return false;
  const bool running = session_.State() != 0;
  // A scanner that is ending may read on for a while before it hears the stop (a large
  // folder on a busy machine): it is waited for as long as it advances. One that has read
  // nothing for MountAnswerLimit is stuck in the kernel on a mount that does not answer and
  // may never stop: the window is not held for it, and the operation does not run beside it.
  auto read = [this] {
    const ScanCounters c = session_.scanner().Counters();
    return c.foldersRead + c.foldersReadAhead + c.filesSeen;
  };
  for (uint64_t before = read(); !f_.StopAndWaitForScanner(MountAnswerLimit());) {
    const uint64_t now = read();
    if (now == before) {
      // The stop stays asked for: the start button stays grey until the scanner ends.
      f_.UpdateScanControls();
      f_.TellScannerStuck("フォルダの操作");
      return std::nullopt;
    }
    before = now;
  }
  return running;
}

void FolderOps::ResumeScan(bool wasRunning) {
  if (!wasRunning) return;
  // As the start button does on an unfinished tree: walk to the shown folder, then read
  // whatever is left unread.
  if (session_.TreeIncomplete()) f_.StartScan(ScanFromPath);
}

void FolderOps::ShowStays(const QString& title, const std::vector<FileStay>& stays) {
  if (stays.empty()) return;
  QString list;
  // StayText shows every path escaped, so each item is one line.
  for (std::size_t i = 0; i < stays.size() && i < kListedItems; ++i) list += Text(StayText(stays[i])) + "\n";
  if (stays.size() > kListedItems) list += QStringLiteral("…ほか %1 個\n").arg(stays.size() - kListedItems);
  QMessageBox box(QMessageBox::Warning, title,
                  QStringLiteral("次の %1 個の項目は処理できませんでした。\n\n").arg(stays.size()) + list,
                  QMessageBox::Ok, &f_);
  box.setObjectName(QStringLiteral("FolderOpsError"));
  box.setFont(qt::JapaneseFont());
  if (stays.size() > kListedItems) {
    QString all;
    for (const FileStay& s : stays) all += Text(StayText(s)) + "\n";
    box.setDetailedText(all);
  }
  box.exec();
}

bool FolderOps::Confirm(bool toTrash, const std::vector<Selected>& rows, const std::vector<FileItem>& items) {
  QString text = toTrash ? QStringLiteral("次の %1 個の項目をゴミ箱に移しますか?\n\n").arg(rows.size())
                         : QStringLiteral(
                               "次の %1 個の項目を完全に削除しますか?\n"
                               "(ゴミ箱には入らず、元に戻せません)\n\n")
                               .arg(rows.size());
  uint64_t total = 0;  // 64 bits hold any sum of these; a saturated part makes it "or more"
  bool saturated = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    total += rows[i].size;
    saturated = saturated || rows[i].size >= kSize48Max;
    if (i < kListedItems)
      text += Shown(rows[i].path) + QStringLiteral("  (") + TreeSizeText(rows[i].size) + QStringLiteral(")\n");
  }
  if (rows.size() > kListedItems) text += QStringLiteral("…ほか %1 個\n").arg(rows.size() - kListedItems);
  if (rows.size() > 1) text += QStringLiteral("\n合計 ") + TreeSizeText(total, saturated);
  // The trash is always on the item's own file system (TrashItems never copies across
  // file systems), so a move into it frees nothing yet.
  if (toTrash) text += QStringLiteral("\n\nゴミ箱を空にするまで空き容量は増えません");
  // The items' folder tells their volume (statfs of an item that is a link would follow it).
  const bool measure =
      !items.empty() && CanShareExtents(items.front().path.substr(0, items.front().path.rfind('/') + 1));
  uint64_t occupied = 0;
  for (const Selected& r : rows) occupied = AddSaturated(occupied, r.occupied);
  if (measure) text += QStringLiteral("\n\n解放される容量: 計算中…");
  QMessageBox box(toTrash ? QMessageBox::Question : QMessageBox::Warning, QStringLiteral("フォルダの削除"), text,
                  QMessageBox::NoButton, &f_);
  box.setObjectName(QStringLiteral("DeleteConfirmation"));
  box.setFont(qt::JapaneseFont());
  QPushButton* yes = box.addButton(QStringLiteral("はい"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("いいえ"), QMessageBox::NoRole);
  yes->setObjectName(QStringLiteral("yes"));
  no->setObjectName(QStringLiteral("no"));
  // Enter confirms a move to the trash; deleting for good must be chosen on purpose.
  box.setDefaultButton(toTrash ? yes : no);
  box.setEscapeButton(no);
  // What the delete frees is worked out beside the question, which the person may answer
  // at any time: the answer stops the work, and the work is over before the box goes.
  std::atomic<bool> stop{false};
  std::thread worker;
  if (measure) {
    const QString asked = text.left(text.lastIndexOf(QStringLiteral("解放される容量")));
    worker = std::thread([&box, &items, &stop, asked, occupied] {
      const FreedSpace m = MeasureFreedSpace(items, stop, kMeasuredFiles);
      if (m.stopped) return;
      QMetaObject::invokeMethod(
          &box, [&box, asked, m, occupied] { box.setText(asked + FreedLine(m, occupied)); }, Qt::QueuedConnection);
    });
  }
  box.exec();
  stop = true;
  if (worker.joinable()) worker.join();
  return box.clickedButton() == yes;
}

void FolderOps::DeleteFolders(bool shiftHint, bool ctrlHint) {
  if (session_.Imported()) return;  // an imported scan: nothing of it is on this disk
  const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
  const bool shift = shiftHint || (mods & Qt::ShiftModifier);
  const bool ctrl = ctrlHint || (mods & Qt::ControlModifier);
  if (menuTarget_ ? MenuTargetRows().empty() : session_.RowAt(f_.ui().SG1->selectionTop()) == nullptr) return;
  if (Refused()) return;
  const Settings& settings = session_.settings();
  const DeleteChoice choice = ChooseDelete(settings.UseTrashBox != 0, settings.SilentDel != 0, shift, ctrl);
  // What is deleted is fixed now: stopping the scan and the question both let refreshes
  // run, which may sort the rows anew.
  Capture c = CaptureSelection();
  const std::optional<bool> paused = PauseScan();
  if (!paused) return;
  const bool wasRunning = *paused;
  if (choice.ask && !c.items.items.empty() && !Confirm(choice.toTrash, c.rows, c.items.items)) {
    ResumeScan(wasRunning);
    return;
  }
  // The trash takes each item whole by a rename: it counts items. Removal counts every entry.
  const std::vector<FileItem>& items = c.items.items;
  FileOpReport report = OnWorker(QStringLiteral("フォルダの削除"), TotalsOfRows(c.rows, !choice.toTrash, false),
                                 [&items, toTrash = choice.toTrash](FileOpProgress& p) {
                                   return toTrash ? TrashItems(items, &p) : RemoveItems(items, &p);
                                 });
  ForgetGoneFolders(c, false);
  // A folder removed in part (stopped, or something inside stayed) is read again, so that
  // its totals are what the disk now holds.
  std::vector<std::string> partly;
  for (const FileStay& s : report.stayed)
    if (s.partly) partly.push_back(s.path);
  const bool rescanned = !closeAfter_ && StillSameTree(c) && RescanFolders(partly);
  ResumeScan(wasRunning && !rescanned && !closeAfter_);
  std::vector<FileStay> stays;
  for (FileStay& s : c.items.stayed)
    if (s.reason != StayReason::kMissing) stays.push_back(std::move(s));
  for (FileStay& s : report.stayed) stays.push_back(std::move(s));
  Finish(QStringLiteral("フォルダの削除"), stays);
}

void FolderOps::ForgetGoneFolders(const Capture& c, bool wasRunning) {
  if (StillSameTree(c)) {
    std::vector<NodeRef> folders;
    std::vector<std::string> files;  // deleted, moved or left changed: the kept list is told
    for (const Selected& s : c.rows) {
      if (s.folder != kNullNode)
        folders.push_back(s.folder);
      else
        files.push_back(s.path);
    }
    RemoveGoneFolders(session_.tree(), folders);
    MarkFilesChanged(session_.tree(), files);
    // The file rows of those gone go at once, before the folder has been listed anew.
    std::erase_if(files, [](const std::string& path) { return PathExists(path); });
    session_.ForgetFiles(files);
  }
  session_.RebuildRows();
  f_.ShowFreeSpace();
  ResumeScan(wasRunning);
}

void FolderOps::DeleteEmptyFolders() {
  if (session_.Imported()) return;  // an imported scan: nothing of it is on this disk
  if (!session_.tree().HasTree() || Refused()) return;
  NodeRef start;
  if (menuTarget_) {
    const std::vector<Selected> target = MenuTargetRows();
    start = target.empty() ? kNullNode : target.front().folder;  // a file holds no folders
  } else {
    MutexLock lock(session_.tree().Mutex());
    start = session_.tree().CurrentFolder();
  }
  if (start == kNullNode) return;
  const std::optional<bool> paused = PauseScan();
  if (!paused) return;
  const bool wasRunning = *paused;
  const std::string drive = session_.DriveRoot();
  const uint64_t generation = session_.treeGeneration();
  std::string startPath;
  {
    MutexLock lock(session_.tree().Mutex());
    startPath = session_.tree().PathOf(start);
  }
  // The sweep reads the tree and removes on disk on the worker; the tree follows here.
  const FolderTree& tree = session_.tree();
  EmptySweepResult r =
      OnWorker(QStringLiteral("空フォルダの削除"), OperationTotals{},
               [&tree, start](FileOpProgress& p) { return SweepEmptyFolders(tree, start, RemoveEmptyFolder, &p); });
  if (session_.tree().HasTree() && session_.DriveRoot() == drive && session_.treeGeneration() == generation)
    ApplyEmptySweep(session_.tree(), r);
  if (session_.GoTo(r.newCurrent))
    f_.ShowFolder();
  else
    session_.RebuildRows();
  f_.ShowFreeSpace();
  ResumeScan(wasRunning && session_.State() == 0 && !closeAfter_);
  if (r.stopped) r.stayed.push_back(FileStay{startPath, StayReason::kStopped, 0, std::string(), r.removed > 0});
  Finish(QStringLiteral("空フォルダの削除"), r.stayed);
}

TForm4* FolderOps::MoveDialog() {
  if (auto* d = qobject_cast<TForm4*>(f_.Form4)) return d;
  if (ownDialog_ == nullptr) {
    ownDialog_ = new TForm4(&f_);
    f_.Form4 = ownDialog_;
  }
  return ownDialog_;
}

std::optional<ExistingAnswer> FolderOps::AskAboutExisting(const std::vector<ExistingName>& existing) {
  QString text = QStringLiteral("移動先に同じ名前の項目が %1 個あります。\n\n").arg(existing.size());
  for (std::size_t i = 0; i < existing.size() && i < kListedItems; ++i) text += Shown(existing[i].path) + "\n";
  if (existing.size() > kListedItems) text += QStringLiteral("…ほか %1 個\n").arg(existing.size() - kListedItems);
  text += QStringLiteral(
      "\n上書き: これらを移動する項目で置き換えます\n"
      "スキップ: これらを残し、ほかの項目を移動します\n"
      "キャンセル: 何も移動しません");
  QMessageBox box(QMessageBox::Warning, QStringLiteral("フォルダを移動"), text, QMessageBox::NoButton, &f_);
  box.setObjectName(QStringLiteral("MoveExistingQuestion"));
  box.setFont(qt::JapaneseFont());
  if (existing.size() > kListedItems) {
    QString all;
    for (const ExistingName& e : existing) all += Shown(e.path) + "\n";
    box.setDetailedText(all);
  }
  QPushButton* replace = box.addButton(QStringLiteral("上書き"), QMessageBox::ActionRole);
  QPushButton* skip = box.addButton(QStringLiteral("スキップ"), QMessageBox::ActionRole);
  QPushButton* cancel = box.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
  replace->setObjectName(QStringLiteral("replace"));
  skip->setObjectName(QStringLiteral("skip"));
  cancel->setObjectName(QStringLiteral("cancel"));
  // Enter loses nothing; replacing must be chosen on purpose.
  box.setDefaultButton(skip);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == replace) return ExistingAnswer::kReplace;
  if (box.clickedButton() == skip) return ExistingAnswer::kSkip;
  return std::nullopt;
}

void FolderOps::ShowNoSpace(const MovePlan& plan) {
  QString text = QStringLiteral("移動先の空き容量が足りないため、何も移動しませんでした。\n\n");
  if (plan.needed > plan.available)
    text += QStringLiteral("必要な容量: ") + Text(ShortSizeText(plan.needed)) + QStringLiteral(" (") +
            GroupedNumber(plan.needed) + QStringLiteral(" バイト)\n空き容量: ") + Text(ShortSizeText(plan.available)) +
            QStringLiteral(" (") + GroupedNumber(plan.available) + QStringLiteral(" バイト)\n");
  if (plan.neededEntries > plan.availableEntries)
    text += QStringLiteral("必要なファイル数: %1\n作成できるファイル数: %2\n")
                .arg(GroupedNumber(plan.neededEntries), GroupedNumber(plan.availableEntries));
  QMessageBox box(QMessageBox::Warning, QStringLiteral("フォルダを移動"), text, QMessageBox::Ok, &f_);
  box.setObjectName(QStringLiteral("MoveNoSpace"));
  box.setFont(qt::JapaneseFont());
  box.exec();
}

void FolderOps::MoveFolders() {
  if (session_.Imported()) return;  // an imported scan: nothing of it is on this disk
  if (menuTarget_ ? MenuTargetRows().empty() : session_.RowAt(f_.ui().SG1->selectionTop()) == nullptr) return;
  if (Refused()) return;
  // What is moved is fixed before the dialog: while it is open the refresh may sort the
  // rows anew, and the selection then covers other folders.
  Capture c = CaptureSelection();
  TForm4* dialog = MoveDialog();
  if (dialog->exec() != QDialog::Accepted) return;
  if (!StillSameTree(c)) return;  // another volume or tree since: nothing of it is shown
  const std::string destination = dialog->Destination();
  const std::optional<bool> paused = PauseScan();
  if (!paused) return;
  const bool wasRunning = *paused;
  // Before anything moves: the copies must fit, and the names that exist at the
  // destination are replaced only on the person's answer (SilentDel or not). Looking
  // through the items takes as long as reading them: on the worker too. 中止 meanwhile
  // moves nothing.
  const std::vector<FileItem>& items = c.items.items;
  bool stoppedEarly = false;
  const MovePlan plan =
      OnWorker(QStringLiteral("フォルダを移動"), TotalsOfRows(c.rows, false, false), [&](FileOpProgress& p) {
        p.SetCurrent(destination);
        MovePlan m = PlanMove(items, destination, &p);
        stoppedEarly = p.StopRequested();
        return m;
      });
  if (stoppedEarly) {
    ResumeScan(wasRunning && !closeAfter_);
    std::vector<FileStay> stays;
    for (const FileItem& item : items) stays.push_back(FileStay{item.path, StayReason::kStopped, 0, std::string()});
    Finish(QStringLiteral("フォルダを移動"), stays);
    return;
  }
  if (!plan.Fits()) {
    ShowNoSpace(plan);
    ResumeScan(wasRunning);
    return;
  }
  ExistingAnswer answer = ExistingAnswer::kSkip;
  if (!plan.existing.empty()) {
    const std::optional<ExistingAnswer> a = AskAboutExisting(plan.existing);
    if (!a) {
      ResumeScan(wasRunning);
      return;
    }
    answer = *a;
  }
  FileOpReport report =
      OnWorker(QStringLiteral("フォルダを移動"), TotalsOfRows(c.rows, true, true),
               [&](FileOpProgress& p) { return MoveItems(items, destination, plan.existing, answer, &p); });
  ForgetGoneFolders(c, false);
  const bool rescanned = !closeAfter_ && RescanAfterMove(c, report, destination);
  ResumeScan(wasRunning && !rescanned && !closeAfter_);
  std::vector<FileStay> stays = std::move(c.items.stayed);
  // The names the person chose to keep are no failure.
  for (FileStay& s : report.stayed)
    if (s.reason != StayReason::kSkipped) stays.push_back(std::move(s));
  Finish(QStringLiteral("フォルダを移動"), stays);
}

bool FolderOps::RescanAfterMove(const Capture& c, const FileOpReport& report, const std::string& destination) {
  if (!StillSameTree(c)) return false;
  std::vector<std::string> paths;
  // The destination as the system names it (links and ".." resolved), or the nearest
  // folder of it that exists.
  std::string dest = destination;
  std::error_code ec;
  while (!dest.empty() && !std::filesystem::exists(dest, ec)) dest = std::filesystem::path(dest).parent_path().string();
  dest = dest.empty() ? std::string() : std::filesystem::canonical(dest, ec).string();
  const bool intoTree = !ec && !dest.empty() && session_.DriveOfPath(dest) == session_.DriveRoot();
  if (intoTree) {
    paths.push_back(dest);
    // A moved file leaves its folder's totals only when that folder is read again.
    // (A moved folder's totals left the tree with it.)
    for (const FileItem& item : c.items.items) {
      if (item.IsFolder() || std::find(report.gone.begin(), report.gone.end(), item.path) == report.gone.end())
        continue;
      const std::size_t slash = item.path.rfind('/');
      if (slash != std::string::npos) paths.push_back(slash == 0 ? std::string("/") : item.path.substr(0, slash));
    }
  }
  // A folder that moved in part (names kept, entries that failed) is read again too.
  for (const FileStay& s : report.stayed)
    if (s.partly) paths.push_back(s.path);
  return RescanFolders(paths);
}

bool FolderOps::RescanFolders(const std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  std::string shown;
  {
    MutexLock lock(session_.tree().Mutex());
    shown = session_.tree().PathOf(session_.tree().CurrentFolder());
  }
  const HoldingReset reset = ResetFoldersHolding(session_.tree(), paths);
  if (reset.reset.empty()) return false;
  session_.GoTo(reset.newCurrent);
  // As フォルダ再検索 does: the scan walks to the folder shown and reads what is unread.
  session_.RebuildRows();
  session_.SetStartPath(shown);
  f_.StartScan(ScanFromPath);
  return true;
}

void FolderOps::RowAction(int action, int gridRow) {
  static const Item items[] = {Item::RA2, Item::N11, Item::N21, Item::N31};
  if (action >= 1 && action <= 4) RowAction(items[action - 1], gridRow);
}

void FolderOps::RowAction(Item item, int gridRow) {
  // The row's path (and folder) as it is now; nothing later reads the rows again.
  const std::vector<Selected> row = menuTarget_ ? MenuTargetRows() : RowsOf(gridRow, gridRow);
  if (row.empty() || row.front().path.empty()) return;
  const std::string& path = row.front().path;
  // An imported scan's paths name nothing on this disk: only copying a path works.
  if (session_.Imported() && item != Item::RA5) return;
  switch (item) {
    case Item::RA5: QGuiApplication::clipboard()->setText(Text(path)); break;
    case Item::RA2: OpenInDesktopOrSay(&f_, QStringLiteral("フォルダを開く"), path); break;
    case Item::RA6: ShowProperties(path, row.front().folder); break;
    case Item::N11:
    case Item::N21:
    case Item::N31: {
      const int tag = item == Item::N11 ? 0 : item == Item::N21 ? 1 : 2;
      static const char* const keys[] = {"V", "A", "F"};
      const QString name = QStringLiteral("外部プログラム(%1)").arg(tag + 1);
      const std::string& program = session_.settings().ProgramPaths[static_cast<std::size_t>(tag)];
      // Nothing happens silently: a program that is not set or does not start is told.
      if (program.empty()) {
        ShowNotOpened(
            &f_, name, name + QStringLiteral(" で"), path,
            name + QStringLiteral(" (%1キー) が登録されていません。「設定」の「外部ﾌﾟﾛｸﾞﾗﾑ」で登録してください。")
                       .arg(QLatin1String(keys[tag])));
      } else if (const int e = StartDetached(program, {path}); e != 0) {
        ShowNotOpened(&f_, name, name + QStringLiteral(" で"), path,
                      QStringLiteral("プログラム '") + Shown(program) + QStringLiteral("' を起動できません (") +
                          Text(ErrorText(e)) + QStringLiteral(")。"));
      }
      break;
    }
  }
}

void FolderOps::ShowProperties(const std::string& path, NodeRef folder) {
  // The folder's totals as they are now: the answer comes later, when the tree may
  // have changed or be another one.
  std::optional<FolderTotals> totals;
  if (folder != kNullNode && session_.tree().HasTree()) {
    MutexLock lock(session_.tree().Mutex());
    totals = TotalsOf(session_.tree(), folder);
  }
  QPointer<QWidget> window(&f_);
  AskFileManagerForProperties(path, &f_, propertiesTimeoutMs, [window, path, totals](bool shown) {
    if (!shown && window) ShowOwnProperties(path, totals, window);
  });
}

FolderTotals TotalsOf(const FolderTree& tree, NodeRef folder) {
  const FolderNode n = tree.node(folder);
  return FolderTotals{
      n.size().value(),       n.occupied().value(),        n.totalFiles(), n.totalFolders(), n.has(kNodeIncomplete),
      n.has(kNodeUnreadable), tree.CountUnreadable(folder)};
}

int OpenInDesktop(const std::string& path) {
  const int e = StartDetached("xdg-open", {path});
  if (e == 0) return 0;
  // The URL carries the path's bytes percent-encoded, so any name survives.
  const std::string url = "file://" + EncodeTrashPath(path);
  return QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray(url.data(), static_cast<qsizetype>(url.size())))) ? 0
                                                                                                                  : e;
}

void ShowNotOpened(QWidget* parent, const QString& title, const QString& how, const std::string& path,
                   const QString& why) {
  QMessageBox box(
      QMessageBox::Warning, title,
      QStringLiteral("'") + Shown(path) + QStringLiteral("' を") + how + QStringLiteral("開けませんでした。\n\n") + why,
      QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("NotOpened"));
  box.setFont(qt::JapaneseFont());
  box.exec();
}

void OpenInDesktopOrSay(QWidget* parent, const QString& title, const std::string& path) {
  const int e = OpenInDesktop(path);
  if (e == 0) return;
  ShowNotOpened(parent, title, QString(), path,
                QStringLiteral("既定のアプリケーションで開くプログラム xdg-open を起動できません (") +
                    Text(ErrorText(e)) + QStringLiteral(")。xdg-utils パッケージを入れると開けます。"));
}

void AskFileManagerForProperties(const std::string& path, QObject* context, int timeoutMs,
                                 std::function<void(bool shown)> done) {
  static const QString service = QStringLiteral("org.freedesktop.FileManager1");
  // The session bus as the environment names it now (the systemd user bus when unset).
  QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (address.isEmpty()) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
      address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
  }
  const QString connectionName = QStringLiteral("ambrel-file-manager ") + address;
  QDBusConnection bus =
      address.isEmpty() ? QDBusConnection(connectionName) : QDBusConnection::connectToBus(address, connectionName);
  if (!bus.isConnected()) {
    // Forget the failed connection, so that a bus that appears later is found.
    QDBusConnection::disconnectFromBus(connectionName);
    QTimer::singleShot(0, context, [done] { done(false); });
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"), service,
                                                     QStringLiteral("ShowItemProperties"));
  // The URI carries the path's bytes percent-encoded, so any name survives.
  call << QStringList{QStringLiteral("file://") + QString::fromLatin1(EncodeTrashPath(path))} << QString();
  // No service, an error or no answer in time: the bus answers with an error.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [done](QDBusPendingCallWatcher* w) {
    const bool shown = !w->isError();
    w->deleteLater();
    done(shown);
  });
}

namespace {
// A row of the properties window: its label, and its value selectable and named after it.
QLabel* AddRow(QFormLayout* form, const QString& label, const QString& value) {
  auto* v = new QLabel(value);
  v->setTextInteractionFlags(Qt::TextSelectableByMouse);
  v->setObjectName(label);
  form->addRow(label, v);
  return v;
}

// The rows of the properties window that come from reading the path itself.
void AddItemRows(QFormLayout* form, const std::string& name, const ItemInfo& info,
                 const std::optional<FolderTotals>& totals) {
  auto add = [form](const QString& label, const QString& value) { AddRow(form, label, value); };
  if (info.error != 0) {
    add(QStringLiteral("状態"), QStringLiteral("読み取れません (") + Text(ErrorText(info.error)) + ")");
    return;
  }
  add(QStringLiteral("種類"), Text(KindText(info.mode)));
  if (!info.linkTarget.empty()) add(QStringLiteral("リンク先"), Shown(info.linkTarget));
  if (totals) {
    const uint64_t size = totals->size, occupied = totals->occupied;
    add(QStringLiteral("サイズ"),
        TreeSizeText(size) + QStringLiteral(" (") + GroupedNumber(size) + QStringLiteral(" バイト)"));
    add(QStringLiteral("ディスク上のサイズ"),
        TreeSizeText(occupied) + QStringLiteral(" (") + GroupedNumber(occupied) + QStringLiteral(" バイト)"));
    QString contents = QStringLiteral("ファイル %1 個、フォルダ %2 個").arg(totals->files).arg(totals->folders);
    if (totals->unreadable && totals->files == 0 && totals->folders == 0)
      contents = QString::fromUtf8(kUnreadableFolderText) + QStringLiteral(" (中身は数えられていません)");
    else if (totals->unreadable)
      contents += QStringLiteral(" (読み取りが途中で失敗しました)");
    if (!totals->unreadable && totals->unreadableIn > 0)
      contents += QStringLiteral(" (読み取れないフォルダ %1 個を含みます)").arg(totals->unreadableIn);
    if (totals->incomplete) contents += QStringLiteral(" (未検索の部分があります)");
    add(QStringLiteral("内容"), contents);
  } else {
    add(QStringLiteral("サイズ"),
        Text(ShortSizeText(info.size)) + QStringLiteral(" (") + GroupedNumber(info.size) + QStringLiteral(" バイト)"));
    add(QStringLiteral("ディスク上のサイズ"), Text(ShortSizeText(info.allocated)) + QStringLiteral(" (") +
                                                  GroupedNumber(info.allocated) + QStringLiteral(" バイト)"));
  }
  add(QStringLiteral("作成日時"), Text(TimeText(info.born)));
  add(QStringLiteral("更新日時"), Text(TimeText(info.modified)));
  add(QStringLiteral("属性の変更日時"), Text(TimeText(info.changed)));
  add(QStringLiteral("アクセス日時"), Text(TimeText(info.accessed)));
  QStringList attrs;
  if (name.size() > 1 && name[0] == '.') attrs << QStringLiteral("隠し");
  if ((info.mode & 0200) == 0) attrs << QStringLiteral("読み取り専用");
  if (info.compressed) attrs << QStringLiteral("圧縮");
  if (info.immutable) attrs << QStringLiteral("変更不可");
  if (info.appendOnly) attrs << QStringLiteral("追記のみ");
  if (info.links > 1 && (info.mode & 0170000) != 0040000) attrs << QStringLiteral("ハードリンク %1 個").arg(info.links);
  add(QStringLiteral("属性"), attrs.isEmpty() ? QStringLiteral("なし") : attrs.join(QStringLiteral("、")));
  add(QStringLiteral("所有者"), Text(info.owner) + QStringLiteral(" : ") + Text(info.group));
  add(QStringLiteral("アクセス権"), Text(PermissionText(info.mode)));
}
}  // namespace

QWidget* ShowOwnProperties(const std::string& path, const std::optional<FolderTotals>& totals, QWidget* parent) {
  auto* w = new QDialog(parent);
  w->setObjectName(QStringLiteral("PropertiesWindow"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setFont(qt::JapaneseFont());
  w->setModal(false);
  std::string name = path;
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  std::size_t slash = name.rfind('/');
  std::string location = slash == std::string::npos || slash == 0 ? std::string("/") : name.substr(0, slash);
  name = slash == std::string::npos ? name : name.substr(slash + 1);
  if (name.empty()) name = path;
  w->setWindowTitle(Shown(name) + QStringLiteral(" のプロパティ"));
  auto* form = new QFormLayout;
  auto add = [form](const QString& label, const QString& value) { return AddRow(form, label, value); };
  add(QStringLiteral("名前"), Shown(name));
  add(QStringLiteral("場所"), Shown(location));
  // The window opens at once; the path is read on a thread of its own (on a slow or dead
  // mount that takes long, or for ever) and the rest fills in when it has been read.
  QLabel* reading = add(QStringLiteral("読み取り中"), QStringLiteral("読み取っています…"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("閉じる"));
  QObject::connect(buttons, &QDialogButtonBox::rejected, w, &QDialog::close);
  auto* layout = new QVBoxLayout(w);
  layout->addLayout(form);
  layout->addWidget(buttons);
  w->show();
  auto info = std::make_shared<ItemInfo>();
  QThread* reader = QThread::create([info, path] { *info = ReadItemInfo(path); });
  // The answer goes to the window while it is open; the thread goes when it ends (one
  // that never ends, on a mount that never answers, is left to the end of the program).
  QObject::connect(reader, &QThread::finished, w, [w, form, reading, info, name, totals] {
    form->removeRow(reading);
    AddItemRows(form, name, *info, totals);
    w->adjustSize();
  });
  QObject::connect(reader, &QThread::finished, reader, &QObject::deleteLater);
  reader->start();
  return w;
}

}  // namespace ambrel
