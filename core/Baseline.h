// What a volume's saved tree knew about each of its folders, kept to compare later scans
// of the volume with it: for every folder of the saved tree, found by its path, its real
// size and whether the saved tree had finished it; and the date the tree was saved.
//
// The saved tree itself is not kept: a scan that resumes it changes its records in place,
// and one started afresh frees it. What stays is one array of 32 bytes per folder, in the
// saved tree's storage order, so that the children of each folder are one run of entries:
// a 64-bit hash of the folder's name, its size and marks, where its children's run starts
// and how long it is, and where its name is in one block of the names (each followed by a
// NUL). A folder is found by walking its path from the root, one run per step: runs of up
// to 16 entries are searched in order, longer ones (sorted by the hash when the baseline
// is taken) by halving. The hash only narrows the search: an entry is the folder only when
// its name is the same bytes, so siblings whose hashes collide keep their own figures (the
// hash is not keyed, and names can be made to collide). 32 bytes and the name with its
// NUL stay below the 65 and the name that each folder takes in the saved file. Of two
// siblings of the same name (only a forged file holds them) the first is found.
//
// A folder compares as:
// - Known: the saved tree had read it and its whole subtree, and the live folder is
//   finished too; the change is its size now less its size then;
// - Unknown: the saved tree had not finished it (its size then was a part), or had never
//   read the folder that would hold it, or the live folder is not finished yet (its size
//   now is a part: the difference would read as a shrink that is not there), or its size
//   then or now is saturated (Size48), so nothing can be said;
// - New: the saved tree had read the folder above it and it was not there.
// A folder that was saved and is gone has no row of its own: its parent shows the shrink.
//
// Threads: built on the interface thread while no scan runs and never changed until it is
// cleared or replaced; any thread may read it. The lookups that take a tree read its
// records: hold the tree's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/FolderTree.h"

namespace ambrel {

// How a live folder stands against the baseline.
struct FolderChange {
  enum class Kind : uint8_t {
    None,     // there is no baseline
    Known,    // delta holds the change in bytes
    Unknown,  // the baseline's figure was unfinished or never read
    New,      // not in the baseline, below a folder it had read; delta holds its whole
              // size (all of it was added), by which it sorts among the growths
  };
  Kind kind = Kind::None;
  int64_t delta = 0;
};

class Baseline {
 public:
  // Where a folder's path leads in the baseline: its entry and what the baseline holds
  // there. Found: the folder is in it (listed: the baseline had read it, finished: and its
  // whole subtree); otherwise belowRead says whether it is New or Unknown.
  struct Place {
    uint32_t entry = 0;
    bool found = false;
    bool listed = false;
    bool finished = false;
    uint64_t size = 0;
    // For a folder that is not found: true when the deepest saved folder above it had
    // been read (the folder is new), false when it had not (nothing is known).
    bool belowRead = false;
  };

  Baseline() = default;
  Baseline(Baseline&&) noexcept = default;
  Baseline& operator=(Baseline&&) noexcept = default;

  // Takes the figures of every folder of tree and the file's date (its last write, a file
  // time), in one pass over the records in storage order (Begin, Add, End) after one that
  // sums their names' lengths. The tree must hold no removed record, as a load leaves it.
  // Any old content goes first. False, leaving the baseline empty, when there is no tree,
  // its records do not add up to its count or a folder's children are not one run after
  // it, or there is no memory. The tree's mutex is taken.
  bool Take(const FolderTree& tree, int64_t savedFileTime) EXCLUDES(tree.Mutex());
  void Clear();
  bool Empty() const { return count_ == 0 || building_ != nullptr; }

  // Taking the figures while a saved tree's records go by in storage order (the loader
  // does it as it checks each record, while the record is at hand): Begin with their
  // count, a bound of their handles and one of their names' bytes (each name's length
  // + 1, summed), Add each record, End with the file's date. A record whose parent is not
  // a record added before it, whose folder's children are not one run, or whose name
  // passes the bound of the names, leaves the baseline empty at End. End is false, and
  // the baseline empty, when not all were added.
  bool Begin(uint32_t count, uint64_t handleLimit, uint64_t nameBytes);
  void Add(NodeRef handle, NodeRef parent, std::string_view name, uint32_t flags, Size48 size);
  bool End(int64_t savedFileTime);
  // The saved file's last write (a file time); 0 when empty.
  int64_t SavedFileTime() const { return savedFileTime_; }
  // Folders taken, and bytes their entries and names hold.
  std::size_t Folders() const { return count_; }
  std::size_t BytesHeld() const { return std::size_t{count_} * sizeof(Entry) + namesCap_; }

  // The root's place, and the place of the child called name of the folder at parent.
  Place RootPlace() const;
  Place ChildPlace(const Place& parent, std::string_view name) const;
  // The place of folder n of tree (walks its ancestors). Tree's mutex held.
  Place PlaceOf(const FolderTree& tree, NodeRef n) const;
  // The place of the folder whose record is a child named name of folder parent, or of
  // the root when parent is kNullNode. Tree's mutex held.
  Place PlaceOfChild(const FolderTree& tree, NodeRef parent, std::string_view name) const;

  // The change of a live folder of size sizeNow at place; finishedNow says whether the
  // live folder and its whole subtree have been read (its flags hold neither
  // kNodeUnlisted nor kNodeIncomplete, see Finished).
  static FolderChange ChangeAt(const Place& place, uint64_t sizeNow, bool finishedNow);
  static bool Finished(uint32_t flags) { return (flags & (kNodeUnlisted | kNodeIncomplete)) == 0; }

  // The hash by which a folder's name is looked for among its siblings' (not keyed: two
  // names may share it, and the names themselves decide).
  static uint64_t NameHash(std::string_view name);

