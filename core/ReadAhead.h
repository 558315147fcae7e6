// Reading folders ahead of the scanner's walk: helper threads open, read and stat folders
// in the order the walk will ask for them (depth first, within the running pass's budget),
// except that a folder whose own size promises thousands of entries goes first (and,
// while the disk keeps them waiting, the only subfolder of a folder, so that chains of
// single folders are not left for last), and that folders of the next pass are read while
// the running pass leaves nothing to read.
//
// The walk (one worker thread) asks for folders (Queue), takes a prepared listing or
// reads the folder itself (Take), gives up what it will not use (Abandon), and starts and
// stops the helpers around every stretch of passes. The helpers never touch the tree: the
// walk alone appends records and consumes the listings in its own order.
//
// How many helpers read at once adapts to the disk: as many as Configure's `helpers`
// while reads come from the cache (their work is the CPU's), growing towards `ioHelpers`
// while their reads wait for the disk (each waiting read is one more request in flight),
// and shrinking back when the waits stop. Helpers beyond the first ones start only when
// the count first grows that far, and sleep, without timeouts, while it is lower.
//
// A job's hand-over goes through its own atomic state (see Job), so taking a prepared
// listing needs no lock; the queue is guarded by one mutex (lock order: the tree lock,
// then this one). Prepared listings take at most kBytes, and the jobs running or prepared
// stay within the cap given at Configure (each holds a folder handle).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/FolderReading.h"
#include "core/JobKey.h"
#include "core/Mutex.h"
#include "core/PublishedLists.h"
#include "core/ScanState.h"
#include "platform/FileSystem.h"

