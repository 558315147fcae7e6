#include "core/HardLinkTable.h"

#include <algorithm>
#include <cmath>

#include "core/Categories.h"

namespace ambrel {
namespace {

// Adds (add) or takes (!add) a file's sizes to or from folder a, and its bytes in the
// categories of mask to or from a's shares (taken, like a removal's, as parts of the
// whole size). Sizes saturate (Size48).
void ShiftFile(const FolderNode& a, uint64_t size, uint64_t occupied, uint32_t mask, bool add) {
  const Size48 before = a.size();
  Size48 s = before, o = a.occupied();
  if (add) {
    AddSize48(s, Size48::From(size));
    AddSize48(o, Size48::From(occupied));
  } else {
    SubSize48(s, Size48::From(size));
    SubSize48(o, Size48::From(occupied));
  }
  a.setSize(s);
  a.setOccupied(o);
  const double sOld = static_cast<double>(before.value()), sNew = static_cast<double>(s.value());
  for (int i = 0; i < kCategoryCount; ++i) {
    double v = a.share(i) * sOld * 0.00002;
    if (mask & (1u << i)) v += add ? static_cast<double>(size) : -static_cast<double>(size);
    v = sNew == 0 ? 0 : std::trunc(v * 50000.0 / sNew);
    a.setShare(i, static_cast<uint16_t>(!(v > 0) ? 0 : v >= kShareWhole ? kShareWhole : v));
  }
}

// The same for counter and every ancestor of it.
void ShiftUp(FolderTree& tree, NodeRef counter, uint64_t size, uint64_t occupied, uint32_t mask, bool add) {
  for (NodeRef a = counter; a != kNullNode; a = tree.node(a).parent())
    ShiftFile(tree.node(a), size, occupied, mask, add);
}

}  // namespace

bool HardLinkTable::Meet(FolderTree& tree, const FileId& id, NodeRef f, uint64_t size, uint64_t occupied, uint32_t mask,
                         uint32_t links) {
  sharedValid_ = false;
  auto [it, fresh] = entries_.try_emplace(id);
  Entry& e = it->second;
  if (links != 0) e.links = links;
  if (fresh) {
    e.counter = f;
    e.size = size;
    e.occupied = occupied;
    e.mask = mask;
    return true;
  }
  // A second link within f, which counts the first one already: what f adds is settled.
  const bool moves = e.counter != f && tree.ReadsBefore(f, e.counter);
  if (e.counter != f && (moves || e.size != size || e.occupied != occupied)) {
    ShiftUp(tree, e.counter, e.size, e.occupied, e.mask, false);
    e.size = size;
    e.occupied = occupied;
    if (!moves) ShiftUp(tree, e.counter, size, occupied, e.mask, true);
  }
  // f holds a link from now on, or the old counter does.
  if (e.holderMasks.size() < e.holders.size()) e.holderMasks.resize(e.holders.size(), e.mask);
  if (!moves) {
    e.holders.push_back(f);
    e.holderMasks.push_back(mask);
    return false;
  }
  e.holders.push_back(e.counter);
  e.holderMasks.push_back(e.mask);
  e.counter = f;
  e.mask = mask;
  return true;
}

void HardLinkTable::Release(FolderTree& tree, NodeRef top) {
  if (entries_.empty()) return;
  sharedValid_ = false;
  // Whether a folder lies at or below top, remembered for every folder passed on the way.
  std::unordered_map<NodeRef, bool> known;
  std::vector<NodeRef> path;
  auto inside = [&](NodeRef f) {
    path.clear();
    bool r = false;
    for (NodeRef a = f;; a = tree.node(a).parent()) {
      if (a == top) {
        r = true;
        break;
      }
      if (a == kNullNode) break;
      auto k = known.find(a);
      if (k != known.end()) {
        r = k->second;
        break;
      }
      path.push_back(a);
    }
    for (NodeRef a : path) known.emplace(a, r);
    return r;
  };
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    // The holders that stay, with their categories, in their order.
    if (std::any_of(e.holders.begin(), e.holders.end(), inside)) {
      e.holderMasks.resize(e.holders.size(), e.mask);
      std::size_t kept = 0;
      for (std::size_t i = 0; i < e.holders.size(); ++i) {
        if (inside(e.holders[i])) continue;
        e.holderMasks[kept] = e.holderMasks[i];
        e.holders[kept++] = e.holders[i];
      }
      const std::size_t dropped = e.holders.size() - kept;
      e.links = e.links > dropped ? e.links - static_cast<uint32_t>(dropped) : 0;
      e.holders.resize(kept);
      e.holderMasks.resize(kept);
    }
    if (!inside(e.counter)) {
      ++it;
      continue;
    }
    if (e.links > 0) --e.links;
    if (e.holders.empty()) {
      it = entries_.erase(it);  // no read folder holds it: the next one read counts it
      continue;
    }
    // The holder a scan of the whole tree reads first counts it, with its link's categories.
    std::size_t first = 0;
    for (std::size_t i = 1; i < e.holders.size(); ++i)
      if (tree.ReadsBefore(e.holders[i], e.holders[first])) first = i;
    const uint32_t mask = e.HolderMask(first);
    e.counter = e.holders[first];
    e.holders.erase(e.holders.begin() + static_cast<std::ptrdiff_t>(first));
    if (first < e.holderMasks.size()) e.holderMasks.erase(e.holderMasks.begin() + static_cast<std::ptrdiff_t>(first));
    e.mask = mask;
    ShiftUp(tree, e.counter, e.size, e.occupied, e.mask, true);
    ++it;
  }
}

