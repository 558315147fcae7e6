#include "core/Baseline.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/FileIO.h"

namespace ambrel {

void Baseline::Clear() {
  entries_.reset();
  count_ = 0;
  names_.reset();
  namesCap_ = 0;
  namesUsed_ = 0;
  savedFileTime_ = 0;
  building_.reset();
  slots_ = 0;
  added_ = 0;
  failed_ = false;
  runParent_ = kNoRun;
  runEntry_ = 0;
  longRuns_.clear();
}

bool Baseline::Begin(uint32_t count, uint64_t handleLimit, uint64_t nameBytes) {
  Clear();
  // A name's place is held in 32 bits.
  if (nameBytes > UINT32_MAX) return false;
  slots_ = static_cast<std::size_t>(handleLimit / 64 + 1);
  building_.reset(new (std::nothrow) uint32_t[slots_]);
  entries_.reset(count == 0 ? nullptr : new (std::nothrow) Entry[count]);
  namesCap_ = static_cast<std::size_t>(nameBytes);
  names_.reset(new (std::nothrow) char[namesCap_ + 1]);
  if (!building_ || !entries_ || !names_) {
    Clear();
    return false;
  }
  // Both are written through once: large pages spare most of the faults of first touch.
  AdviseLargeBuffer(building_.get(), slots_ * sizeof(uint32_t));
  AdviseLargeBuffer(entries_.get(), std::size_t{count} * sizeof(Entry));
  std::memset(building_.get(), 0, slots_ * sizeof(uint32_t));
  count_ = count;
  return true;
}

void Baseline::AddSlowly(NodeRef handle, NodeRef, std::string_view name, uint32_t flags, Size48 size) {
  if (failed_ || !building_) return;
  const uint32_t i = added_;
  if (i != 0 || i >= count_ || handle / 64 >= slots_ || (flags & kNodeRemoved) != 0) {
    failed_ = true;
    return;
  }
  uint32_t nameAt;
  if (!KeepName(name, nameAt)) {
    failed_ = true;
    return;
  }
  entries_[0] = Entry{NameHash(name), ValueOf(flags, size), 0, 0, nameAt};
  building_[handle / 64] = 1;
  added_ = 1;
}

void Baseline::NoteLongRun() {
  try {
    longRuns_.push_back(runEntry_);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

bool Baseline::End(int64_t savedFileTime) {
  if (!building_ || failed_ || added_ != count_) {
    Clear();
    return false;
  }
  building_.reset();
  slots_ = 0;
  // Long runs are sorted by hash (equal hashes are told apart by their names). Their
  // places first: sorting one run moves the entries in it, folders of long runs among them.
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  try {
    runs.reserve(longRuns_.size());
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  for (const uint32_t i : longRuns_) runs.emplace_back(entries_[i].childStart, entries_[i].childCount);
  for (const auto& [start, count] : runs) {
    Entry* b = entries_.get() + start;
    Entry* e = b + count;
    std::sort(b, e, [](const Entry& x, const Entry& y) { return x.nameHash < y.nameHash; });
  }
  longRuns_.clear();
  longRuns_.shrink_to_fit();
  savedFileTime_ = savedFileTime;
  return true;
}

bool Baseline::Take(const FolderTree& tree, int64_t savedFileTime) {
  Clear();
  MutexLock lock(tree.Mutex());
  // Handles grow in storage order: the last record's is the largest.
  if (!tree.HasTree() || tree.Root() == kNullNode) return false;
  uint64_t nameBytes = 0;
  NodeRef r = tree.Root();
  for (uint32_t i = 0; i < tree.NodeCount() && r != kNullNode; ++i) {
    const FolderNode node = tree.node(r);
    nameBytes += std::strlen(node.name()) + 1;
    if (r == tree.LastNode()) break;
    r = node.next();
  }
  if (!Begin(tree.NodeCount(), tree.LastNode(), nameBytes)) return false;
  r = tree.Root();
  for (uint32_t i = 0; i < tree.NodeCount() && r != kNullNode; ++i) {
    const FolderNode node = tree.node(r);
    Add(r, node.parent(), node.name(), node.flags(), node.size());
    if (r == tree.LastNode()) break;
    r = node.next();
  }
  return End(savedFileTime);
}

Baseline::Place Baseline::PlaceAt(uint32_t entry) const {
  Place p;
  const Entry& e = entries_[entry];
  p.entry = entry;
  p.found = true;
  p.listed = (e.value & kListed) != 0;
  p.finished = (e.value & kFinished) != 0;
  p.size = e.value & kSizeBits;
  p.belowRead = true;
  return p;
}

Baseline::Place Baseline::RootPlace() const { return Empty() ? Place{} : PlaceAt(0); }

Baseline::Place Baseline::ChildPlace(const Place& parent, std::string_view name) const {
  Place p;
  if (!parent.found || !parent.listed) {
    // Below a folder the baseline never read, or below one it does not hold: the same
    // answer as for that folder.
    p.belowRead = !parent.found && parent.belowRead;
    return p;
  }
  p.belowRead = true;
  const Entry& e = entries_[parent.entry];
  const uint64_t h = NameHash(name);
  const Entry* b = entries_.get() + e.childStart;
  const Entry* end = b + e.childCount;
  if (e.childCount <= kLinearRun) {
    for (const Entry* q = b; q != end; ++q)
      if (q->nameHash == h && NameIs(*q, name)) return PlaceAt(static_cast<uint32_t>(q - entries_.get()));
    return p;
  }
  const auto below = [](const Entry& x, uint64_t v) { return x.nameHash < v; };
  for (const Entry* q = std::lower_bound(b, end, h, below); q != end && q->nameHash == h; ++q)
    if (NameIs(*q, name)) return PlaceAt(static_cast<uint32_t>(q - entries_.get()));
  return p;
}

Baseline::Place Baseline::PlaceOf(const FolderTree& tree, NodeRef n) const {
  if (n == kNullNode || n == tree.Root()) return RootPlace();
  const FolderNode node = tree.node(n);
  return PlaceOfChild(tree, node.parent(), node.name());
}

Baseline::Place Baseline::PlaceOfChild(const FolderTree& tree, NodeRef parent, std::string_view name) const {
  if (parent == kNullNode) return RootPlace();
  // The names from below the root down to parent.
  std::vector<const char*> names;
  for (NodeRef a = parent; a != kNullNode && a != tree.Root(); a = tree.node(a).parent())
    names.push_back(tree.node(a).name());
  Place p = RootPlace();
  for (auto it = names.rbegin(); it != names.rend(); ++it) p = ChildPlace(p, *it);
  return ChildPlace(p, name);
}

FolderChange Baseline::ChangeAt(const Place& place, uint64_t sizeNow, bool finishedNow) {
  FolderChange c;
  if (!place.found) {
    c.kind = place.belowRead ? FolderChange::Kind::New : FolderChange::Kind::Unknown;
    if (c.kind == FolderChange::Kind::New) c.delta = static_cast<int64_t>(sizeNow & kSizeBits);
    return c;
  }
  // A part on either side: the difference would be no change. A saturated size (then or
  // now) is not exact: neither is any difference with it.
  if (!place.finished || !finishedNow || place.size >= kSize48Max || sizeNow >= kSize48Max) {
    c.kind = FolderChange::Kind::Unknown;
    return c;
  }
  c.kind = FolderChange::Kind::Known;
  c.delta = static_cast<int64_t>(sizeNow & kSizeBits) - static_cast<int64_t>(place.size);
  return c;
}

}  // namespace ambrel
