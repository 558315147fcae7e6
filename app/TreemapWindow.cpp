#include "app/TreemapWindow.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/FolderOps.h"
#include "app/Mainform.h"
#include "app/qt/ImageCanvas.h"
#include "app/qt/JapaneseFont.h"
#include "app/qt/QtCanvas.h"
#include "app/qt/ScreenFit.h"
#include "app/qt/StringGrid.h"
#include "core/EscapedText.h"
#include "core/ExtensionMatcher.h"
#include "core/FileListing.h"
#include "core/TreeOps.h"
#include "session/BackgroundListing.h"
#include "view/Columns.h"
#include "view/Rows.h"

namespace ambrel {

namespace {

QString Text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The map's areas follow real sizes when graph column 1 shows a ratio of real sizes (modes
// 3, 4, 5, the category modes and the share bar, all of which divide by the real size),
// else occupied sizes, the figure the disk's space is counted in.
bool RealSizeMode(int32_t gmode1) { return (gmode1 >= 3 && gmode1 <= 5) || (gmode1 >= 7 && gmode1 <= 13); }

}  // namespace

TForm5::TForm5(TForm1& main) : QWidget(&main, Qt::Tool), main_(main) {
  // A listing read: the next paint maps the files with the folders.
  listing_ = std::make_unique<BackgroundListing>(main_.session().fs(), [this] {
    QMetaObject::invokeMethod(
        this, [this] { FolderChanged(true); }, Qt::QueuedConnection);
  });
  setObjectName(QStringLiteral("Form5"));
  setWindowTitle(QStringLiteral("ツリーマップ"));
  setFont(qt::JapaneseFont());
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(120, 80);
  // The map is painted whole from an image; nothing underneath needs erasing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(kDesignedWidth, kDesignedHeight);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("StatusLine"));
  status_->setTextFormat(Qt::PlainText);
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setContentsMargins(4, 0, 4, 0);
  status_->setAutoFillBackground(true);

  const Settings& s = main_.session().settings();
  mode_ = TreemapColorModeOf(s.TreeMapColor);
  // A width or height of 0 keeps the designed bounds (a file without the section).
  if (s.TreeMapW > 0 && s.TreeMapH > 0) {
    setGeometry(s.TreeMapX, s.TreeMapY, s.TreeMapW, s.TreeMapH);
    placed_ = true;
  }
  connect(&main_, &TForm1::ViewChanged, this, [this](bool rowsRebuilt) { FolderChanged(rowsRebuilt); });
  if (s.TreeMapOpen != 0) show();
}

TForm5::~TForm5() = default;

QRect TForm5::MapRect() const { return QRect(0, 0, width(), std::max(0, height() - kStatusHeight)); }

void TForm5::ToggleTreeMap() {
  if (isVisible()) {
    close();
  } else {
    show();
    raise();
    activateWindow();
  }
}

void TForm5::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Without saved bounds the window opens the first time over the middle of the main
  // window; saved bounds on a screen that is gone, or larger than this one, bring it back
  // wholly on the screen (the main window's, when they lie on none).
  if (!shown_ && !placed_) {
    const QRect frame = frameGeometry();
    move(main_.frameGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
  }
  qt::FitOnScreen(this, &main_);
  shown_ = true;
  dirty_ = true;
  main_.ui().P16->setChecked(true);
}

void TForm5::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  main_.ui().P16->setChecked(false);
}

void TForm5::FolderChanged(bool rowsRebuilt) {
  dirty_ = true;
  if (rowsRebuilt) relist_ = true;
  if (isVisible()) update();
}

void TForm5::setColorMode(TreemapColorMode mode) {
  mode_ = mode;
  dirty_ = true;
  update();
}

void TForm5::SaveTreeMapLayout() {
  Settings& s = main_.session().settings();
  // Bounds the window never had on screen are not saved: the settings keep what they held.
  if (shown_) {
    const QRect g = geometry();
    s.TreeMapX = g.x();
    s.TreeMapY = g.y();
    s.TreeMapW = g.width();
    s.TreeMapH = g.height();
  }
  s.TreeMapOpen = isVisible() ? 1 : 0;
  s.TreeMapColor = static_cast<int32_t>(mode_);
}

