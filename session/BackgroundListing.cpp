#include "session/BackgroundListing.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace ambrel {
namespace {
std::atomic<int> g_pending{0};

// The orders kept per listing besides its own: enough for the sort of a rebuild, the one
// asked since and the one before, each 8 bytes a file.
constexpr std::size_t kOrdersKept = 3;

// What key 5 reckons with, as a number that tells two sets of inputs apart.
uint64_t StampOf(int key, const FileSortInputs& inputs) {
  if (key != 5) return 0;
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8) h = (h ^ (v & 0xff)) * 1099511628211ull;
  };
  mix(reinterpret_cast<uintptr_t>(inputs.lists.get()));
  for (int32_t r : inputs.pratio) mix(static_cast<uint32_t>(r));
  return h;
}

bool SameFolder(const TreeFolderPath& a, NodeRef af, const TreeFolderPath& b, NodeRef bf) {
  return af == bf && a.rootName == b.rootName && a.names == b.names;
}
}  // namespace

struct BackgroundListing::Job {
  TreeFolderPath path;
  NodeRef folder = kNullNode;
  uint64_t clusterSize = 0;
  std::atomic<bool> cancel{false};
  // The entries; shared with the listing that leaves out files gone since (ForgetFiles).
  std::shared_ptr<FileListing> listing = std::make_shared<FileListing>();
  std::vector<const uint8_t*> refs;  // in the listing's own order; unchanged once read
  // Guarded by Shared::mutex:
  std::vector<std::pair<Chain, std::shared_ptr<const std::vector<RowRef>>>> orders;  // sorted orders, newest last
  bool working = false;                                                              // a thread reads or sorts it
  bool counted = false;  // counted in g_pending: a thread works on it, or it was read and not taken yet

  // The order of chain when it is ready (the listing's own for no sort), else null.
  // Shared::mutex held, unless the job is no thread's any more.
  std::shared_ptr<const std::vector<RowRef>> OrderOf(const Chain& chain, const std::shared_ptr<Job>& self) const {
    if (chain.empty()) return std::shared_ptr<const std::vector<RowRef>>(self, &refs);
    for (const auto& [c, order] : orders)
      if (c == chain) return order;
    return nullptr;
  }
};

struct BackgroundListing::Shared {
  std::mutex mutex;
  std::condition_variable cv;  // a listing was read
  bool alive = true;
  bool waiting = false;  // the interface thread waits for the listing under way (List)
  std::function<void()> ready;
  std::shared_ptr<Job> inFlight;  // the listing under way whose rows are wanted
  std::shared_ptr<Job> done;      // read and not taken yet
  std::shared_ptr<Job> shown;     // the listing the rows show
  Chain wanted;                   // the order the rows ask for
  FileSortInputs inputs;          // what its sorts reckon with

  // The job's rows are no longer wanted. Mutex held.
  static void Drop(const std::shared_ptr<Job>& job) {
    if (job && job->counted) {
      job->counted = false;
      --g_pending;
    }
  }
  static void Count(const std::shared_ptr<Job>& job) {
    if (!job->counted) {
      job->counted = true;
      ++g_pending;
    }
  }

  // The body of a job's thread: reads the listing when it is new (read), then sorts it as
  // the rows ask until its order is ready, and hands it over. A listing no longer wanted
  // is left as it is.
  static void Run(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Job>& job, FileSystem* fs, bool read) {
    if (read) job->listing->ListFilesAt(job->path, job->folder, *fs, job->clusterSize, job->refs, &job->cancel);
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
      const bool inFlight = shared->inFlight == job;
      if (!inFlight && shared->shown != job) {
        job->working = false;
        Drop(job);  // superseded or released meanwhile
        return;
      }
      // A small listing is sorted with the rows, in place.
      const Chain wanted = job->refs.size() >= kSortHereRows ? shared->wanted : Chain{};
      const FileSortInputs inputs = shared->inputs;
      // The longest beginning of the chain that is sorted already.
      std::size_t have = 0;
      std::shared_ptr<const std::vector<RowRef>> base = job->OrderOf(Chain{}, job);
      for (const auto& [c, order] : job->orders)
        if (c.size() > have && c.size() <= wanted.size() && std::equal(c.begin(), c.end(), wanted.begin())) {
          have = c.size();
          base = order;
        }
      std::shared_ptr<std::vector<RowRef>> sorted;
      if (have < wanted.size()) {
        lock.unlock();
        try {
          sorted = std::make_shared<std::vector<RowRef>>(*base);
          for (std::size_t i = have; i < wanted.size(); ++i)
            SortFileRows(sorted->data(), sorted->size(), wanted[i].key, wanted[i].reversed, inputs);
        } catch (const std::bad_alloc&) {
          sorted.reset();  // no memory for it: the rows keep the nearest order
        }
        lock.lock();
        if (sorted) {
          job->orders.emplace_back(wanted, std::move(sorted));
          if (job->orders.size() > kOrdersKept) job->orders.erase(job->orders.begin());
          continue;  // the rows may have asked for another order meanwhile
        }
      }
      // The order asked is ready (or cannot be had).
      job->working = false;
      if (inFlight) {
        // Taken by the rebuild that waits for it, or by the one that ready has made.
        shared->inFlight.reset();
        Drop(shared->done);
        shared->done = job;
        if (shared->waiting) {
          shared->cv.notify_all();
          return;
        }
      }
      // Told before the job stops counting: whoever sees nothing pending finds the news
      // already posted.
      if (shared->alive && shared->ready) shared->ready();
      if (!inFlight) Drop(job);
      return;
    }
  }
};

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

