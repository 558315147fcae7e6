#include "core/SearchDir.h"

#include <cstring>

#include "core/categories.h"
#include "core/mbcs.h"

namespace ambrel {

namespace {
constexpr uint32_t kUnread = kNodeUnlisted | kNodeIncomplete;
}

SearchDir::SearchDir(FolderTree& tree, FileSystem& fs, ScanObserver* observer)
    : tree_(tree), fs_(fs), observer_(observer) {}

SearchDir::~SearchDir() {
  Stop();
  Join();
}

void SearchDir::SetExtensionLists(std::shared_ptr<const ExtensionLists> lists) {
  std::lock_guard<std::mutex> lock(listsMutex_);
  lists_ = std::move(lists);
}

ScanCounters SearchDir::Counters() const {
  ScanCounters c;
  c.foldersRead = foldersRead_.load();
  c.filesSeen = filesSeen_.load();
  c.hardLinksSkipped = hardLinksSkipped_.load();
  c.mountsSkipped = mountsSkipped_.load();
  return c;
}

bool SearchDir::Start(int32_t request, const ScanOptions& options) {
  if (request != ScanCurrent && request != ScanFromPath) return false;
  if (state_.load() != ScanIdle) return false;
  if (thread_.joinable()) Join();
  options_ = options;
  int32_t idle = ScanIdle;
  if (!state_.compare_exchange_strong(idle, request)) return false;
  {
    std::lock_guard<std::mutex> lock(endMutex_);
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

bool SearchDir::Redirect() {
  int32_t v = state_.load();
  while (v == ScanRunning || v == ScanCurrent || v == ScanFromPath) {
    if (state_.compare_exchange_weak(v, ScanCurrent)) return true;
  }
  return false;
}

bool SearchDir::Join(std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> lock(endMutex_);
    if (!endCv_.wait_for(lock, timeout, [this] { return ended_; })) return false;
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
    std::lock_guard<std::mutex> lock(tree_.Mutex());
    if (!tree_.HasTree()) {
      hardLinks_.clear();
      tree_.CreateRoot(options_.rootPath);
    }
    if (tree_.HasTree()) rootName = tree_.node(tree_.root).name();
  }
  volumeDeviceKnown_ = false;
  if (!rootName.empty()) {
    FolderHandle h = fs_.OpenFolder(rootName, &volumeDevice_);
    volumeDeviceKnown_ = h != kNoFolder;
    fs_.Close(h);
  }

  int32_t acted = state_.load();
  for (;;) {
    // Requests and passes, until everything is finished (1) or a stop arrives (-1).
    while (!rootName.empty()) {
      if (acted == ScanFromPath) {
        StartPathWalk();
        {
          std::lock_guard<std::mutex> lock(tree_.Mutex());
          tree_.currentFolder = tree_.scanCursor;
        }
        if (observer_ != nullptr) observer_->RebuildRows();
      } else if (acted == ScanCurrent) {
        NodeRef cur;
        bool unread;
        {
          std::lock_guard<std::mutex> lock(tree_.Mutex());
          cur = tree_.currentFolder;
          if (cur == kNullNode || Orphaned(cur)) cur = tree_.root;
          tree_.scanCursor = cur;
          unread = tree_.node(cur).has(kNodeUnlisted);
        }
        if (unread) {
          // Opened name by name from the root: a folder that cannot be opened is read
          // and empty; no other folder is ever read in its place.
          FolderHandle h = OpenByTreePath(cur);
          ListFolder(cur, h);
          fs_.Close(h);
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
        std::lock_guard<std::mutex> lock(tree_.Mutex());
        cursor = tree_.scanCursor;
        cursorIncomplete = tree_.node(cursor).has(kNodeIncomplete);
      }
      if (cursorIncomplete) RunPasses(cursor);
      if (!options_.subtreeOnly) {
        bool rootIncomplete;
        {
          std::lock_guard<std::mutex> lock(tree_.Mutex());
          rootIncomplete = tree_.node(tree_.root).has(kNodeIncomplete);
        }
        if (rootIncomplete) RunPasses(tree_.root);
      }
      acted = state_.load();
      if (acted == ScanCurrent || acted == ScanFromPath) continue;
      break;
    }
    // The last write: 0, only over the value acted on; a redirect that arrived meanwhile
    // is served first, a stop ends the scan as well.
    int32_t expected = acted;
    bool done = false;
    while (!(done = state_.compare_exchange_strong(expected, ScanIdle))) {
      if (expected == ScanCurrent || expected == ScanFromPath) break;
    }
    if (done) break;
    acted = expected;
  }

  if (observer_ != nullptr) observer_->ScanEnded();
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    ended_ = true;
    running_.store(false);
  }
  endCv_.notify_all();
}

void SearchDir::RunPasses(NodeRef x) {
  {
    std::lock_guard<std::mutex> lock(tree_.Mutex());
    tree_.nextPassBudget = 8;
  }
  while (state_.load() == ScanRunning) {
    {
      std::lock_guard<std::mutex> lock(tree_.Mutex());
      if (Orphaned(x)) return;  // taken out of the tree by the window
      tree_.passBudget = tree_.nextPassBudget;
      tree_.nextPassBudget = kNoBudgetLimit;
    }
    if (ScanSubtree(x, OpenByTreePath(x))) return;
  }
}

bool SearchDir::Orphaned(NodeRef f) const {
  FolderNode n = tree_.node(f);
  if (n.has(kNodeRemoved)) return true;
  for (NodeRef a = n.parent(); a != kNullNode; a = tree_.node(a).parent())
    if (tree_.node(a).flags() & (kNodeRemoved | kNodeUnlisted)) return true;
  return false;
}

FolderHandle SearchDir::OpenByTreePath(NodeRef f) {
  std::vector<std::string> names;
  std::string rootName;
  {
    std::lock_guard<std::mutex> lock(tree_.Mutex());
    for (NodeRef a = f; a != kNullNode; a = tree_.node(a).parent()) {
      if (tree_.node(a).parent() == kNullNode)
        rootName = tree_.node(a).name();
      else
        names.emplace_back(tree_.node(a).name());
    }
  }
  FolderHandle h = fs_.OpenFolder(rootName);
  for (std::size_t i = names.size(); i-- > 0 && h != kNoFolder;) {
    FolderHandle c = fs_.OpenChild(h, names[i]);
    fs_.Close(h);
    h = c;
  }
  return h;
}

void SearchDir::StartPathWalk() {
  std::string rootName;
  NodeRef cur;
  {
    std::lock_guard<std::mutex> lock(tree_.Mutex());
    cur = tree_.root;
    tree_.scanCursor = cur;
    rootName = tree_.node(cur).name();
  }
  // The part of the start path below the root: the root's own text is skipped when the
  // path lies on the volume; any other path walks nowhere.
  std::string base = rootName;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string& start = options_.startPath;
  std::string rest;
  if (start.compare(0, base.size(), base) == 0 &&
      (start.size() == base.size() || start[base.size()] == '/'))
    rest = start.substr(base.size());

  FolderHandle h = fs_.OpenFolder(rootName);
  const char* s = rest.c_str();
  for (;;) {
    while (*s == '/') ++s;
    if (*s == 0) break;
    const char* slash = MbStrChr(s, '/');
    std::string comp(s, slash ? static_cast<std::size_t>(slash - s) : std::strlen(s));
    ListFolder(cur, h);  // does nothing when already read
    NodeRef child;
    std::string childName;
    {
      std::lock_guard<std::mutex> lock(tree_.Mutex());
      child = tree_.FindChild(cur, comp);
      if (child != kNullNode) childName = tree_.node(child).name();
    }
    if (child == kNullNode) break;
    FolderHandle c = h == kNoFolder ? kNoFolder : fs_.OpenChild(h, childName);
    fs_.Close(h);
    h = c;
    cur = child;
    if (slash == nullptr) break;
    s = slash + 1;
  }
  ListFolder(cur, h);
  fs_.Close(h);
  std::lock_guard<std::mutex> lock(tree_.Mutex());
  tree_.scanCursor = cur;
}

void SearchDir::RefreshMatcher() {
  std::shared_ptr<const ExtensionLists> lists;
  {
    std::lock_guard<std::mutex> lock(listsMutex_);
    lists = lists_;
  }
  if (lists == matcherLists_) return;
  matcherLists_ = lists;
  matcher_ = lists ? ExtensionMatcher(*lists) : ExtensionMatcher();
}

int32_t SearchDir::ListFolder(NodeRef f, FolderHandle handle) {
  {
    std::lock_guard<std::mutex> lock(tree_.Mutex());
    FolderNode n = tree_.node(f);
    if (!n.has(kNodeUnlisted)) return n.directFolders();
  }
  RefreshMatcher();
  const uint64_t cluster = clusterSize_.load(std::memory_order_relaxed);
  pending_.clear();
  pendingNames_.clear();
  int32_t files = 0;
  uint64_t size = 0, occupied = 0, skipped = 0;
  uint64_t cat[kCategoryCount] = {};
  if (handle != kNoFolder) {
    fs_.Enumerate(handle, [&](const DirEntry& e) {
      if (e.attributes & kAttrDirectory) {
        if (e.name == "." || e.name == ".." || e.name.empty()) return;
        bool mounted = e.mountPoint || (volumeDeviceKnown_ && !e.statFailed && e.device != volumeDevice_);
        PendingFolder p;
        p.nameOffset = static_cast<uint32_t>(pendingNames_.size());
        p.nameLength = static_cast<uint32_t>(e.name.size());
        p.attributes = e.attributes & 0xFFFFu;
        p.created = e.statFailed ? 0 : PackTime(e.birthTime);
        p.modified = e.statFailed ? 0 : PackTime(e.writeTime);
        p.mounted = mounted;
        pendingNames_.append(e.name);
        pending_.push_back(p);
        return;
      }
      ++files;
      if (e.links > 1 && !e.statFailed && !hardLinks_.insert(FileId{e.device, e.inode}).second) {
        ++skipped;  // met before in this scan: counted as a file, its sizes not again
        return;
      }
      const uint64_t r = e.size & kSize48Mask;
      size += r;
      if (uint32_t mask = matcher_.Match(MbStrRChr(e.name.data(), '.')))
        for (int j = 0; j < kCategoryCount; ++j)
          if (mask & (1u << j)) cat[j] += r;
      uint64_t o;
      if ((e.attributes & (kAttrCompressed | kAttrSparse)) && e.allocated != kUnknownAllocation)
        o = e.allocated;
      else if (cluster == 0)
        o = r;
      else
        o = (r + cluster - 1) / cluster * cluster;
      occupied += o;
    });
  }
  foldersRead_.fetch_add(1, std::memory_order_relaxed);
  filesSeen_.fetch_add(static_cast<uint64_t>(files), std::memory_order_relaxed);
  hardLinksSkipped_.fetch_add(skipped, std::memory_order_relaxed);

  std::lock_guard<std::mutex> lock(tree_.Mutex());
  // Taken out or reset by the window while it was being read: drop what was read.
  if (Orphaned(f) || !tree_.node(f).has(kNodeUnlisted)) return 0;
  int32_t folders = 0;
  uint64_t mounts = 0;
  for (const PendingFolder& p : pending_) {
    NodeRef r = tree_.AppendFolder(std::string_view(pendingNames_.data() + p.nameOffset, p.nameLength),
                                   p.attributes, p.created, p.modified);
    if (r == kNullNode) break;  // the tree is full: what fits is kept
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
  FolderNode n = tree_.node(f);
  const Size48 s = Size48::From(size & kSize48Mask), o = Size48::From(occupied & kSize48Mask);
  n.setSize(s);
  n.setOccupied(o);
  n.setTotalFiles(files);
  n.setDirectFiles(files);
  n.setTotalFolders(folders);
  n.setDirectFolders(folders);
  n.clear(folders == 0 ? kUnread : kNodeUnlisted);
  for (int j = 0; j < kCategoryCount; ++j) n.setShare(j, ShareOf(s, Size48::From(cat[j] & kSize48Mask)));
  for (NodeRef a = n.parent(); a != kNullNode; a = tree_.node(a).parent()) {
    FolderNode an = tree_.node(a);
    an.setTotalFiles(an.totalFiles() + files);
    an.setTotalFolders(an.totalFolders() + folders);
    Size48 as = an.size(), ao = an.occupied();
    AddSize48(as, s);
    AddSize48(ao, o);
    an.setSize(as);
    an.setOccupied(ao);
  }
  return folders;
}

bool SearchDir::ScanSubtree(NodeRef x, FolderHandle hx) {
  frames_.clear();
  bool result = true;
  auto enter = [this](NodeRef f, FolderHandle h) {
    Frame fr{};
    fr.folder = f;
    fr.handle = h;
    fr.complete = true;
    int32_t n = ListFolder(f, h);  // an unopenable folder is read and empty
    if (h != kNoFolder && n > 0) {
      std::lock_guard<std::mutex> lock(tree_.Mutex());
      FolderNode fn = tree_.node(f);
      fr.remaining = fn.directFolders();
      fr.cursor = fn.firstChild();
      fr.budget = tree_.passBudget;
      fr.iterating = true;
    }
    frames_.push_back(fr);
  };

  enter(x, hx);
  while (!frames_.empty()) {
    NodeRef descend = kNullNode;
    std::string childName;
    {
      Frame& fr = frames_.back();
      if (fr.iterating) {
        std::lock_guard<std::mutex> lock(tree_.Mutex());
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
            continue;
          }
          if (cn.has(kNodeIncomplete)) {
            if (state_.load() != ScanRunning || fr.budget == 0) {
              fr.complete = false;
              if (fr.remaining >= 32 && fr.remaining < tree_.nextPassBudget)
                tree_.nextPassBudget = fr.remaining;
              fr.cursor = kNullNode;
              break;
            }
            --fr.budget;
            --fr.remaining;
            fr.cursor = after;
            descend = c;
            childName = cn.name();
            break;
          }
          --fr.remaining;
          fr.cursor = after;
        }
        if (descend == kNullNode) fr.iterating = false;
      }
      if (descend != kNullNode) {
        FolderHandle hc = fs_.OpenChild(fr.handle, childName);
        if (frames_.size() >= static_cast<std::size_t>(kHeldDepth) && hc != kNoFolder &&
            fs_.Identify(fr.handle, &fr.device, &fr.inode)) {
          fs_.Close(fr.handle);  // deep: climb back through ".." later
          fr.handle = kNoFolder;
          fr.released = true;
        }
        enter(descend, hc);  // invalidates fr
        continue;
      }
    }

    // The top folder is done: finish it.
    Frame done = frames_.back();
    frames_.pop_back();
    if (!frames_.empty() && frames_.back().released) {
      Frame& p = frames_.back();
      FolderHandle up = done.handle != kNoFolder ? fs_.OpenParent(done.handle) : kNoFolder;
      uint64_t d = 0, i = 0;
      if (up != kNoFolder && fs_.Identify(up, &d, &i) && d == p.device && i == p.inode) {
        p.handle = up;
      } else {
        // The folder moved away meanwhile: what was read stays, the rest of its
        // subfolders is left for a later scan.
        fs_.Close(up);
        p.handle = kNoFolder;
        p.iterating = false;
        p.cursor = kNullNode;
      }
      p.released = false;
    }
    fs_.Close(done.handle);
    bool complete = done.complete;
    {
      std::lock_guard<std::mutex> lock(tree_.Mutex());
      if (Orphaned(done.folder) || tree_.node(done.folder).has(kNodeUnlisted)) {
        complete = false;
      } else if (complete) {
        tree_.node(done.folder).clear(kUnread);
        MergeChildShares(tree_, done.folder);
      }
    }
    if (frames_.empty())
      result = complete;
    else
      frames_.back().complete = frames_.back().complete && complete;
  }
  return result;
}

}  // namespace ambrel
