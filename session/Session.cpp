#include "session/Session.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/Baseline.h"
#include "core/FileListing.h"
#include "core/ScanData.h"
#include "core/SearchDir.h"
#include "platform/FileIO.h"
#include "platform/Mbcs.h"
#include "session/BackgroundListing.h"
#include "settings/Settings.h"
#include "view/Columns.h"
#include "view/Drives.h"
#include "view/GridGeometry.h"
#include "view/Report.h"
#include "view/Rows.h"

namespace ambrel {

namespace {
// Dates a kept scan's file by when the scan was made: the baseline's date is its file's.
void SetLastWriteTime(const std::string& path, int64_t unixSeconds) {
  std::error_code ec;
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixSeconds)));
  std::filesystem::last_write_time(path, when, ec);
}

// "/a/b//" gives "/a/b"; a root ("/", "//") keeps one separator.
std::string_view WithoutTrailingSeparators(std::string_view path) {
  while (path.size() > 1 && path.back() == kPathSeparator) path.remove_suffix(1);
  return path;
}
}  // namespace

struct Session::Parts {
  Settings settings;
  RowList rows;
  Baseline baseline;
  FileListing listing;
  FileLister fileLister;
  FileLister volumeLister;  // fileLister while a volume is open
};

Session::Session(FileSystem& fs, std::string programDir, ScanObserver* observer, GridHost& host)
    : fs_(fs),
      host_(host),
      programDir_(std::move(programDir)),
      parts_(std::make_unique<Parts>()),
      settings_(parts_->settings),
      rows_(parts_->rows),
      baseline_(parts_->baseline),
      listing_(parts_->listing) {
  settings_.ProgramDir = programDir_;
  parts_->fileLister = parts_->volumeLister = MakeFileLister(listing_, tree_, fs_, &driveInfo_.clusterSize);
  scanner_ = std::make_unique<SearchDir>(tree_, fs_, observer);
}

Session::~Session() = default;

void Session::ListFilesInBackground(std::function<void()> ready) {
  rows_.Clear();
  listing_.Release();
  backgroundListing_ = std::make_unique<BackgroundListing>(fs_, std::move(ready));
  parts_->fileLister = backgroundListing_->Lister(tree_, &driveInfo_.clusterSize);
}

int32_t Session::State() const { return scanner_->State().load(); }

bool Session::ScannerBusy() const { return State() != ScanIdle || scanner_->Running(); }

RowsContext Session::RowsCtx() {
  RowsContext ctx{tree_, settings_, parts_->fileLister, host_, BaselineOrNull()};
  // The file rows of an imported scan are the export's, sorted with the rows.
  if (backgroundListing_ && !Imported()) ctx.fileOrder = backgroundListing_.get();
  return ctx;
}

void Session::ForgetFiles(const std::vector<std::string>& paths) {
  if (!backgroundListing_ || Imported() || !tree_.HasTree()) return;
  NodeRef shown;
  std::string folder;
  {
    MutexLock lock(tree_.Mutex());
    shown = tree_.CurrentFolder();
    folder = tree_.PathOf(shown);
  }
  if (folder.empty() || folder.back() != tree_.Separator()) folder += tree_.Separator();
  std::vector<std::string> names;
  for (const std::string& p : paths)
    if (p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 &&
        p.find(tree_.Separator(), folder.size()) == std::string::npos)
      names.push_back(p.substr(folder.size()));
  backgroundListing_->ForgetFiles(shown, names);
}

void Session::FilesReady() {
  if (!backgroundListing_) return;
  bool sorted = false;
  if (backgroundListing_->ListingCame(rows_, &sorted))
    RebuildRows();
  else if (sorted)
    host_.RepaintGrid();
}

const Baseline* Session::BaselineOrNull() const { return baseline_.Empty() ? nullptr : &baseline_; }

bool Session::ScanAtOpen() const { return settings_.AutoStart && (!tree_.HasTree() || TreeIncomplete()); }

void Session::RequestStop() { scanner_->Stop(); }

bool Session::WaitForScanner(std::chrono::milliseconds timeout) { return scanner_->Join(timeout); }

