#include "core/ReadAhead.h"

#include <algorithm>
#include <chrono>

namespace ambrel {

namespace {

// One step of a short busy wait.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Room a thread's reading buffers keep between reads.
constexpr std::size_t kScratchBytes = 64 * 1024;

// Turns of a short busy wait for a job before sleeping on it.
constexpr int kSpins = 2000;

// Jobs the walk hands back at a time (Retire), and the most waiting for a helper.
constexpr std::size_t kRetireBatch = 32;
constexpr std::size_t kRetiredMost = 1024;

}  // namespace

ReadAhead::ReadAhead(FileSystem& fs, const std::atomic<int32_t>& scanning, const std::atomic<uint32_t>& clusterSize,
                     const PublishedLists& lists)
    : fs_(fs), scanning_(scanning), clusterSize_(clusterSize), lists_(lists) {}

void ReadAhead::Configure(int helpers, int ioHelpers, int32_t jobsCap) {
  helpers_ = helpers;
  ioHelpers_ = helpers > 0 ? std::max(helpers, ioHelpers) : 0;
  jobsCap_ = jobsCap;
}

void ReadAhead::SetVolume(bool deviceKnown, uint64_t device) {
  deviceKnown_ = deviceKnown;
  device_ = device;
}

void ReadAhead::BeginPass(int32_t budget) {
  budget_.store(budget);
  pass_.fetch_add(1);
}

bool ReadAhead::OffVolume(FolderHandle h) const { return fs_.OffVolume(h, deviceKnown_, device_); }

void ReadAhead::Read(FolderHandle h, const ExtensionMatcher& matcher, uint64_t cluster, FolderReading& out,
                     const std::atomic<bool>* cancel) const {
  const FolderReading::Rules reading{&matcher, cluster, deviceKnown_, device_, listFloor_};
  const bool whole = fs_.Enumerate(
      h, [&](const DirEntry& e) { out.Add(e, reading); }, cancel);
  out.failed = !whole && (cancel == nullptr || !cancel->load(std::memory_order_relaxed));
}

void ReadAhead::ReadJudged(FolderHandle h, const ExtensionMatcher& matcher, uint64_t cluster, FolderReading& out,
                           uint64_t& waitsBefore) {
  const FolderReading::Rules reading{&matcher, cluster, deviceKnown_, device_, listFloor_};
  int entries = 0;
  const bool whole = fs_.Enumerate(
      h,
      [&](const DirEntry& e) {
        out.Add(e, reading);
        if (++entries < kJudgeEntries) return;
        entries = 0;
        if (waitsBefore != kUnmeasured) {
          const bool waited = fs_.ThreadWaits() > waitsBefore;
          MutexLock lock(mutex_, MutexLock::Spinning{});
          Judge(waited);
        }
        // Counted after the lock: waiting for it is no wait for the disk.
        waitsBefore = fs_.ThreadWaits();
      },
      &cancel_);
  out.failed = !whole && !cancel_.load(std::memory_order_relaxed);
}

void ReadAhead::StartHelpers() {
  cancel_.store(false);
  MutexLock lock(mutex_);
  stop_ = false;
  judged_ = waited_ = 0;
  judgeEvery_.store(1);
  allowed_.store(helpers_);
  peak_.store(helpers_);
  StartUpTo(helpers_);
}

void ReadAhead::StartUpTo(int count) {
  while (static_cast<int>(threads_.size()) < count) {
    const int index = static_cast<int>(threads_.size());
    threads_.emplace_back([this, index] { HelperLoop(index); });
  }
}

void ReadAhead::StopHelpers() {
  cancel_.store(true);  // a helper in the middle of a large folder stops at its next entry
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    stop_ = true;
    threads.swap(threads_);  // none starts after the stop
  }
  work_.notify_all();
  parked_.notify_all();
  for (std::thread& t : threads) t.join();
  MutexLock lock(mutex_);
  heldAtStop_ = Room{jobs_.load(), bytes_.load()};
  queue_.clear();  // jobs not started: their parents' handles close here
  retired_.clear();
  retiring_.clear();
  queued_.store(0);
  bytes_.store(0);
  jobs_.store(0);
}

