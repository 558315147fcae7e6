// The directory scanner: a worker thread that reads the folders of one volume into the
// FolderTree in budgeted passes, steered by the window through one atomic word.
//
// ScanState (one std::atomic<int32_t>): -1 ScanStopping, 0 ScanIdle, 1 ScanRunning,
// 2 ScanCurrent, 3 ScanFromPath. The window writes -1 (stop), 2 (read the folder given to
// Redirect first) and, through Start, 2 or 3. The worker writes only 1 (after handling a request)
// and 0 (as its last step), both by compare-and-exchange from the value it last acted on,
// so a stop or a redirect written by the window meanwhile is never lost: the worker acts
// on it instead (a -1 ends the scan, a 2 sends it back to read the current folder).
//
// The walk: passes over a folder give each folder visited a budget of unfinished
// subfolders it may descend into: 8 in the first pass, then the smallest remainder of 32
// or more met where a pass ran out of budget, else no limit. Each folder is enumerated
// once; its totals reach every ancestor at once. A folder that cannot be opened is read
// and empty, and one whose listing fails part way keeps what was read; both are marked
// unreadable (kNodeUnreadable) until a reading succeeds. A subfolder with another file
// system mounted on it (another device, or a mount root) is appended but never entered
// (read and empty); every route that reads a folder (passes, read-ahead, a ScanCurrent
// request, the start-path walk) checks the open folder itself, so a folder reset for a
// rescan or mounted on since its parent was read is never read either. Symbolic links are
// never followed. A file with more than one hard link adds its sizes to one folder only,
// the first holding it in the tree's order (device and inode; the tree's HardLinkTable,
// which also moves them when that folder is removed or reset, and corrects them when a
// read finds the file changed), so the same disk always gives the same totals; it counts
// as a file every time. Folders are read through directory handles, never by changing the
// process's current directory; very deep trees hold a bounded number of handles (deeper
// levels climb back by ".." and check that they arrived where they left).
//
// Sizes: a file's real size, and every sum, saturates at kSize48Max (Size48). Its
// occupied size is its allocation on the device (st_blocks x 512) when it is compressed
// (0x800) or sparse (0x200, allocation below size); otherwise its size rounded up to
// whole clusters. When the allocation is not reported the file counts as neither sparse
// nor compressed and is rounded. A cluster size of 0 (the volume reports none) leaves
// the size as it is.
//
// The tree lock (FolderTree::Mutex()):
//  - The worker holds it only for short steps that touch records: appending a folder's
//    subfolders, storing its own totals and carrying them to every ancestor; finding the
//    next child to descend into; finishing a folder (flags, merged shares); setting its
//    scan cursor. It never holds it during a system call or an observer call, and never
//    changes the current folder: it reports the folder its start-path walk ended at
//    (ScanObserver::StartFolderReached) and the window's session goes there.
//  - The window holds it whenever it reads records (building, sorting, painting rows,
//    saving) and whenever it changes the tree (removal, rescan reset, FindPath, the
//    current folder) while a worker may run, and to read ScanCursor.
//  - Window changes during a scan are safe: a folder whose record was removed or reset
//    while the worker was reading it (or whose ancestor was) drops what was read instead
//    of adding it, and a reset folder is not marked finished; the next pass reads it.
//  - FreeTree and loading a saved tree only while no worker runs (Join first). The hard
//    links met live in the tree (FolderTree::HardLinks, under the tree lock) and go with it.
//
// The observer's calls come from the worker thread, without the tree lock; the window
// queues them onto its own thread. The worker never waits for the window.
//
// Read-ahead (ReadAhead): helper threads (DefaultReadAheadThreads unless
// SetReadAheadThreads says otherwise, more while their reads wait for the disk, up to
// SetReadAheadIoThreads) open, read and stat folders ahead of the worker, in
// the order the worker will ask for them (depth first, within the running pass's budget),
// except that a folder whose own size promises thousands of entries goes first, and that
// folders of the next pass are read while the running pass leaves nothing to read. They
// never touch the tree: the worker alone appends records, carries totals, decides passes,
// budgets, redirects and stops, and resolves hard links, consuming the prepared listings
// in its own order. A listing not started yet is read by the worker itself; while one is
// being read, the worker reads the next pending folders rather than sleep. So the tree,
// the order of its records and every total are those of a scan on one thread. Prepared
// listings take at most ReadAhead::kBytes, and the folders they keep open stay within the
// file system's HandleBudget. Which folders are asked for, and which listing the walk
// takes, is ReadAheadSchedule's: the walk calls it as it enters a folder, takes a child
// and leaves a folder.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ExtensionMatcher.h"
#include "core/FolderReading.h"
#include "core/FolderTree.h"
#include "core/Mutex.h"
#include "core/PublishedLists.h"
#include "core/ReadAhead.h"
#include "core/ReadAheadSchedule.h"
#include "core/ScanState.h"
#include "platform/FileSystem.h"