void TForm5::EnsureLayout() {
  Session& session = main_.session();
  FolderTree& tree = session.tree();
  NodeRef shown = kNullNode;
  uint64_t removals = 0;
  if (tree.HasTree()) {
    MutexLock lock(tree.Mutex());
    shown = tree.CurrentFolder();
    removals = tree.Removals();
  }
  const uint64_t generation = session.treeGeneration();
  if (relist_ || shown != shownFolder_ || generation != generation_ || removals != removals_) {
    // Another folder, another tree, or folders left it: the file tiles are listed anew
    // (the listing takes the tree's lock itself) and nothing of the old map is used.
    files_.clear();
    map_.Clear();
    hover_ = -1;
    if (shown != shownFolder_ || generation != generation_) {
      hoverFolder_ = kNullNode;
      hoverFile_ = -1;
    }
    if (generation != generation_) clickedFolder_ = kNullNode;
    relist_ = false;
    // The folder's files as last read (none before the first listing comes); a fresh
    // listing is read meanwhile and comes through FolderChanged. The listing lists the
    // tree's current folder, which is the folder mapped.
    if (shown != kNullNode && !session.Imported()) listing_->Lister(tree, &session.driveInfo().clusterSize)(files_);
    shownFolder_ = shown;
    generation_ = generation;
    removals_ = removals;
    dirty_ = true;
  }
  const QRect area = MapRect();
  if (!dirty_ && image_.size() == area.size()) return;
  dirty_ = false;
  ++layoutCount_;
  if (image_.size() != area.size() || image_.isNull())
    image_ = QImage(std::max(1, area.width()), std::max(1, area.height()), QImage::Format_RGB32);
  image_.fill(palette().window().color());
  if (shown == kNullNode) {
    map_.Clear();
    return;
  }
  const Settings& settings = session.settings();
  const ExtensionMatcher matcher(*settings.ExtensionLists.Load());
  uchar* pixels = image_.bits();  // before the painter begins on the image
  QPainter p(&image_);
  qt::QtCanvas text(p, font(), nullptr, qt::SystemColorsOf(palette()));
  qt::ImageCanvas canvas(image_, pixels, text);
  {
    // Only the layout reads the tree: the scanner waits no longer than that.
    MutexLock lock(tree.Mutex());
    map_.Layout(tree, shown, files_, Rect{0, 0, area.width(), area.height()},
                TreemapOptions{.realSize = RealSizeMode(settings.GMode1)});
  }
  PaintTreemap(canvas, map_, TreemapPaintContext{settings, &matcher, mode_});
  // The tile under the pointer keeps its place in the new layout.
  hover_ = -1;
  const auto& tiles = map_.Tiles();
  for (std::size_t i = 1; i < tiles.size() && (hoverFolder_ != kNullNode || hoverFile_ >= 0); ++i) {
    if (hoverFolder_ != kNullNode ? tiles[i].folder == hoverFolder_ : tiles[i].file == hoverFile_) {
      hover_ = static_cast<int>(i);
      break;
    }
  }
}

void TForm5::Render() { EnsureLayout(); }

void TForm5::paintEvent(QPaintEvent*) {
  Render();
  QPainter p(this);
  p.drawImage(0, 0, image_);
  const auto& tiles = map_.Tiles();
  if (hover_ > 0 && static_cast<std::size_t>(hover_) < tiles.size()) {
    const Rect& r = tiles[static_cast<std::size_t>(hover_)].rect;
    p.setPen(QPen(palette().highlight().color(), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(r.left + 1, r.top + 1, r.width() - 2, r.height() - 2));
  }
  status_->setText(StatusText());
}

void TForm5::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  status_->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);
  dirty_ = true;
}

std::string TForm5::PathOfTile(int tile) const {
  const auto& tiles = map_.Tiles();
  if (tile < 0 || static_cast<std::size_t>(tile) >= tiles.size()) return {};
  const TreemapTile& t = tiles[static_cast<std::size_t>(tile)];
  const FolderTree& tree = main_.session().tree();
  if (!tree.HasTree()) return {};
  MutexLock lock(tree.Mutex());
  if (t.folder != kNullNode) return tree.PathOf(t.folder);
  if (t.file < 0 || static_cast<std::size_t>(t.file) >= files_.size()) return {};
  std::string path = tree.PathOf(shownFolder_);
  if (path.empty() || path.back() != tree.Separator()) path += tree.Separator();
  return path + RowName(files_[static_cast<std::size_t>(t.file)]);
}

QString TForm5::StatusText() const {
  const auto& tiles = map_.Tiles();
  if (tiles.empty()) return QString();
  const int shown = hover_ >= 0 && static_cast<std::size_t>(hover_) < tiles.size() ? hover_ : 0;
  const TreemapTile& t = tiles[static_cast<std::size_t>(shown)];
  QString text = Text(EscapeForDisplay(PathOfTile(shown))) + QStringLiteral("    ") +
                 Text(TileFiguresText(t.size, tiles.front().size, shown == 0));
  if (t.incomplete) text += QStringLiteral("  未検索の部分があります");
  return text;
}

void TForm5::SetHover(int tile) {
  const auto& tiles = map_.Tiles();
  const bool onTile = tile > 0 && static_cast<std::size_t>(tile) < tiles.size();
  hoverFolder_ = onTile ? tiles[static_cast<std::size_t>(tile)].folder : kNullNode;
  hoverFile_ = onTile ? tiles[static_cast<std::size_t>(tile)].file : -1;
  if (tile == hover_) return;
  hover_ = tile;
  update();
}

void TForm5::mouseMoveEvent(QMouseEvent* e) {
  EnsureLayout();
  SetHover(map_.TileAt(e->position().toPoint().x(), e->position().toPoint().y()));
}

