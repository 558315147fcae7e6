#include "core/SearchDir.h"

#include "core/OpenTreeFolder.h"

#include <cstring>

#include "core/categories.h"
#include "core/mbcs.h"

namespace ambrel {

namespace {
constexpr uint32_t kUnread = kNodeUnlisted | kNodeIncomplete;
}

// A folder handle shared by the worker's frame and the read-ahead jobs below it; closed
// when the last of them lets go.
struct SearchDir::Handle {
  Handle(FileSystem& f, FolderHandle x) : fs(f), h(x) {}
  ~Handle() { fs.Close(h); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  FileSystem& fs;
  FolderHandle h;
};

// What reading one folder gives: its subfolders (to append), the sums of its files, and
// the files with several links, whose sizes only the worker may add (in its own order).
struct SearchDir::Listing {
  struct Sub {
    uint32_t nameOffset, nameLength;
    uint32_t attributes;
    PackedTime created, modified;
    bool mounted;
  };
  struct Linked {
    uint64_t device, inode, size, occupied;
    uint32_t mask;
  };
  std::vector<Sub> subs;
  std::string names;
  std::vector<Linked> linked;
  int32_t files = 0;
  uint64_t size = 0, occupied = 0;
  uint64_t cat[kCategoryCount] = {};
  const ExtensionLists* lists = nullptr;  // the lists the categories were matched with
  uint64_t cluster = 0;                   // the cluster size the sizes were rounded to

