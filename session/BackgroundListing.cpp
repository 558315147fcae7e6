#include "session/BackgroundListing.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ambrel {
namespace {
std::atomic<int> g_pending{0};
}  // namespace

struct BackgroundListing::Job {
  TreeFolderPath path;
  NodeRef folder = kNullNode;
  uint64_t clusterSize = 0;
  std::atomic<bool> cancel{false};
  std::unique_ptr<FileListing> listing = std::make_unique<FileListing>();
  std::vector<const uint8_t*> refs;
  bool counted = true;  // counted in g_pending: its rows are still wanted (Shared::mutex)
};

struct BackgroundListing::Shared {
  std::mutex mutex;
  std::condition_variable cv;  // a listing was read
  bool alive = true;
  bool waiting = false;  // the interface thread waits for the listing under way (List)
  std::function<void()> ready;
  std::shared_ptr<Job> inFlight;  // the listing under way whose rows are wanted
  std::shared_ptr<Job> done;      // read and not taken yet

  // The job's rows are no longer wanted. Mutex held.
  static void Drop(const std::shared_ptr<Job>& job) {
    if (job && job->counted) {
      job->counted = false;
      --g_pending;
    }
  }
};

namespace {
bool SameFolder(const TreeFolderPath& a, NodeRef af, const TreeFolderPath& b, NodeRef bf) {
  return af == bf && a.rootName == b.rootName && a.names == b.names;
}
}  // namespace

BackgroundListing::BackgroundListing(FileSystem& fs, std::function<void()> ready)
    : fs_(fs), shared_(std::make_shared<Shared>()) {
  shared_->ready = std::move(ready);
}

BackgroundListing::~BackgroundListing() {
  Release();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->alive = false;
  shared_->ready = nullptr;
}

int BackgroundListing::Pending() { return g_pending.load(); }

FileLister BackgroundListing::Lister(const FolderTree& tree, const uint32_t* clusterSize) {
  return [this, &tree, clusterSize](std::vector<RowRef>& rows) { return List(tree, clusterSize, rows); };
}

void BackgroundListing::Release() {
  shown_.reset();
  shownRefs_.clear();
  shownRefs_.shrink_to_fit();
  shownPath_ = TreeFolderPath{};
  shownFolder_ = kNullNode;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  Shared::Drop(shared_->done);
  shared_->done.reset();
  if (shared_->inFlight) shared_->inFlight->cancel = true;
  Shared::Drop(shared_->inFlight);
  shared_->inFlight.reset();
}

void BackgroundListing::Start(const TreeFolderPath& path, NodeRef folder, uint64_t clusterSize) {
  auto job = std::make_shared<Job>();
  job->path = path;
  job->folder = folder;
  job->clusterSize = clusterSize;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->inFlight) shared_->inFlight->cancel = true;  // a folder no longer shown
    Shared::Drop(shared_->inFlight);
    shared_->inFlight = job;
    ++g_pending;
  }
  std::shared_ptr<Shared> shared = shared_;
  FileSystem* fs = &fs_;
  try {
    std::thread([shared, job, fs] {
      job->listing->ListFilesAt(job->path, job->folder, *fs, job->clusterSize, job->refs, &job->cancel);
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->inFlight != job) {
        Shared::Drop(job);  // superseded or released meanwhile
        return;
      }
      shared->inFlight.reset();
      Shared::Drop(shared->done);
      shared->done = job;
      // Taken by the rebuild that waits for it, or by the one that ready has made.
      if (shared->waiting)
        shared->cv.notify_all();
      else if (shared->alive && shared->ready)
        shared->ready();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: no file rows this time.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    Shared::Drop(job);
    if (shared_->inFlight == job) shared_->inFlight.reset();
  }
}

bool BackgroundListing::TakeDone(const TreeFolderPath& path, NodeRef folder) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::shared_ptr<Job> done = std::move(shared_->done);
  bool taken = false;
  if (done && SameFolder(done->path, done->folder, path, folder)) {
    // A listing read since the last rebuild: it becomes the one shown (the rows that
    // pointed into the old one are gone already).
    shown_ = std::move(done->listing);
    shownRefs_ = std::move(done->refs);
    shownPath_ = std::move(done->path);
    shownFolder_ = done->folder;
    taken = true;
  }
  Shared::Drop(done);
  return taken;
}

int32_t BackgroundListing::List(const FolderTree& tree, const uint32_t* clusterSize, std::vector<RowRef>& rows) {
  NodeRef folder;
  {
    MutexLock lock(tree.Mutex());
    folder = tree.HasTree() ? tree.CurrentFolder() : kNullNode;
  }
  TreeFolderPath path;
  if (folder == kNullNode || !TreeFolderPathOf(tree, folder, path)) return 0;
  bool fresh = TakeDone(path, folder);
  if (!fresh) {
    bool underWay;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      underWay = shared_->inFlight && SameFolder(shared_->inFlight->path, shared_->inFlight->folder, path, folder);
    }
    if (!underWay) Start(path, folder, *clusterSize);
    // A folder that is read quickly (any small or local one) shows its fresh listing in
    // this very rebuild; only a huge or slow one is left to come later.
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      shared_->waiting = true;
      shared_->cv.wait_for(lock, kGrace, [this] { return shared_->done != nullptr || !shared_->inFlight; });
      shared_->waiting = false;
    }
    TakeDone(path, folder);
  }
  if (!shown_ || !SameFolder(shownPath_, shownFolder_, path, folder)) return 0;
  rows.insert(rows.end(), shownRefs_.begin(), shownRefs_.end());
  return static_cast<int32_t>(shownRefs_.size());
}

}  // namespace ambrel