void TForm5::leaveEvent(QEvent* e) {
  QWidget::leaveEvent(e);
  SetHover(-1);
}

void TForm5::mousePressEvent(QMouseEvent* e) {
  EnsureLayout();
  const QPoint pos = e->position().toPoint();
  const int tile = map_.TileAt(pos.x(), pos.y());
  if (e->button() == Qt::LeftButton) {
    clickedFolder_ = tile > 0 ? map_.Tiles()[static_cast<std::size_t>(tile)].folder : kNullNode;
    SelectInMain(tile);
  } else if (e->button() == Qt::RightButton) {
    OpenMenuFor(tile, e->globalPosition().toPoint());
  }
}

void TForm5::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // The folder of the click before: that click may already have moved the main window
  // (and so this map) to its parent.
  if (clickedFolder_ != kNullNode) ShowTileFolder(-1);
}

void TForm5::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Backspace: main_.ui().P03->trigger(); return;
    case Qt::Key_T: close(); return;
    case Qt::Key_C:
      setColorMode(mode_ == TreemapColorMode::Largest ? TreemapColorMode::Shares : TreemapColorMode::Largest);
      return;
    default: QWidget::keyPressEvent(e);
  }
}

void TForm5::SelectInMain(int tile) {
  // The shown folder itself (tile 0) is the main window's folder already.
  if (tile <= 0 || static_cast<std::size_t>(tile) >= map_.Tiles().size()) return;
  const TreemapTile t = map_.Tiles()[static_cast<std::size_t>(tile)];
  Session& session = main_.session();
  FolderTree& tree = session.tree();
  if (!tree.HasTree()) return;
  std::string fileName;
  NodeRef parent = shownFolder_;
  bool moved = false;
  {
    MutexLock lock(tree.Mutex());
    if (t.folder != kNullNode) {
      if (tree.node(t.folder).has(kNodeRemoved)) return;
      parent = tree.node(t.folder).parent();
    } else if (t.file >= 0 && static_cast<std::size_t>(t.file) < files_.size()) {
      fileName = RowName(files_[static_cast<std::size_t>(t.file)]);
    } else {
      return;
    }
    if (parent == kNullNode) return;
    moved = tree.CurrentFolder() != parent;
  }
  if (moved && session.GoTo(parent)) main_.ShowFolder();
  // The row of the folder (or of the file, when the rows list files).
  const RowList& rows = session.rows();
  int gridRow = -1;
  {
    MutexLock lock(tree.Mutex());
    const RowRef want = t.folder != kNullNode ? FolderRow(tree, t.folder) : nullptr;
    for (int32_t i = rows.upperRows; i < rows.rowCount && gridRow < 0; ++i) {
      const RowRef r = rows.rows[static_cast<std::size_t>(i)];
      if (want != nullptr ? r == want
                          : (rows.KindOf(i) == RowKind::File && std::strcmp(RowName(r), fileName.c_str()) == 0))
        gridRow = i + 1;
    }
  }
  if (gridRow > 0) main_.ui().SG1->setRow(gridRow);
}

void TForm5::ShowTileFolder(int tile) {
  NodeRef folder = clickedFolder_;
  if (tile >= 0 && static_cast<std::size_t>(tile) < map_.Tiles().size())
    folder = map_.Tiles()[static_cast<std::size_t>(tile)].folder;
  // A folder taken out of the tree is not gone to.
  if (main_.session().GoTo(folder)) main_.ShowFolder();
}

void TForm5::OpenMenuFor(int tile, QPoint globalPos) {
  // The shown folder is not offered: the main window's rows never act on it either.
  if (tile <= 0 || static_cast<std::size_t>(tile) >= map_.Tiles().size()) return;
  const TreemapTile t = map_.Tiles()[static_cast<std::size_t>(tile)];
  auto* ops = dynamic_cast<FolderOps*>(main_.folderOps.get());
  if (ops == nullptr) return;
  RowTarget target;
  target.path = PathOfTile(tile);
  if (target.path.empty()) return;
  target.folder = t.folder;
  {
    const FolderTree& tree = main_.session().tree();
    MutexLock lock(tree.Mutex());
    target.size = t.folder != kNullNode ? tree.node(t.folder).size().value()
                                        : RowSize(files_[static_cast<std::size_t>(t.file)]).value();
  }
  SetHover(tile);
  // The commands chosen in the menu act on this item alone; it is captured here, before
  // the menu opens, and again by each command as it captures selected rows.
  // フォルダ再検索 rescans the grid's current row, which is not this item: it is offered
  // from the rows only.
  QAction* rescan = main_.ui().P12;
  const bool rescanEnabled = rescan->isEnabled();
  rescan->setEnabled(false);
  ops->SetMenuTarget(target);
  main_.ui().PM1->exec(globalPos);
  ops->SetMenuTarget(std::nullopt);
  rescan->setEnabled(rescanEnabled);
}

}  // namespace ambrel