 private:
  struct Entry {
    uint64_t nameHash;
    uint64_t value;  // size in bits 0-47, kListed, kFinished
    uint32_t childStart;
    uint32_t childCount;
    uint32_t nameAt;  // where the name starts in names_
  };
  static constexpr uint64_t kSizeBits = (uint64_t{1} << 48) - 1;
  static constexpr uint64_t kListed = uint64_t{1} << 48;
  static constexpr uint64_t kFinished = uint64_t{1} << 49;
  static constexpr uint32_t kLinearRun = 16;  // longer runs are sorted by hash

  static uint64_t ValueOf(uint32_t flags, Size48 size);
  // Add for the root and for a record that fails a check.
  void AddSlowly(NodeRef handle, NodeRef parent, std::string_view name, uint32_t flags, Size48 size);
  // The run of runEntry_ has just grown long: End sorts it.
  void NoteLongRun();
  Place PlaceAt(uint32_t entry) const;
  // Whether entry e holds the name name (which holds no NUL; the compare stops at the
  // kept name's NUL, within the block).
  bool NameIs(const Entry& e, std::string_view name) const {
    return std::strncmp(names_.get() + e.nameAt, name.data(), name.size()) == 0 && names_[e.nameAt + name.size()] == 0;
  }
  // Copies a name and its NUL into names_ and gives where it starts; false past the bound.
  bool KeepName(std::string_view name, uint32_t& at) {
    if (name.size() >= namesCap_ - namesUsed_) return false;
    std::memcpy(names_.get() + namesUsed_, name.data(), name.size());
    names_[namesUsed_ + name.size()] = 0;
    at = static_cast<uint32_t>(namesUsed_);
    namesUsed_ += name.size() + 1;
    return true;
  }

  // count_ entries, each written once by Add (not cleared first: the memory is touched once).
  std::unique_ptr<Entry[]> entries_;
  uint32_t count_ = 0;
  // The names, each followed by a NUL, in the order of their entries before long runs are
  // sorted; namesCap_ bytes, namesUsed_ of them written.
  std::unique_ptr<char[]> names_;
  std::size_t namesCap_ = 0;
  std::size_t namesUsed_ = 0;
  int64_t savedFileTime_ = 0;
  // While taking: the number + 1 of the record that starts in each 64-byte slot of the
  // handle space (a record takes more than 64 bytes), the slots, the records added, and
  // whether one failed.
  std::unique_ptr<uint32_t[]> building_;
  std::size_t slots_ = 0;
  uint32_t added_ = 0;
  bool failed_ = false;
  static constexpr NodeRef kNoRun = ~NodeRef{0};  // no handle: a record is 65 bytes or more
  NodeRef runParent_ = kNoRun;                    // the parent of the record added last
  uint32_t runEntry_ = 0;                         // and its entry
  std::vector<uint32_t> longRuns_;                // folders whose runs End sorts
};

// Inline: the loader adds every record of the file. Past the root, a record that passes
// the checks and whose parent is the one before's adds to that run; one whose parent
// differs starts its parent's run, which must have had none yet.
inline void Baseline::Add(NodeRef handle, NodeRef parent, std::string_view name, uint32_t flags, Size48 size) {
  const uint32_t i = added_;
  if (i == 0 || i >= count_ || handle / 64 >= slots_ || failed_ || (flags & kNodeRemoved) != 0)
    return AddSlowly(handle, parent, name, flags, size);
  if (parent != runParent_) {
    const uint32_t at = parent != kNullNode && parent / 64 < slots_ ? building_[parent / 64] : 0;
    if (at == 0 || at > i || entries_[at - 1].childCount != 0) {
      failed_ = true;
      return;
    }
    entries_[at - 1].childStart = i;
    runParent_ = parent;
    runEntry_ = at - 1;
  }
  uint32_t nameAt;
  if (!KeepName(name, nameAt)) {
    failed_ = true;
    return;
  }
  entries_[i] = Entry{NameHash(name), ValueOf(flags, size), 0, 0, nameAt};
  building_[handle / 64] = i + 1;
  added_ = i + 1;
  if (++entries_[runEntry_].childCount == kLinearRun + 1) NoteLongRun();
}

inline uint64_t Baseline::ValueOf(uint32_t flags, Size48 size) {
  uint64_t value = size.value() & kSizeBits;
  if ((flags & kNodeUnlisted) == 0) value |= kListed;
  if ((flags & (kNodeUnlisted | kNodeIncomplete)) == 0) value |= kFinished;
  return value;
}

// One multiply per 8 bytes and no byte loop: the last 8 bytes are read as one word
// (overlapping the one before), a shorter name as two 4-byte words or three bytes; the
// length goes into the seed, so overlaps of names of different lengths stay apart. Names
// are only compared and ordered, so no final mix: it would change no equality. Equal
// hashes only point at a name to compare: they never stand for equal names.
inline uint64_t Baseline::NameHash(std::string_view name) {
  constexpr uint64_t kSeed = 0x6A09E667F3BCC909ull;
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = name.data();
  const std::size_t n = name.size();
  uint64_t h = kSeed ^ (n * kMul);
  const auto mix = [&h](uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  };
  if (n >= 8) {
    uint64_t w;
    const char* const last = p + n - 8;
    for (; p < last; p += 8) {
      std::memcpy(&w, p, 8);
      mix(w);
    }
    std::memcpy(&w, last, 8);
    mix(w);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    mix(a | uint64_t{b} << 32);
  } else if (n > 0) {
    mix(uint64_t{static_cast<uint8_t>(p[0])} | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
        uint64_t{static_cast<uint8_t>(p[n - 1])} << 16);
  }
  return h;
}

}  // namespace ambrel