namespace ambrel {

// How the worker reaches the window. Every call comes from the worker thread, without
// the tree lock held; implementations queue the work onto the interface thread and
// return at once.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  // The worker has started (the window starts its 800 ms refresh timer).
  virtual void ScanStarted() {}
  // The start-path walk of a ScanFromPath request ended at folder (the start folder, or
  // the deepest folder of its path found), the tree's Generation() being generation: the
  // window makes it its current folder (Session::GoToScanStart) and rebuilds the rows.
  virtual void StartFolderReached(NodeRef folder, uint64_t generation) = 0;
  // The folder of a ScanCurrent request was read: rebuild the rows of the current folder
  // and show its path.
  virtual void RebuildRows() = 0;
  // ScanState has become 0 and the worker is about to return: update the scan controls,
  // enable the Start button and repaint.
  virtual void ScanEnded() = 0;
};

struct ScanOptions {
  // The volume's root path ("/", "/home/", "/media/usb/"): the root record's name when
  // the worker has to create the tree. Ignored when a tree exists (its root's name is used).
  std::string rootPath;
  // The start folder for ScanFromPath: an absolute path on the volume. A path that does
  // not lie below the root path, or whose components are not found, ends the walk at the
  // deepest folder found (the root at least).
  std::string startPath;
  // Walk to the start folder, finish its subtree and end, without going on with the
  // rest of the volume (the benchmark and the command-line tool).
  bool subtreeOnly = false;
};

// Figures of the work done, for measurements and tests. Any thread.
struct ScanCounters {
  uint64_t foldersRead = 0;       // folders enumerated (or found unreadable)
  uint64_t filesSeen = 0;         // file entries met, hard links included
  uint64_t hardLinksSkipped = 0;  // file entries whose sizes were not added again
  uint64_t mountsSkipped = 0;     // subfolders not entered because another file system is there
  uint64_t foldersReadAhead = 0;  // folders whose listing a helper thread prepared
  int readAheadPeak = 0;          // the most helpers allowed to read at once in the last scan
  // Room the read-ahead still counted as taken once its helpers had stopped at the end of
  // the last scan: 0 unless a job's room was never given back (ReadAhead::HeldAtStop).
  int32_t readAheadJobsHeld = 0;
  uint64_t readAheadBytesHeld = 0;
};

class SearchDir {
 public:
  // The scanner of tree, reading through fs; observer may be null. All three outlive it.
  SearchDir(FolderTree& tree, FileSystem& fs, ScanObserver* observer = nullptr);
  // Stops a running worker and waits for it.
  ~SearchDir();
  SearchDir(const SearchDir&) = delete;
  SearchDir& operator=(const SearchDir&) = delete;

  // The shared word. The window may read it at any time and write -1 or 2 while a
  // worker runs (or use Stop / Redirect).
  ScanState& State() { return state_; }

  // The volume's cluster size in bytes (statvfs f_frsize); 0 = none. Any thread; the
  // worker reads it at every folder.
  void SetClusterSize(uint32_t bytes) { clusterSize_.store(bytes, std::memory_order_relaxed); }
  // Publishes new extension lists whole: the worker sees the old lists or the new ones,
  // never a mixture. Any thread. Until the first call no file belongs to a category.
  void SetExtensionLists(std::shared_ptr<const ExtensionLists> lists);
  // The lists published last (null before the first call). Any thread.
  std::shared_ptr<const ExtensionLists> PublishedExtensionLists() const;

  // Starts a worker for request ScanFromPath or ScanCurrent (interface thread). For
  // ScanCurrent, folder is the folder to read first and finish first (the root when it is
  // null or no longer in the tree); ScanFromPath ignores it. Without a tree, the root
  // (options.rootPath) is made here, before the worker starts, so that a tree comes or
  // goes only while no worker runs (FolderTree). Returns false, starting nothing, when
  // ScanState is not 0 or the request is neither. A worker that ended but was not joined
  // is joined first. Without the tree lock.
  bool Start(int32_t request, const ScanOptions& options, NodeRef folder = kNullNode) EXCLUDES(tree_.Mutex());

