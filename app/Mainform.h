// The main window, TForm1: the path box and buttons along the top, the folder grid SG1,
// the status bar SB1 and the grid's popup menu PM1. It owns the state of the run: the
// open volume (DriveRoot and its DriveInfo), the one folder tree of that volume, the
// scanner while one runs, the rows of the current folder, StartPath and the settings.
//
// Everything here runs on the interface thread. The scanner reaches the window only
// through ScanObserver calls, which this window queues onto the interface thread; every
// wait for the scanner's end runs a local event loop that keeps serving them.
//
// Program start, opening a volume, resizing, the wheel and closing are in Mainform.cpp;
// navigation and scan control in navigation.cpp; the folder operations (app/folder_ops.*)
// attach to the actions RA1, RA3, RA5, RA8, RA2, RA6, N11, N21, N31, SDel, CDel and to
// the middle click through the FolderOperations hook below.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QPoint>
#include <QWidget>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/navigation.h"
#include "core/SearchDir.h"
#include "core/file_listing.h"
#include "core/folder_tree.h"
#include "platform/FileSystem.h"
#include "platform/qt/ImageList.h"
#include "settings/settings.h"
#include "view/GridGeometry.h"
#include "view/drives.h"
#include "view/rows.h"

class QAction;
class QComboBox;
class QMenu;
class QPushButton;
class QTimer;
class QEventLoop;

namespace ambrel::qt {
class StringGrid;
class PanelBar;
}  // namespace ambrel::qt

namespace ambrel {

// What the program entry hands to the main window.
struct StartOptions {
  std::string startPath;   // from the command line; empty when none was given
  std::string programDir;  // the program directory; empty: found as the program's own
};

// The hook through which the folder operations plug into the window: the handlers of
// the menu items they own and the middle click's action on a row. The window calls
// Attach once, after its menu exists.
class FolderOperations {
 public:
  virtual ~FolderOperations() = default;
  // action: 1 open the folder in the file manager, 2 to 4 external program 1 to 3.
  virtual void RowAction(int action, int gridRow) = 0;
};

class TForm1 : public QWidget, public GridHost, public ScanObserver {
  Q_OBJECT
 public:
  explicit TForm1(const StartOptions& options, QWidget* parent = nullptr);
  ~TForm1() override;

  static constexpr int kDesignWidth = 504;
  static constexpr int kDesignHeight = 489;

  // The controls, named as the window's design names them (also their object names).
  qt::StringGrid* SG1 = nullptr;
  QPushButton* BtStart = nullptr;
  QComboBox* CB1 = nullptr;
  QPushButton* Jump = nullptr;
  QPushButton* BtTop = nullptr;
  QPushButton* BtBack = nullptr;
  QPushButton* BtOpt = nullptr;
  QPushButton* BtEnd = nullptr;
  qt::PanelBar* SB1 = nullptr;
  QMenu* PM1 = nullptr;
  QMenu* RA4 = nullptr;  // drive submenu
  QMenu* P14 = nullptr;  // sort by share
  QMenu* P15 = nullptr;  // sort by size
  QAction *N1 = nullptr, *P10 = nullptr, *P11 = nullptr, *P12 = nullptr, *N7 = nullptr, *N2 = nullptr,
          *RA5 = nullptr, *RA3 = nullptr, *RA1 = nullptr, *RA8 = nullptr, *N3 = nullptr, *RA2 = nullptr,
          *RA6 = nullptr, *N11 = nullptr, *N21 = nullptr, *N31 = nullptr, *P01 = nullptr, *P02 = nullptr,
          *P03 = nullptr, *SDel = nullptr, *CDel = nullptr;
  std::array<QAction*, 12> SortMenuItems{};
  std::vector<QAction*> driveItems;  // the items under RA4, in volume order

  // The other windows, created after this one in the order options dialog, drive list,
  // move dialog (see CreateOtherForms).
  QWidget* Form2 = nullptr;
  QWidget* Form3 = nullptr;
  QWidget* Form4 = nullptr;
  std::unique_ptr<FolderOperations> folderOps;
  // Set by the program entry: closing the main window ends the message loop.
  bool quitOnClose = false;