  void Clear() {
    subs.clear();
    names.clear();
    linked.clear();
    files = 0;
    size = occupied = 0;
    for (uint64_t& c : cat) c = 0;
  }
  std::string_view Name(const Sub& s) const { return std::string_view(names.data() + s.nameOffset, s.nameLength); }
  std::size_t Bytes() const {
    return sizeof(*this) + subs.capacity() * sizeof(Sub) + names.capacity() + linked.capacity() * sizeof(Linked);
  }
};

// One folder to read ahead: the child name of a parent handle.
struct SearchDir::Job {
  enum State { Pending, Running, Done, Taken };
  HandlePtr parent;
  std::string name;
  State state = Pending;
  HandlePtr handle;  // the folder, when it could be opened (Done)
  Listing listing;
  std::vector<std::pair<uint32_t, JobPtr>> children;  // index in listing.subs -> job
  std::size_t bytes = 0;
};

struct SearchDir::Frame {
  NodeRef folder;
  HandlePtr handle;
  bool complete;
  bool iterating;
  bool released;   // handle let go while a subfolder is read (deep levels)
  int32_t remaining;
  int32_t budget;
  NodeRef cursor;  // the next child record to look at, kNullNode at the end
  uint64_t device, inode;
};

namespace {

// Reads one open folder into a listing. Any thread; matcher and the listing are the
// caller's own.
template <class Listing>
void ReadListing(FileSystem& fs, FolderHandle handle, const ExtensionMatcher& matcher, uint64_t cluster,
                 bool deviceKnown, uint64_t volumeDevice, Listing& out, const std::atomic<bool>* cancel) {
  fs.Enumerate(
      handle,
      [&](const DirEntry& e) {
        if (e.attributes & kAttrDirectory) {
          if (e.name == "." || e.name == ".." || e.name.empty()) return;
          typename Listing::Sub p;
          p.nameOffset = static_cast<uint32_t>(out.names.size());
          p.nameLength = static_cast<uint32_t>(e.name.size());
          p.attributes = e.attributes & 0xFFFFu;
          p.created = e.statFailed ? 0 : PackTime(e.birthTime);
          p.modified = e.statFailed ? 0 : PackTime(e.writeTime);
          p.mounted = e.mountPoint || (deviceKnown && !e.statFailed && e.device != volumeDevice);
          out.names.append(e.name);
          out.subs.push_back(p);
          return;
        }
        ++out.files;
        const uint64_t r = e.size & kSize48Mask;
        const uint32_t mask = matcher.Match(MbStrRChr(e.name.data(), '.'));
        uint64_t o;
        if ((e.attributes & (kAttrCompressed | kAttrSparse)) && e.allocated != kUnknownAllocation)
          o = e.allocated;
        else if (cluster == 0)
          o = r;
        else
          o = (r + cluster - 1) / cluster * cluster;
        if (e.links > 1 && !e.statFailed) {
          out.linked.push_back(typename Listing::Linked{e.device, e.inode, r, o, mask});
          return;
        }
        out.size += r;
        out.occupied += o;
        if (mask)
          for (int j = 0; j < kCategoryCount; ++j)
            if (mask & (1u << j)) out.cat[j] += r;
      },
      cancel);
}

}  // namespace

SearchDir::SearchDir(FolderTree& tree, FileSystem& fs, ScanObserver* observer)
    : tree_(tree), fs_(fs), observer_(observer), matcher_(new ExtensionMatcher()), scratch_(new Listing()) {}

SearchDir::~SearchDir() {
  Stop();
  Join();
}

SearchDir::HandlePtr SearchDir::Wrap(FolderHandle h) {
  return h == kNoFolder ? nullptr : std::make_shared<Handle>(fs_, h);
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
  c.foldersReadAhead = foldersReadAhead_.load();
  return c;
}

bool SearchDir::Start(int32_t request, const ScanOptions& options) {
  if (request != ScanCurrent && request != ScanFromPath) return false;
  if (state_.load() != ScanIdle) return false;
  if (thread_.joinable()) Join();
  options_ = options;
  helpersWanted_ = readAheadThreads_;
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
  StartHelpers();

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
          JobPtr job = TakeJob(cur);
          ListFolder(cur, job ? job->handle : OpenByTreePath(cur), job.get());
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
    // is served first, a stop ends the scan as well. The helpers end before it, so that
    // the window's end-of-scan update follows the 0 at once.
    StopHelpers();
    int32_t expected = acted;
    bool done = false;
    while (!(done = state_.compare_exchange_strong(expected, ScanIdle))) {
      if (expected == ScanCurrent || expected == ScanFromPath) break;
    }
    if (done) break;
    acted = expected;
    StartHelpers();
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
      raBudget_.store(tree_.passBudget);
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

SearchDir::HandlePtr SearchDir::OpenByTreePath(NodeRef f) { return Wrap(OpenTreeFolder(tree_, fs_, f)); }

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
  const char sep = PathSeparatorOf(rootName);
  std::string base = rootName;
  while (!base.empty() && base.back() == sep) base.pop_back();
  const std::string& start = options_.startPath;
  std::string rest;
  if (start.compare(0, base.size(), base) == 0 &&
      (start.size() == base.size() || start[base.size()] == sep))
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
      std::lock_guard<std::mutex> lock(tree_.Mutex());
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
  matcher_.reset(lists ? new ExtensionMatcher(*lists) : new ExtensionMatcher());
}

int32_t SearchDir::ListFolder(NodeRef f, const HandlePtr& handle, Job* job) {
  {
    std::lock_guard<std::mutex> lock(tree_.Mutex());
    FolderNode n = tree_.node(f);
    if (!n.has(kNodeUnlisted)) return n.directFolders();
  }
  RefreshMatcher();
  const uint64_t cluster = clusterSize_.load(std::memory_order_relaxed);
  const Listing* listing;
  if (job != nullptr && job->listing.lists == matcherLists_.get() && job->listing.cluster == cluster) {
    listing = &job->listing;
    foldersReadAhead_.fetch_add(1, std::memory_order_relaxed);
  } else {
    // Not prepared, or prepared with lists or a cluster size replaced since: read here.
    job = nullptr;
    scratch_->Clear();
    if (handle != nullptr)
      ReadListing(fs_, handle->h, *matcher_, cluster, volumeDeviceKnown_, volumeDevice_, *scratch_, nullptr);
    listing = scratch_.get();
  }
  const Listing& L = *listing;

  // Hard links in this scan's own order: the first folder that meets one gets its sizes.
  uint64_t size = L.size, occupied = L.occupied, skipped = 0;
  uint64_t cat[kCategoryCount];
  for (int j = 0; j < kCategoryCount; ++j) cat[j] = L.cat[j];
  for (const Listing::Linked& k : L.linked) {
    if (!hardLinks_.insert(FileId{k.device, k.inode}).second) {
      ++skipped;  // met before in this scan: counted as a file, its sizes not again
      continue;
    }
    size += k.size;
    occupied += k.occupied;
    if (k.mask)
      for (int j = 0; j < kCategoryCount; ++j)
        if (k.mask & (1u << j)) cat[j] += k.size;
  }
  const int32_t files = L.files;
  foldersRead_.fetch_add(1, std::memory_order_relaxed);
  filesSeen_.fetch_add(static_cast<uint64_t>(files), std::memory_order_relaxed);
  hardLinksSkipped_.fetch_add(skipped, std::memory_order_relaxed);

  std::lock_guard<std::mutex> lock(tree_.Mutex());
  // Taken out or reset by the window while it was being read: drop what was read.
  if (Orphaned(f) || !tree_.node(f).has(kNodeUnlisted)) return 0;
  int32_t folders = 0;
  uint64_t mounts = 0;
  appended_.clear();
  for (const Listing::Sub& p : L.subs) {
    NodeRef r = tree_.AppendFolder(L.Name(p), p.attributes, p.created, p.modified);
    if (r == kNullNode) break;  // the tree is full: what fits is kept
    appended_.push_back(r);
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
  // The helpers' jobs for the new subfolders now belong to their records.
  if (job != nullptr && !job->children.empty()) {
    std::lock_guard<std::mutex> raLock(raMutex_);
    for (auto& [index, child] : job->children)
      if (index < appended_.size()) raByNode_[appended_[index]] = std::move(child);
    job->children.clear();
  }
  return folders;
}

bool SearchDir::ScanSubtree(NodeRef x, HandlePtr hx) {
  frames_.clear();
  bool result = true;
  auto enter = [this](NodeRef f, HandlePtr h, Job* job) {
    Frame fr{};
    fr.folder = f;
    fr.complete = true;
    int32_t n = ListFolder(f, h, job);  // an unopenable folder is read and empty
    if (h != nullptr && n > 0) {
      std::lock_guard<std::mutex> lock(tree_.Mutex());
      FolderNode fn = tree_.node(f);
      fr.remaining = fn.directFolders();
      fr.cursor = fn.firstChild();
      fr.budget = tree_.passBudget;
      fr.iterating = true;
    }
    fr.handle = std::move(h);
    if (fr.iterating) RequestChildren(fr);
    frames_.push_back(std::move(fr));
  };

  {
    JobPtr job = TakeJob(x);
    enter(x, job ? job->handle : std::move(hx), job.get());
  }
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
        JobPtr job = TakeJob(descend);
        HandlePtr hc = job ? job->handle : (fr.handle ? Wrap(fs_.OpenChild(fr.handle->h, childName)) : nullptr);
        if (frames_.size() >= static_cast<std::size_t>(kHeldDepth) && hc != nullptr && fr.handle != nullptr &&
            fs_.Identify(fr.handle->h, &fr.device, &fr.inode)) {
          fr.handle.reset();  // deep: climb back through ".." later
          fr.released = true;
        }
        enter(descend, std::move(hc), job.get());  // invalidates fr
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

// ---------------------------------------------------------------------------------------
// Read-ahead.

void SearchDir::StartHelpers() {
  {
    std::lock_guard<std::mutex> lock(raMutex_);
    raStop_ = false;
  }
  raCancel_.store(false);
  for (int i = 0; i < helpersWanted_; ++i) helpers_.emplace_back([this] { HelperLoop(); });
}

void SearchDir::StopHelpers() {
  raCancel_.store(true);  // a helper in the middle of a large folder stops at its next entry
  {
    std::lock_guard<std::mutex> lock(raMutex_);
    raStop_ = true;
  }
  raWork_.notify_all();
  for (std::thread& t : helpers_) t.join();
  helpers_.clear();
  std::lock_guard<std::mutex> lock(raMutex_);
  raStack_.clear();
  raByNode_.clear();  // prepared listings not taken: their handles close here
  raBytes_ = 0;
  raJobs_ = 0;
}

void SearchDir::HelperLoop() {
  std::shared_ptr<const ExtensionLists> lists;
  bool haveMatcher = false;
  ExtensionMatcher matcher;
  std::unique_lock<std::mutex> lock(raMutex_);
  for (;;) {
    raWork_.wait(lock, [this] {
      return raStop_ || (!raStack_.empty() && raBytes_ < kReadAheadBytes && raJobs_ < kReadAheadJobs);
    });
    if (raStop_) return;
    JobPtr job = std::move(raStack_.back());
    raStack_.pop_back();
    if (job->state != Job::Pending) continue;  // taken over by the worker
    job->state = Job::Running;
    ++raJobs_;
    HandlePtr parent = std::move(job->parent);
    lock.unlock();

    {
      std::lock_guard<std::mutex> listsLock(listsMutex_);
      if (!haveMatcher || lists != lists_) {
        lists = lists_;
        matcher = lists ? ExtensionMatcher(*lists) : ExtensionMatcher();
        haveMatcher = true;
      }
    }
    const uint64_t cluster = clusterSize_.load(std::memory_order_relaxed);
    std::vector<std::pair<uint32_t, JobPtr>> kids;
    FolderHandle h = parent != nullptr ? fs_.OpenChild(parent->h, job->name) : kNoFolder;
    parent.reset();
    if (h != kNoFolder) {
      job->handle = Wrap(h);
      job->listing.lists = lists.get();
      job->listing.cluster = cluster;
      ReadListing(fs_, h, matcher, cluster, volumeDeviceKnown_, volumeDevice_, job->listing, &raCancel_);
      // The worker will enter the first subfolders up to the pass's budget, in order.
      const int32_t budget = raBudget_.load();
      int32_t spawned = 0;
      for (uint32_t i = 0; i < job->listing.subs.size() && spawned < budget; ++i) {
        const Listing::Sub& sub = job->listing.subs[i];
        if (sub.mounted) continue;
        auto kid = std::make_shared<Job>();
        kid->parent = job->handle;
        kid->name.assign(job->listing.Name(sub));
        kids.emplace_back(i, std::move(kid));
        ++spawned;
      }
    }
    job->bytes = job->listing.Bytes() + sizeof(Job) + kids.size() * (sizeof(Job) + 32);

    lock.lock();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) raStack_.push_back(it->second);
    job->children = std::move(kids);
    job->state = Job::Done;
    raBytes_ += job->bytes;
    raDone_.notify_all();
    raWork_.notify_all();
  }
}

SearchDir::JobPtr SearchDir::TakeJob(NodeRef f) {
  if (helpersWanted_ == 0) return nullptr;
  std::unique_lock<std::mutex> lock(raMutex_);
  auto it = raByNode_.find(f);
  if (it == raByNode_.end()) return nullptr;
  JobPtr job = std::move(it->second);
  raByNode_.erase(it);
  raDone_.wait(lock, [&] { return job->state != Job::Running; });
  if (job->state == Job::Pending) {
    // Not started: the worker reads it itself. The job stays on the helpers' stack until
    // one pops it, so it lets go of its parent's handle now (or every folder read this
    // way would keep a descriptor open until the scan ends).
    job->state = Job::Taken;
    job->parent.reset();
    return nullptr;
  }
  raBytes_ -= job->bytes;
  --raJobs_;
  job->state = Job::Taken;
  lock.unlock();
  raWork_.notify_all();
  return job->handle != nullptr ? job : nullptr;
}

void SearchDir::RequestChildren(const Frame& frame) {
  if (helpersWanted_ == 0 || frame.handle == nullptr || state_.load() != ScanRunning) return;
  std::vector<std::pair<NodeRef, std::string>> wanted;
  {
    std::lock_guard<std::mutex> lock(tree_.Mutex());
    int32_t budget = frame.budget;
    for (NodeRef c = frame.cursor; c != kNullNode && budget > 0;) {
      FolderNode cn = tree_.node(c);
      if (cn.parent() != frame.folder) break;
      if (!cn.has(kNodeRemoved) && cn.has(kNodeIncomplete)) {
        --budget;
        if (cn.has(kNodeUnlisted)) wanted.emplace_back(c, cn.name());
      }
      if (c == tree_.lastNode) break;
      c = cn.next();
    }
  }
  if (wanted.empty()) return;
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(raMutex_);
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
      if (raByNode_.count(it->first)) continue;  // a helper's read-ahead has it already
      auto job = std::make_shared<Job>();
      job->parent = frame.handle;
      job->name = std::move(it->second);
      raByNode_[it->first] = job;
      raStack_.push_back(std::move(job));
      added = true;
    }
  }
  if (added) raWork_.notify_all();
}

}  // namespace ambrel
