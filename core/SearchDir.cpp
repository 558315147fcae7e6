#include "core/SearchDir.h"

#include "core/FolderReading.h"
#include "core/HardLinkTable.h"
#include "core/OpenTreeFolder.h"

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
  uint32_t cursorIndex;    // cursor's position among the folder's children
  uint32_t indexInParent;  // the folder's position among its parent's children
  // Read-ahead jobs for children, by position, ascending; kidPos is the first not taken.
  std::vector<std::pair<uint32_t, JobPtr>> kids;
  std::size_t kidPos;
  // Where RequestChildren goes on: the next child record, its position, and the budget
  // left there.
  NodeRef reqCursor;
  uint32_t reqIndex;
  int32_t reqBudget;
  uint64_t device, inode;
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
    scanCursor_ = request == ScanCurrent ? folder : tree_.root;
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
  std::string rootName;
  {
    MutexLock lock(tree_.Mutex());
    if (!tree_.HasTree() && tree_.CreateRoot(options_.rootPath)) scanCursor_ = tree_.root;
    if (tree_.HasTree()) rootName = tree_.node(tree_.root).name();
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
  readAheadPeak_.store(0);
  readAhead_.StartHelpers();

  int32_t acted = state_.load();
  for (;;) {
    // Requests and passes, until everything is finished (1) or a stop arrives (-1).
    while (!rootName.empty()) {
      if (acted == ScanFromPath) {
        StartPathWalk();
        {
          MutexLock lock(tree_.Mutex());
          tree_.currentFolder = scanCursor_;
        }
        if (observer_ != nullptr) observer_->RebuildRows();
      } else if (acted == ScanCurrent) {
        NodeRef cur;
        bool unread;
        {
          MutexLock lock(tree_.Mutex());
          {
            MutexLock request(requestMutex_);
            cur = target_;
          }
          if (cur == kNullNode || Orphaned(cur)) cur = tree_.root;
          scanCursor_ = cur;
          unread = tree_.node(cur).has(kNodeUnlisted);
        }
        if (unread) {
          // Opened name by name from the root: a folder that cannot be opened is read
          // and empty; no other folder is ever read in its place.
          ListFolder(cur, OpenByTreePath(cur));
          if (observer_ != nullptr) observer_->RebuildRows();
        }
      }
      if (acted == ScanFromPath || acted == ScanCurrent) {
        int32_t expected = acted;
        if (!state_.compare_exchange_strong(expected, ScanRunning)) {
          acted = expected;  // a newer request (2 goes round again) or a stop
          if (acted == ScanCurrent || acted == ScanFromPath) continue;
          break;
        }
        acted = ScanRunning;
      }
      if (acted != ScanRunning) break;
      NodeRef cursor;
      bool cursorIncomplete;
      {
        MutexLock lock(tree_.Mutex());
        cursor = scanCursor_;
        cursorIncomplete = tree_.node(cursor).has(kNodeIncomplete);
      }
      if (cursorIncomplete) RunPasses(cursor);
      if (!options_.subtreeOnly) {
        bool rootIncomplete;
        {
          MutexLock lock(tree_.Mutex());
          rootIncomplete = tree_.node(tree_.root).has(kNodeIncomplete);
        }
        if (rootIncomplete) RunPasses(tree_.root);
      }
      acted = state_.load();
      if (acted == ScanCurrent || acted == ScanFromPath) continue;
      break;
    }
    // The last write: 0, only over the value acted on; a redirect that arrived meanwhile
    // is served first, a stop ends the scan as well. The helpers end before it, so that
    // the window's end-of-scan update follows the 0 at once.
    readAheadPeak_.store(std::max(readAheadPeak_.load(), readAhead_.PeakHelpers()));
    readAhead_.StopHelpers();
    int32_t expected = acted;
    bool done = false;
    while (!(done = state_.compare_exchange_strong(expected, ScanIdle))) {
      if (expected == ScanCurrent || expected == ScanFromPath) break;
    }
    if (done) break;
    acted = expected;
    readAhead_.StartHelpers();
  }

  if (observer_ != nullptr) observer_->ScanEnded();
  {
    MutexLock lock(endMutex_);
    ended_ = true;
    running_.store(false);
  }
  endCv_.notify_all();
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
  DropDeferred();
}

