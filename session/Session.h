// Session: one run of the program over one volume at a time, without any window. It owns
// what the run works on (the open volume and its DriveInfo, the one folder tree of that
// volume, the scanner, the rows of the current folder and their file listing, StartPath,
// the program directory, the settings and the "←Back" ring) and its lifecycle: opening a
// volume (its figures, then its saved tree), starting and stopping scans, rebuilding the
// rows, and at the end saving the tree or deleting every saved tree.
//
// The window and ambrel-scan both run on a Session; the window adds the widgets and the
// waits that keep serving the scanner's queued calls. Everything here is called on one
// thread (the interface thread); the scanner reaches the program only through the
// ScanObserver it was given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/FolderTree.h"
#include "core/NcduImport.h"
#include "core/ScanState.h"
#include "platform/Volumes.h"
#include "session/BackRing.h"
#include "view/RowRecord.h"

namespace ambrel {

class BackgroundListing;
class Baseline;
class FileListing;
class GridHost;
class ScanObserver;
class SearchDir;
struct ColumnContext;
struct RowList;
struct RowsContext;
struct ScanDataLoadResult;
struct Settings;
struct WriteFailure;

class Session {
 public:
  // fs, observer (may be null: nobody is told) and host outlive the session. The settings
  // start as their defaults with ProgramDir set; the caller loads them.
  Session(FileSystem& fs, std::string programDir, ScanObserver* observer, GridHost& host);
  // Stops and waits for a running scanner; saves nothing (Close does).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  FileSystem& fs() const { return fs_; }
  FolderTree& tree() { return tree_; }
  const FolderTree& tree() const { return tree_; }
  // Counts the releases of the tree, so that a command that waited (a dialog, the file
  // manager) can tell that the folders it captured belong to a tree that is gone.
  uint64_t treeGeneration() const { return treeGeneration_; }
  SearchDir& scanner() { return *scanner_; }
  // ScanState of the scanner (0 idle).
  int32_t State() const;
  // A scan runs, or a worker that was told to stop has not ended yet.
  bool ScannerBusy() const;
  const DriveInfo& driveInfo() const { return driveInfo_; }
  // Reads the open volume's free and total space again (after an operation changed
  // them); the rest of its figures stay. False when they cannot be read.
  bool RereadFreeSpace();
  // The root path of the open volume; empty until one is opened.
  const std::string& DriveRoot() const { return driveRoot_; }
  // The folder navigation and scans start from: the path box's, then the folder shown.
  const std::string& StartPath() const { return startPath_; }
  void SetStartPath(std::string_view path) { startPath_.assign(path); }
  const std::string& ProgramDir() const { return programDir_; }
  Settings& settings() { return settings_; }
  const Settings& settings() const { return settings_; }
  BackRing& backRing() { return backRing_; }
  RowList& rows() { return rows_; }
  const RowList& rows() const { return rows_; }
  FileListing& listing() { return listing_; }
  // From now on the rows' file listing is read off this thread (session/BackgroundListing.h):
  // ready is called from the listing's thread when a listing was read or the file rows
  // were sorted, and the caller then calls FilesReady on this thread. The window does
  // this; ambrel-scan lists in place.
  void ListFilesInBackground(std::function<void()> ready);
  // Takes what ready announced: the rows are rebuilt with a new listing, or the file
  // rows put in the order they were sorted in and the grid repainted.
  void FilesReady() EXCLUDES(tree_.Mutex());
  // The files at paths are gone from the disk (an operation removed or moved them): the
  // rows of the folder shown leave them out from the next rebuild on, also while the
  // folder is being listed anew.
  void ForgetFiles(const std::vector<std::string>& paths) EXCLUDES(tree_.Mutex());

  // The rows' and the columns' view of the session.
  RowsContext RowsCtx();
  ColumnContext ColumnCtx() const;
  // The grid row's record, or nullptr for the header and rows past the last entry.
  RowRef RowAt(int gridRow) const;
  // Rebuilds the rows of the current folder now.
  void RebuildRows() EXCLUDES(tree_.Mutex());

  // ---- The volume ----
  // The volume that holds an absolute path (its root path), or empty.
  std::string DriveOfPath(std::string_view path) const;

