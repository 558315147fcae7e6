// The tree's side of the folder operations (delete, delete empty folders, move): which
// way a delete goes, how the tree follows what really left the disk, and the texts that
// tell the user what stayed and why. No Qt; the window's commands (app/folder_ops) call it
// on the interface thread with the scanner stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "platform/FileOps.h"

namespace ambrel {

// How a delete runs: to the trash or for good, and whether the user is asked first.
struct DeleteChoice {
  bool toTrash;
  bool ask;
};
// Trash when (useTrashBox or Ctrl) and not Shift, read at the moment of the command; the
// question unless silentDel. So Del follows useTrashBox, Ctrl+Del always uses the trash
// and Shift+Del always deletes for good.
DeleteChoice ChooseDelete(bool useTrashBox, bool silentDel, bool shift, bool ctrl);

// Takes every folder of folders whose path no longer exists on disk out of the tree
// (RemoveSubtree with the folder), under the tree's mutex; folders already removed are
// passed over. Returns how many left the tree. Interface thread, scanner stopped.
int RemoveGoneFolders(FolderTree& tree, const std::vector<NodeRef>& folders) EXCLUDES(tree.Mutex());

struct HoldingReset {
  std::vector<NodeRef> reset;  // the folders reset, in the order met
  // The current folder lay in a folder reset: that folder, which the caller makes current
  // (Session::GoTo); else kNullNode.
  NodeRef newCurrent = kNullNode;
};

// Makes the folders that hold paths unread again, so that a scan reads them anew as
// フォルダ再検索 does (ResetForRescan, under the tree's mutex): for each path (absolute, on
// the tree's volume, without a trailing slash) the deepest folder of the tree that is it
// or holds it; one that lies in another such folder is passed over. Interface thread,
// scanner stopped.
HoldingReset ResetFoldersHolding(FolderTree& tree, const std::vector<std::string>& paths) EXCLUDES(tree.Mutex());

// Tells the scan's kept list (ScanFileList::MarkChanged) that the files at paths (absolute,
// on the tree's volume) were deleted, moved or replaced: the folder of the tree that holds
// each is left to the walk until it is read again. Interface thread.
void MarkFilesChanged(FolderTree& tree, const std::vector<std::string>& paths) EXCLUDES(tree.Mutex());

// Removes one captured folder that the tree says is empty; returns what the disk says.
using EmptyRemover = std::function<FileOpReport(const FileItem& folder)>;

struct EmptySweepResult {
  int removed = 0;               // folders that left the disk and the tree (tops of branches)
  std::vector<FileStay> stayed;  // folders that the tree took for empty but that stayed
  std::vector<NodeRef> gone;     // the folders removed from disk (tops of branches), in order
  bool stopped = false;          // a stop request ended the sweep before it was through
  // The current folder was removed: its nearest remaining ancestor, which the caller makes
  // current (Session::GoTo); else kNullNode.
  NodeRef newCurrent = kNullNode;
};

// Deletes the empty folders at and below start (normally the current folder): a folder
// that holds no file anywhere below it (totalFiles 0), whose subtree is all read (not
// NodeIncomplete) and that is not the root is removed with everything below it, and its
// children are not visited; any other folder has the rule applied to each child, in
// storage order. A folder that stays because the disk now holds something in it has the
// rule applied to its children instead, so the empty branches inside it still go. A
// folder leaves the tree (RemoveSubtree, under the mutex) only when its path is gone from
// disk. Interface thread, scanner stopped.
// Each folder is reached from the tree's root (CaptureBelow): one that now lies at or below
// a mount point other than the volume's own, or whose path leads through a symbolic link
// or now names no folder, stays with its reason, in the tree and on disk, and nothing below
// it is visited (what lies there is not what was read). A folder that stays because a mount
// point lies inside it has its children visited like one that holds files.
EmptySweepResult DeleteEmptyFolders(FolderTree& tree, NodeRef start, const EmptyRemover& remove = RemoveEmptyFolder)
    EXCLUDES(tree.Mutex());

// DeleteEmptyFolders in two halves, so that the disk work can run on another thread while
// the window goes on showing the tree. SweepEmptyFolders reads the tree (under its mutex,
// a folder at a time; nothing may change it meanwhile) and removes on disk, listing in gone
// the folders that left the disk without taking them out of the tree; with progress, each
// folder removed is counted there as an item, and a stop request ends the sweep between
// folders (stopped). ApplyEmptySweep then takes the gone folders out of the tree and moves
// in newCurrent where the current folder goes when it was among them (removed). Interface
// thread for the apply, scanner stopped for both.
EmptySweepResult SweepEmptyFolders(const FolderTree& tree, NodeRef start, const EmptyRemover& remove,
                                   FileOpProgress* progress = nullptr) EXCLUDES(tree.Mutex());
void ApplyEmptySweep(FolderTree& tree, EmptySweepResult& result) EXCLUDES(tree.Mutex());

// One line for the user about an item that stayed: the path and the reason in Japanese,
// with the entry where it failed when that is another path. For a mount point it tells
// whether the item is one, lies in one, or holds one and stayed whole or in part. UTF-8
// text; the paths are shown through EscapeForDisplay, so no name breaks the line or
// hides its bytes.
std::string StayText(const FileStay& stay);

// The system error errnum in Japanese (common ones by name, others with their number).
std::string ErrorText(int errnum);

// A byte count for the confirmation list: "0 B", "999 B", "1.00 KB" ... "12.3 GB",
// three significant digits, powers of 1024.
std::string ShortSizeText(uint64_t bytes);

}  // namespace ambrel
