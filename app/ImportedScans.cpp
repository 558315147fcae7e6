// Scans made elsewhere in the window: opening a disk analysers' JSON export (the popup
// menu's file chooser, the command line, a dropped file), keeping every command that acts
// on the disk away from it, and writing the folder shown as such an export.
#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "app/Mainform.h"
#include "app/qt/PanelBar.h"
#include "app/qt/StringGrid.h"
#include "core/NcduExport.h"
#include "platform/FileIO.h"
#include "platform/FileOps.h"
#include "view/Columns.h"

namespace ambrel {

namespace {
QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string Bytes(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}
// The local regular file a drag carries first, or empty.
std::string DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return std::string();
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const std::string path = Bytes(url.toLocalFile());
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::string();
}
}  // namespace

bool TForm1::OpenImport(const std::string& file) {
  if (session_.ScannerBusy()) StopAndWaitForScanner();
  WriteFailure keepFailure;
  const ImportResult r = session_.OpenImport(file, std::string(), &keepFailure);
  if (!r.ok) {
    ShowNotice("スキャンファイル '" + file + "' を開けません: " + r.reason);
    return false;
  }
  if (!keepFailure.path.empty())
    ShowNotice("取り込んだスキャンを '" + keepFailure.path + "' に保存できません: " + keepFailure.reason);
  const ImportedScan& scan = session_.importedScan();
  SetStatusPanel(1, QStringLiteral("取り込み"), 16);
  SetStatusPanel(2, Text(scan.program), 8);
  SetStatusPanel(3, QString(), 8);
  SetStatusPanel(4, QString(), 8);
  SB1->setPanelWidth(0, std::max(50, 20 + QFontMetrics(SB1->font()).horizontalAdvance(Text(session_.DriveRoot())) + 8));
  CB1->setToolTip(QStringLiteral("取り込んだスキャン (") + Text(file) + QStringLiteral(") のパス"));
  ShowBaselineDate();
  session_.RebuildRows();
  UpdateScanControls();
  return true;
}

bool TForm1::RefuseOnImport() {
  if (!session_.Imported()) return false;
  UpdateStatusNote();
  SB1->repaint();
  return true;
}

std::string TForm1::ImportNote() const {
  if (!session_.Imported()) return std::string();
  return "取り込んだスキャン: ディスクの操作 (削除・移動・開く・プロパティ・外部プログラム・再検索) はできません";
}

void TForm1::UpdateDiskCommands() {
  const bool onDisk = !session_.Imported();
  for (QAction* a : {P10, P11, P12, RA3, RA1, RA8, RA2, RA6, N11, N21, N31, SDel, CDel, PExport})
    if (a != nullptr) a->setEnabled(onDisk && (a != P11 || session_.TreeIncomplete()));
  // A stop under way keeps the button grey until the worker's end is reported (a worker
  // stuck on a mount that does not answer may take long).
  const int32_t state = session_.State();
  BtStart->setEnabled(state >= 0 && (onDisk || state != ScanIdle));
  if (onDisk) CB1->setToolTip(QString());
}

void TForm1::PImportClick() {
  const QString chosen =
      QFileDialog::getOpenFileName(this, QStringLiteral("スキャンファイルを開く"), QString(),
                                   QStringLiteral("スキャンファイル (*.json);;すべてのファイル (*)"));
  if (!chosen.isEmpty()) OpenImport(Bytes(chosen));
}

void TForm1::PExportClick() {
  if (RefuseOnImport() || !session_.tree().HasTree()) return;
  std::string shown;
  {
    MutexLock lock(session_.tree().Mutex());
    shown = session_.tree().PathOf(session_.tree().CurrentFolder());
  }
  const std::string base = shown.substr(shown.find_last_of('/') + 1);
  const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("スキャンファイルに書き出す"),
                                                      Text((base.empty() ? std::string("root") : base) + ".json"),
                                                      QStringLiteral("スキャンファイル (*.json)"));
  if (!chosen.isEmpty()) ExportShownFolder(Bytes(chosen));
}

bool TForm1::ExportShownFolder(const std::string& file) {
  if (session_.Imported() || !session_.tree().HasTree() || folderOps == nullptr) return false;
  std::string shown;
  uint64_t entries = 0;
  {
    FolderTree& tree = session_.tree();
    MutexLock lock(tree.Mutex());
    shown = tree.PathOf(tree.CurrentFolder());
    const FolderNode n = tree.node(tree.CurrentFolder());
    entries = static_cast<uint64_t>(n.totalFiles()) + static_cast<uint64_t>(n.totalFolders()) + 1;
  }
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  ExportOptions options;
  options.clusterSize = session_.driveInfo().clusterSize;
  options.timestamp = static_cast<int64_t>(std::time(nullptr));
  options.programVersion = AMBREL_VERSION;
  // The export reads the disk, not the tree, and writes the file: all of it on the
  // worker, the flush to disk included. A stopped or failed export is never committed,
  // so no part of it stays and an old file of that name stays whole.
  FileSystem& fs = session_.fs();
  std::string failure;
  bool done = false;
  const bool ran =
      folderOps->RunAsOperation(QStringLiteral("スキャンファイルに書き出す"), entries, [&](FileOpProgress& progress) {
        progress.SetCurrent(shown);
        File out = OpenByMode(file, OpenMode::WriteNew);
        if (!out.IsOpen()) {
          failure = out.WriteError();
          return;
        }
        options.write = [&out](std::string_view text) { return out.Write(text.data(), text.size()); };
        uint64_t counted = 0;
        options.progress = [&progress, &counted](uint64_t folders, uint64_t files) {
          progress.EntriesDone(folders + files - counted);
          counted = folders + files;
        };
        options.stop = [&progress] { return progress.StopRequested(); };
        const ExportResult r = ExportNcdu(fs, shown, options);
        if (r.stopped) return;
        if (!r.ok || !out.Commit()) {
          failure = r.reason.empty() ? out.WriteError() : r.reason;
          return;
        }
        progress.ItemDone();
        done = true;
      });
  if (ran && !failure.empty()) ShowNotice("'" + file + "' に書き出せません: " + failure);
  return done;
}

void TForm1::dragEnterEvent(QDragEnterEvent* e) {
  if (!DroppedFile(e->mimeData()).empty()) e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
  const std::string file = DroppedFile(e->mimeData());
  if (file.empty()) return;
  e->acceptProposedAction();
  OpenImport(file);
}

}  // namespace ambrel