  // The state of the run.
  FileSystem& fs;
  FolderTree tree;
  // Counts the releases of the tree, so that a command that waited (a dialog, the file
  // manager) can tell that the folders it captured belong to a tree that is gone.
  uint64_t treeGeneration = 0;
  std::unique_ptr<SearchDir> scanner;  // ScannerThread: one worker at a time
  DriveInfo driveInfo;                 // the open volume's
  DriveMenuItems driveMenu;
  RowList rows;
  FileListing listing;  // the files of the folder shown (ShowFile)
  std::string StartPath;
  std::string DriveRoot;  // root path of the open volume; empty until one is opened
  std::string ProgramDir;
  Settings settings;
  BackRing backRing;
  int PercentTextWidth = 0;
  QFont gridFont;
  qt::ImageList images;

  // ScanState of the scanner (0 idle).
  int32_t State() const { return scanner->State().load(); }
  // The rows' view of the window's state.
  RowsContext RowsCtx();
  ColumnContext ColumnCtx() const;
  // The grid row's record, or nullptr for the header and rows past the last entry.
  RowRef RowAt(int gridRow) const { return rows.AtGridRow(gridRow); }
  // The tree handle of a folder row's record (kNullNode when not found). Tree lock held.
  NodeRef NodeOfRow(RowRef r) const;
  // Rebuilds the rows of the current folder now (RebuildRows of the rows).
  void RebuildRowsNow();
  // Starts the scanner with ScanFromPath or ScanCurrent (folder: the one to read first),
  // the refresh timer with it.
  void StartScan(int32_t request, NodeRef folder = kNullNode);
  // Sets ScanStopping and waits for the worker's end in a local event loop that serves
  // the worker's queued calls (and no user input); the end's updates have run on return.
  void StopAndWaitForScanner();
  // The 800 ms refresh while a scan runs (ScanTimerProc).
  void ScanTimerProc();
  // The volume that holds an absolute path (its root path), or empty.
  std::string DriveOfPath(std::string_view path);
  // Longest time the interface thread spent in one refresh (sort and repaint), in ms.
  double refreshBusyMaxMs = 0;
  double refreshBusyLastMs = 0;
  int refreshCount = 0;

  // Part of the window's life, also called by the other windows.
  void OpenDrive(const std::string& root);
  void SetStatusPanel(int index, const QString& text, int margin);
  void UpdateScanControls();
  void ShowFolder();
  void ChooseDrive(const std::string& root);
  void BuildDriveMenu();
  // The column shown at display position c: its ColumnId, or -1.
  int ColumnIdAt(int c) const;

  // Handlers (navigation.cpp unless noted).
  void JumpClick();
  void BtTopClick();
  void BtBackClick();
  void BtStartClick(QObject* sender);
  // BtStartClick with path as the box's text: P12Click passes the tree's own path.
  void StartFrom(QObject* sender, const std::string& path);
  void P01Click();
  void P02Click();
  void P03Click();
  void P12Click();
  void P14Click(int tag);
  void RA4Click(QAction* item);
  void SG1KeyDown(int key, Qt::KeyboardModifiers mods);
  void SG1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint pos);
  void SG1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint pos);
  void SG1DblClick();
  void SG1Wheel(int rotation);         // Mainform.cpp
  void BtOptClick();                   // Mainform.cpp
  void BtEndClick();                   // Mainform.cpp
  void SB1DblClick();                  // Mainform.cpp

  // ScanObserver: the worker's calls, queued onto the interface thread.
  void RebuildRows() override;
  void ScanEnded() override;

  // GridHost: what the rows tell the grid and the path box.
  void SetPathText(std::string_view path) override;
  void SetGridGeometry(const GridGeometry& geometry) override;
  void RepaintGrid() override;

  // Whether Shift is held at the moment a command runs (the keyboard's state; tests
  // replace it).
  std::function<bool()> shiftHeld;

  // The clicked cell of the last handled button release (-1 outside the cells).
  int clickedCol = -1;
  int clickedRow = -1;
  bool DoubleClickPending = false;
  QPoint mouseDownPoint{-1, -1};
  // The window's design size and the grid's size offsets to it.
  QSize MinWindowSize;
  int gridWidthOffset = 0;
  int gridHeightOffset = 0;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void closeEvent(QCloseEvent*) override;

 private:
  void BuildControls();
  void BuildMenu();
  void BuildSortMenuItems();
  void CreateOtherForms();
  void FormResize(QSize oldSize);
  void FormClose();
  void DrawCell(QPainter& p, int col, int row, const QRect& rect, bool selected);
  void DrawPanel(QPainter& p, int panel, const QRect& rect);

  bool closed_ = false;
  QTimer* scanTimer_ = nullptr;
  bool scanActive_ = false;  // a scan was started and its end not yet reported
  FileLister fileLister_;
};

}  // namespace ambrel
