// The drive list window "ドライブリスト" (TForm3): every volume with its icon, label,
// capacity, free space, usage, file system, block size and serial number. A double click
// on the main window's status bar opens it (ShowDriveList); a double click on one of its
// rows opens that volume in the main window and hides the list. Its column widths and
// its position are kept in the settings (SaveDriveListLayout).
//
// Created once at program start, after the settings were loaded, hidden; closing it only
// hides it. Everything here runs on the interface thread, except the reading of the
// volumes: a thread of its own reads which volumes are present and their figures, each
// volume beside the others, so that a slow or dead mount never holds the window. The
// list opens at once with a row per volume and fills in as the figures come; a volume
// that does not answer within MountAnswerLimit shows 応答なし.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "view/Drives.h"

class QTimer;

namespace ambrel {

struct Settings;

namespace qt {
class ImageList;
class StringGrid;
}  // namespace qt

// What the drive list needs from the main window. The main window implements it.
class DriveListHost {
 public:
  virtual ~DriveListHost() = default;
  // The drive submenu's captions as they are (the volumes' root paths, in menu order),
  // without reading the disk.
  virtual std::vector<std::string> DriveItems() const = 0;
  // The drive submenu follows the volumes present, read elsewhere (DriveRootPaths).
  virtual void SetDriveItems(const std::vector<std::string>& roots) = 0;
  // Opens the volume of this root path as the drive menu does (ChooseDrive): it becomes
  // the start path and the top of the history; the volume opens when it is not the open one.
  virtual void ChooseDrive(const std::string& rootPath) = 0;
  // The main grid's default row height in pixels.
  virtual int MainGridRowHeight() const = 0;
  // The pixel width of "100.00%" in the grid's font (the number part of a usage bar).
  virtual int PercentTextWidth() const = 0;
  // The icon strip (may be null: no icons are drawn).
  virtual const qt::ImageList* Icons() const = 0;
};

class TForm3 : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kColumns = 8;
  static constexpr int kDesignedWidth = 484;
  static constexpr int kDesignedHeight = 320;
  static constexpr int kDesignedColumnWidth = 64;

  // The list reads its start layout from `settings`, reads volumes through `fs` and
  // reaches the main window through `host`; all three outlive it. `parent` is the main
  // window (the list is its tool window).
  TForm3(Settings& settings, FileSystem& fs, DriveListHost& host, QWidget* parent = nullptr);
  ~TForm3() override;

  // The status bar's double click: show the list (or bring it to the front) with one row
  // per volume, and have the volumes present and their figures read (the drive items
  // follow). What is read within kGrace shows at once; the rest fills in as it comes,
  // rows not read yet saying 読み取り中.
  void ShowDriveList();
  static constexpr std::chrono::milliseconds kGrace{100};
  // Whether a reading of the volumes is under way.
  bool Reading() const;
  // Runs on the reading thread between reading which volumes are present and reading
  // their figures (tests change the volumes there).
  std::function<void()> afterRoots;
  // Double click in the list: open the volume of the grid's current row and hide the
  // list; nothing for a volume that is not ready or when no volume row is current.
  void PickListedDrive();
  // Puts the eight column widths and the window's left, top and width into the settings.
  void SaveDriveListLayout();
  // Paints cell (col, row) of the list into rect r of the grid.
  void DrawDriveCell(class QPainter& p, int col, int row, const class QRect& r, bool selected);

  // The records of the listed volumes, in row order (row i + 1 shows record i).
  const std::vector<DriveInfo>& Drives() const { return drives_; }
  // Header texts of the eight columns.
  static const char* HeaderText(int col);
  // The text cell (col, row) shows: the header in row 0; for a volume row its value
  // (column 4: the usage number beside the bar). Empty outside the rows.
  std::string CellText(int col, int row) const;
  // The text as the cell draws it: a mount point too long for its column elided in the
  // middle; other texts as CellText.
  QString ShownText(int col, int row) const;
  // The tooltip at a position in the grid's viewport: the whole mount point over column
  // 0 of a volume row; empty elsewhere.
  QString ToolTipAt(QPoint viewportPos) const;

  qt::StringGrid* SG1 = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Makes the window as tall as its rows, each with its one-pixel grid line.
  void FitHeight();
  // Moves the window (and shrinks it if need be) so that it lies wholly on the available
  // area of the screen it opens on.
  void KeepOnScreen();
  // The width of the widest text of column col over the volume rows.
  int32_t WidestText(int col, const class QFontMetrics& metrics) const;

  // Puts what the reading under way has brought into the rows; stops polling it once
  // it has ended.
  void TakeReading();

  struct Read;
  Settings& settings_;
  FileSystem& fs_;
  DriveListHost& host_;
  std::vector<DriveInfo> drives_;
  std::vector<bool> pending_;   // per row: its figures are still being read
  std::shared_ptr<Read> read_;  // the reading last started
  QTimer* poll_ = nullptr;
};

}  // namespace ambrel
