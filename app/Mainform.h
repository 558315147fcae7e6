// The main window, TForm1: the path box and buttons along the top, the folder grid SG1,
// the status bar SB1 and the grid's popup menu PM1 (every control: app/MainControls.h).
// The state of the run and its lifecycle are the Session's (session/Session.h): the open
// volume, its tree, the scanner, the rows, StartPath and the settings. The window holds
// the widgets, shows the session's state and forwards the user's commands to it.
//
// Everything here runs on the interface thread. The scanner reaches the window only
// through ScanObserver calls, which this window queues onto the interface thread; every
// wait for the scanner's end runs a local event loop that keeps serving them.
//
// Program start, opening a volume, resizing, the wheel and closing are in Mainform.cpp;
// navigation and scan control in Navigation.cpp; the folder operations (app/folder_ops.*)
// attach to the actions RA1, RA3, RA5, RA8, RA2, RA6, N11, N21, N31, SDel, CDel and to
// the middle click through the FolderOperations hook below.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QPoint>
#include <QWidget>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/MainControls.h"
#include "app/Navigation.h"
#include "app/qt/ImageList.h"
#include "core/SearchDir.h"
#include "session/Session.h"
#include "view/Drives.h"
#include "view/GridGeometry.h"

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
class FileOpProgress;

class FolderOperations {
 public:
  virtual ~FolderOperations() = default;
  // action: 1 open the folder in the file manager, 2 to 4 external program 1 to 3.
  virtual void RowAction(int action, int gridRow) = 0;
  // Whether a folder operation is at work on its thread (the tree must not change meanwhile).
  virtual bool Running() const { return false; }
  // Asks the running operation to stop and the window to close once it has ended.
  virtual void StopThenClose() {}
  // Runs work off the window's thread as a folder operation runs: the window is served
  // meanwhile, a progress window titled title shows the folders and files work counts in
  // its progress (out of entries) with 中止, which work heeds through the same progress,
  // and what would change the tree is refused until work has returned. False, without
  // running work, when an operation runs already (told).
  virtual bool RunAsOperation(const QString& title, uint64_t entries,
                              const std::function<void(FileOpProgress&)>& work) = 0;
};

// The controls are a private base (MainControls, the table of their names, captions and
// handlers), so the window's own code names them as its design does; ui() hands them out
// on purpose.
class TForm1 : public QWidget, public GridHost, public ScanObserver, private MainControls {
  Q_OBJECT
 public:
  explicit TForm1(const StartOptions& options, QWidget* parent = nullptr);
  ~TForm1() override;

  static constexpr int kDesignWidth = 504;
  static constexpr int kDesignHeight = 489;

  // The controls, for the parts that attach to them and for tests.
  const MainControls& ui() const { return *this; }
  // The run: the open volume, its tree, the scanner, the rows, the settings, StartPath.
  Session& session() { return session_; }

  DriveMenuItems driveMenu;  // what the items under RA4 show
  // The other windows, created after this one in the order options dialog, drive list,
  // move dialog (see CreateOtherForms).
  QWidget* Form2 = nullptr;
  QWidget* Form3 = nullptr;
  QWidget* Form4 = nullptr;
  QWidget* Form5 = nullptr;        // the treemap window (app/TreemapWindow.h)
  QWidget* LargestForm = nullptr;  // 大きいファイル (app/LargestFilesWindow.h)
  QWidget* TypesForm = nullptr;    // ファイルの種類 (app/FileTypesWindow.h)
  std::unique_ptr<FolderOperations> folderOps;
  // Set by the program entry: closing the main window ends the message loop.
  bool quitOnClose = false;
  // Set by the program entry before it closes the window for a termination request (the
  // session ends): files that could not be saved are told on standard error only, since
  // nobody may be there to answer a message.
  bool closingForSignal = false;
  // The files that could not be saved at close, one line each (also on standard error);
  // shown in a message (object name "SaveProblem") before a normal close ends.
  std::vector<std::string> saveProblems;

  int PercentTextWidth = 0;
  QFont gridFont;
  qt::ImageList images;

