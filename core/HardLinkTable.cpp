#include "core/HardLinkTable.h"

#include <algorithm>
#include <cmath>

#include "core/categories.h"

namespace ambrel {
namespace {

// Adds a file's sizes to folder a, its categories' bytes to a's shares (taken, like the
// removal's, as parts of the whole size).
void AddFile(const FolderNode& a, const HardLinkTable::Entry& e) {
  const Size48 before = a.size();
  Size48 s = before, o = a.occupied();
  AddSize48(s, Size48::From(e.size));
  AddSize48(o, Size48::From(e.occupied));
  a.setSize(s);
  a.setOccupied(o);
  const double sOld = static_cast<double>(before.value()), sNew = static_cast<double>(s.value());
  if (sNew == 0) return;
  for (int i = 0; i < kCategoryCount; ++i) {
    double v = a.share(i) * sOld * 0.00002;
    if (e.mask & (1u << i)) v += static_cast<double>(e.size);
    v = std::trunc(v * 50000.0 / sNew);
    a.setShare(i, static_cast<uint16_t>(!(v > 0) ? 0 : v >= kShareWhole ? kShareWhole : v));
  }
}

}  // namespace

bool HardLinkTable::Meet(const FileId& id, NodeRef f, uint64_t size, uint64_t occupied, uint32_t mask) {
  auto [it, fresh] = entries_.try_emplace(id);
  if (fresh) {
    it->second.counter = f;
    it->second.size = size;
    it->second.occupied = occupied;
    it->second.mask = mask;
    return true;
  }
  it->second.holders.push_back(f);
  return false;
}

void HardLinkTable::Release(FolderTree& tree, NodeRef top) {
  if (entries_.empty()) return;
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
    e.holders.erase(std::remove_if(e.holders.begin(), e.holders.end(), inside), e.holders.end());
    if (!inside(e.counter)) {
      ++it;
      continue;
    }
    if (e.holders.empty()) {
      it = entries_.erase(it);  // no read folder holds it: the next one read counts it
      continue;
    }
    e.counter = e.holders.front();
    e.holders.erase(e.holders.begin());
    for (NodeRef a = e.counter; a != kNullNode; a = tree.node(a).parent()) AddFile(tree.node(a), e);
    ++it;
  }
}

void HardLinkTable::Clear() {
  entries_.clear();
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

bool HardLinkTable::Insert(const FileId& id, Entry entry) { return entries_.emplace(id, std::move(entry)).second; }

}  // namespace ambrel
