// The folder operations of the main window's popup menu: delete (to the trash or for
// good), delete empty folders, move through the move dialog, and the row actions (copy
// the path, open, properties, external programs), with the tree and the rows following at
// once.
//
// All of it runs on the interface thread and blocks it while the disk work runs. An
// operation asked for while a scan runs first stops the scan and waits for its end (so
// the tree is never changed by both threads), and starts it again afterwards, so that the
// scan goes on with what is left. Each operation acts on exactly what it captured when it
// ran (path, device and inode of every selected row), asks its own Japanese question when
// SilentDel is off, and shows its own message listing what stayed and why.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/Mainform.h"
#include "platform/FileOps.h"

class QWidget;

namespace ambrel {

class TForm4;

class FolderOps : public FolderOperations {
 public:
  explicit FolderOps(TForm1& form);

  // Connects RA1, SDel, CDel, RA3, RA8, RA5, RA2, RA6, N11, N21 and N31. Once, after
  // the window's menu exists.
  void Attach();

  // RA1Click (RA1 "フォルダの削除" Del, SDel Shift+Del, CDel Ctrl+Del). shiftHint and
  // ctrlHint add the modifier that the triggering shortcut itself carries.
  void DeleteFolders(bool shiftHint = false, bool ctrlHint = false);
  // RA3Click ("空フォルダの削除").
  void DeleteEmptyFolders();
  // RA8Click ("フォルダを移動", M).
  void MoveFolders();

  enum class Item { RA5, RA2, RA6, N11, N21, N31 };
  // RA6Click: the item's action on the row that grid row gridRow shows.
  void RowAction(Item item, int gridRow);
  // The middle click: action 1 open the folder, 2 to 4 external program 1 to 3.
  void RowAction(int action, int gridRow) override;

  // The move dialog, made on first use when the window has none.
  TForm4* MoveDialog();

  // The full path of the row that grid row gridRow shows (root: its root path, ending
  // with "/"); empty for the header and rows past the last. Interface thread.
  std::string PathOfGridRow(int gridRow);

 private:
  struct Selected {
    std::string path;
    NodeRef folder = kNullNode;  // for folder rows
    uint64_t size = 0;
  };
  // The rows of the grid's selection, top to bottom; empty when its top row lies past
  // the last row.
  std::vector<Selected> SelectedRows();
  // Stops a running scan and says whether one ran.
  bool PauseScan();
  void ResumeScan(bool wasRunning);
  // After a delete or move of rows: takes the folders no longer on disk out of the tree,
  // rebuilds the rows and lets a paused scan go on.
  void ForgetGoneFolders(const std::vector<Selected>& rows, bool wasRunning);
  void ShowStays(const QString& title, const std::vector<FileStay>& stays);
  bool Confirm(bool toTrash, const std::vector<Selected>& rows);
  void ShowProperties(const std::string& path, RowRef row);

  TForm1& f_;
  TForm4* ownDialog_ = nullptr;
};

// Makes the window's folder operations, attaches them to its menu items and makes the
// move dialog (Form4) when the window has none. Once, after the window's menu exists.
std::unique_ptr<FolderOperations> MakeFolderOperations(TForm1& form);

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the session bus) to
// show its properties window for path. Returns false when none answers. Interface thread.
bool ShowPropertiesByFileManager(const std::string& path);

// The program's own properties window for path: kind, sizes, dates, attributes, owner
// and permissions; for a folder of the tree also its totals. Shown without blocking;
// deletes itself when closed. Interface thread.
QWidget* ShowOwnProperties(const std::string& path, const FolderTree* tree, NodeRef folder,
                           QWidget* parent);

}  // namespace ambrel