void ReadAhead::Judge(bool waited) {
  if (stop_) return;
  ++judged_;
  if (waited) ++waited_;
  // Few helpers judge after fewer reads: at the start of a cold scan each of their reads
  // takes a whole wait for the disk.
  const int allowed = allowed_.load(std::memory_order_relaxed);
  if (judged_ < std::clamp(allowed * 4, 4, kJudgeWindow)) return;
  int next = allowed;
  if (waited_ * 2 >= judged_)
    next = std::min(ioHelpers_, allowed * 4);  // half the reads waited: more in flight
  else if (waited_ * 8 < judged_)
    next = std::max(helpers_, allowed - std::max(1, allowed / 4));  // the cache serves them
  judgeEvery_.store(waited_ * 8 < judged_ ? 4 : 1, std::memory_order_relaxed);
  judged_ = waited_ = 0;
  if (next == allowed) return;
  allowed_.store(next);
  if (next > peak_.load(std::memory_order_relaxed)) peak_.store(next, std::memory_order_relaxed);
  if (next > allowed) {
    StartUpTo(next);
    parked_.notify_all();
  }
}

bool ReadAhead::RoomToReadAhead() const {
  return jobs_.load(std::memory_order_relaxed) < jobsCap_ && bytes_.load(std::memory_order_relaxed) < kBytes;
}

bool ReadAhead::CanPop() const {
  if (queue_.empty() || !RoomToReadAhead()) return false;
  // Folders of a later pass leave a quarter of the room to the running pass.
  const Job& first = *queue_.front().job;
  if (first.urgent || first.key.Get(0) <= pass_.load(std::memory_order_relaxed)) return true;
  return jobs_.load(std::memory_order_relaxed) < jobsCap_ * 3 / 4 &&
         bytes_.load(std::memory_order_relaxed) < kBytes * 3 / 4;
}

ReadAhead::JobPtr ReadAhead::PopJob() {
  while (CanPop()) {
    // The pending folder the walk will ask for first.
    std::pop_heap(queue_.begin(), queue_.end(), JobOrder());
    JobPtr job = std::move(queue_.back().job);
    queue_.pop_back();
    queued_.store(static_cast<int>(queue_.size()), std::memory_order_relaxed);
    int expected = Job::Pending;
    if (!job->state.compare_exchange_strong(expected, Job::Running)) continue;  // taken over by the walk
    jobs_.fetch_add(1, std::memory_order_relaxed);
    return job;
  }
  return nullptr;
}

void ReadAhead::HelperLoop(int index) {
  PublishedLists::Matcher matcher;
  std::vector<JobPtr> kids, dead;
  unsigned reads = 0;
  MutexLock lock(mutex_, MutexLock::Spinning{});
  for (;;) {
    if (stop_) return;
    // The children of the folder just read join the queue in the same turn of the lock.
    QueueJobs(kids);
    if (index >= allowed_.load(std::memory_order_relaxed)) {
      parked_.wait(lock.Native(), [&]() REQUIRES(mutex_) { return stop_ || index < allowed_.load(); });
      continue;
    }
    JobPtr job = PopJob();
    if (job == nullptr) {
      ++sleepers_;
      // The timeout only guards against a wake-up lost between the walk's release of
      // room and this wait (every other change notifies); the first helper's suffices,
      // since the children it queues wake the others.
      if (index == 0)
        work_.wait_for(lock.Native(), std::chrono::milliseconds(5),
                       [this]() REQUIRES(mutex_) { return stop_ || CanPop(); });
      else
        work_.wait(lock.Native(), [this]() REQUIRES(mutex_) { return stop_ || CanPop(); });
      --sleepers_;
      continue;
    }
    if (!retired_.empty()) dead.swap(retired_);
    lock.Unlock();
    dead.clear();  // the jobs the walk is done with (see Retire)
    const DiskJudgement judged = RunCounted(job, matcher, kids, reads);
    job.reset();
    lock.LockSpinning();
    if (judged != DiskJudgement::NotJudged) Judge(judged == DiskJudgement::Waited);
  }
}

