// The folder operations of the main window's popup menu: delete (to the trash or for
// good), delete empty folders, move through the move dialog, and the row actions (copy
// the path, open, properties, external programs), with the tree and the rows following at
// once.
//
// The capture, the questions and the tree's changes run on the interface thread; the disk
// work of delete, 空フォルダの削除 and move (and a move's check of the destination) runs on
// a worker thread while the window goes on (a local event loop serves it), with a progress
// window and 中止 (OperationProgress). While it runs, what would change the tree waits or
// is refused (TForm1::RefusedWhileOperation), and closing asks whether to stop it. An
// operation asked for while a scan runs first stops the scan and waits for its end (so
// the tree is never changed by both threads), and starts it again afterwards, so that the
// scan goes on with what is left; a scanner that has neither ended nor read anything for
// MountAnswerLimit (stuck on a mount that does not answer) is not waited for further: the
// operation is refused with a message and does nothing. Each operation acts on exactly what it captured when the
// command was given, before any question, dialog or wait (path, tree folder and identity on
// disk of every selected row), so a refresh that sorts the rows anew meanwhile changes
// nothing of it. It asks its own Japanese question when SilentDel is off and shows its own
// message listing what stayed and why; every name in them is shown escaped
// (EscapeForDisplay), so no name breaks a line of the list.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Mainform.h"
#include "app/OperationProgress.h"
#include "platform/FileOps.h"
#include "view/Rows.h"

class QObject;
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

  // An item that stands in for the grid's selection and current row in the commands given
  // while it is set (the treemap window's popup menu acts on a tile's item so): delete,
  // move and the row actions act on it, 空フォルダの削除 starts at it; each captures it
  // when the command is given, as it captures selected rows. Set just before the menu
  // opens and cleared (nullopt) when it closes. An item of a tree released since is
  // acted on by nothing.
  void SetMenuTarget(std::optional<RowTarget> target);

  // The move dialog, made on first use when the window has none.
  TForm4* MoveDialog();

  // The full path of the row that grid row gridRow shows (root: its root path, ending
  // with "/"); empty for the header and rows past the last. Interface thread.
  std::string PathOfGridRow(int gridRow);

  // How long プロパティ表示 waits for the file manager before showing the program's own
  // window (the wait never blocks the window).
  int propertiesTimeoutMs = 5000;
  // How long an operation runs before its progress window shows (a quick one shows none).
  int progressDelayMs = 300;

  bool Running() const override { return running_; }
  void StopThenClose() override;
  bool RunAsOperation(const QString& title, uint64_t entries,
                      const std::function<void(FileOpProgress&)>& work) override;

 private:
  using Selected = RowTarget;
  // What a command acts on, fixed when it is given.
  struct Capture {
    std::vector<Selected> rows;  // the selected rows, top to bottom
    CaptureResult items;         // their identities on disk
    std::string drive;           // the volume and tree the folders belong to
    uint64_t generation = 0;
  };
  // The menu target as a one-row list; empty when none is set or its tree is gone.
  std::vector<Selected> MenuTargetRows() const;
  // The targets of grid rows top to bottom; empty when top lies past the last row.
  std::vector<Selected> RowsOf(int topGridRow, int bottomGridRow);
  // The grid's selection, captured in the tree and on disk.
  Capture CaptureSelection();
  // Whether the tree that c's folders belong to is still the window's.
  bool StillSameTree(const Capture& c) const;
  // Stops a running scan and says whether one ran; nullopt when the scanner has neither
  // stopped nor read anything for MountAnswerLimit (stuck on a mount that does not
  // answer): that is told and the operation does nothing.
  std::optional<bool> PauseScan();
  void ResumeScan(bool wasRunning);
  // After a delete or move of rows: takes the folders no longer on disk out of the tree,
  // rebuilds the rows and lets a paused scan go on.
  void ForgetGoneFolders(const Capture& c, bool wasRunning);
  void ShowStays(const QString& title, const std::vector<FileStay>& stays);
  // The one question about the names that exist at a move's destination, listed
  // escaped: 上書き (kReplace), スキップ (kSkip) or キャンセル (nullopt).
  std::optional<ExistingAnswer> AskAboutExisting(const std::vector<ExistingName>& existing);
  // Why a move was refused: the copies need more than is free, with the figures.
  void ShowNoSpace(const MovePlan& plan);
  // After a move: when the destination lies in the open tree, it is read again (and so
  // are the folders the moved files left); a folder that moved in part is read again
  // wherever it went. A scan is started for them; false when none was needed.
  bool RescanAfterMove(const Capture& c, const FileOpReport& report, const std::string& destination);
  // The delete question over rows (captured as items). Moving to the trash says that no
  // space comes back until the trash is emptied. On a volume that can share extents it
  // also tells what the delete would free (FreedSpace), worked out on a worker thread
  // while the question shows and filled in when done; an answer given before stops the
  // work. True for はい.
  bool Confirm(bool toTrash, const std::vector<Selected>& rows, const std::vector<FileItem>& items);
  // Makes the folders of the tree that hold paths unread and starts a scan that reads them
  // again (as フォルダ再検索 does), the folder shown staying shown; false when none was.
  bool RescanFolders(const std::vector<std::string>& paths);
  // Runs work(progress) on a worker thread and serves the window until it returns, with the
  // progress window titled title over it after progressDelayMs. Returns what work returned.
  template <class Work>
  auto OnWorker(const QString& title, const OperationTotals& totals, Work work);
  // The tree's figures of the captured rows, the denominators of the progress window.
  OperationTotals TotalsOfRows(const std::vector<Selected>& rows, bool countsEntries, bool countsBytes);
  // Whether another operation runs; then says so and the command does nothing.
  bool Refused();
  // Ends an operation: shows what stayed (unless the window closes for a termination
  // request) and closes the window when that was asked while it ran.
  void Finish(const QString& title, const std::vector<FileStay>& stays);
  void ShowProperties(const std::string& path, NodeRef folder);

  TForm1& f_;         // its controls, dialogs and waits
  Session& session_;  // the tree, rows, settings and scanner the operations act on
  TForm4* ownDialog_ = nullptr;
  std::optional<RowTarget> menuTarget_;
  uint64_t menuTargetGeneration_ = 0;
  std::string menuTargetDrive_;
  bool running_ = false;                // an operation's worker is at work
  FileOpProgress* progress_ = nullptr;  // its counts and stop request, while it runs
  bool closeAfter_ = false;             // the window closes once the operation has ended
};