BackgroundListing::Chain BackgroundListing::Then(Chain chain, const Sort& next) {
  std::erase_if(chain, [&next](const Sort& s) { return s.key == next.key; });
  chain.push_back(next);
  return chain;
}

FileLister BackgroundListing::Lister(const FolderTree& tree, const uint32_t* clusterSize) {
  return [this, &tree, clusterSize](std::vector<RowRef>& rows) { return List(tree, clusterSize, rows); };
}

void BackgroundListing::Release() {
  shown_.reset();
  filesListed_ = false;
  inRows_.clear();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->shown.reset();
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
    job->working = true;
    Shared::Count(job);
  }
  std::shared_ptr<Shared> shared = shared_;
  FileSystem* fs = &fs_;
  try {
    std::thread([shared, job, fs] { Shared::Run(shared, job, fs, true); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: no file rows this time.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    Shared::Drop(job);
    job->working = false;
    if (shared_->inFlight == job) shared_->inFlight.reset();
  }
}

void BackgroundListing::SortShown() {
  std::shared_ptr<Job> job = shown_;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!job || job->working || job->refs.size() < kSortHereRows) return;
    job->working = true;
    Shared::Count(job);
  }
  std::shared_ptr<Shared> shared = shared_;
  try {
    std::thread([shared, job] { Shared::Run(shared, job, nullptr, false); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the rows keep the order they have.
    std::lock_guard<std::mutex> lock(shared_->mutex);
    job->working = false;
    Shared::Drop(job);
  }
}

void BackgroundListing::Want(Chain chain, const FileSortInputs& inputs) {
  wanted_ = chain;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->wanted = std::move(chain);
  shared_->inputs = inputs;
}

std::shared_ptr<const std::vector<RowRef>> BackgroundListing::OrderToShow(bool* exact, Chain* chain) const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  *exact = true;
  *chain = wanted_;
  if (std::shared_ptr<const std::vector<RowRef>> order = shown_->OrderOf(wanted_, shown_)) return order;
  *exact = false;
  // The newest order that sorts by the same last key differs from the one asked only
  // among rows that this key holds equal.
  for (auto it = shown_->orders.rbegin(); it != shown_->orders.rend(); ++it)
    if (!wanted_.empty() && it->first.back() == wanted_.back()) {
      *chain = it->first;
      return it->second;
    }
  // Else the order the rows held, else the listing's own.
  if (std::shared_ptr<const std::vector<RowRef>> order = shown_->OrderOf(inRows_, shown_)) {
    *chain = inRows_;
    return order;
  }
  chain->clear();
  return shown_->OrderOf(Chain{}, shown_);
}

void BackgroundListing::PutOrder(RowList& list, const std::vector<RowRef>& order, const Chain& chain) {
  std::copy(order.begin(), order.end(), list.rows.begin() + list.folderEnd);
  inRows_ = chain;
}

void BackgroundListing::Rebuilding(int key, bool reversed, const FileSortInputs& inputs) {
  filesListed_ = false;
  Want(key >= 0 && FileKeySorts(key) ? Chain{Sort{key, reversed, StampOf(key, inputs)}} : Chain{}, inputs);
}

bool BackgroundListing::Takes(const RowList& list) const {
  return filesListed_ && shown_ && shown_->refs.size() >= kSortHereRows && list.folderEnd >= 0 &&
         list.rows.size() == static_cast<std::size_t>(list.rowCount) &&
         static_cast<std::size_t>(list.rowCount - list.folderEnd) == shown_->refs.size();
}

