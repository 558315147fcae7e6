// The read-ahead's scheduling for one walk: which folders the helpers are asked for, in
// the walk's order and within the running pass's budget, and which prepared listing the
// walk takes for each folder it enters. The walk (SearchDir, one worker thread) calls it
// at a few points: a walk of a subtree begins (BeginWalk), it enters a folder
// (EnterFolder), takes a child (TakeChild), leaves a folder (LeaveFolder), and the passes
// over a subtree end (EndPasses). It keeps, beside each folder the walk is in, the jobs of
// that folder's children and where asking for more goes on; jobs for children a pass left
// unfinished wait for the next pass (by folder), and folders whose own size promises
// thousands of entries are asked for before all others.
//
// A job is found by its place among its folder's children. Places hold for as long as the
// jobs live: a folder's children are appended once, in the order of the listing the jobs
// were made from, and removal or a reset for a rescan only marks records (the walk stops
// iterating a folder taken out or reset, and jobs kept across passes are dropped when the
// tree's removal count moved). Records are never renamed, so the job at a child's place
// is that child's.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/FolderTree.h"
#include "core/PublishedLists.h"
#include "core/ReadAhead.h"
#include "core/ScanState.h"

namespace ambrel {

class ReadAheadSchedule {
 public:
  using HandlePtr = ReadAhead::HandlePtr;
  using JobPtr = ReadAhead::JobPtr;

  // Schedules for readAhead over tree; state says whether the walk still runs passes (it
  // asks for nothing after a stop or a redirect). All outlive it.
  ReadAheadSchedule(FolderTree& tree, ReadAhead& readAhead, const ScanState& state);
  ReadAheadSchedule(const ReadAheadSchedule&) = delete;
  ReadAheadSchedule& operator=(const ReadAheadSchedule&) = delete;

  // A walk of x's subtree begins in the running pass: jobs' keys start at x's place in
  // the walk's order. Without the tree lock.
  void BeginWalk(NodeRef x);
  // The walk appended folder, whose own size promises many entries: it is read ahead
  // before all others. Tree lock held (by the caller).
  void NoteLarge(NodeRef folder);
  // The walk entered folder f, at place indexInParent among its parent's children (0 for
  // the walk's first folder), and listed it, from job's listing when usedJob. handle is
  // the walk's for f; firstChild the first child record the walk will look at (kNullNode
  // when it will not iterate f) with the pass's budget of unfinished subfolders. The
  // helpers' jobs for f's children come from job, or from an earlier pass; then the next
  // children the pass will enter are asked for. Without the tree lock.
  void EnterFolder(NodeRef f, uint32_t indexInParent, JobPtr job, bool usedJob, const HandlePtr& handle,
                   NodeRef firstChild, int32_t budget);
  // The prepared job for the child at place index of the folder entered last (and not
  // left), waiting while a helper reads it; null when there is none or it could not be
  // read (the walk reads the folder itself). Jobs for places before index are given up.
  // Asks for more children first when few are left; handle is the walk's for the folder
  // now (it changes when a deep walk climbs back). Without the tree lock.
  JobPtr TakeChild(uint32_t index, const HandlePtr& handle, PublishedLists::Matcher& matcher);
  // The walk leaves the folder entered last, finished (complete) or not. The jobs of its
  // children not taken are given up, except, when it is not finished and the walk still
  // runs, those a helper started: they wait for the next pass. Without the tree lock.
  void LeaveFolder(bool complete);
  // The passes over a subtree ended: gives up the jobs kept for a later pass.
  void EndPasses();

 private:
  // Beside each folder the walk is in.
  struct Level {
    NodeRef folder = kNullNode;
    uint32_t indexInParent = 0;
    // Jobs for children, by place, ascending; kidPos is the first not taken.
    ReadAhead::Kids kids;
    std::size_t kidPos = 0;
    // Where RequestChildren goes on: the next child record, its place, and the budget
    // left there.
    NodeRef reqCursor = kNullNode;
    uint32_t reqIndex = 0;
    int32_t reqBudget = 0;
  };

  // Asks the helpers for the unread folders among the next children that the running
  // pass will enter below the top level's folder; the jobs join the level's.
  void RequestChildren(Level& level, const HandlePtr& handle);
  // The jobs kept for f from an earlier pass, when the tree's places still hold.
  bool TakeDeferred(NodeRef f, ReadAhead::Kids& kids);
  // Keeps jobs for f's children for the next pass (or gives them up when places moved).
  void Defer(NodeRef f, ReadAhead::Kids later);
  void Abandon(JobPtr job) { readAhead_.Abandon(std::move(job)); }

  FolderTree& tree_;
  ReadAhead& readAhead_;
  const ScanState& state_;
  std::vector<Level> levels_;      // parallel to the walk's folders, the top last
  std::vector<uint32_t> baseKey_;  // the walk's first folder's key (see Job::key)
  std::vector<uint32_t> prefix_;   // RequestChildren's key of the level, kept for its room
  // Jobs for children left for a later pass, by folder.
  std::unordered_map<NodeRef, ReadAhead::Kids> deferred_;
  uint64_t deferredAt_ = 0;  // the tree's removal count when deferred_ was filled
  // Unread folders whose own size promises many entries (read ahead first).
  std::unordered_set<NodeRef> largeFolders_;
};

}  // namespace ambrel