ReadAhead::DiskJudgement ReadAhead::RunCounted(const JobPtr& job, PublishedLists::Matcher& matcher,
                                               std::vector<JobPtr>& toQueue, unsigned& reads) {
  matcher.Refresh(lists_);
  // Reads are judged one in judgeEvery_ (the count of waits costs a system call): each
  // while reads wait, so that the helpers grow quickly at the start of a cold scan.
  const bool adaptive = ioHelpers_ > helpers_;
  const bool judge = adaptive && ++reads % static_cast<unsigned>(judgeEvery_.load(std::memory_order_relaxed)) == 0;
  uint64_t waitsBefore = judge ? fs_.ThreadWaits() : kUnmeasured;
  // While the disk keeps the helpers waiting, the backend may read a folder in a way
  // that pays only then (more of its entries asked for at once).
  fs_.ReadsWaitForDisk(adaptive && allowed_.load(std::memory_order_relaxed) > helpers_);
  RunJob(job, matcher.Get(), matcher.Lists(), toQueue, adaptive ? &waitsBefore : nullptr);
  if (!judge) return DiskJudgement::NotJudged;
  return fs_.ThreadWaits() > waitsBefore ? DiskJudgement::Waited : DiskJudgement::NoWait;
}

void ReadAhead::QueueJobs(std::vector<JobPtr>& jobs) {
  if (jobs.empty()) return;
  for (JobPtr& j : jobs) PushJob(std::move(j));
  Wake(static_cast<int>(jobs.size()));
  jobs.clear();
}

void ReadAhead::Queue(const Kids& jobs) {
  MutexLock lock(mutex_, MutexLock::Spinning{});
  for (auto& a : jobs) PushJob(a.second);
  Wake(static_cast<int>(jobs.size()));
}

void ReadAhead::Wake(int jobs) {
  // One helper a job: waking every sleeper for one folder would send most of them back
  // to sleep.
  const int wake = std::min(jobs, sleepers_.load(std::memory_order_relaxed));
  if (wake >= sleepers_.load(std::memory_order_relaxed))
    work_.notify_all();
  else
    for (int i = 0; i < wake; ++i) work_.notify_one();
}