void BackgroundListing::SortFiles(RowList& list, int key, bool reversed, const FileSortInputs& inputs) {
  if (!Takes(list)) return;
  const Chain next = Then(wanted_, Sort{key, reversed, StampOf(key, inputs)});
  if (next != wanted_) Want(next, inputs);
  bool exact;
  Chain chain;
  std::shared_ptr<const std::vector<RowRef>> order = OrderToShow(&exact, &chain);
  if (exact) {
    if (inRows_ != wanted_) PutOrder(list, *order, chain);
    return;
  }
  // Not sorted yet: the rows keep the order they hold (rows of the same listing) until
  // the sorted one comes.
  SortShown();
}

bool BackgroundListing::ListingCame(RowList& list, bool* sorted) {
  if (sorted != nullptr) *sorted = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->done) return true;
  }
  if (!Takes(list)) return false;
  bool exact;
  Chain chain;
  std::shared_ptr<const std::vector<RowRef>> order = OrderToShow(&exact, &chain);
  if (exact && inRows_ != wanted_) {
    PutOrder(list, *order, chain);
    if (sorted != nullptr) *sorted = true;
  }
  return false;
}

void BackgroundListing::ForgetFiles(NodeRef folder, const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::unordered_set<std::string_view> gone(names.begin(), names.end());
  const auto keep = [&gone](const std::vector<RowRef>& from) {
    std::vector<RowRef> kept;
    kept.reserve(from.size());
    for (RowRef r : from)
      if (!gone.contains(RowName(r))) kept.push_back(r);
    return kept;
  };
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // A listing read or under way may have been read before the files went: the next
  // rebuild lists the folder anew.
  if (shared_->inFlight) shared_->inFlight->cancel = true;
  Shared::Drop(shared_->inFlight);
  shared_->inFlight.reset();
  Shared::Drop(shared_->done);
  shared_->done.reset();
  if (!shown_ || shown_->folder != folder) return;
  // The listing shown without them, its orders too; its entries stay where they are.
  auto job = std::make_shared<Job>();
  job->path = shown_->path;
  job->folder = shown_->folder;
  job->clusterSize = shown_->clusterSize;
  job->listing = shown_->listing;
  job->refs = keep(shown_->refs);
  for (const auto& [chain, order] : shown_->orders)
    job->orders.emplace_back(chain, std::make_shared<const std::vector<RowRef>>(keep(*order)));
  shown_ = job;
  shared_->shown = job;
  filesListed_ = false;
}

bool BackgroundListing::TakeDone(const TreeFolderPath& path, NodeRef folder) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::shared_ptr<Job> done = std::move(shared_->done);
  bool taken = false;
  if (done && SameFolder(done->path, done->folder, path, folder)) {
    // A listing read since the last rebuild: it becomes the one shown (the rows that
    // pointed into the old one are gone already).
    shown_ = done;
    shared_->shown = done;
    inRows_.clear();
    taken = true;
  }
  Shared::Drop(done);
  return taken;
}

int32_t BackgroundListing::List(const FolderTree& tree, const uint32_t* clusterSize, std::vector<RowRef>& rows) {
  filesListed_ = false;
  NodeRef folder;
  {
    MutexLock lock(tree.Mutex());
    folder = tree.HasTree() ? tree.CurrentFolder() : kNullNode;
  }
  TreeFolderPath path;
  if (folder == kNullNode || !TreeFolderPathOf(tree, folder, path)) return 0;
  bool fresh = TakeDone(path, folder);
  bool underWay = false;
  if (!fresh) {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      underWay = shared_->inFlight && SameFolder(shared_->inFlight->path, shared_->inFlight->folder, path, folder);
    }
    if (!underWay) Start(path, folder, *clusterSize);
    underWay = true;
    // A folder that is read quickly (any small or local one) shows its fresh listing in
    // this very rebuild; only a huge or slow one is left to come later.
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      shared_->waiting = true;
      shared_->cv.wait_for(lock, kGrace, [this] { return shared_->done != nullptr || !shared_->inFlight; });
      shared_->waiting = false;
    }
    underWay = !TakeDone(path, folder);
  }
  if (!shown_ || !SameFolder(shown_->path, shown_->folder, path, folder)) return 0;
  bool exact;
  Chain chain;
  std::shared_ptr<const std::vector<RowRef>> order = OrderToShow(&exact, &chain);
  const std::size_t first = rows.size();
  rows.insert(rows.end(), order->begin(), order->end());
  inRows_ = chain;
  filesListed_ = true;
  // The listing under way comes sorted; without one, the listing shown is sorted.
  if (!exact && !underWay) SortShown();
  return static_cast<int32_t>(rows.size() - first);
}

}  // namespace ambrel
