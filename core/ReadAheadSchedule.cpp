#include "core/ReadAheadSchedule.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/JobKey.h"
#include "core/Mutex.h"

namespace ambrel {

ReadAheadSchedule::ReadAheadSchedule(FolderTree& tree, ReadAhead& readAhead, const ScanState& state)
    : tree_(tree), readAhead_(readAhead), state_(state) {}

void ReadAheadSchedule::BeginWalk(NodeRef x) {
  levels_.clear();
  MutexLock lock(tree_.Mutex());
  baseKey_.clear();
  for (NodeRef n = x; n != kNullNode;) {
    NodeRef p = tree_.node(n).parent();
    if (p == kNullNode) break;
    uint32_t index = 0;
    for (NodeRef c = tree_.node(p).firstChild(); c != n && c != kNullNode && c != tree_.LastNode(); ++index)
      c = tree_.node(c).next();
    baseKey_.push_back(index);
    n = p;
  }
  baseKey_.push_back(readAhead_.Pass());
  std::reverse(baseKey_.begin(), baseKey_.end());
}

void ReadAheadSchedule::NoteLarge(NodeRef folder) {
  if (readAhead_.Helpers() > 0) largeFolders_.insert(folder);
}

void ReadAheadSchedule::EnterFolder(NodeRef f, uint32_t indexInParent, JobPtr job, bool usedJob,
                                    const HandlePtr& handle, NodeRef firstChild, int32_t budget) {
  Level level;
  level.folder = f;
  level.indexInParent = indexInParent;
  if (job != nullptr) {
    // The helpers' jobs for the new subfolders now belong to this level.
    if (usedJob)
      level.kids = std::move(job->children);
    else
      for (auto& kid : job->children) Abandon(std::move(kid.second));
    job->children.clear();
    readAhead_.Retire(std::move(job));
  } else {
    TakeDeferred(f, level.kids);
  }
  level.reqCursor = firstChild;
  level.reqBudget = budget;
  levels_.push_back(std::move(level));
  if (firstChild != kNullNode) RequestChildren(levels_.back(), handle);
}

bool ReadAheadSchedule::TakeDeferred(NodeRef f, ReadAhead::Kids& kids) {
  auto d = deferred_.find(f);
  if (d == deferred_.end()) return false;
  // Read ahead for this pass during an earlier one; places hold unless the window
  // removed or reset folders since.
  bool same;
  {
    MutexLock lock(tree_.Mutex());
    same = deferredAt_ == tree_.Removals();
  }
  if (!same) {
    EndPasses();
    return false;
  }
  kids = std::move(d->second);
  deferred_.erase(d);
  return true;
}

ReadAheadSchedule::JobPtr ReadAheadSchedule::TakeChild(uint32_t index, const HandlePtr& handle,
                                                       PublishedLists::Matcher& matcher) {
  Level& level = levels_.back();
  if (level.reqCursor != kNullNode && level.reqBudget > 0 &&
      level.kids.size() - level.kidPos < ReadAhead::kRequestWindow / 4)
    RequestChildren(level, handle);
  while (level.kidPos < level.kids.size() && level.kids[level.kidPos].first < index)
    Abandon(std::move(level.kids[level.kidPos++].second));
  if (level.kidPos == level.kids.size() || level.kids[level.kidPos].first != index) return nullptr;
  // The job at the child's place is the child's (see the note at the top of the header).
  return readAhead_.Take(std::move(level.kids[level.kidPos++].second), matcher);
}

void ReadAheadSchedule::LeaveFolder(bool complete) {
  Level done = std::move(levels_.back());
  levels_.pop_back();
  // Children left for a later pass keep what was read of them (the jobs not started
  // are given up: they would hold this folder's handle until then).
  ReadAhead::Kids later;
  for (std::size_t k = done.kidPos; k < done.kids.size(); ++k) {
    JobPtr& kid = done.kids[k].second;
    if (!complete && state_.load() == ScanRunning && kid->state.load() != ReadAhead::Job::Pending)
      later.emplace_back(done.kids[k].first, std::move(kid));
    else
      Abandon(std::move(kid));
  }
  if (!later.empty()) Defer(done.folder, std::move(later));
}

void ReadAheadSchedule::Defer(NodeRef f, ReadAhead::Kids later) {
  bool keep;
  {
    MutexLock lock(tree_.Mutex());
    if (deferred_.empty()) deferredAt_ = tree_.Removals();
    keep = deferredAt_ == tree_.Removals();
  }
  if (keep)
    deferred_[f] = std::move(later);
  else
    for (auto& kid : later) Abandon(std::move(kid.second));  // the tree changed meanwhile
}

void ReadAheadSchedule::EndPasses() {
  largeFolders_.clear();
  for (auto& [folder, kids] : deferred_)
    for (auto& kid : kids) Abandon(std::move(kid.second));
  deferred_.clear();
}

void ReadAheadSchedule::RequestChildren(Level& level, const HandlePtr& handle) {
  if (readAhead_.Helpers() == 0 || handle == nullptr || state_.load() != ScanRunning) return;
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
    std::size_t k = level.kidPos;
    NodeRef c = level.reqCursor;
    while (c != kNullNode && level.reqBudget > 0 &&
           wanted.size() < static_cast<std::size_t>(ReadAhead::kRequestWindow)) {
      FolderNode cn = tree_.node(c);
      if (cn.parent() != level.folder) {
        c = kNullNode;
        break;
      }
      const uint32_t index = level.reqIndex++;
      if (!cn.has(kNodeRemoved) && cn.has(kNodeIncomplete)) {
        --level.reqBudget;
        while (k < level.kids.size() && level.kids[k].first < index) ++k;
        const bool have = k < level.kids.size() && level.kids[k].first == index;  // a helper's read-ahead has it
        if (!have && cn.has(kNodeUnlisted)) wanted.push_back(Wanted{index, cn.name(), largeFolders_.erase(c) > 0});
      }
      c = c == tree_.LastNode() ? kNullNode : cn.next();
    }
    level.reqCursor = c;
  }
  if (wanted.empty()) return;
  // The level's key: the first folder's, then the places of the levels below it down to
  // this one, as far as keys reach.
  std::vector<uint32_t>& prefix = prefix_;
  prefix = baseKey_;
  for (std::size_t k = 1; k < levels_.size() && prefix.size() < JobKey::kMaxLength; ++k)
    prefix.push_back(levels_[k].indexInParent);
  ReadAhead::Kids added;
  added.reserve(wanted.size());
  for (Wanted& w : wanted) {
    auto job = std::make_shared<ReadAhead::Job>();
    job->key.Assign(prefix, w.index);
    if (w.large) job->key.Set(0, ReadAhead::kFirstOfAll);
    job->parent = handle;
    job->name = std::move(w.name);
    added.emplace_back(w.index, std::move(job));
  }
  readAhead_.Queue(added);
  // Merge into the level's jobs, keeping them in order of place.
  ReadAhead::Kids merged;
  merged.reserve(level.kids.size() - level.kidPos + added.size());
  std::merge(std::make_move_iterator(level.kids.begin() + static_cast<std::ptrdiff_t>(level.kidPos)),
             std::make_move_iterator(level.kids.end()), std::make_move_iterator(added.begin()),
             std::make_move_iterator(added.end()), std::back_inserter(merged),
             [](const auto& a, const auto& b) { return a.first < b.first; });
  level.kids = std::move(merged);
  level.kidPos = 0;
}

}  // namespace ambrel
