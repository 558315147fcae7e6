#include "app/navigation.h"

#include <QComboBox>
#include <QVariant>
#include <algorithm>
#include <QMenu>
#include <QPushButton>
#include <QDir>
#include <QGuiApplication>

#include "app/Mainform.h"
#include "app/folder_ops.h"
#include "core/escaped_text.h"
#include "platform/qt/StringGrid.h"

namespace ambrel {

namespace {
constexpr char kBytesProperty[] = "ambrelPathBytes";
constexpr char kShownProperty[] = "ambrelPathShown";

QByteArray Bytes(std::string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
std::string FromByteArray(const QByteArray& b) { return std::string(b.constData(), static_cast<std::size_t>(b.size())); }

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
  std::string bytes = FromByteArray(text.toUtf8());
  if (!bytes.empty() && bytes[0] == '~' && (bytes.size() == 1 || bytes[1] == '/')) {
    const QByteArray home = QDir::homePath().toUtf8();
    bytes.replace(0, 1, home.constData(), static_cast<std::size_t>(home.size()));
  }
  return bytes;
}

bool IsUsablePath(std::string_view text) {
  return !text.empty() && text[0] == '/' && text.size() <= kMaxPathText;
}

void BackRing::Record(std::string_view path) {
  if (path.empty()) return;
  if (empty_) {
    paths_[index_].assign(path);
    forwardBound_ = backwardBound_ = index_;
    empty_ = false;
    return;
  }
  if (paths_[index_] == path) return;
  // Entries newer than the one shown are dropped; the new one goes one step backward.
  index_ = (index_ + kSize - 1) % kSize;
  if (index_ == forwardBound_) forwardBound_ = (forwardBound_ + kSize - 1) % kSize;  // full: drop the oldest
  paths_[index_].assign(path);
  backwardBound_ = index_;
}

bool BackRing::StepBack() {
  if (empty_ || index_ == forwardBound_) return false;
  index_ = (index_ + 1) % kSize;
  return true;
}

bool BackRing::StepForward() {
  if (empty_ || index_ == backwardBound_) return false;
  index_ = (index_ + kSize - 1) % kSize;
  return true;
}

}  // namespace ambrel

// ---- Navigation and scan control of the main window ----------------------------------

namespace ambrel {

namespace {

// What a middle click does by MidClick: nothing, the file manager, program 1, 2, 3.
constexpr int kMidClickActions[5] = {0, 1, 2, 3, 4};
constexpr uint16_t kHalfShare = 25000;  // more than this is more than half of the folder
}  // namespace

void TForm1::ShowFolder() {
  if (!tree.HasTree()) return;
  const int32_t state = State();
  bool unlisted, incomplete;
  NodeRef shown;
  {
    std::lock_guard<std::mutex> lock(tree.Mutex());
    // 1. The scanner is about to read this very folder and shows it itself.
    if (state >= ScanCurrent && tree.currentFolder == scanner->ScanCursor()) return;
    shown = tree.currentFolder;
    const FolderNode cur = tree.node(tree.currentFolder);
    unlisted = cur.has(kNodeUnlisted);
    incomplete = cur.has(kNodeIncomplete);
  }
  // 2. A folder not yet read: the scanner reads it first and has its rows built.
  if (unlisted) {
    if (state == ScanIdle) StartScan(ScanCurrent, shown);
    else scanner->Redirect(shown);
    return;
  }
  // 3. A listed folder: an unfinished subtree is finished first while passes run.
  if (incomplete && state == ScanRunning) scanner->Redirect(shown);
  RebuildRowsNow();
}

void TForm1::JumpClick() {
  const std::string text = PathBoxText(CB1);
  if (!IsUsablePath(text)) return;  // no absolute path: names no volume
  StartPath = text;
  AddToHistory(StartPath, 0, CB1);
  const std::string drive = DriveOfPath(StartPath);
  if (drive.empty()) return;
  if (drive != DriveRoot) {
    OpenDrive(drive);  // it finds the folder itself
    return;
  }
  if (!tree.HasTree()) return;
  {
    std::lock_guard<std::mutex> lock(tree.Mutex());
    tree.FindPath(StartPath);
  }
  ShowFolder();
}

void TForm1::BtTopClick() {
  if (!tree.HasTree()) return;
  {
    std::lock_guard<std::mutex> lock(tree.Mutex());
    tree.currentFolder = tree.root;
  }
  ShowFolder();
}

void TForm1::BtBackClick() {
  if (!(shiftHeld() ? backRing.StepForward() : backRing.StepBack())) return;
  SetPathBoxText(CB1, backRing.Current());
  JumpClick();
}

void TForm1::BtStartClick(QObject* sender) { StartFrom(sender, PathBoxText(CB1)); }

void TForm1::StartFrom(QObject* sender, const std::string& text) {
  const int32_t state = State();
  // 1. A scan runs: stop it and wait; the button stays grey until the worker has ended.
  if (state > 0) {
    BtStart->setEnabled(false);
    StopAndWaitForScanner();
    BtStart->setEnabled(true);
    UpdateScanControls();
    return;
  }
  // 2. A stop is under way.
  if (state < 0) return;
  // 3. Idle. The path must name a folder of some volume; a path of another volume (or
  // any path while none is open) opens that volume first, as Jump does, so that a tree
  // is never read or saved under another volume's name.
  if (!IsUsablePath(text)) return;
  const std::string drive = DriveOfPath(text);
  if (drive.empty()) return;
  if (drive != DriveRoot) {
    StartPath = text;
    AddToHistory(StartPath, 0, CB1);
    OpenDrive(drive);
    if (State() != ScanIdle) return;  // AutoStart began the scan already
  }
  bool incomplete = false;
  if (tree.HasTree()) {
    std::lock_guard<std::mutex> lock(tree.Mutex());
    incomplete = tree.node(tree.root).has(kNodeIncomplete);
  }
  // 3.1 P10, or Shift on an unfinished tree: start from nothing.
  if (tree.HasTree() && (sender == P10 || (incomplete && shiftHeld()))) {
    if (scanner->Running()) StopAndWaitForScanner();  // a worker that is ending
    rows.Clear();
    SetGridGeometry(GeometryWithoutTree());
    RepaintGrid();
    listing.Release();
    tree.FreeTree();
    ++treeGeneration;
    scanner->ForgetHardLinks();
  }
  // 3.2 and 3.3.
  StartPath = text;
  AddToHistory(StartPath, 0, CB1);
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
  if (!tree.HasTree()) return;
  {
    std::lock_guard<std::mutex> lock(tree.Mutex());
    if (tree.currentFolder != tree.root) tree.currentFolder = tree.node(tree.currentFolder).parent();
  }
  ShowFolder();
}

void TForm1::P12Click() {
  if (State() != ScanIdle || !tree.HasTree()) return;  // the item shows only while idle
  const int r = SG1->row();
  if (r < 1 || r > rows.rowCount || rows.KindOf(r - 1) != RowKind::Subfolder) return;
  std::string shown;
  {
    std::lock_guard<std::mutex> lock(tree.Mutex());
    const NodeRef n = NodeOfRow(rows.rows[static_cast<std::size_t>(r - 1)]);
    if (n == kNullNode) return;
    tree.ResetForRescan(n);
    shown = tree.PathOf(tree.currentFolder);
  }
  // The scan walks to the folder shown, by the tree's own bytes of its path.
  StartFrom(BtStart, shown);
}

void TForm1::P14Click(int tag) { SortRows(rows, tag + 12, shiftHeld(), RowsCtx()); }

void TForm1::RA4Click(QAction* item) {
  const QByteArray root = item->data().toByteArray();
  ChooseDrive(std::string(root.constData(), static_cast<std::size_t>(root.size())));
}

void TForm1::ChooseDrive(const std::string& root) {
  StartPath = root;
  AddToHistory(StartPath, 0, CB1);
  if (root != DriveRoot) OpenDrive(root);
}

void TForm1::SG1KeyDown(int, Qt::KeyboardModifiers) { SG1->setPopupMenu(PM1); }

void TForm1::SG1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, QPoint pos) { mouseDownPoint = pos; }

void TForm1::SG1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint pos) {
  // 1. A drag is no click.
  if (pos != mouseDownPoint) return;
  // 2. The clicked cell.
  SG1->mouseToCell(pos, &clickedCol, &clickedRow);
  if (clickedCol < 0 || clickedRow < 0) return;
  // 3. The header: no menu; the left button sorts by the column (graph column 2 not).
  if (clickedRow == 0) {
    SG1->setPopupMenu(nullptr);
    if (button == Qt::LeftButton) {
      const int id = ColumnIdAt(clickedCol);
      if (id != 3 && id >= 0) SortRows(rows, id, (mods & Qt::ShiftModifier) != 0, RowsCtx());
    }
    return;
  }
  // 4. The empty row below an empty folder.
  if (clickedRow > rows.rowCount) return;
  const RowRef r = rows.rows[static_cast<std::size_t>(clickedRow - 1)];
  const RowKind kind = rows.KindOf(clickedRow - 1);
  // 5. Middle button: the chosen action, or an override by the folder's contents.
  if (button == Qt::MiddleButton) {
    int action = settings.MidClick >= 0 && settings.MidClick <= 4 ? kMidClickActions[settings.MidClick] : 0;
    if (kind != RowKind::File) {
      std::lock_guard<std::mutex> lock(tree.Mutex());
      const FolderNode n = RowNode(r);
      if (settings.MidClickV && n.share(1) > kHalfShare) action = 2;
      else if (settings.MidClickA && n.share(0) > kHalfShare) action = 3;
      else if (settings.MidClickF && n.directFolders() > 2) action = 4;
    }
    if (action != 0 && folderOps) folderOps->RowAction(action, clickedRow);
    return;
  }
  // 6. Right button: the menu, acting on the selected rows.
  if (button == Qt::RightButton) {
    SG1->setPopupMenu(PM1);
    return;
  }
  if (button != Qt::LeftButton) return;
  // 7. Left button.
  if (tree.HasTree()) {
    bool show = false;
    {
      std::lock_guard<std::mutex> lock(tree.Mutex());
      if (kind == RowKind::Upper) {
        // The row of a folder leads to that folder's parent; the root's row nowhere.
        const NodeRef parent = RowParent(r);
        if (parent != kNullNode) {
          tree.currentFolder = parent;
          show = true;
        }
      } else if (kind == RowKind::Subfolder && DoubleClickPending) {
        const FolderNode n = RowNode(r);
        if (n.totalFolders() != 0 || settings.ShowFile || n.has(kNodeIncomplete)) {
          const NodeRef node = NodeOfRow(r);
          if (node != kNullNode) {
            tree.currentFolder = node;
            show = true;
          }
        }
      }
    }
    DoubleClickPending = false;
    if (show) ShowFolder();
  }
  DoubleClickPending = false;
}

void TForm1::SG1DblClick() {
  const int row = clickedRow;
  if (row < 1 || row > rows.rowCount) return;  // the header, or past the last row
  if (rows.KindOf(row - 1) == RowKind::File) {
    std::string path;
    {
      std::lock_guard<std::mutex> lock(tree.Mutex());
      if (!tree.HasTree()) return;
      std::vector<RowTarget> t = RowTargets(tree, rows, row - 1, row - 1);
      if (t.empty()) return;
      path = std::move(t.front().path);
    }
    OpenInDesktop(path);  // the path's bytes as they are
    return;
  }
  DoubleClickPending = true;
}

}  // namespace ambrel
