#include "core/SearchDir.h"

#include "core/FolderReading.h"
#include "core/HardLinkTable.h"
#include "core/OpenTreeFolder.h"
#include "core/ScanFileList.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/Categories.h"
#include "platform/Mbcs.h"

namespace ambrel {

namespace {
constexpr uint32_t kUnread = kNodeUnlisted | kNodeIncomplete;
}  // namespace

struct SearchDir::Frame {
  NodeRef folder;
  HandlePtr handle;
  bool complete;
  bool iterating;
  bool released;  // handle let go while a subfolder is read (deep levels)
  int32_t remaining;
  int32_t budget;
  NodeRef cursor;          // the next child record to look at, kNullNode at the end
  uint32_t cursorIndex;    // cursor's place among the folder's children
  uint64_t device, inode;  // the folder's, while its handle is released
};

SearchDir::SearchDir(FolderTree& tree, FileSystem& fs, ScanObserver* observer)
    : tree_(tree), fs_(fs), observer_(observer), scratch_(new FolderReading()) {}

SearchDir::~SearchDir() {
  Stop();
  Join();
}

int SearchDir::DefaultReadAheadThreads() {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(processors - 1, 1, 7);
}

void SearchDir::SetExtensionLists(std::shared_ptr<const ExtensionLists> lists) { lists_.Publish(std::move(lists)); }

std::shared_ptr<const ExtensionLists> SearchDir::PublishedExtensionLists() const { return lists_.Load(); }

void SearchDir::ForgetHardLinks() {
  MutexLock lock(tree_.Mutex());
  tree_.HardLinks().Clear();
}

ScanCounters SearchDir::Counters() const {
  ScanCounters c;
  c.foldersRead = foldersRead_.load();
  c.filesSeen = filesSeen_.load();
  c.hardLinksSkipped = hardLinksSkipped_.load();
  c.mountsSkipped = mountsSkipped_.load();
  c.foldersReadAhead = foldersReadAhead_.load();
  c.readAheadPeak = readAheadPeak_.load();
  c.readAheadJobsHeld = readAheadJobsHeld_.load();
  c.readAheadBytesHeld = readAheadBytesHeld_.load();
  return c;
}

bool SearchDir::Start(int32_t request, const ScanOptions& options, NodeRef folder) {
  if (request != ScanCurrent && request != ScanFromPath) return false;
  if (state_.load() != ScanIdle) return false;
  if (thread_.joinable()) Join();
  options_ = options;
  {
    // The cursor is the folder asked for at once, so that the window can tell that the
    // worker is about to show it; the start-path walk begins at the root.
    MutexLock lock(tree_.Mutex());
    const bool created = !tree_.HasTree() && tree_.CreateRoot(options.rootPath);
    // The kept list knows every file only when it saw the tree grow from nothing.
    if (created && keepFileList_) tree_.FileList().Begin();
    scanCursor_ = request == ScanCurrent && !created ? folder : tree_.Root();
  }
  {
    MutexLock lock(requestMutex_);
    target_ = folder;
  }
  // The walk holds up to kHeldDepth handles of its own, the helpers two each at most.
  const int helpers = std::max(readAheadThreads_, readAheadThreads_ > 0 ? readAheadIoThreads_ : 0);
  readAhead_.Configure(readAheadThreads_, readAheadIoThreads_,
                       std::clamp(fs_.HandleBudget() - kHeldDepth - 2 * helpers - 8, 8, kReadAheadJobs));
  int32_t idle = ScanIdle;
  if (!state_.compare_exchange_strong(idle, request)) return false;
  {
    MutexLock lock(endMutex_);
    ended_ = false;
  }
  running_.store(true);
  thread_ = std::thread([this] { Body(); });
  return true;
}

void SearchDir::Stop() {
  int32_t v = state_.load();
  while (v != ScanIdle && !state_.compare_exchange_weak(v, ScanStopping)) {
  }
}

bool SearchDir::Redirect(NodeRef folder) {
  {
    MutexLock lock(requestMutex_);
    target_ = folder;
  }
  int32_t v = state_.load();
  while (v == ScanRunning || v == ScanCurrent || v == ScanFromPath) {
    if (state_.compare_exchange_weak(v, ScanCurrent)) return true;
  }
  return false;
}

bool SearchDir::Join(std::chrono::milliseconds timeout) {
  {
    MutexLock lock(endMutex_);
    if (!endCv_.wait_for(lock.Native(), timeout, [this]() REQUIRES(endMutex_) { return ended_; })) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

// ---------------------------------------------------------------------------------------
// The worker body.

void SearchDir::Body() {
  if (observer_ != nullptr) observer_->ScanStarted();
  const bool haveTree = PrepareVolume();
  readAheadPeak_.store(0);
  readAhead_.StartHelpers();
  int32_t acted = state_.load();
  do {
    if (haveTree) acted = ServeRequests(acted);
  } while (!EndScan(acted));
  if (observer_ != nullptr) observer_->ScanEnded();
  {
    MutexLock lock(endMutex_);
    ended_ = true;
    running_.store(false);
  }
  endCv_.notify_all();
}

bool SearchDir::PrepareVolume() {
  std::string rootName;
  {
    MutexLock lock(tree_.Mutex());
    if (tree_.HasTree()) rootName = tree_.node(tree_.Root()).name();
  }
  volumeDeviceKnown_ = false;
  if (!rootName.empty()) {
    FolderHandle h = fs_.OpenFolder(rootName, &volumeDevice_);
    volumeDeviceKnown_ = h != kNoFolder;
    fs_.Close(h);
    if (volumeDeviceKnown_) {
      // The inodes of a loaded table belong to the volume; its device number may differ.
      MutexLock lock(tree_.Mutex());
      tree_.HardLinks().SetVolume(volumeDevice_);
    }
  }
  readAhead_.SetVolume(volumeDeviceKnown_, volumeDevice_);
  readAhead_.SetListFloor(keepFileList_ ? tree_.FileList().FloorWord() : nullptr);
  return !rootName.empty();
}

int32_t SearchDir::ServeRequests(int32_t acted) {
  for (;;) {
    if (acted == ScanFromPath || acted == ScanCurrent) {
      ServeRequest(acted);
      int32_t expected = acted;
      if (!state_.compare_exchange_strong(expected, ScanRunning)) {
        acted = expected;  // a newer request (2 goes round again) or a stop
        if (acted == ScanCurrent || acted == ScanFromPath) continue;
        return acted;
      }
      acted = ScanRunning;
    }
    if (acted != ScanRunning) return acted;
    RunRequestedPasses();
    acted = state_.load();
    if (acted != ScanCurrent && acted != ScanFromPath) return acted;
  }
}

void SearchDir::ServeRequest(int32_t request) {
  if (request == ScanFromPath) {
    StartPathWalk();
    NodeRef start;
    uint64_t generation;
    {
      MutexLock lock(tree_.Mutex());
      start = scanCursor_;
      generation = tree_.Generation();
    }
    if (observer_ != nullptr) observer_->StartFolderReached(start, generation);
    return;
  }
  NodeRef cur;
  bool unread;
  {
    MutexLock lock(tree_.Mutex());
    {
      MutexLock requested(requestMutex_);
      cur = target_;
    }
    if (cur == kNullNode || Orphaned(cur)) cur = tree_.Root();
    scanCursor_ = cur;
    unread = tree_.node(cur).has(kNodeUnlisted);
  }
  if (unread) {
    // Opened name by name from the root: a folder that cannot be opened is read and
    // empty; no other folder is ever read in its place.
    ListFolder(cur, OpenByTreePath(cur));
    if (observer_ != nullptr) observer_->RebuildRows();
  }
}

void SearchDir::RunRequestedPasses() {
  NodeRef cursor;
  bool cursorIncomplete;
  {
    MutexLock lock(tree_.Mutex());
    cursor = scanCursor_;
    cursorIncomplete = tree_.node(cursor).has(kNodeIncomplete);
  }
  if (cursorIncomplete) RunPasses(cursor);
  if (options_.subtreeOnly) return;
  bool rootIncomplete;
  {
    MutexLock lock(tree_.Mutex());
    rootIncomplete = tree_.node(tree_.Root()).has(kNodeIncomplete);
  }
  if (rootIncomplete) RunPasses(tree_.Root());
}

bool SearchDir::EndScan(int32_t& acted) {
  // The last write: 0, only over the value acted on; a redirect that arrived meanwhile
  // is served first, a stop ends the scan as well. The helpers end before it, so that
  // the window's end-of-scan update follows the 0 at once.
  readAheadPeak_.store(std::max(readAheadPeak_.load(), readAhead_.PeakHelpers()));
  readAhead_.StopHelpers();
  const ReadAhead::Room held = readAhead_.HeldAtStop();
  readAheadJobsHeld_.store(held.jobs);
  readAheadBytesHeld_.store(held.bytes);
  int32_t expected = acted;
  while (!state_.compare_exchange_strong(expected, ScanIdle)) {
    if (expected == ScanCurrent || expected == ScanFromPath) {
      acted = expected;
      readAhead_.StartHelpers();
      return false;
    }
  }
  return true;
}

void SearchDir::RunPasses(NodeRef x) {
  nextPassBudget_ = 8;
  while (state_.load() == ScanRunning) {
    {
      MutexLock lock(tree_.Mutex());
      if (Orphaned(x)) break;  // taken out of the tree by the window
      passBudget_ = nextPassBudget_;
      nextPassBudget_ = kNoBudgetLimit;
      readAhead_.BeginPass(passBudget_);
    }
    if (ScanSubtree(x, OpenByTreePath(x))) break;
  }
  schedule_.EndPasses();
}

bool SearchDir::Orphaned(NodeRef f) {
  FolderNode n = tree_.node(f);
  if (n.has(kNodeRemoved)) return true;
  // Within the walk f is a frame's folder or a child of the top frame's, so its
  // ancestors are frames' folders: once they were found in the tree, they stay there
  // until the window removes or resets something.
  if (walking_ && walkCheckedAt_ == tree_.Removals()) return false;
  for (NodeRef a = n.parent(); a != kNullNode; a = tree_.node(a).parent())
    if (tree_.node(a).flags() & (kNodeRemoved | kNodeUnlisted)) return true;
  if (walking_) walkCheckedAt_ = tree_.Removals();
  return false;
}

SearchDir::HandlePtr SearchDir::OpenByTreePath(NodeRef f) { return Wrap(OpenTreeFolder(tree_, fs_, f)); }

void SearchDir::StartPathWalk() {
  std::string rootName;
  NodeRef cur;
  {
    MutexLock lock(tree_.Mutex());
    cur = tree_.Root();
    scanCursor_ = cur;
    rootName = tree_.node(cur).name();
  }
  // The part of the start path below the root: the root's own text is skipped when the
  // path lies on the volume; any other path walks nowhere.
  const char sep = PathSeparatorOf(rootName);
  std::string base = rootName;
  while (!base.empty() && base.back() == sep) base.pop_back();
  const std::string& start = options_.startPath;
  std::string rest;
  if (start.compare(0, base.size(), base) == 0 && (start.size() == base.size() || start[base.size()] == sep))
    rest = start.substr(base.size());

  HandlePtr h = Wrap(fs_.OpenFolder(rootName));
  const char* s = rest.c_str();
  for (;;) {
    while (*s == sep) ++s;
    if (*s == 0) break;
    const char* slash = MbStrChr(s, sep);
    std::string comp(s, slash ? static_cast<std::size_t>(slash - s) : std::strlen(s));
    ListFolder(cur, h);  // does nothing when already read
    NodeRef child;
    std::string childName;
    {
      MutexLock lock(tree_.Mutex());
      child = tree_.FindChild(cur, comp);
      if (child != kNullNode) childName = tree_.node(child).name();
    }
    if (child == kNullNode) break;
    h = h ? Wrap(fs_.OpenChild(h->h, childName)) : nullptr;
    cur = child;
    if (slash == nullptr) break;
    s = slash + 1;
  }
  ListFolder(cur, h);
  MutexLock lock(tree_.Mutex());
  scanCursor_ = cur;
}

int32_t SearchDir::ListFolder(NodeRef f, const HandlePtr& handle, Job* job, bool* usedJob, bool onVolume) {
  if (usedJob != nullptr) *usedJob = false;
  bool isRoot;
  {
    MutexLock lock(tree_.Mutex());
    FolderNode n = tree_.node(f);
    if (!n.has(kNodeUnlisted)) return n.directFolders();
    isRoot = n.parent() == kNullNode;
  }
  matcher_.Refresh(lists_);
  const uint64_t cluster = clusterSize_.load(std::memory_order_relaxed);
  const FolderReading* listing;
  // A folder that could not be opened (or not listed whole) is read and empty, and marked.
  bool unreadable = false;
  if (job != nullptr && job->listing.lists == matcher_.Lists() && job->listing.cluster == cluster) {
    listing = &job->listing;
    foldersReadAhead_.fetch_add(1, std::memory_order_relaxed);
  } else {
    // Not prepared, or prepared with lists or a cluster size replaced since: read here.
    // A folder below the root on another file system (mounted on it since its parent was
    // read, or reset for a rescan, or reached by a path) stays read and empty.
    job = nullptr;
    scratch_->Clear();
    if (handle != nullptr && !isRoot && !onVolume && readAhead_.OffVolume(handle->h)) {
      mountsSkipped_.fetch_add(1, std::memory_order_relaxed);
    } else if (handle != nullptr) {
      readAhead_.Read(handle->h, matcher_.Get(), cluster, *scratch_, nullptr);
    } else {
      unreadable = true;
    }
    listing = scratch_.get();
  }
  const FolderReading& L = *listing;
  unreadable = unreadable || L.failed;

  const int32_t files = L.files;
  foldersRead_.fetch_add(1, std::memory_order_relaxed);
  filesSeen_.fetch_add(static_cast<uint64_t>(files), std::memory_order_relaxed);

  MutexLock lock(tree_.Mutex());
  // Taken out or reset by the window while it was being read: drop what was read.
  if (Orphaned(f) || !tree_.node(f).has(kNodeUnlisted)) return 0;
  if (usedJob != nullptr) *usedJob = job != nullptr;
  int32_t folders = 0;
  uint64_t mounts = 0;
  appended_.clear();
  for (const FolderReading::Sub& p : L.subs) {
    NodeRef r = tree_.AppendFolder(L.Name(p), p.attributes, p.created, p.modified);
    if (r == kNullNode) break;  // the tree is full: what fits is kept
    appended_.push_back(r);
    if (p.large) schedule_.NoteLarge(r);
    FolderNode c = tree_.node(r);
    c.setParent(f);
    if (p.mounted) {
      c.clear(kUnread);  // another file system: appended, never entered
      ++mounts;
    }
    if (folders == 0) tree_.node(f).setFirstChild(r);
    ++folders;
  }
  mountsSkipped_.fetch_add(mounts, std::memory_order_relaxed);
  // Hard links, once the folder is sure to take what was read: the folder that comes
  // first in the tree's order counts each (HardLinkTable::Meet), the others hold a link.
  uint64_t skipped = 0;
  FolderFigures own = L.Figures(tree_, f, folders, &skipped, &counted_);
  tree_.FileList().AddFolder(f, L, counted_);
  own.unreadable = unreadable;
  hardLinksSkipped_.fetch_add(skipped, std::memory_order_relaxed);
  tree_.StoreReadFolder(f, own);
  return folders;
}

bool SearchDir::ScanSubtree(NodeRef x, HandlePtr hx) {
  frames_.clear();
  struct Walking {
    SearchDir& s;
    explicit Walking(SearchDir& d) : s(d) {
      s.walking_ = true;
      s.walkCheckedAt_ = kNotChecked;
    }
    ~Walking() { s.walking_ = false; }
  } walking(*this);
  schedule_.BeginWalk(x);
  EnterFolder(x, std::move(hx), nullptr, 0, false);
  bool complete = true;
  while (!frames_.empty()) {
    NodeRef child;
    uint32_t index;
    std::string name;
    if (NextChild(frames_.back(), child, index, name))
      Descend(child, index, name);
    else
      complete = LeaveFolder();  // the last one left is x
  }
  return complete;
}

void SearchDir::EnterFolder(NodeRef f, HandlePtr h, JobPtr job, uint32_t indexInParent, bool onVolume) {
  Frame fr{};
  fr.folder = f;
  fr.complete = true;
  bool used = false;
  const int32_t n = ListFolder(f, h, job.get(), &used, onVolume);  // an unopenable folder is read and empty
  if (h != nullptr && n > 0) {
    MutexLock lock(tree_.Mutex());
    FolderNode fn = tree_.node(f);
    fr.remaining = fn.directFolders();
    fr.cursor = fn.firstChild();
    fr.budget = passBudget_;
    fr.iterating = true;
  }
  fr.handle = std::move(h);
  schedule_.EnterFolder(f, indexInParent, std::move(job), used, fr.handle, fr.iterating ? fr.cursor : kNullNode,
                        fr.budget);
  frames_.push_back(std::move(fr));
}

bool SearchDir::NextChild(Frame& fr, NodeRef& child, uint32_t& index, std::string& name) {
  if (!fr.iterating) return false;
  MutexLock lock(tree_.Mutex());
  if (Orphaned(fr.folder) || tree_.node(fr.folder).has(kNodeUnlisted)) {
    fr.complete = false;  // removed or reset meanwhile
    fr.cursor = kNullNode;
  }
  while (fr.cursor != kNullNode) {
    const NodeRef c = fr.cursor;
    FolderNode cn = tree_.node(c);
    if (cn.parent() != fr.folder) break;
    const NodeRef after = c == tree_.LastNode() ? kNullNode : cn.next();
    if (cn.has(kNodeRemoved)) {
      fr.cursor = after;
      ++fr.cursorIndex;
      continue;
    }
    if (cn.has(kNodeIncomplete)) {
      if (state_.load() != ScanRunning || fr.budget == 0) {
        // Out of budget: a later pass comes back, with the smallest remainder met.
        fr.complete = false;
        if (fr.remaining >= 32 && fr.remaining < nextPassBudget_) nextPassBudget_ = fr.remaining;
        break;
      }
      --fr.budget;
      --fr.remaining;
      fr.cursor = after;
      index = fr.cursorIndex++;
      child = c;
      name = cn.name();
      return true;
    }
    --fr.remaining;
    fr.cursor = after;
    ++fr.cursorIndex;
  }
  fr.cursor = kNullNode;
  fr.iterating = false;
  return false;
}

void SearchDir::Descend(NodeRef child, uint32_t index, const std::string& name) {
  Frame& fr = frames_.back();
  JobPtr job = schedule_.TakeChild(index, fr.handle, matcher_);
  // A helper's job holds a handle opened without crossing a mount; the walk opens so too
  // where it can, and only a refused child is opened as it stands (for ListFolder to tell
  // a mount from a folder that cannot be opened).
  bool onVolume = job != nullptr;
  HandlePtr hc = job ? job->handle : nullptr;
  if (job == nullptr && fr.handle != nullptr) {
    FolderHandle h = fs_.OpenChildOnVolume(fr.handle->h, name, volumeDeviceKnown_, volumeDevice_);
    onVolume = h != kNoFolder;
    hc = Wrap(onVolume ? h : fs_.OpenChild(fr.handle->h, name));
  }
  if (frames_.size() >= static_cast<std::size_t>(kHeldDepth) && hc != nullptr && fr.handle != nullptr &&
      fs_.Identify(fr.handle->h, &fr.device, &fr.inode)) {
    fr.handle.reset();  // deep: climb back through ".." later
    fr.released = true;
  }
  EnterFolder(child, std::move(hc), std::move(job), index, onVolume);  // invalidates fr
}

bool SearchDir::LeaveFolder() {
  Frame done = std::move(frames_.back());
  frames_.pop_back();
  if (!frames_.empty() && frames_.back().released) ClimbBack(frames_.back(), done.handle);
  done.handle.reset();
  const bool complete = MarkFinished(done.folder, done.complete);
  schedule_.LeaveFolder(complete);
  if (!frames_.empty()) frames_.back().complete = frames_.back().complete && complete;
  return complete;
}

void SearchDir::ClimbBack(Frame& p, const HandlePtr& child) {
  HandlePtr up = child ? Wrap(fs_.OpenParent(child->h)) : nullptr;
  uint64_t d = 0, i = 0;
  if (up != nullptr && fs_.Identify(up->h, &d, &i) && d == p.device && i == p.inode) {
    p.handle = std::move(up);
  } else {
    // The folder moved away meanwhile: what was read stays, the rest of its subfolders
    // is left for a later scan.
    p.handle.reset();
    p.iterating = false;
    p.cursor = kNullNode;
  }
  p.released = false;
}

bool SearchDir::MarkFinished(NodeRef f, bool complete) {
  MutexLock lock(tree_.Mutex());
  if (Orphaned(f) || tree_.node(f).has(kNodeUnlisted)) return false;
  if (!complete) return false;
  // A child the window reset after the pass went by is unread again: the folder is not
  // finished, and the next pass reads the child.
  bool childUnfinished = false;
  tree_.ForEachChild(f, [&](NodeRef c) { childUnfinished |= tree_.node(c).has(kNodeIncomplete); });
  if (childUnfinished) return false;
  tree_.node(f).clear(kUnread);
  MergeChildShares(tree_, f);
  return true;
}

}  // namespace ambrel