  // Asks the worker to end (ScanState := -1). Returns at once; Join waits. Any thread.
  void Stop();

  // Asks a running worker to read folder next and finish its subtree first (the root when
  // folder is null or no longer in the tree): sets ScanState to 2 when it is 1, 2 or 3.
  // Returns false when no worker is running or it is stopping (then start a new worker
  // with ScanCurrent once it has ended). Interface thread, with or without the tree lock.
  bool Redirect(NodeRef folder) EXCLUDES(requestMutex_);

  // The folder the worker reads or finishes first: the start folder once the start-path
  // walk has found it (the root before), or the folder of the last ScanCurrent request.
  NodeRef ScanCursor() const REQUIRES(tree_.Mutex()) { return scanCursor_; }
  // The lock of the scanner's tree (FolderTree::Mutex), named so that the analysis knows it.
  ambrel::Mutex& TreeMutex() const RETURN_CAPABILITY(tree_.Mutex()) { return tree_.Mutex(); }
  // The running pass's budget of unfinished subfolders per folder (kNoBudgetLimit: none).
  // Worker thread only (file system hooks in tests).
  int32_t PassBudget() const { return passBudget_; }

  // Waits up to timeout for the worker to end; true when no worker runs any more (and its
  // thread is joined). The window calls it in a loop that keeps serving its own queue, so
  // that the worker's queued calls run during the wait. Interface thread.
  bool Join(std::chrono::milliseconds timeout);
  // Waits without limit. Use only where no observer call needs serving (tools, tests).
  void Join() {
    while (!Join(std::chrono::milliseconds(1000))) {
    }
  }

  // Whether a worker thread exists that has not ended yet.
  bool Running() const { return running_.load(); }

  // Helper threads that read ahead of the worker; 0 reads on the worker thread alone (for
  // slow disks and for comparison). Takes effect at the next Start. Interface thread.
  void SetReadAheadThreads(int threads) { readAheadThreads_ = threads < 0 ? 0 : threads; }
  int ReadAheadThreads() const { return readAheadThreads_; }
  // One helper per processor beyond the worker's own (the worker reads too while it
  // waits), at least one and at most seven.
  static int DefaultReadAheadThreads();
  // The most helpers reading at once while their reads wait for the disk: their number
  // grows from ReadAheadThreads towards it while reads wait, and shrinks back while the
  // cache serves them (ReadAhead). At most ReadAheadThreads: no growth. Takes effect at
  // the next Start. Interface thread.
  void SetReadAheadIoThreads(int threads) { readAheadIoThreads_ = threads < 0 ? 0 : threads; }
  int ReadAheadIoThreads() const { return readAheadIoThreads_; }
  // Enough requests in flight for the disks and SSDs met, whose queues take tens.
  static constexpr int kDefaultReadAheadIoThreads = 32;
  // Bound of the folders prepared or being read ahead; each holds a handle, so the file
  // system's handle budget may lower it.
  static constexpr int kReadAheadJobs = 4096;

  // Empties the tree's hard-link table (FolderTree::HardLinks). FreeTree and loading a
  // saved tree empty it themselves; a tree that stays would lose track of where its
  // linked files count, so call it only with the tree freed. Only while no worker runs.
  void ForgetHardLinks() EXCLUDES(tree_.Mutex());

  ScanCounters Counters() const;

  // Whether the scan keeps its list of the largest files and kinds (ScanFileList, on by
  // default; off only to measure what it costs). Takes effect at the next Start on an
  // empty tree. Interface thread, while no worker runs.
  void SetKeepFileList(bool keep) { keepFileList_ = keep; }

  // Handles held at most by one walk: beyond this depth a folder's handle is closed while
  // its subfolders are read and reopened through "..".
  static constexpr int kHeldDepth = 96;

 private:
  struct Frame;
  using Handle = ReadAhead::Handle;
  using HandlePtr = ReadAhead::HandlePtr;
  using Job = ReadAhead::Job;
  using JobPtr = ReadAhead::JobPtr;

  // The worker's steps, in the order of a scan.
  void Body();
  // Creates the root when there is no tree and learns the volume's device; false when
  // there is no tree to scan.
  bool PrepareVolume();
  // Serves requests and runs passes from the request acted on until everything is
  // finished or a stop arrives; the state word's value acted on last.
  int32_t ServeRequests(int32_t acted);
  // Reads what a ScanFromPath or ScanCurrent request asks for first, and shows it.
  void ServeRequest(int32_t request);
  // Passes over the requested folder, then (unless subtreeOnly) over the whole volume.
  void RunRequestedPasses();
  // Stops the helpers and writes 0 over the value acted on; false (acted updated) when a
  // newer request came first and must be served.
  bool EndScan(int32_t& acted);
  void RunPasses(NodeRef x);