ColumnContext Session::ColumnCtx() const {
  return ColumnContext{tree_, settings_,
                       DriveFigures{driveInfo_.totalClusters, driveInfo_.freeClusters, driveInfo_.clusterSize},
                       BaselineOrNull()};
}

RowRef Session::RowAt(int gridRow) const { return rows_.AtGridRow(gridRow); }

void Session::RebuildRows() { ambrel::RebuildRows(rows_, RowsCtx()); }

std::string Session::DriveOfPath(std::string_view path) const { return ambrel::DriveOfPath(DriveRootPaths(fs_), path); }

bool Session::SwitchVolume(const std::string& root) {
  // Whatever SaveData says: the tree is kept to resume when the volume comes back.
  ReleaseTree(true);
  LeaveImport();
  baseline_.Clear();
  driveRoot_ = root;
  const bool read = ReadDriveInfo(fs_, driveRoot_, driveInfo_);
  scanner_->SetClusterSize(driveInfo_.clusterSize);
  return read;
}

bool Session::RereadFreeSpace() {
  DriveInfo now;
  if (driveRoot_.empty() || !ReadDriveInfo(fs_, driveRoot_, now)) return false;
  driveInfo_.freeClusters = now.freeClusters;
  driveInfo_.totalClusters = now.totalClusters;
  return true;
}

Session::Opened Session::OpenVolume(const std::string& root, const OpenRequest& request) {
  Opened opened;
  // The open volume stays open: its tree and the folder shown stay as they are. An
  // imported scan named like the volume's root is left for the volume.
  if (root.empty() || (root == driveRoot_ && !Imported())) return opened;
  // A running scan ends first (and a worker that is ending is waited for): the tree it
  // writes to is saved and freed next. A worker that does not end keeps the tree.
  if (ScannerBusy()) {
    if (request.stopScan) {
      if (!request.stopScan()) {
        opened.scannerStuck = true;
        return opened;
      }
    } else {
      RequestStop();
      scanner_->Join();
    }
  }
  opened.switched = true;
  // The old volume's tree is saved (whatever SaveData says; Close deletes it when off)
  // and released; the new volume's figures are read.
  opened.figuresRead = SwitchVolume(root);
  if (request.figuresRead) request.figuresRead(opened.figuresRead);
  // Its saved tree, if one is there and usable, spares a scan or is compared with.
  ScanDataLoadResult loaded;
  switch (request.savedTree) {
    case SavedTreeUse::Resume:
      opened.notice = LoadSavedTree(&loaded);
      opened.savedTreeUsed = loaded.code == ScanDataLoad::Loaded;
      break;
    case SavedTreeUse::CompareOnly:
      opened.savedTreeUsed = LoadBaseline(&opened.notice, &loaded);
      if (!opened.savedTreeUsed && loaded.code == ScanDataLoad::Loaded)
        loaded.reason = "there is no memory to keep its figures";
      break;
    case SavedTreeUse::None: opened.savedTreeUsed = true; break;
  }
  if (!opened.savedTreeUsed) opened.savedTreeUnused = opened.notice.empty() ? loaded.reason : opened.notice;
  // Scan what is missing, else show the start folder, else the empty rows.
  if (request.scanAlways) {
    // Nothing to compare with: the comparison asked for cannot be made.
    if (request.savedTree == SavedTreeUse::CompareOnly && !opened.savedTreeUsed) return opened;
    opened.scanStarted = StartScan(ScanFromPath, request.subtreeOnly);
  } else if (ScanAtOpen()) {
    opened.scanStarted = StartScan(ScanFromPath, request.subtreeOnly);
  } else if (tree_.HasTree()) {
    FindFolder(startPath_);
    if (const NodeRef unread = ShowFolder(); unread != kNullNode)
      opened.scanStarted = StartScan(ScanCurrent, false, unread);
  } else {
    RebuildRows();  // no tree: the header and one empty row
  }
  return opened;
}

std::string Session::LoadSavedTree(ScanDataLoadResult* result) {
  std::string notice;
  // Absent, old or malformed: no tree.
  // The tree as loaded is what this run's scans of the volume are compared with; so is a
  // saved tree whose hard links cannot be used, which is not resumed.
  const ScanDataLoadResult loaded = LoadScanData(tree_, settings_.ProgramDir, driveRoot_, driveInfo_.identity,
                                                 SavedTreeAgeLimit(settings_), &notice, &baseline_);
  if (result != nullptr) *result = loaded;
  // The date of the file the tree came from, while it shows what the file holds.
  savedTreeShown_ = loaded.code == ScanDataLoad::Loaded && tree_.HasTree()
                        ? PackTime(UnixSecondsOfFileTime(loaded.savedFileTime))
                        : 0;
  return notice;
}

