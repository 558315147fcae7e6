#include "core/Baseline.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ambrel {
namespace {

constexpr uint64_t kSeed = 0x6A09E667F3BCC909ull;

uint64_t Finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

uint64_t Step(uint64_t h, uint64_t w) {
  w *= 0x87C37B91114253D5ull;
  w = (w << 31) | (w >> 33);
  h ^= w * 0x4CF5AD432745937Full;
  return ((h << 27) | (h >> 37)) * 5 + 0x52DCE729;
}

}  // namespace

uint64_t Baseline::NameHash(std::string_view name) {
  uint64_t h = Step(kSeed, name.size());
  const char* p = name.data();
  std::size_t n = name.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = Step(h, w);
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = Step(h, w);
  }
  return Finish(h);
}

void Baseline::Clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  savedFileTime_ = 0;
}

bool Baseline::Take(const FolderTree& tree, int64_t savedFileTime) {
  Clear();
  std::lock_guard lock(tree.Mutex());
  if (!tree.HasTree() || tree.root == kNullNode || tree.nodeCount == 0) return false;
  const uint32_t n = tree.nodeCount;
  // Handles grow in storage order, so the last record's is the largest; a record takes
  // more than 64 bytes, so one number per 64-byte slot of the handle space finds the
  // number of the record that starts there.
  const std::size_t slots = tree.lastNode / 64 + 1;
  std::vector<Entry> entries;
  std::unique_ptr<uint32_t[]> numberAt(new (std::nothrow) uint32_t[slots]());
  if (!numberAt) return false;
  try {
    entries.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // One pass in storage order: each record's entry, and its place in its parent's run
  // (children come after their folder, one run each).
  NodeRef r = tree.root;
  for (uint32_t i = 0; i < n; ++i) {
    if (r == kNullNode || r / 64 >= slots) return false;
    const FolderNode node = tree.node(r);
    if (node.has(kNodeRemoved)) return false;
    uint64_t value = node.size().value() & kSizeBits;
    if (!node.has(kNodeUnlisted)) value |= kListed;
    if (!node.has(kNodeUnlisted) && !node.has(kNodeIncomplete)) value |= kFinished;
    entries[i] = Entry{NameHash(node.name()), value, 0, 0};
    numberAt[r / 64] = i + 1;
    if (i > 0) {
      const NodeRef p = node.parent();
      const uint32_t at = p / 64 < slots ? numberAt[p / 64] : 0;
      if (at == 0 || at > i) return false;  // no record before it
      Entry& parent = entries[at - 1];
      if (parent.childCount == 0) parent.childStart = i;
      if (parent.childStart + parent.childCount != i) return false;  // not one run
      ++parent.childCount;
    }
    if (i + 1 < n && r == tree.lastNode) return false;  // fewer records than the count
    r = node.next();
  }
  // Long runs are sorted by hash; equal hashes there cannot be told apart.
  for (uint32_t i = 0; i < n; ++i) {
    const Entry parent = entries[i];
    if (parent.childCount <= kLinearRun) continue;
    Entry* b = entries.data() + parent.childStart;
    Entry* e = b + parent.childCount;
    std::sort(b, e, [](const Entry& x, const Entry& y) { return x.nameHash < y.nameHash; });
    for (Entry* q = b; q + 1 < e; ++q)
      if (q->nameHash == q[1].nameHash) q->value = q[1].value = kShared;
  }
  entries_ = std::move(entries);
  savedFileTime_ = savedFileTime;
  return true;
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

Baseline::Place Baseline::RootPlace() const { return entries_.empty() ? Place{} : PlaceAt(0); }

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
  const Entry* b = entries_.data() + e.childStart;
  const Entry* end = b + e.childCount;
  if (e.childCount <= kLinearRun) {
    for (const Entry* q = b; q != end; ++q)
      if (q->nameHash == h) return PlaceAt(static_cast<uint32_t>(q - entries_.data()));
    return p;
  }
  const Entry* q = std::lower_bound(b, end, h, [](const Entry& x, uint64_t v) { return x.nameHash < v; });
  if (q != end && q->nameHash == h) return PlaceAt(static_cast<uint32_t>(q - entries_.data()));
  return p;
}

Baseline::Place Baseline::PlaceOf(const FolderTree& tree, NodeRef n) const {
  if (n == kNullNode || n == tree.root) return RootPlace();
  const FolderNode node = tree.node(n);
  return PlaceOfChild(tree, node.parent(), node.name());
}

Baseline::Place Baseline::PlaceOfChild(const FolderTree& tree, NodeRef parent, std::string_view name) const {
  if (parent == kNullNode) return RootPlace();
  // The names from below the root down to parent.
  std::vector<const char*> names;
  for (NodeRef a = parent; a != kNullNode && a != tree.root; a = tree.node(a).parent()) names.push_back(tree.node(a).name());
  Place p = RootPlace();
  for (auto it = names.rbegin(); it != names.rend(); ++it) p = ChildPlace(p, *it);
  return ChildPlace(p, name);
}

FolderChange Baseline::ChangeAt(const Place& place, uint64_t sizeNow) {
  FolderChange c;
  if (!place.found) {
    c.kind = place.belowRead ? FolderChange::Kind::New : FolderChange::Kind::Unknown;
    if (c.kind == FolderChange::Kind::New) c.delta = static_cast<int64_t>(sizeNow & kSizeBits);
    return c;
  }
  if (!place.finished) {
    c.kind = FolderChange::Kind::Unknown;
    return c;
  }
  c.kind = FolderChange::Kind::Known;
  c.delta = static_cast<int64_t>(sizeNow & kSizeBits) - static_cast<int64_t>(place.size);
  return c;
}

}  // namespace ambrel
