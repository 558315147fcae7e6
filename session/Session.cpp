#include "session/Session.h"

#include <mutex>

#include "core/ScanData.h"
#include "platform/FileIO.h"

namespace ambrel {

Session::Session(FileSystem& fs, std::string programDir, ScanObserver* observer, GridHost& host)
    : fs_(fs), host_(host), programDir_(std::move(programDir)) {
  settings_.ProgramDir = programDir_;
  fileLister_ = MakeFileLister(listing_, tree_, fs_, &driveInfo_.clusterSize);
  scanner_ = std::make_unique<SearchDir>(tree_, fs_, observer);
}

Session::~Session() = default;

void Session::ListFilesInBackground(std::function<void()> ready) {
  rows_.Clear();
  listing_.Release();
  backgroundListing_ = std::make_unique<BackgroundListing>(fs_, std::move(ready));
  fileLister_ = backgroundListing_->Lister(tree_, &driveInfo_.clusterSize);
}

ColumnContext Session::ColumnCtx() const {
  return ColumnContext{tree_, settings_,
                       DriveFigures{driveInfo_.totalClusters, driveInfo_.freeClusters, driveInfo_.clusterSize},
                       BaselineOrNull()};
}

NodeRef Session::NodeOfRow(RowRef r) const {
  if (!r || !IsFolderRow(r) || !tree_.HasTree()) return kNullNode;
  const NodeRef parent = RowParent(r);
  if (parent == kNullNode) return tree_.root;
  NodeRef found = kNullNode;
  tree_.ForEachChild(parent, [&](NodeRef c) {
    if (FolderRow(tree_, c) == r) found = c;
  });
  return found;
}

void Session::RebuildRows() { ambrel::RebuildRows(rows_, RowsCtx()); }

std::string Session::DriveOfPath(std::string_view path) const { return ambrel::DriveOfPath(DriveRootPaths(fs_), path); }

bool Session::SwitchVolume(const std::string& root) {
  // Whatever SaveData says: the tree is kept to resume when the volume comes back.
  ReleaseTree(true);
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

bool Session::TreeIncomplete() const {
  if (!tree_.HasTree()) return false;
  std::lock_guard<std::mutex> lock(tree_.Mutex());
  return tree_.node(tree_.root).has(kNodeIncomplete);
}

void Session::ReleaseTree(bool saveFirst) {
  // No row may point into the tree from here on.
  rows_.Clear();
  host_.SetGridGeometry(GeometryWithoutTree());
  if (saveFirst && !driveRoot_.empty() && tree_.HasTree()) SaveTree();
  listing_.Release();
  if (backgroundListing_) backgroundListing_->Release();
  tree_.FreeTree();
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
  return SaveScanData(tree_, programDir_, driveRoot_, driveInfo_.identity, failure);
}

bool Session::StartScan(int32_t request, bool subtreeOnly, NodeRef folder) {
  ScanOptions options;
  options.rootPath = driveRoot_;
  options.startPath = startPath_;
  options.subtreeOnly = subtreeOnly;
  scanner_->SetClusterSize(driveInfo_.clusterSize);
  scanner_->SetExtensionLists(settings_.ExtensionLists.Load());
  return scanner_->Start(request, options, folder);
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
    std::lock_guard<std::mutex> lock(tree_.Mutex());
    // The scanner is about to read this very folder and shows it itself.
    if (state >= ScanCurrent && tree_.currentFolder == ScanCursorLocked()) return kNullNode;
    shown = tree_.currentFolder;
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
  std::lock_guard<std::mutex> lock(tree_.Mutex());
  tree_.FindPath(path);
}

bool Session::GoToRoot() {
  if (!tree_.HasTree()) return false;
  std::lock_guard<std::mutex> lock(tree_.Mutex());
  tree_.currentFolder = tree_.root;
  return true;
}

bool Session::GoUp() {
  if (!tree_.HasTree()) return false;
  std::lock_guard<std::mutex> lock(tree_.Mutex());
  if (tree_.currentFolder != tree_.root) tree_.currentFolder = tree_.node(tree_.currentFolder).parent();
  return true;
}

}  // namespace ambrel