void SearchDir::DropDeferred() {
  largeFolders_.clear();
  for (auto& [folder, kids] : deferred_)
    for (auto& kid : kids) Abandon(std::move(kid.second));
  deferred_.clear();
}

bool SearchDir::Orphaned(NodeRef f) {
  FolderNode n = tree_.node(f);
  if (n.has(kNodeRemoved)) return true;
  // Within the walk f is a frame's folder or a child of the top frame's, so its
  // ancestors are frames' folders: once they were found in the tree, they stay there
  // until the window removes or resets something.
  if (walking_ && walkCheckedAt_ == tree_.removals) return false;
  for (NodeRef a = n.parent(); a != kNullNode; a = tree_.node(a).parent())
    if (tree_.node(a).flags() & (kNodeRemoved | kNodeUnlisted)) return true;
  if (walking_) walkCheckedAt_ = tree_.removals;
  return false;
}

SearchDir::HandlePtr SearchDir::OpenByTreePath(NodeRef f) { return Wrap(OpenTreeFolder(tree_, fs_, f)); }

void SearchDir::StartPathWalk() {
  std::string rootName;
  NodeRef cur;
  {
    MutexLock lock(tree_.Mutex());
    cur = tree_.root;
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
    if (p.large && readAhead_.Helpers() > 0) largeFolders_.insert(r);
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
  FolderFigures own = L.Figures(tree_, f, folders, &skipped);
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
  bool result = true;
  auto enter = [this](NodeRef f, HandlePtr h, JobPtr job, uint32_t indexInParent, bool onVolume) {
    Frame fr{};
    fr.folder = f;
    fr.indexInParent = indexInParent;
    fr.complete = true;
    bool used = false;
    int32_t n = ListFolder(f, h, job.get(), &used, onVolume);  // an unopenable folder is read and empty
    if (job != nullptr) {
      // The helpers' jobs for the new subfolders now belong to this frame.
      if (used)
        fr.kids = std::move(job->children);
      else
        for (auto& kid : job->children) Abandon(std::move(kid.second));
      job->children.clear();
      readAhead_.Retire(std::move(job));
    } else if (auto d = deferred_.find(f); d != deferred_.end()) {
      // Read ahead for this pass during an earlier one; positions hold unless the window
      // removed or reset folders since.
      bool same;
      {
        MutexLock lock(tree_.Mutex());
        same = deferredAt_ == tree_.removals;
      }
      if (same) {
        fr.kids = std::move(d->second);
        deferred_.erase(d);
      } else {
        DropDeferred();
      }
    }
    if (h != nullptr && n > 0) {
      MutexLock lock(tree_.Mutex());
      FolderNode fn = tree_.node(f);
      fr.remaining = fn.directFolders();
      fr.cursor = fn.firstChild();
      fr.budget = passBudget_;
      fr.iterating = true;
      fr.reqCursor = fr.cursor;
      fr.reqBudget = fr.budget;
    }
    fr.handle = std::move(h);
    if (fr.iterating) RequestChildren(fr);
    frames_.push_back(std::move(fr));
  };

  BaseKey(x);
  enter(x, std::move(hx), nullptr, 0, false);
  while (!frames_.empty()) {
    NodeRef descend = kNullNode;
    uint32_t descendIndex = 0;
    std::string childName;
    {
      Frame& fr = frames_.back();
      if (fr.iterating) {
        MutexLock lock(tree_.Mutex());
        if (Orphaned(fr.folder) || tree_.node(fr.folder).has(kNodeUnlisted)) {
          fr.complete = false;  // removed or reset meanwhile
          fr.cursor = kNullNode;
        }
        while (fr.cursor != kNullNode) {
          NodeRef c = fr.cursor;
          FolderNode cn = tree_.node(c);
          if (cn.parent() != fr.folder) {
            fr.cursor = kNullNode;
            break;
          }
          NodeRef after = c == tree_.lastNode ? kNullNode : cn.next();
          if (cn.has(kNodeRemoved)) {
            fr.cursor = after;
            ++fr.cursorIndex;
            continue;
          }
          if (cn.has(kNodeIncomplete)) {
            if (state_.load() != ScanRunning || fr.budget == 0) {
              fr.complete = false;
              if (fr.remaining >= 32 && fr.remaining < nextPassBudget_) nextPassBudget_ = fr.remaining;
              fr.cursor = kNullNode;
              break;
            }
            --fr.budget;
            --fr.remaining;
            fr.cursor = after;
            descendIndex = fr.cursorIndex++;
            descend = c;
            childName = cn.name();
            break;
          }
          --fr.remaining;
          fr.cursor = after;
          ++fr.cursorIndex;
        }
        if (descend == kNullNode) fr.iterating = false;
      }
      if (descend != kNullNode) {
        if (fr.reqCursor != kNullNode && fr.reqBudget > 0 && fr.kids.size() - fr.kidPos < ReadAhead::kRequestWindow / 4)
          RequestChildren(fr);
        JobPtr job = TakeChildJob(fr, descendIndex, childName);
        // A helper's job holds a handle opened without crossing a mount; the walk opens
        // so too where it can, and only a refused child is opened as it stands (for
        // ListFolder to tell a mount from a folder that cannot be opened).
        bool onVolume = job != nullptr;
        HandlePtr hc = job ? job->handle : nullptr;
        if (job == nullptr && fr.handle != nullptr) {
          FolderHandle h = fs_.OpenChildOnVolume(fr.handle->h, childName, volumeDeviceKnown_, volumeDevice_);
          onVolume = h != kNoFolder;
          hc = Wrap(onVolume ? h : fs_.OpenChild(fr.handle->h, childName));
        }
        if (frames_.size() >= static_cast<std::size_t>(kHeldDepth) && hc != nullptr && fr.handle != nullptr &&
            fs_.Identify(fr.handle->h, &fr.device, &fr.inode)) {
          fr.handle.reset();  // deep: climb back through ".." later
          fr.released = true;
        }
        enter(descend, std::move(hc), std::move(job), descendIndex, onVolume);  // invalidates fr
        continue;
      }
    }

    // The top folder is done: finish it.
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (!frames_.empty() && frames_.back().released) {
      Frame& p = frames_.back();
      HandlePtr up = done.handle ? Wrap(fs_.OpenParent(done.handle->h)) : nullptr;
      uint64_t d = 0, i = 0;
      if (up != nullptr && fs_.Identify(up->h, &d, &i) && d == p.device && i == p.inode) {
        p.handle = std::move(up);
      } else {
        // The folder moved away meanwhile: what was read stays, the rest of its
        // subfolders is left for a later scan.
        p.handle.reset();
        p.iterating = false;
        p.cursor = kNullNode;
      }
      p.released = false;
    }
    done.handle.reset();
    bool complete = done.complete;
    {
      MutexLock lock(tree_.Mutex());
      if (Orphaned(done.folder) || tree_.node(done.folder).has(kNodeUnlisted)) {
        complete = false;
      } else if (complete) {
        // A child the window reset after the pass went by is unread again: the folder is
        // not finished, and the next pass reads the child.
        bool childUnfinished = false;
        tree_.ForEachChild(done.folder, [&](NodeRef c) { childUnfinished |= tree_.node(c).has(kNodeIncomplete); });
        if (childUnfinished) {
          complete = false;
        } else {
          tree_.node(done.folder).clear(kUnread);
          MergeChildShares(tree_, done.folder);
        }
      }
    }
    // Children left for a later pass keep what was read of them (the jobs not started
    // are given up: they would hold this folder's handle until then).
    std::vector<std::pair<uint32_t, JobPtr>> later;
    for (std::size_t k = done.kidPos; k < done.kids.size(); ++k) {
      JobPtr& kid = done.kids[k].second;
      if (!complete && state_.load() == ScanRunning && kid->state.load() != Job::Pending)
        later.emplace_back(done.kids[k].first, std::move(kid));
      else
        Abandon(std::move(kid));
    }
    if (!later.empty()) {
      bool keep;
      {
        MutexLock lock(tree_.Mutex());
        if (deferred_.empty()) deferredAt_ = tree_.removals;
        keep = deferredAt_ == tree_.removals;
      }
      if (keep)
        deferred_[done.folder] = std::move(later);
      else
        for (auto& kid : later) Abandon(std::move(kid.second));  // the tree changed meanwhile
    }
    if (frames_.empty())
      result = complete;
    else
      frames_.back().complete = frames_.back().complete && complete;
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Read-ahead.

SearchDir::JobPtr SearchDir::TakeChildJob(Frame& frame, uint32_t index, std::string_view name) {
  while (frame.kidPos < frame.kids.size() && frame.kids[frame.kidPos].first < index)
    Abandon(std::move(frame.kids[frame.kidPos++].second));
  if (frame.kidPos == frame.kids.size() || frame.kids[frame.kidPos].first != index) return nullptr;
  JobPtr job = std::move(frame.kids[frame.kidPos++].second);
  if (job->name != name) {  // never a listing of another folder
    Abandon(std::move(job));
    return nullptr;
  }
  return readAhead_.Take(std::move(job), matcher_);
}

void SearchDir::RequestChildren(Frame& frame) {
  if (readAhead_.Helpers() == 0 || frame.handle == nullptr || state_.load() != ScanRunning) return;
  struct Wanted {
    uint32_t index;
    std::string name;
    bool large;
  };
  std::vector<Wanted> wanted;
  {
    // The next children the pass will enter, up to a window of them (the rest when the
    // walk gets near).
    MutexLock lock(tree_.Mutex());
    std::size_t k = frame.kidPos;
    NodeRef c = frame.reqCursor;
    while (c != kNullNode && frame.reqBudget > 0 &&
           wanted.size() < static_cast<std::size_t>(ReadAhead::kRequestWindow)) {
      FolderNode cn = tree_.node(c);
      if (cn.parent() != frame.folder) {
        c = kNullNode;
        break;
      }
      const uint32_t index = frame.reqIndex++;
      if (!cn.has(kNodeRemoved) && cn.has(kNodeIncomplete)) {
        --frame.reqBudget;
        while (k < frame.kids.size() && frame.kids[k].first < index) ++k;
        const bool have = k < frame.kids.size() && frame.kids[k].first == index;  // a helper's read-ahead has it
        if (!have && cn.has(kNodeUnlisted)) wanted.push_back(Wanted{index, cn.name(), largeFolders_.erase(c) > 0});
      }
      c = c == tree_.lastNode ? kNullNode : cn.next();
    }
    frame.reqCursor = c;
  }
  if (wanted.empty()) return;
  // The frame's key: the pass root's, then the positions of the frames below it down to
  // this one (which may not be on the stack yet), as far as keys reach.
  std::vector<uint32_t>& prefix = prefix_;
  prefix = baseKey_;
  const bool onStack = !frames_.empty() && &frames_.back() == &frame;
  for (std::size_t k = 1; k < frames_.size() && prefix.size() < JobKey::kMaxLength; ++k)
    prefix.push_back(frames_[k].indexInParent);
  if (!onStack && !frames_.empty() && prefix.size() < JobKey::kMaxLength) prefix.push_back(frame.indexInParent);
  std::vector<std::pair<uint32_t, JobPtr>> added;
  added.reserve(wanted.size());
  for (Wanted& w : wanted) {
    auto job = std::make_shared<Job>();
    job->key.Assign(prefix, w.index);
    if (w.large) job->key.Set(0, ReadAhead::kFirstOfAll);
    job->parent = frame.handle;
    job->name = std::move(w.name);
    added.emplace_back(w.index, std::move(job));
  }
  readAhead_.Queue(added);
  // Merge into the frame's jobs, keeping them in order of position.
  std::vector<std::pair<uint32_t, JobPtr>> merged;
  merged.reserve(frame.kids.size() - frame.kidPos + added.size());
  std::merge(std::make_move_iterator(frame.kids.begin() + static_cast<std::ptrdiff_t>(frame.kidPos)),
             std::make_move_iterator(frame.kids.end()), std::make_move_iterator(added.begin()),
             std::make_move_iterator(added.end()), std::back_inserter(merged),
             [](const auto& a, const auto& b) { return a.first < b.first; });
  frame.kids = std::move(merged);
  frame.kidPos = 0;
}

void SearchDir::BaseKey(NodeRef x) {
  MutexLock lock(tree_.Mutex());
  baseKey_.clear();
  for (NodeRef n = x; n != kNullNode;) {
    NodeRef p = tree_.node(n).parent();
    if (p == kNullNode) break;
    uint32_t index = 0;
    for (NodeRef c = tree_.node(p).firstChild(); c != n && c != kNullNode && c != tree_.lastNode; ++index)
      c = tree_.node(c).next();
    baseKey_.push_back(index);
    n = p;
  }
  baseKey_.push_back(readAhead_.Pass());
  std::reverse(baseKey_.begin(), baseKey_.end());
}

}  // namespace ambrel