void ReadAhead::RunJob(const JobPtr& job, const ExtensionMatcher& matcher, const ExtensionLists* lists,
                       std::vector<JobPtr>& toQueue, uint64_t* judgeWaits) {
  HandlePtr parent = std::move(job->parent);
  const uint64_t cluster = clusterSize_.load(std::memory_order_relaxed);
  Kids kids;
  // Not opened on another file system or a mount: the walk finds it so and never reads it.
  FolderHandle h = parent != nullptr ? fs_.OpenChildOnVolume(parent->h, job->name, deviceKnown_, device_) : kNoFolder;
  parent.reset();
  if (h != kNoFolder) {
    job->handle = Wrap(h);
    // Read into this thread's buffers, then copied at their sizes: a prepared listing
    // takes one block per part instead of every step of its growth.
    thread_local FolderReading scratch;
    scratch.Clear();
    if (judgeWaits != nullptr)
      ReadJudged(h, matcher, cluster, scratch, *judgeWaits);
    else
      Read(h, matcher, cluster, scratch, &cancel_);
    job->listing = scratch;
    if (scratch.Bytes() > kScratchBytes) scratch = FolderReading();  // kept only while small
    job->listing.lists = lists;
    job->listing.cluster = cluster;
    // The walk will enter the first subfolders up to the pass's budget, in order, and
    // the others in the next pass: their jobs come after the whole running pass.
    const uint32_t pass = pass_.load();
    const int32_t budget = job->key.Get(0) == pass ? budget_.load() : kNoBudgetLimit;
    // While the disk keeps the helpers waiting, the only subfolder of a folder is read
    // first too: a chain of such folders is read one level at a time, and left to its
    // turn in the walk's order it would be the scan's long tail.
    const bool chain = job->listing.subs.size() == 1 && allowed_.load(std::memory_order_relaxed) > helpers_;
    int32_t spawned = 0;
    kids.reserve(std::min<std::size_t>(job->listing.subs.size(), kRequestWindow));
    for (uint32_t i = 0; i < job->listing.subs.size() && spawned < kRequestWindow; ++i) {
      const FolderReading::Sub& sub = job->listing.subs[i];
      if (sub.mounted) continue;
      auto kid = std::make_shared<Job>();
      kid->key.Assign(job->key, i);
      if (spawned >= budget) kid->key.Set(0, pass + 1);
      if (sub.large) kid->key.Set(0, kFirstOfAll);
      kid->urgent = chain;
      kid->parent = job->handle;
      kid->name.assign(job->listing.Name(sub));
      kids.emplace_back(i, std::move(kid));
      ++spawned;
    }
  }
  job->bytes = job->listing.Bytes() + sizeof(Job) + kids.size() * (sizeof(Job) + 32);
  // Queued by the caller after the job is published (a child the walk takes over or
  // gives up meanwhile is skipped when popped).
  for (auto& kid : kids) toQueue.push_back(kid.second);
  job->children = std::move(kids);
  bytes_.fetch_add(job->bytes, std::memory_order_relaxed);
  int expected = Job::Running;
  if (job->state.compare_exchange_strong(expected, Job::Done)) {
    if (awaited_.load() == job.get()) {
      MutexLock doneLock(doneMutex_);
      doneCv_.notify_all();
    }
  } else {
    // Abandoned by the walk while it was read: nobody will take it.
    Release(*job);
    for (auto& kid : job->children) Abandon(std::move(kid.second));
    job->children.clear();
    job->handle.reset();
  }
}

void ReadAhead::Release(const Job& job) {
  const int32_t jobs = jobs_.fetch_sub(1, std::memory_order_relaxed) - 1;
  const std::size_t bytes = bytes_.fetch_sub(job.bytes, std::memory_order_relaxed) - job.bytes;
  // Helpers asleep for want of room wake when a quarter of it is free again (which is
  // also where folders of a later pass may be read again).
  const bool crossed = jobs == jobsCap_ * 3 / 4 || (bytes < kBytes * 3 / 4 && bytes + job.bytes >= kBytes * 3 / 4);
  if (crossed && sleepers_.load(std::memory_order_relaxed) > 0) {
    MutexLock lock(mutex_);
    work_.notify_all();
  }
}

void ReadAhead::Abandon(JobPtr job) {
  std::vector<JobPtr> todo;
  todo.push_back(std::move(job));
  while (!todo.empty()) {
    JobPtr j = std::move(todo.back());
    todo.pop_back();
    if (j == nullptr) continue;
    int s = Job::Pending;
    if (j->state.compare_exchange_strong(s, Job::Taken)) {
      j->parent.reset();  // it stays queued until a helper pops it: let go of the handle now
      continue;
    }
    if (s == Job::Running && j->state.compare_exchange_strong(s, Job::Abandoned)) continue;  // its helper cleans up
    if (s != Job::Done) continue;
    j->state.store(Job::Taken, std::memory_order_relaxed);
    Release(*j);
    for (auto& kid : j->children) todo.push_back(std::move(kid.second));
    j->children.clear();
    j->handle.reset();
  }
}

