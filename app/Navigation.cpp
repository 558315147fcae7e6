#include "app/Navigation.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>
#include <algorithm>
#include <filesystem>

#include "app/FolderOps.h"
#include "app/Mainform.h"
#include "app/qt/JapaneseFont.h"
#include "app/qt/StringGrid.h"
#include "core/EscapedText.h"
#include "platform/BoundedCall.h"
#include "view/Columns.h"
#include "view/Rows.h"

namespace ambrel {

namespace {
constexpr char kBytesProperty[] = "ambrelPathBytes";
constexpr char kShownProperty[] = "ambrelPathShown";

QByteArray Bytes(std::string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
std::string FromByteArray(const QByteArray& b) {
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

void Remember(QComboBox* box, const QByteArray& bytes, const QString& shown) {
  box->setProperty(kBytesProperty, bytes);
  box->setProperty(kShownProperty, shown);
}
}  // namespace

QString PathDisplayText(std::string_view path) {
  const std::string shown = EscapeForDisplay(path);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

void KeepPathBytes(QComboBox* box) {
  QObject::connect(box, &QComboBox::currentIndexChanged, box, [box](int i) {
    if (i >= 0) Remember(box, Bytes(HistoryEntry(box, i)), box->itemText(i));
  });
}

void SetPathBoxText(QComboBox* box, std::string_view path) {
  const QString shown = PathDisplayText(path);
  box->setEditText(shown);
  Remember(box, Bytes(path), shown);
}

std::string HistoryEntry(const QComboBox* box, int i) {
  const QVariant data = box->itemData(i);
  return FromByteArray(data.isValid() ? data.toByteArray() : box->itemText(i).toUtf8());
}

void AddToHistory(const std::string& path, int position, QComboBox* box) {
  for (int i = 0; i < box->count(); ++i) {
    if (HistoryEntry(box, i) == path) {
      box->removeItem(i);
      break;
    }
  }
  box->insertItem(std::clamp(position, 0, box->count()), PathDisplayText(path), Bytes(path));
  box->setCurrentIndex(0);
  SetPathBoxText(box, HistoryEntry(box, 0));
}

std::string PathBoxText(const QComboBox* box) {
  const QString text = box->currentText();
  const QVariant shown = box->property(kShownProperty);
  if (shown.isValid() && shown.toString() == text) return FromByteArray(box->property(kBytesProperty).toByteArray());
  // A history entry taken from the completion popup sets the text, not the index.
  const int entry = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (entry >= 0) return HistoryEntry(box, entry);
  return ExpandHome(FromByteArray(text.toUtf8()), FromByteArray(QDir::homePath().toUtf8()));
}

bool IsUsablePath(std::string_view text) { return !text.empty() && text[0] == '/' && text.size() <= kMaxPathText; }

}  // namespace ambrel

// ---- Navigation and scan control of the main window ----------------------------------

namespace ambrel {

namespace {

// What a middle click does by MidClick: nothing, the file manager, program 1, 2, 3.
constexpr int kMidClickActions[5] = {0, 1, 2, 3, 4};
constexpr uint16_t kHalfShare = 25000;  // more than this is more than half of the folder
}  // namespace

void TForm1::ShowFolder() {
  const NodeRef unread = session_.ShowFolder();
  if (unread != kNullNode) StartScan(ScanCurrent, unread);
}

void TForm1::JumpClick() {
  const std::string text = PathBoxText(CB1);
  if (!IsUsablePath(text)) return;  // no absolute path: names no volume
  session_.SetStartPath(text);
  AddToHistory(text, 0, CB1);
  // A path of the imported scan shown is looked for in it; any other opens its volume.
  const std::string& root = session_.DriveRoot();
  const bool inImport = session_.Imported() && (text + "/").starts_with(root);
  const std::string drive = inImport ? root : session_.DriveOfPath(text);
  if (drive.empty()) return;
  if (drive != session_.DriveRoot() || (session_.Imported() && !inImport)) {
    OpenDrive(drive);  // it finds the folder itself
    return;
  }
  if (!session_.tree().HasTree()) return;
  session_.FindFolder(text);
  ShowFolder();
  SayWhenNotInTree(text);
}

namespace {
// The number of names in path ("/a//b/" has 2).
std::size_t NameCount(std::string_view path) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++n;
  return n;
}
}  // namespace

void TForm1::SayWhenNotInTree(const std::string& wanted) {
  FolderTree& tree = session_.tree();
  std::string shown;
  NodeRef folder;
  {
    MutexLock lock(tree.Mutex());
    if (!tree.HasTree()) return;
    folder = tree.CurrentFolder();
    // A folder not read yet may still bring it; its reading shows it then.
    if (tree.node(folder).has(kNodeUnlisted)) return;
    shown = tree.PathOf(folder);
  }
  // Every name of wanted was found (a name that differs only in case is taken for it when
  // the folder has no exact match): the folder shown is the one asked for.
  if (NameCount(shown) >= NameCount(wanted)) return;
  std::error_code error;
  const bool onDisk = std::filesystem::is_directory(std::filesystem::symlink_status(wanted, error));
  const QString note =
      onDisk ? QStringLiteral("'%1' は検索結果にありません (検索の後に作られたフォルダです)。\n'%2' を表示しています。")
                   .arg(PathDisplayText(wanted), PathDisplayText(shown))
             : QStringLiteral("'%1' というフォルダはありません。\n'%2' を表示しています。")
                   .arg(PathDisplayText(wanted), PathDisplayText(shown));
  QMessageBox box(QMessageBox::Information, QStringLiteral("移動"), note, QMessageBox::NoButton, this);
  box.setObjectName(QStringLiteral("NotInTree"));
  box.setFont(qt::JapaneseFont());
  // The folder's scan is offered while no scan runs (フォルダ再検索 of the folder shown,
  // which walks on to the wanted folder).
  QPushButton* rescan = nullptr;
  if (onDisk && session_.State() == ScanIdle) {
    box.setText(note + QStringLiteral("\n\n'%1' を再検索しますか?").arg(PathDisplayText(shown)));
    rescan = box.addButton(QStringLiteral("再検索"), QMessageBox::AcceptRole);
    rescan->setObjectName(QStringLiteral("rescan"));
  }
  QPushButton* close = box.addButton(QStringLiteral("閉じる"), QMessageBox::RejectRole);
  close->setObjectName(QStringLiteral("close"));
  box.setDefaultButton(rescan != nullptr ? rescan : close);
  box.setEscapeButton(close);
  box.exec();
  if (rescan == nullptr || box.clickedButton() != rescan) return;
  if (session_.State() != ScanIdle || !tree.HasTree() || RefusedWhileOperation()) return;
  {
    MutexLock lock(tree.Mutex());
    if (tree.CurrentFolder() != folder) return;  // another folder is shown since
    tree.ResetForRescan(folder);
  }
  StartFrom(BtStart, wanted);
}

void TForm1::BtTopClick() {
  if (session_.GoToRoot()) ShowFolder();
}

void TForm1::BtBackClick() {
  BackRing& ring = session_.backRing();
  if (!(shiftHeld() ? ring.StepForward() : ring.StepBack())) return;
  SetPathBoxText(CB1, ring.Current());
  JumpClick();
}

void TForm1::BtStartClick(QObject* sender) { StartFrom(sender, PathBoxText(CB1)); }

void TForm1::StartFrom(QObject* sender, const std::string& text) {
  if (session_.Imported() && session_.State() == ScanIdle && RefuseOnImport()) return;
  const int32_t state = session_.State();
  // A scan runs: the button stops it, and stays grey until the worker has ended so that
  // a second click cannot start a scan over the ending one. A worker stuck on a mount
  // that does not answer is not waited for beyond kStopButtonWait: the window goes on,
  // and the worker's end, whenever it comes, gives the button back (ScanEnded).
  if (state > 0) {
    BtStart->setEnabled(false);
    if (!StopAndWaitForScanner(kStopButtonWait)) {
      UpdateScanControls();
      return;
    }
    BtStart->setEnabled(true);
    UpdateScanControls();
    return;
  }
  // A stop is under way: the click waits for nothing and starts nothing.
  if (state < 0) return;
  // A folder operation at work: the tree stays as it is until it has ended.
  if (RefusedWhileOperation()) return;
  // Idle. The path must name a folder of some volume; a path of another volume (or
  // any path while none is open) opens that volume first, as Jump does, so that a tree
  // is never read or saved under another volume's name.
  if (!IsUsablePath(text)) return;
  const std::string drive = session_.DriveOfPath(text);
  if (drive.empty()) return;
  if (drive != session_.DriveRoot()) {
    session_.SetStartPath(text);
    AddToHistory(text, 0, CB1);
    OpenDrive(drive);
    if (session_.State() != ScanIdle) return;  // AutoStart began the scan already
  }
  const bool incomplete = session_.TreeIncomplete();
  // P10, or Shift on an unfinished tree: start from nothing.
  if (session_.tree().HasTree() && (sender == P10 || (incomplete && shiftHeld()))) {
    // A worker that is ending; one stuck on a mount that does not answer keeps the tree.
    if (session_.scanner().Running() && !StopAndWaitForScanner(MountAnswerLimit())) {
      TellScannerStuck();
      return;
    }
    session_.ReleaseTree(false);
    RepaintGrid();
  }
  // Otherwise a tree there is resumed, and without one the scan starts afresh.
  session_.SetStartPath(text);
  AddToHistory(text, 0, CB1);
  StartScan(ScanFromPath);
}

void TForm1::P01Click() {
  SG1->setTopRow(SG1->fixedRows());
  SG1->setRow(SG1->fixedRows());
}

void TForm1::P02Click() {
  const int t = SG1->rowCount() + SG1->fixedRows() - SG1->visibleRowCount() - 2;
  if (t > SG1->fixedRows()) SG1->setTopRow(t);
  SG1->setRow(SG1->rowCount() - 1);
}

void TForm1::P03Click() {
  if (session_.GoUp()) ShowFolder();
}

void TForm1::P12Click() {
  FolderTree& tree = session_.tree();
  const RowList& rows = session_.rows();
  if (session_.State() != ScanIdle || !tree.HasTree() || RefuseOnImport()) return;  // the item shows only while idle
  if (RefusedWhileOperation()) return;
  const int r = SG1->row();
  if (r < 1 || r > rows.rowCount || rows.KindOf(r - 1) != RowKind::Subfolder) return;
  std::string shown;
  {
    MutexLock lock(tree.Mutex());
    const NodeRef n = NodeOfRow(tree, rows.rows[static_cast<std::size_t>(r - 1)]);
    if (n == kNullNode) return;
    tree.ResetForRescan(n);
    shown = tree.PathOf(tree.CurrentFolder());
  }
  // The scan walks to the folder shown, by the tree's own bytes of its path.
  StartFrom(BtStart, shown);
}

void TForm1::P14Click(int tag) { SortRows(session_.rows(), tag + 12, shiftHeld(), session_.RowsCtx()); }

void TForm1::RA4Click(QAction* item) {
  const QByteArray root = item->data().toByteArray();
  ChooseDrive(std::string(root.constData(), static_cast<std::size_t>(root.size())));
}

void TForm1::ChooseDrive(const std::string& root) {
  session_.SetStartPath(root);
  AddToHistory(root, 0, CB1);
  if (root != session_.DriveRoot()) OpenDrive(root);
}

void TForm1::SG1KeyDown(int, Qt::KeyboardModifiers) { SG1->setPopupMenu(PM1); }

void TForm1::SG1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, QPoint pos) { mouseDownPoint = pos; }

void TForm1::SG1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint pos) {
  // A drag is no click.
  if (pos != mouseDownPoint) return;
  // Everything below acts on the clicked cell.
  SG1->mouseToCell(pos, &clickedCol, &clickedRow);
  if (clickedCol < 0 || clickedRow < 0) return;
  const RowList& rows = session_.rows();
  const Settings& settings = session_.settings();
  FolderTree& tree = session_.tree();
  // The header: no menu; the left button sorts by the column (graph column 2 not).
  if (clickedRow == 0) {
    SG1->setPopupMenu(nullptr);
    if (button == Qt::LeftButton) {
      const int id = ColumnIdAt(clickedCol);
      const int key = SortKeyOfColumn(id);
      if (id != 3 && key >= 0) SortRows(session_.rows(), key, (mods & Qt::ShiftModifier) != 0, session_.RowsCtx());
    }
    return;
  }
  // The empty row below an empty folder names nothing to act on.
  if (clickedRow > rows.rowCount) return;
  const RowRef r = rows.rows[static_cast<std::size_t>(clickedRow - 1)];
  const RowKind kind = rows.KindOf(clickedRow - 1);
  // Middle button: the chosen action, or an override by the folder's contents.
  if (button == Qt::MiddleButton) {
    int action = settings.MidClick >= 0 && settings.MidClick <= 4 ? kMidClickActions[settings.MidClick] : 0;
    if (kind != RowKind::File) {
      MutexLock lock(tree.Mutex());
      const FolderNode n = RowNode(r);
      if (settings.MidClickV && n.share(1) > kHalfShare)
        action = 2;
      else if (settings.MidClickA && n.share(0) > kHalfShare)
        action = 3;
      else if (settings.MidClickF && n.directFolders() > 2)
        action = 4;
    }
    if (action != 0 && folderOps) folderOps->RowAction(action, clickedRow);
    return;
  }
  // Right button: the menu, acting on the selected rows.
  if (button == Qt::RightButton) {
    SG1->setPopupMenu(PM1);
    return;
  }
  if (button != Qt::LeftButton) return;
  // Left button: the row above leads up; a double-clicked subfolder with something to
  // show leads into it.
  if (tree.HasTree()) {
    NodeRef target = kNullNode;
    {
      MutexLock lock(tree.Mutex());
      if (kind == RowKind::Upper) {
        // The row of a folder leads to that folder's parent; the root's row nowhere.
        target = RowParent(r);
      } else if (kind == RowKind::Subfolder && DoubleClickPending) {
        const FolderNode n = RowNode(r);
        if (n.totalFolders() != 0 || settings.ShowFile || n.has(kNodeIncomplete)) target = NodeOfRow(tree, r);
      }
    }
    DoubleClickPending = false;
    if (session_.GoTo(target)) ShowFolder();
  }
  DoubleClickPending = false;
}

void TForm1::SG1DblClick() {
  const FolderTree& tree = session_.tree();
  const RowList& rows = session_.rows();
  const int row = clickedRow;
  if (row < 1 || row > rows.rowCount) return;  // the header, or past the last row
  if (rows.KindOf(row - 1) == RowKind::File) {
    if (RefuseOnImport()) return;  // the file is not on this disk
    std::string path;
    {
      MutexLock lock(tree.Mutex());
      if (!tree.HasTree()) return;
      std::vector<RowTarget> t = RowTargets(tree, rows, row - 1, row - 1);
      if (t.empty()) return;
      path = std::move(t.front().path);
    }
    OpenInDesktopOrSay(this, QStringLiteral("ファイルを開く"), path);  // the path's bytes as they are
    return;
  }
  DoubleClickPending = true;
}

}  // namespace ambrel