  // What opening a volume does with its saved tree.
  enum class SavedTreeUse {
    Resume,       // it becomes the tree when usable (LoadSavedTree), and the baseline
    CompareOnly,  // it becomes the baseline only (LoadBaseline); the scan starts afresh
    None,         // it is not read
  };
  // How a volume is opened.
  struct OpenRequest {
    SavedTreeUse savedTree = SavedTreeUse::Resume;
    // false: a scan from StartPath starts as ScanAtOpen says, else StartPath's folder is
    // found and shown (scanned first when it is unread). true: a scan from StartPath
    // starts whatever the tree (subtreeOnly as for StartScan), unless the saved tree was
    // asked for to compare with and cannot be.
    bool scanAlways = false;
    bool subtreeOnly = false;
    // Stops a running scan and waits for its worker's end (the window keeps serving the
    // worker's queued calls meanwhile); false when the worker did not end (stuck on a mount
    // that does not answer): nothing is then done. null: RequestStop, then a plain wait.
    std::function<bool()> stopScan;
    // Told as soon as the volume's figures were read (whether they could be), before its
    // saved tree is read, which may take a while.
    std::function<void(bool figuresRead)> figuresRead;
  };
  // What opening a volume did.
  struct Opened {
    bool switched = false;        // false: root was empty or open already; nothing was done
    bool scannerStuck = false;    // the running scan did not end: nothing was done
    bool figuresRead = false;     // its figures could be read (else they are zero)
    bool savedTreeUsed = false;   // its saved tree became what savedTree asked for
    std::string notice;           // the line for the user about its saved tree, or empty
    std::string savedTreeUnused;  // when asked for and not used: why (the notice, else the reason)
    bool scanStarted = false;
  };
  // Opens the volume at root: a running scan is stopped, the old volume's tree saved and
  // released (SwitchVolume), root's figures read, its saved tree read as request says,
  // and then a scan started, or the folder shown, as request says. The window and
  // ambrel-scan open every volume through here.
  Opened OpenVolume(const std::string& root, const OpenRequest& request);
  // Makes root the open volume: the old volume's tree is saved (whatever SaveData says;
  // Close deletes it when off) and released, then root's figures are read. False when
  // they cannot be read (driveInfo then keeps what it held). The scanner must be idle.
  bool SwitchVolume(const std::string& root);
  // Makes the open volume's saved tree the tree when it is there, usable and saved from
  // the file system mounted there now (else there is no tree). Returns the line for the
  // user when something under the file's name could not be read or the tree belongs to
  // another file system, else empty; result (when given) receives the load's result and
  // its reason.
  std::string LoadSavedTree(ScanDataLoadResult* result = nullptr);
  // The open volume's saved tree as it was loaded, which every scan of the volume in this
  // run (afresh or resumed) is compared with; empty when the volume had no usable saved
  // tree of its file system (one whose hard links cannot be used still serves). Made by
  // LoadSavedTree or LoadBaseline, dropped when another volume is opened.
  const Baseline& baseline() const { return baseline_; }
  // The baseline when there is one, else null.
  const Baseline* BaselineOrNull() const;
  // Makes the open volume's saved tree the baseline without making it the tree (the tree
  // stays as it is); its hard-link file is not needed. Returns the line for the user as
  // LoadSavedTree does; result (when given) receives the load's result. False when there
  // is no usable saved tree (the baseline is then empty).
  bool LoadBaseline(std::string* notice = nullptr, ScanDataLoadResult* result = nullptr);
  // The date of the scan data file that the tree came from (LoadSavedTree) while the
  // tree holds folders read from it: 0 once the tree was released (a scan from nothing,
  // another volume) and whenever no saved tree was loaded. A resumed scan reads only what
  // the file had not read, and a rescan only the folder asked for, so neither clears it.
  PackedTime SavedTreeShown() const { return savedTreeShown_; }
  // Whether there is a tree and it is unfinished (a scan would resume it).
  bool TreeIncomplete() const;
  // Whether opening the volume goes on with a scan: AutoStart, and no tree or an
  // unfinished one.
  bool ScanAtOpen() const;
  // No row points into the tree any more, then the tree (saved first when saveFirst, a
  // volume is open and there is a tree) is freed and the scanner forgets its hard links.
  // The scanner must be idle.
  void ReleaseTree(bool saveFirst);
  // The end of the run: the open volume's tree is saved when SaveData is on, else every
  // saved tree of the program directory is deleted; then the tree is released. False
  // when the save failed; failure (when given) then receives the file that could not be
  // written and why. The scanner must be idle.
  bool Close(WriteFailure* failure = nullptr);
  // Writes the open volume's tree to its scan data file; false when nothing was written
  // (failure as for Close).
  bool SaveTree(WriteFailure* failure = nullptr) const;

  // ---- Scans read from exports ----
  // Reads a disk analysers' JSON export (core/NcduImport.h) and, when the whole file is
  // sound, makes it the tree in place of the open volume's (which is saved first, as
  // SwitchVolume saves it): the rows, columns, navigation and file rows then work on it
  // as on a volume, while nothing acts on the disk (Imported()). The scan is kept as the
  // saved tree of its key (the export's root path and label, by default
  // DefaultImportLabel): the one kept before under the key becomes the baseline the
  // change column compares with, dated by when that scan was made. A file that is not
  // sound leaves everything as it was, the kept scan included. keepFailure (when given)
  // receives why the new scan could not be kept (it is shown all the same).
  ImportResult OpenImport(const std::string& file, const std::string& label, WriteFailure* keepFailure = nullptr);
  // Whether the tree is a scan read from an export, and which.
  bool Imported() const { return !imported_.Empty(); }
  const ImportedScan& importedScan() const { return imported_; }
  // The date of the kept scan the baseline holds (seconds since 1970 UTC); 0 without one.
  int64_t BaselineScanTime() const;