bool Session::LoadBaseline(std::string* notice, ScanDataLoadResult* result) {
  std::string line;
  const ScanDataLoadResult loaded = LoadScanBaseline(baseline_, settings_.ProgramDir, driveRoot_, driveInfo_.identity,
                                                     SavedTreeAgeLimit(settings_), &line);
  if (notice != nullptr) *notice = line;
  if (result != nullptr) *result = loaded;
  return !baseline_.Empty();
}

void Session::LeaveImport() {
  if (!Imported()) return;
  imported_ = ImportedScan{};
  importedFiles_.clear();
  parts_->fileLister = parts_->volumeLister;
}

ImportResult Session::OpenImport(const std::string& file, const std::string& label, WriteFailure* keepFailure) {
  ImportedScan next;
  next.label = label.empty() ? DefaultImportLabel(file) : label;
  const std::shared_ptr<const ExtensionLists> lists = settings_.ExtensionLists.Load();
  const ImportResult r = ImportNcdu(file, *lists, tree_, next, [this] {
    ReleaseTree(true);
    LeaveImport();
  });
  if (!r.ok) return r;
  ++treeGeneration_;
  imported_ = std::move(next);
  driveRoot_ = ImportedRootName(imported_.rootPath);
  driveInfo_ = DriveInfo{};
  driveInfo_.rootPath = driveRoot_;
  scanner_->SetClusterSize(0);
  startPath_ = imported_.rootPath;
  savedTreeShown_ = 0;
  parts_->fileLister = [this](std::vector<RowRef>& rows) -> int32_t {
    NodeRef folder;
    {
      MutexLock lock(tree_.Mutex());
      folder = tree_.HasTree() ? tree_.CurrentFolder() : kNullNode;
    }
    if (folder == kNullNode) return 0;
    return static_cast<int32_t>(ListImportedFiles(imported_, folder, importedFiles_, rows));
  };
  // The scan kept before under the key is what this one is compared with; then this one
  // takes its place, dated by when it was made.
  const std::string kept = ImportedScanFileName(imported_.rootPath, imported_.label);
  LoadScanBaselineAs(baseline_, programDir_, driveRoot_, kept, VolumeIdentity{});
  if (SaveScanDataAs(tree_, programDir_, driveRoot_, kept, VolumeIdentity{}, keepFailure) && imported_.timestamp > 0)
    SetLastWriteTime(programDir_ + kPathSeparator + kept, imported_.timestamp);
  return r;
}

int64_t Session::BaselineScanTime() const {
  return baseline_.Empty() ? 0 : UnixSecondsOfFileTime(baseline_.SavedFileTime());
}

bool Session::TreeIncomplete() const {
  if (!tree_.HasTree()) return false;
  MutexLock lock(tree_.Mutex());
  return tree_.node(tree_.Root()).has(kNodeIncomplete);
}

void Session::ReleaseTree(bool saveFirst) {
  // No row may point into the tree from here on.
  rows_.Clear();
  importedFiles_.clear();
  host_.SetGridGeometry(GeometryWithoutTree());
  if (saveFirst && !driveRoot_.empty() && tree_.HasTree()) SaveTree();
  listing_.Release();
  if (backgroundListing_) backgroundListing_->Release();
  {
    MutexLock lock(tree_.Mutex());
    tree_.FreeTree();
  }
  savedTreeShown_ = 0;
  ++treeGeneration_;
  scanner_->ForgetHardLinks();
}

bool Session::Close(WriteFailure* failure) {
  rows_.Clear();
  bool saved = true;
  if (settings_.SaveData) {
    if (!driveRoot_.empty() && tree_.HasTree()) saved = SaveTree(failure);
  } else {
    DeleteAllScanData(programDir_);
  }
  ReleaseTree(false);
  return saved;
}

