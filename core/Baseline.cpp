#include "core/Baseline.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ambrel {
namespace {

constexpr uint64_t kRootKey = 0x6A09E667F3BCC909ull;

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

uint64_t Baseline::KeyOfChild(uint64_t parentKey, std::string_view name) {
  uint64_t h = Step(parentKey, name.size());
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
  h = Finish(h);
  return h != 0 ? h : 1;  // 0 marks an empty slot
}

void Baseline::Clear() {
  slots_.reset();
  mask_ = 0;
  folders_ = 0;
  savedFileTime_ = 0;
}

void Baseline::Insert(uint64_t key, uint64_t value) {
  for (std::size_t i = key & mask_;; i = (i + 1) & mask_) {
    Slot& s = slots_[i];
    if (s.key == 0) {
      s = Slot{key, value};
      return;
    }
    if (s.key == key) {  // two saved paths with one key: neither can be told apart
      s.value = kShared;
      return;
    }
  }
}

bool Baseline::Take(const FolderTree& tree, int64_t savedFileTime) {
  Clear();
  std::lock_guard lock(tree.Mutex());
  if (!tree.HasTree() || tree.root == kNullNode) return false;
  // At most 70% of the slots in use, a power of two of them.
  const std::size_t folders = tree.nodeCount;
  std::size_t slots = 16;
  while (slots * 7 < folders * 10) slots *= 2;
  std::unique_ptr<Slot[]> table(new (std::nothrow) Slot[slots]());
  if (!table) return false;
  slots_ = std::move(table);
  mask_ = slots - 1;

  // Depth first from the root, each folder's key from its parent's. Every folder is taken
  // once; more folders than the tree counts (a malformed tree) are not taken.
  const auto valueOf = [](const FolderNode& n) {
    uint64_t v = n.size().value() & kSizeBits;
    if (!n.has(kNodeUnlisted)) v |= kListed;
    if (!n.has(kNodeUnlisted) && !n.has(kNodeIncomplete)) v |= kFinished;
    return v;
  };
  std::vector<std::pair<NodeRef, uint64_t>> stack;
  try {
    stack.reserve(256);
    stack.emplace_back(tree.root, kRootKey);
    std::size_t taken = 0;
    while (!stack.empty() && taken < folders) {
      const auto [f, key] = stack.back();
      stack.pop_back();
      const FolderNode n = tree.node(f);
      Insert(key, valueOf(n));
      ++taken;
      if (n.has(kNodeUnlisted) || n.firstChild() == kNullNode) continue;
      tree.ForEachChild(f, [&](NodeRef c) { stack.emplace_back(c, KeyOfChild(key, tree.node(c).name())); });
    }
    folders_ = taken;
  } catch (const std::bad_alloc&) {
    Clear();
    return false;
  }
  savedFileTime_ = savedFileTime;
  return true;
}

void Baseline::Fill(Place& place) const {
  place.found = false;
  if (!slots_) return;
  for (std::size_t i = place.key & mask_;; i = (i + 1) & mask_) {
    const Slot& s = slots_[i];
    if (s.key == 0) return;
    if (s.key == place.key) {
      place.found = true;
      place.listed = (s.value & kListed) != 0;
      place.finished = (s.value & kFinished) != 0;
      place.size = s.value & kSizeBits;
      return;
    }
  }
}

Baseline::Place Baseline::RootPlace() const {
  Place p;
  p.key = kRootKey;
  Fill(p);
  return p;
}

Baseline::Place Baseline::ChildPlace(const Place& parent, std::string_view name) const {
  Place p;
  p.key = KeyOfChild(parent.key, name);
  if (parent.found && parent.listed) {
    Fill(p);
    p.belowRead = true;
  } else {
    // Below a folder the baseline never read, or below one it does not hold: the same
    // answer as for that folder.
    p.belowRead = !parent.found && parent.belowRead;
  }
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
