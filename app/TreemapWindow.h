// The treemap window "ツリーマップ" (TForm5): the folder the main window shows, drawn as
// nested rectangles whose areas follow the folders' sizes (view/TreemapLayout.h), with a status
// line naming the tile under the pointer. It follows the main window: the folder shown
// there is the folder mapped here, and the map is drawn anew on each of the scan's
// refreshes.
//
// Opened and closed by the main popup menu's item "ツリーマップ" (P16, key T). A click on
// a tile selects that folder's row in the main window (showing its parent there first when
// needed), a double click shows the folder, the right button opens the main window's popup
// menu acting on the tile's item (the folder operations capture it as they capture
// selected rows), Backspace goes up as in the main window, C switches the colouring.
// Its bounds, whether it was open and the colouring are kept in the settings' [TreeMap].
//
// Created once at start, hidden; closing it only hides it. Interface thread only (its
// file listing is read on a thread of its own).
#pragma once

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "view/TreemapLayout.h"
#include "view/TreemapPaint.h"

class QLabel;

namespace ambrel {

class TForm1;
class BackgroundListing;

class TForm5 : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDesignedWidth = 640;
  static constexpr int kDesignedHeight = 480;
  static constexpr int kStatusHeight = 20;

  // Takes its bounds and colouring from the settings; shows itself when TreeMapOpen says
  // it was open at the last exit.
  explicit TForm5(TForm1& main);
  ~TForm5() override;

  // The menu item and the key T: shows the window, or hides it when it is open.
  void ToggleTreeMap();
  // The main window's folder or totals changed: maps them anew at the next paint, with
  // the folder's files listed anew when its rows were rebuilt.
  void FolderChanged(bool rowsRebuilt);
  // Puts the window's bounds (once it has been shown in this run), whether it is open and
  // the colouring into the settings.
  void SaveTreeMapLayout();

  TreemapColorMode colorMode() const { return mode_; }
  void setColorMode(TreemapColorMode mode);

  // The map as last laid out, in the map area's coordinates (the window's client area
  // above the status line), and the file rows its file tiles index.
  const TreemapLayout& Map() const { return map_; }
  // The map area.
  QRect MapRect() const;
  // The text of the status line.
  QString StatusText() const;
  // The full path of a tile's folder or file; empty for an index outside the map.
  std::string PathOfTile(int tile) const;
  // Lays the map out now when anything changed since (the paint does this itself).
  void EnsureLayout();
  // How many times the map was laid out (for tests).
  int layoutCount() const { return layoutCount_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void leaveEvent(QEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  // The tile's folder row selected in the main window, whose folder becomes its parent
  // first when it is another.
  void SelectInMain(int tile);
  // The tile's folder becomes the main window's folder.
  void ShowTileFolder(int tile);
  // The main popup menu acting on the tile's item, at globalPos.
  void OpenMenuFor(int tile, QPoint globalPos);
  void SetHover(int tile);
  // Paints the map into image_ (laid out anew first when it is out of date).
  void Render();

  TForm1& main_;
  QLabel* status_ = nullptr;
  TreemapLayout map_;
  std::vector<RowRef> files_;  // the shown folder's files (the window's own listing)
  // The files are read off the interface thread: the folders are mapped at once, and the
  // files join the map when they have been read.
  std::unique_ptr<BackgroundListing> listing_;
  QImage image_;
  TreemapColorMode mode_ = TreemapColorMode::Largest;
  // What the layout was made from; any difference makes the next paint lay it out anew.
  bool dirty_ = true;
  uint32_t shownFolder_ = 0;
  uint64_t generation_ = ~uint64_t{0};
  uint64_t removals_ = ~uint64_t{0};
  bool relist_ = true;  // the files are listed anew at the next layout
  int hover_ = -1;
  // What the hovered tile shows, to find it again in a new layout.
  uint32_t hoverFolder_ = 0;
  int32_t hoverFile_ = -1;
  // The folder of the last click, for the double click that follows it (the click may
  // have changed the main window's folder, and with it the map under the pointer).
  uint32_t clickedFolder_ = 0;
  int layoutCount_ = 0;
  bool placed_ = false;  // bounds came from the settings
  bool shown_ = false;   // the window has been on screen in this run
};

}  // namespace ambrel