  // Starts the scanner with ScanFromPath or ScanCurrent (folder: the one to read first),
  // the refresh timer with it.
  void StartScan(int32_t request, NodeRef folder = kNullNode);
  // A scan the session started: the refresh timer runs and the controls count it.
  void ShowScanRunning();
  // Rebuilds the rows of the current folder, or has the scanner read it first.
  void ShowFolder();
  // Sets ScanStopping and waits for the worker's end in a local event loop that serves
  // the worker's queued calls (and no user input); the end's updates have run on return.
  // Waits at most limit: false when the worker has not ended by then (stuck in the
  // kernel on a mount that does not answer); it then ends on its own later, and until
  // it has, the tree it writes to is neither freed nor replaced.
  bool StopAndWaitForScanner(std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  // How long the stop button waits for the worker before it hands control back (the
  // button stays grey until the worker's end is reported).
  static constexpr std::chrono::milliseconds kStopButtonWait{800};
  // Tells that the scan could not be stopped because root does not answer, and that
  // what was asked (refused: "ドライブの変更", "フォルダの操作") cannot be done until it
  // ends; non-modal.
  void TellScannerStuck(const std::string& refused = "ドライブの変更");
  // The path of the folder shown (the open volume's root without a tree).
  std::string ShownFolderPath() const;
  // Longest time the interface thread spent in one refresh (sort and repaint), in ms.
  double refreshBusyLastMs = 0;
  int refreshCount = 0;
  // The notices told to the user this run (a file the program could not use), each once:
  // on standard error and in a message box that does not wait.
  std::vector<std::string> notices;
  void ShowNotice(const std::string& text);
  // While a folder operation runs, says so in a message (object name "OperationRunning")
  // and returns true: what would change the tree (a scan, another volume, another
  // operation) waits for its end. False when none runs.
  bool RefusedWhileOperation();

  // Part of the window's life, also called by the other windows.
  void OpenDrive(const std::string& root);
  // Shows the scan of a disk analysers' JSON export (session/Session.h, OpenImport) in
  // place of the open volume: every command that acts on the disk is disabled while it
  // shows, and the caption, the path box's tip and the status bar say whose scan it is
  // and from when. A file that cannot be read is told in a notice and changes nothing.
  // False then. (app/ImportedScans.cpp, as are the two below.)
  bool OpenImport(const std::string& file);
  // Writes the folder shown, files included, as such an export to file, on a worker as a
  // folder operation runs (progress window, 中止; the window's other commands wait); the
  // reason of a failure is told in a notice. False when nothing was written: a failed or
  // stopped export leaves no part of it, and an old file of that name stays whole.
  bool ExportShownFolder(const std::string& file);
  // While an imported scan shows: says in the status bar that the disk cannot be acted
  // on and returns true, so that the command does nothing. False otherwise.
  bool RefuseOnImport();
  void SetStatusPanel(int index, const QString& text, int margin);
  // Reads the open volume's free space again and shows it in the status bar (after an
  // operation that deleted or moved something), and again 2 and 32 seconds later for file
  // systems that free blocks when they next commit.
  void ShowFreeSpace();
  void UpdateScanControls();
  void ChooseDrive(const std::string& root);
  void BuildDriveMenu();
  // The drive submenu from the root paths of the drives present, read before.
  void BuildDriveMenu(const std::vector<std::string>& roots);
  // Fits the columns to the grid's width after they were changed as a whole (the options
  // dialog applied another set of columns): graph column 1 and the name column give or
  // take the difference as on a resize; the widths of the others, dragged or saved, stay.
  void RefitColumns();
  // The column shown at display position c: its ColumnId, or -1.
  int ColumnIdAt(int c) const;

  // ScanObserver: the worker's calls, queued onto the interface thread.
  void StartFolderReached(NodeRef folder, uint64_t generation) override;
  void RebuildRows() override;
  void ScanEnded() override;

  // GridHost: what the rows tell the grid and the path box.
  void SetPathText(std::string_view path) override;
  void SetGridGeometry(const GridGeometry& geometry) override;
  void RepaintGrid() override;

  // Whether Shift is held at the moment a command runs (the keyboard's state; tests
  // replace it).
  std::function<bool()> shiftHeld;

 signals:
  // The rows were rebuilt (rowsRebuilt: another folder, the tree or the folder's files
  // changed) or the scan's refresh ran: what shows the folder's figures elsewhere (the
  // treemap window) follows.
  void ViewChanged(bool rowsRebuilt);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void closeEvent(QCloseEvent*) override;
  // A dropped export opens as an imported scan (ImportedScans.cpp).
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;

 private:
  // Handlers (Navigation.cpp unless noted).
  void JumpClick();
  void BtTopClick();
  void BtBackClick();
  void BtStartClick(QObject* sender);
  // After a jump to wanted: when the folder shown is another (wanted is not in the tree,
  // its nearest folder there is shown), says so, and offers the shown folder's
  // フォルダ再検索 when wanted is a folder on disk (made after the scan) and no scan runs.
  void SayWhenNotInTree(const std::string& wanted);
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
  void SG1Wheel(int rotation);  // Mainform.cpp
  void PImportClick();          // ImportedScans.cpp
  void PExportClick();          // ImportedScans.cpp
  // Enables the commands that act on the disk unless an imported scan shows (ImportedScans.cpp).
  void UpdateDiskCommands();
  // The status bar's note while an imported scan shows, else empty (ImportedScans.cpp).
  std::string ImportNote() const;
  void BtOptClick();   // Mainform.cpp
  void BtEndClick();   // Mainform.cpp
  void SB1DblClick();  // Mainform.cpp
  // The 800 ms refresh while a scan runs.
  void ScanTimerProc();

  void BuildControls();
  void BuildMenu();
  void BuildSortMenuItems();
  // The caption: the program's name, and "前回: " with the saved tree's date while there
  // is a baseline.
  void ShowBaselineDate();
  // The open volume's figures in the status bar (read: they could be read).
  void ShowDriveFigures(bool read);
  void CreateOtherForms();
  void FormResize(QSize oldSize);
  // Fits the columns to the grid after its client width changed by d (any sign): graph
  // column 1 and the name column take up or give back the space (the name column never
  // below a readable minimum; see Mainform.cpp). Without squeezeOthers the other columns
  // keep their widths, and what the two cannot give overflows the grid.
  void FitColumns(int d, bool squeezeOthers = true);
  // Saves and releases everything at the window's end. showProblems: the window closes
  // normally, so what could not be saved is also shown in a message before it goes.
  void FormClose(bool showProblems);
  void DrawCell(QPainter& p, int col, int row, const QRect& rect, bool selected);
  void DrawPanel(QPainter& p, int panel, const QRect& rect);
  // Brings the status bar's note (StatusNoteText of the current row and the saved tree
  // shown) up to date; called at every paint of the grid, which follows every change of
  // the rows, the current row and the tree. Tree lock held.
  void UpdateStatusNote();

  Session session_;
  // The clicked cell of the last handled button release (-1 outside the cells).
  int clickedCol = -1;
  int clickedRow = -1;
  bool DoubleClickPending = false;
  QPoint mouseDownPoint{-1, -1};
  // The window's design size and the grid's size offsets to it.
  QSize MinWindowSize;
  int gridWidthOffset = 0;
  int gridHeightOffset = 0;
  bool closed_ = false;
  // The name the start notice said the unreadable settings file would be kept under.
  std::string announcedBackup_;
  // The folder path the rows last put in the path box (see SetPathText).
  std::string pathShown_;
  // Width a narrowing took from a column other than the name and graph columns, given
  // back first when the window widens again (while the column still shows `id` at
  // `width`).
  struct Squeeze {
    int column, id, taken, width;
  };
  std::vector<Squeeze> squeezed_;
  // Per display column, the widest number of the rows being painted (onPaintRows).
  std::vector<int32_t> columnTextWidths_;
  // What status panel 5 shows beside the drive's usage (UpdateStatusNote); empty: none.
  std::string statusNote_;
  QTimer* scanTimer_ = nullptr;
  bool scanActive_ = false;  // a scan was started and its end not yet reported
};

}  // namespace ambrel