  // The walk of one pass over x's subtree (handle: x's folder); true when it finished it.
  bool ScanSubtree(NodeRef x, HandlePtr handle);
  // Lists f and makes it the top frame; job is the read-ahead's (may be null).
  void EnterFolder(NodeRef f, HandlePtr handle, JobPtr job, uint32_t indexInParent, bool onVolume);
  // The next unfinished child of frame's folder that the pass enters (its place and
  // name); false when the pass is done with the folder.
  bool NextChild(Frame& frame, NodeRef& child, uint32_t& index, std::string& name);
  // Opens the top frame's child and enters it.
  void Descend(NodeRef child, uint32_t index, const std::string& name);
  // Pops the top frame, finishing its folder when everything below was read; whether it
  // was finished.
  bool LeaveFolder();
  // Reopens the released parent frame by ".." from its child's handle, and only when it
  // is the folder left: otherwise the parent stops iterating.
  void ClimbBack(Frame& parent, const HandlePtr& child);
  // Marks f finished (and merges its children's shares) when complete and nothing
  // below it was reset meanwhile; whether it was.
  bool MarkFinished(NodeRef f, bool complete);

  // Reads f unless it is read already; uses the prepared listing of job when it is usable
  // (and then sets *usedJob). onVolume: the handle was opened without crossing a mount
  // (OpenChildOnVolume), so where it lies needs no look.
  int32_t ListFolder(NodeRef f, const HandlePtr& handle, Job* job = nullptr, bool* usedJob = nullptr,
                     bool onVolume = false);
  void StartPathWalk();
  HandlePtr OpenByTreePath(NodeRef f);
  HandlePtr Wrap(FolderHandle h) { return readAhead_.Wrap(h); }
  bool Orphaned(NodeRef f) REQUIRES(tree_.Mutex());

  FolderTree& tree_;
  FileSystem& fs_;
  ScanObserver* observer_;
  ScanState state_{0};
  std::atomic<uint32_t> clusterSize_{0};
  int readAheadThreads_ = DefaultReadAheadThreads();
  int readAheadIoThreads_ = kDefaultReadAheadIoThreads;
  PublishedLists lists_;
  PublishedLists::Matcher matcher_;  // the worker's
  ReadAhead readAhead_{fs_, state_, clusterSize_, lists_};
  ReadAheadSchedule schedule_{tree_, readAhead_, state_};

  std::thread thread_;
  std::atomic<bool> running_{false};
  Mutex endMutex_;
  std::condition_variable endCv_;
  bool ended_ GUARDED_BY(endMutex_) = true;

  // The folder of the latest ScanCurrent request (Start or Redirect); lock order: tree
  // lock, then requestMutex_.
  Mutex requestMutex_ ACQUIRED_AFTER(tree_.Mutex());
  NodeRef target_ GUARDED_BY(requestMutex_) = kNullNode;
  // The pass state: the folder the requests put first, and the budgets of the running
  // pass and the next (set where a pass ran out of budget). The budgets are the worker's.
  NodeRef scanCursor_ GUARDED_BY(tree_.Mutex()) = kNullNode;
  int32_t passBudget_ = 0;
  int32_t nextPassBudget_ = 0;

  ScanOptions options_;
  uint64_t volumeDevice_ = 0;
  bool volumeDeviceKnown_ = false;

  // Worker scratch, reused from folder to folder.
  std::unique_ptr<FolderReading> scratch_;
  std::vector<char> counted_;  // ListFolder's: which linked files the folder counts
  bool keepFileList_ = true;
  std::vector<Frame> frames_;
  std::vector<NodeRef> appended_;
  // During ScanSubtree: the frames' folders were found in the tree when the tree's
  // removal count was walkCheckedAt_ (see Orphaned).
  static constexpr uint64_t kNotChecked = ~uint64_t{0};
  bool walking_ = false;
  uint64_t walkCheckedAt_ = kNotChecked;

  std::atomic<uint64_t> foldersRead_{0}, filesSeen_{0}, hardLinksSkipped_{0}, mountsSkipped_{0}, foldersReadAhead_{0};
  std::atomic<int> readAheadPeak_{0};
  std::atomic<int32_t> readAheadJobsHeld_{0};
  std::atomic<uint64_t> readAheadBytesHeld_{0};
};

}  // namespace ambrel