bool Session::SaveTree(WriteFailure* failure) const {
  // An imported scan was kept when it was read and never changes; no volume's file takes it.
  if (Imported()) return true;
  return SaveScanData(tree_, programDir_, driveRoot_, driveInfo_.identity, failure);
}

bool Session::StartScan(int32_t request, bool subtreeOnly, NodeRef folder) {
  if (Imported()) return false;  // nothing of an export is on this disk
  ScanOptions options;
  options.rootPath = driveRoot_;
  options.startPath = startPath_;
  options.subtreeOnly = subtreeOnly;
  scanner_->SetClusterSize(driveInfo_.clusterSize);
  scanner_->SetExtensionLists(settings_.ExtensionLists.Load());
  return scanner_->Start(request, options, folder);
}

Session::FolderReport Session::ReportFolder(const std::string& path, int32_t sortKey, bool reversed, bool tsv,
                                            bool wholeTree) {
  FolderReport report;
  {
    MutexLock lock(tree_.Mutex());
    const NodeRef folder = tree_.FindPath(path);
    report.found = tree_.PathOf(folder);
    const std::string_view found = WithoutTrailingSeparators(report.found);
    const std::string_view wanted = WithoutTrailingSeparators(path);
    report.reached = found == wanted || (!Imported() && EqualNoCase(found, wanted));
    if (!report.reached) return report;
    report.unreadable = tree_.CountUnreadable(wholeTree ? tree_.Root() : folder);
  }
  RebuildRows();
  if (sortKey >= 0)
    SortRows(rows_, sortKey, reversed, RowsCtx());
  else
    ReapplySort(rows_, RowsCtx());
  {
    MutexLock lock(tree_.Mutex());
    report.text = FormatReport(rows_, ColumnCtx(), tsv);
  }
  rows_.Clear();
  listing_.Release();
  return report;
}

// The analysis cannot see that the scanner's tree is this session's tree, whose lock
// the caller holds.
NodeRef Session::ScanCursorLocked() const { return scanner_->ScanCursor(); }

NodeRef Session::ShowFolder() {
  if (!tree_.HasTree()) return kNullNode;
  const int32_t state = State();
  bool unlisted, incomplete;
  NodeRef shown;
  {
    MutexLock lock(tree_.Mutex());
    // The scanner is about to read this very folder and shows it itself.
    if (state >= ScanCurrent && tree_.CurrentFolder() == ScanCursorLocked()) return kNullNode;
    shown = tree_.CurrentFolder();
    const FolderNode cur = tree_.node(shown);
    unlisted = cur.has(kNodeUnlisted);
    incomplete = cur.has(kNodeIncomplete);
  }
  // A folder not yet read: the scanner reads it first and has its rows built.
  if (unlisted) {
    if (state == ScanIdle) return shown;
    scanner_->Redirect(shown);
    return kNullNode;
  }
  // A listed folder: an unfinished subtree is finished first while passes run.
  if (incomplete && state == ScanRunning) scanner_->Redirect(shown);
  RebuildRows();
  return kNullNode;
}

void Session::FindFolder(const std::string& path) {
  MutexLock lock(tree_.Mutex());
  tree_.FindPath(path);
}

bool Session::GoToRoot() {
  if (!tree_.HasTree()) return false;
  MutexLock lock(tree_.Mutex());
  tree_.SetCurrentFolder(tree_.Root());
  return true;
}

bool Session::GoUp() {
  if (!tree_.HasTree()) return false;
  MutexLock lock(tree_.Mutex());
  if (tree_.CurrentFolder() != tree_.Root()) tree_.SetCurrentFolder(tree_.node(tree_.CurrentFolder()).parent());
  return true;
}

bool Session::GoTo(NodeRef folder) {
  if (!tree_.HasTree() || folder == kNullNode) return false;
  MutexLock lock(tree_.Mutex());
  if (tree_.Removed(folder)) return false;
  tree_.SetCurrentFolder(folder);
  return true;
}

void Session::GoToScanStart(NodeRef folder, uint64_t generation) {
  {
    MutexLock lock(tree_.Mutex());
    if (tree_.HasTree() && tree_.Generation() == generation && folder != kNullNode && !tree_.Removed(folder))
      tree_.SetCurrentFolder(folder);
  }
  RebuildRows();
}

}  // namespace ambrel