  // ---- Scanning ----
  // Starts the scanner with ScanFromPath or ScanCurrent from StartPath on the open
  // volume, with the volume's cluster size and the settings' extension lists.
  // subtreeOnly ends the scan with StartPath's subtree; folder is the one a ScanCurrent
  // scan reads first. False when it did not start.
  bool StartScan(int32_t request, bool subtreeOnly = false, NodeRef folder = kNullNode);
  // Asks the scanner to stop and returns at once.
  void RequestStop();
  // Waits up to timeout for the scanner's worker to end; true when none runs.
  bool WaitForScanner(std::chrono::milliseconds timeout);

  // ---- The report ----
  // What ReportFolder gives.
  struct FolderReport {
    // Whether the folder is in the tree; else found is the deepest folder of its path that
    // is (a file system mounted on the way, or the folder gone meanwhile), and nothing else
    // was done.
    bool reached = false;
    std::string found;
    // The folders that could not be read, of the folder's subtree (of the whole tree with
    // wholeTree).
    uint32_t unreadable = 0;
    std::string text;  // the folder's rows as FormatReport gives them (tsv: for scripts)
  };
  // The rows of the folder at path as the grid shows them, sorted by sortKey (reversed
  // when asked) or, with sortKey < 0, by the remembered sort; the rows and the file
  // listing are released afterwards. There must be a tree and the scanner must be idle.
  // Trailing separators do not count. A volume's folder may differ in case (the path was
  // resolved on the disk); an imported scan's must match exactly, as nothing on this disk
  // says which case is meant.
  FolderReport ReportFolder(const std::string& path, int32_t sortKey, bool reversed, bool tsv, bool wholeTree)
      EXCLUDES(tree_.Mutex());

  // ---- Navigation in the tree ----
  // Shows the current folder: its rows are rebuilt, or the running scanner is turned to
  // it when it is not read (or not finished) yet. When the folder is unread and no scan
  // runs, returns it: the caller starts a ScanCurrent scan aimed at it; else kNullNode.
  [[nodiscard]] NodeRef ShowFolder() EXCLUDES(tree_.Mutex());
  // Navigation is the session's: the windows and the scanner's reports change the current
  // folder only through these.
  // Makes the deepest folder of path found in the tree the current folder.
  void FindFolder(const std::string& path) EXCLUDES(tree_.Mutex());
  // The root, or the parent of the current folder, becomes the current folder. False
  // without a tree.
  bool GoToRoot() EXCLUDES(tree_.Mutex());
  bool GoUp() EXCLUDES(tree_.Mutex());
  // Folder (a handle of this tree) becomes the current folder. False, changing nothing,
  // without a tree, for a null handle and for a folder taken out of the tree.
  bool GoTo(NodeRef folder) EXCLUDES(tree_.Mutex());
  // A scan's start-path walk ended at folder (ScanObserver::StartFolderReached, the tree's
  // Generation() then being generation): it becomes the current folder unless the tree was
  // released since or the folder left it; then the rows are rebuilt.
  void GoToScanStart(NodeRef folder, uint64_t generation) EXCLUDES(tree_.Mutex());

 private:
  // The scanner's cursor. Tree lock held.
  NodeRef ScanCursorLocked() const NO_THREAD_SAFETY_ANALYSIS;
  FileSystem& fs_;
  GridHost& host_;
  FolderTree tree_;
  uint64_t treeGeneration_ = 0;
  PackedTime savedTreeShown_ = 0;
  DriveInfo driveInfo_;
  std::string driveRoot_;
  std::string startPath_;
  std::string programDir_;
  BackRing backRing_;
  // What the run holds whose headers the session's users need not read; the references
  // below name its parts.
  struct Parts;
  std::unique_ptr<Parts> parts_;
  Settings& settings_;
  RowList& rows_;
  Baseline& baseline_;
  FileListing& listing_;                                   // the files of the folder shown (ShowFile)
  ImportedScan imported_;                                  // empty while a volume is open
  std::vector<std::unique_ptr<uint8_t[]>> importedFiles_;  // the file rows read from the export
  // Back to a volume: the import is forgotten and the file rows come from the disk again.
  void LeaveImport();
  std::unique_ptr<BackgroundListing> backgroundListing_;  // when the files are listed off this thread
  std::unique_ptr<SearchDir> scanner_;                    // one worker at a time
};

}  // namespace ambrel