void HardLinkTable::Clear() {
  entries_.clear();
  shared_.clear();
  sharedValid_ = false;
  volumeKnown_ = false;
  volume_ = 0;
}

void HardLinkTable::SetVolume(uint64_t device) {
  if (volumeKnown_ && device != volume_) {
    std::unordered_map<FileId, Entry, Hash> moved;
    moved.reserve(entries_.size());
    for (auto& [id, e] : entries_) {
      FileId n = id;
      if (n.device == volume_) n.device = device;
      moved.emplace(n, std::move(e));
    }
    entries_.swap(moved);
  }
  volume_ = device;
  volumeKnown_ = true;
}

void HardLinkTable::ForEach(const std::function<void(const FileId&, const Entry&)>& fn) const {
  for (const auto& [id, e] : entries_) fn(id, e);
}

bool HardLinkTable::Insert(const FileId& id, Entry entry) {
  sharedValid_ = false;
  return entries_.emplace(id, std::move(entry)).second;
}

uint64_t HardLinkTable::SharedOutside(const FolderTree& tree, const uint8_t* record) const {
  if (entries_.empty()) return 0;
  if (!sharedValid_) BuildShared(tree);
  auto it = shared_.find(record);
  return it == shared_.end() ? 0 : it->second;
}

void HardLinkTable::BuildShared(const FolderTree& tree) const {
  shared_.clear();
  std::vector<NodeRef> up;  // the counter and its ancestors, the counter first
  for (const auto& [id, e] : entries_) {
    if (e.counter == kNullNode) continue;
    up.clear();
    for (NodeRef a = e.counter; a != kNullNode; a = tree.node(a).parent()) up.push_back(a);
    // The folder holding every link: the deepest of the counter's ancestors that is an
    // ancestor of every holder too. None when links are unknown or not all known.
    std::size_t stop = up.size();
    if (e.links != 0 && e.links <= 1 + e.holders.size()) {
      stop = 0;  // index in up of the folder holding them all
      for (NodeRef h : e.holders) {
        std::size_t i = up.size();
        for (NodeRef a = h; a != kNullNode && i == up.size(); a = tree.node(a).parent()) {
          auto at = std::find(up.begin() + static_cast<std::ptrdiff_t>(stop), up.end(), a);
          if (at != up.end()) i = static_cast<std::size_t>(at - up.begin());
        }
        stop = std::max(stop, i);
      }
    }
    for (std::size_t i = 0; i < stop && i < up.size(); ++i) {
      uint64_t& v = shared_[tree.bytes(up[i])];
      v = AddSaturated(v, e.occupied);
    }
  }
  sharedValid_ = true;
}

}  // namespace ambrel