void ReadAhead::Retire(JobPtr job) {
  job->handle.reset();  // the walk's frame holds its own
  retiring_.push_back(std::move(job));
  if (retiring_.size() < kRetireBatch) return;
  {
    MutexLock lock(mutex_, MutexLock::Spinning{});
    // While the helpers do not come for them (none pops a job), the walk frees them.
    if (retired_.size() < kRetiredMost) {
      if (retired_.empty())
        retired_.swap(retiring_);
      else
        for (JobPtr& j : retiring_) retired_.push_back(std::move(j));
    }
  }
  retiring_.clear();
}

ReadAhead::JobPtr ReadAhead::Take(JobPtr job, PublishedLists::Matcher& matcher) {
  int s = Job::Pending;
  if (job->state.compare_exchange_strong(s, Job::Taken)) {
    // Not started: the walk reads it itself. The job stays queued until a helper pops
    // it, so it lets go of its parent's handle now.
    job->parent.reset();
    return nullptr;
  }
  // While a helper reads it, the walk reads the next pending folders itself rather than
  // sleep: a wake-up costs more than a folder, and the helpers' cores stay busy. While
  // the disk keeps the helpers waiting (more of them read than at first), the walk only
  // waits: a folder of its own would keep it from the awaited one for a whole read, and
  // spinning would take the processor from the helpers.
  const bool diskBound = allowed_.load(std::memory_order_relaxed) > helpers_;
  for (int spins = diskBound ? kSpins : 0; job->state.load(std::memory_order_acquire) == Job::Running;) {
    JobPtr other;
    // Look at the queue without the lock first (children of the folders it read itself
    // join it here); after a stop or a redirect, only wait.
    if (!diskBound && (queued_.load(std::memory_order_relaxed) > 0 || !stolenKids_.empty()) &&
        scanning_.load(std::memory_order_relaxed) == ScanRunning) {
      MutexLock lock(mutex_, MutexLock::Spinning{});
      QueueJobs(stolenKids_);
      other = PopJob();
    }
    if (other != nullptr) {
      // Judged as the helpers' reads are: a huge folder the walk took on judges the disk
      // while it is read.
      if (const DiskJudgement judged = RunCounted(other, matcher, stolenKids_, walkReads_);
          judged != DiskJudgement::NotJudged) {
        MutexLock lock(mutex_, MutexLock::Spinning{});
        Judge(judged == DiskJudgement::Waited);
      }
      spins = 0;
      continue;
    }
    if (++spins < kSpins) {
      CpuRelax();
      continue;
    }
    // Sleep until its helper publishes it (the helper wakes the walk only when it is the
    // job awaited, so finished jobs cost no wake-up otherwise).
    awaited_.store(job.get());
    MutexLock lock(doneMutex_);
    doneCv_.wait(lock.Native(), [&] { return job->state.load() != Job::Running; });
    awaited_.store(nullptr);
  }
  if (!stolenKids_.empty()) {  // children of the folders read while waiting
    MutexLock lock(mutex_, MutexLock::Spinning{});
    QueueJobs(stolenKids_);
  }
  job->state.store(Job::Taken, std::memory_order_relaxed);
  Release(*job);
  if (job->handle == nullptr) return nullptr;  // could not be opened: the walk tries itself
  return job;
}

// The heap's order: the job the walk will ask for first is at the front.
bool ReadAhead::JobOrder::operator()(const Queued& a, const Queued& b) const {
  // Equal heads hold the same urgency (their first byte).
  if (!(a.head == b.head)) return b.head < a.head;
  return b.job->key < a.job->key;
}

void ReadAhead::PushJob(JobPtr job) {
  const JobKey::HeadBytes head = job->key.Head(job->urgent);
  queue_.push_back(Queued{head, std::move(job)});
  std::push_heap(queue_.begin(), queue_.end(), JobOrder());
  queued_.store(static_cast<int>(queue_.size()), std::memory_order_relaxed);
}

}  // namespace ambrel