// Makes the window's folder operations, attaches them to its menu items and makes the
// move dialog (Form4) when the window has none. Once, after the window's menu exists.
std::unique_ptr<FolderOperations> MakeFolderOperations(TForm1& form);

// Asks the desktop's file manager (org.freedesktop.FileManager1 on the session bus) to
// show its properties window for path, without waiting for it: done(true) runs once it
// has answered, done(false) when there is no bus, no such service, an error, or no answer
// within timeoutMs. done runs later on context's thread (never inside this call) and not
// at all once context is gone. Interface thread.
void AskFileManagerForProperties(const std::string& path, QObject* context, int timeoutMs,
                                 std::function<void(bool shown)> done);

// A folder's totals in the tree, taken when a command was given.
struct FolderTotals {
  uint64_t size = 0;
  uint64_t occupied = 0;
  int32_t files = 0;
  int32_t folders = 0;
  bool incomplete = false;
  bool unreadable = false;    // the folder itself could not be read
  uint32_t unreadableIn = 0;  // folders at and below it that could not be read
};
// The totals of folder. Tree's mutex held.
FolderTotals TotalsOf(const FolderTree& tree, NodeRef folder) REQUIRES(tree.Mutex());

// The program's own properties window for path: kind, sizes, dates, attributes, owner
// and permissions; for a folder of the tree also its totals ("内容"), which for a folder
// that could not be read say so instead of counting nothing, and otherwise tell how many
// folders below could not be read. Opens at once with the name and the place; the path
// is read on a thread of its own and the rest fills in when read (the row "読み取り中"
// shows until then, for ever on a mount that does not answer). Never waits;
// deletes itself when closed. Interface thread.
QWidget* ShowOwnProperties(const std::string& path, const std::optional<FolderTotals>& totals, QWidget* parent);

// Opens path with the desktop's default application (xdg-open, given the path's bytes as
// they are; when it cannot be started, Qt's opener with the bytes percent-encoded). Returns
// 0 when one of them took it, else why xdg-open could not be started (an errno value).
int OpenInDesktop(const std::string& path);

// Tells the user, in a message over parent titled title, that path could not be opened and
// why (Japanese words; path shown escaped). Waits for the answer.
void ShowNotOpened(QWidget* parent, const QString& title, const QString& how, const std::string& path,
                   const QString& why);

// OpenInDesktop, and ShowNotOpened under title when nothing could open path.
void OpenInDesktopOrSay(QWidget* parent, const QString& title, const std::string& path);

}  // namespace ambrel