namespace ambrel {

class ReadAhead {
 public:
  // A folder handle shared by the walk's frame and the jobs below it; closed when the
  // last of them lets go.
  struct Handle {
    Handle(FileSystem& f, FolderHandle x) : fs(f), h(x) {}
    ~Handle() { fs.Close(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    FileSystem& fs;
    FolderHandle h;
  };
  using HandlePtr = std::shared_ptr<Handle>;

  struct Job;
  using JobPtr = std::shared_ptr<Job>;
  // Jobs by position among their parent's children, ascending.
  using Kids = std::vector<std::pair<uint32_t, JobPtr>>;

  // One folder to read ahead: the child name of a parent handle. Whoever moves `state` out
  // of Pending (a helper starting it, or the walk taking it over) owns `parent`; a helper
  // fills the rest before it publishes Done, and the walk reads it only after that.
  struct Job {
    enum : int { Pending, Running, Done, Taken, Abandoned };
    // The folder's place in the walk's order: the pass, then the positions of it and its
    // ancestors among their siblings from the pass's root down. A pass visits folders in
    // the lexicographic order of these keys.
    JobKey key;
    // Read before every job that is not (the only subfolder of its folder, while the
    // disk keeps the helpers waiting); its subfolders do not inherit it.
    bool urgent = false;
    std::atomic<int> state{Pending};
    HandlePtr parent;
    std::string name;
    HandlePtr handle;  // the folder, when it could be opened (Done)
    FolderReading listing;
    Kids children;  // index in listing.subs -> job
    std::size_t bytes = 0;
  };

  // The key's first part that puts a folder before every pass (passes count from 1).
  static constexpr uint32_t kFirstOfAll = 0;
  // Children asked for at a time, by the walk or a helper's read.
  static constexpr int kRequestWindow = 512;
  // Bound of the memory held by prepared listings (and of the folders they keep open).
  static constexpr std::size_t kBytes = std::size_t{8} << 20;

  // Reads through fs; scanning says whether the walk still runs passes (the walk reads
  // other folders while it waits only then); clusterSize and lists are read at each
  // folder. All outlive it.
  ReadAhead(FileSystem& fs, const ScanState& scanning, const std::atomic<uint32_t>& clusterSize,
            const PublishedLists& lists);
  ~ReadAhead() { StopHelpers(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Before StartHelpers: the helpers reading at once while the disk keeps up, the most
  // reading at once while they wait for it, the bound of jobs running or prepared, and
  // the volume's device (a folder on another is never read). Walk thread.
  void Configure(int helpers, int ioHelpers, int32_t jobsCap);
  void SetVolume(bool deviceKnown, uint64_t device);
  // The scan's kept list's floor that readings gather by (FolderReading::Rules::listFloor);
  // null gathers nothing. Walk thread, while no helper runs.
  void SetListFloor(const std::atomic<uint64_t>* floor) { listFloor_ = floor; }
  int Helpers() const { return helpers_; }
  // The most helpers allowed to read at once since StartHelpers. Any thread.
  int PeakHelpers() const { return peak_.load(std::memory_order_relaxed); }
  // Helpers judge the disk by at most this many of their reads at a time (four times the
  // number allowed, while that is lower).
  static constexpr int kJudgeWindow = 16;
  // No count of waits taken (see RunJob).
  static constexpr uint64_t kUnmeasured = ~uint64_t{0};
  // Entries of one folder that count as one read when judged: a folder of thousands of
  // entries is judged while it is read, so that a cold scan whose first job is a huge
  // folder does not wait for its end to grow.
  static constexpr int kJudgeEntries = 256;
  void StartHelpers() EXCLUDES(mutex_);
  // Stops the helpers and drops every job not taken.
  void StopHelpers() EXCLUDES(mutex_);
  // The room prepared and running jobs hold: at most the cap given at Configure, and kBytes.
  struct Room {
    int32_t jobs = 0;
    std::size_t bytes = 0;
  };
  // The room still counted as held when the helpers last stopped, before StopHelpers
  // starts the next stretch from nothing. Once the walk has taken or given up every job
  // (as it has at the end of a scan) and the helpers have ended, every job gave its room
  // back: anything else is room lost, which slows the rest of a scan. Walk thread.
  Room HeldAtStop() const { return heldAtStop_; }

  // A new pass with budget (for the helpers' order of children); its number.
  void BeginPass(int32_t budget);
  uint32_t Pass() const { return pass_.load(); }

  // Wraps a handle for sharing; null for kNoFolder.
  HandlePtr Wrap(FolderHandle h) { return h == kNoFolder ? nullptr : std::make_shared<Handle>(fs_, h); }
  // Whether an open folder lies off the volume: on another device, or a mount root (or
  // where it lies cannot be told). Any thread.
  bool OffVolume(FolderHandle h) const;
  // Reads one open folder into a listing (stopping early when cancel becomes true).
  void Read(FolderHandle h, const ExtensionMatcher& matcher, uint64_t cluster, FolderReading& out,
            const std::atomic<bool>* cancel) const;

  // Asks the helpers for the jobs' folders. Walk thread.
  void Queue(const Kids& jobs) EXCLUDES(mutex_);
  // The prepared job for the walk, waiting while a helper reads it (and reading other
  // pending folders with the walk's matcher meanwhile); null when it was not started or
  // could not be read: the walk reads the folder itself. Walk thread.
  JobPtr Take(JobPtr job, PublishedLists::Matcher& matcher) EXCLUDES(mutex_);
  // Gives up a job and every job below it; what was read is dropped. Any thread.
  void Abandon(JobPtr job);
  // Hands back a job the walk has used (its children taken) to be freed by a helper. A
  // helper allocated most of a prepared job (its listing, its children's jobs); freed on
  // the walk, those blocks would go back to the helper's heap under that heap's lock,
  // which both threads then wait for, and a thread waiting for a lock counts as a read
  // waiting for the disk. Jobs the walk made itself still cross the other way; they are
  // the fewer. Walk thread.
  void Retire(JobPtr job) EXCLUDES(mutex_);

 private:
  // Helper number index (from 0) of those started.
  void HelperLoop(int index) EXCLUDES(mutex_);
  // Counts one read a helper made (waited: whether it waited for the disk) and, once per
  // window of reads, moves the number of helpers allowed to read at once.
  void Judge(bool waited) REQUIRES(mutex_);
  // Starts helpers up to the allowed number.
  void StartUpTo(int count) REQUIRES(mutex_);
  bool RoomToReadAhead() const;
  // Whether a helper may start the earliest pending job.
  bool CanPop() const REQUIRES(mutex_);
  // The earliest pending job, now Running and counted; null when none or no room.
  JobPtr PopJob() REQUIRES(mutex_);
  void PushJob(JobPtr job) REQUIRES(mutex_);
  // Queues jobs and empties the vector.
  void QueueJobs(std::vector<JobPtr>& jobs) REQUIRES(mutex_);
  // Wakes sleeping helpers for that many new jobs.
  void Wake(int jobs) REQUIRES(mutex_);
  // Reads job's folder; its children's jobs are added to toQueue, for the caller to queue
  // (QueueJobs). A helper, or the walk while it waits for another job. judgeWaits, when
  // given (the helpers adapt), is the thread's count of waits before the read, or
  // kUnmeasured when this read is not one of those judged: every kJudgeEntries entries
  // are judged as one read all the same (but the first ones of a read not measured),
  // and the count moves on to the last judgement.
  void RunJob(const JobPtr& job, const ExtensionMatcher& matcher, const ExtensionLists* lists,
              std::vector<JobPtr>& toQueue, uint64_t* judgeWaits = nullptr) EXCLUDES(mutex_);
  // What a counted read says about the disk, for the caller to Judge under the lock.
  enum class DiskJudgement {
    NotJudged,  // not one of the reads judged: nothing to tell
    NoWait,     // judged, and the read did not wait for the disk
    Waited,     // judged, and the read waited for the disk
  };
  // RunJob with the reader's count of reads (the helper's, or the walk's): whether this
  // read is one of those judged and, if so, whether it waited. Its parts, every
  // kJudgeEntries entries, are judged in any case (see RunJob).
  DiskJudgement RunCounted(const JobPtr& job, PublishedLists::Matcher& matcher, std::vector<JobPtr>& toQueue,
                           unsigned& reads) EXCLUDES(mutex_);
  // Read, judging every kJudgeEntries entries (see RunJob). A helper.
  void ReadJudged(FolderHandle h, const ExtensionMatcher& matcher, uint64_t cluster, FolderReading& out,
                  uint64_t& waitsBefore) EXCLUDES(mutex_);
  // Returns the room a prepared job held. Any thread.
  void Release(const Job& job) EXCLUDES(mutex_);

  FileSystem& fs_;
  const ScanState& scanning_;
  const std::atomic<uint32_t>& clusterSize_;
  const PublishedLists& lists_;
  int helpers_ = 0;
  int ioHelpers_ = 0;
  int32_t jobsCap_ = 0;
  bool deviceKnown_ = false;
  uint64_t device_ = 0;
  const std::atomic<uint64_t>* listFloor_ = nullptr;

  Mutex mutex_;
  std::condition_variable work_;
  // A job waiting in the queue, with its key's head (JobKey::Head), which orders most
  // pairs without reading the jobs.
  struct Queued {
    JobKey::HeadBytes head;
    JobPtr job;
  };
  struct JobOrder {
    bool operator()(const Queued& a, const Queued& b) const;
  };
  // Jobs not started, a heap with the walk's next first (jobs the walk took over stay
  // until popped).
  std::vector<Queued> queue_ GUARDED_BY(mutex_);
  bool stop_ GUARDED_BY(mutex_) = false;
  // Helpers allowed to read at once (numbers below it read, the others sleep on
  // parked_), and the most since the start.
  std::atomic<int> allowed_{0};
  std::atomic<int> peak_{0};
  std::condition_variable parked_;
  int judged_ GUARDED_BY(mutex_) = 0;  // reads counted in the running window
  int waited_ GUARDED_BY(mutex_) = 0;  // of them, reads that waited for the disk
  std::atomic<int> judgeEvery_{1};     // one read in this many is judged
  std::atomic<int> queued_{0};         // queue_'s size, to look at without the lock
  std::atomic<int> sleepers_{0};       // helpers waiting for work or room
  std::atomic<std::size_t> bytes_{0};  // held by prepared listings not yet taken
  std::atomic<int32_t> jobs_{0};       // running, or prepared and not yet taken
  std::atomic<bool> cancel_{false};
  Room heldAtStop_;  // walk thread
  // The job the walk sleeps on (on doneCv_, under doneMutex_), or null.
  std::atomic<Job*> awaited_{nullptr};
  Mutex doneMutex_;
  std::condition_variable doneCv_;
  std::atomic<int32_t> budget_{8};
  // The running pass, counted over the scan: the first part of every job's key.
  std::atomic<uint32_t> pass_{0};
  // Children of the folders the walk read while it waited, to queue. Walk thread.
  std::vector<JobPtr> stolenKids_;
  unsigned walkReads_ = 0;  // folders the walk read while it waited. Walk thread.
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
  // Jobs the walk used, gathered a batch at a time (walk thread), and the batches a
  // helper frees when it next takes a job.
  std::vector<JobPtr> retiring_;
  std::vector<JobPtr> retired_ GUARDED_BY(mutex_);
};

}  // namespace ambrel
