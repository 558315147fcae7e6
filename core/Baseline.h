// What a volume's saved tree knew about each of its folders, kept to compare later scans
// of the volume with it: for every folder of the saved tree, found by its path, its real
// size and whether the saved tree had finished it; and the date the tree was saved.
//
// The saved tree itself is not kept: a scan that resumes it changes its records in place,
// and one started afresh frees it. What stays is one open-addressed table of 16 bytes per
// slot, at most 2.86 slots per folder, keyed by a 64-bit hash of the folder's path (each
// folder's key mixes its parent's key with its name's bytes). That is at most 46 bytes per
// folder, below the 66 or more each folder takes in the saved file. Two different paths
// whose keys are equal would be taken for one folder; with 64-bit keys that chance is about
// n / 2^64 per folder looked up among n, and two saved folders that share a key both read
// as unknown.
//
// A folder compares as:
// - Known: the saved tree had read it and its whole subtree; the change is its size now
//   less its size then (while the live folder is unfinished, the change so far);
// - Unknown: the saved tree had not finished it (its size then was a part), or had never
//   read the folder that would hold it, so nothing can be said;
// - New: the saved tree had read the folder above it and it was not there.
// A folder that was saved and is gone has no row of its own: its parent shows the shrink.
//
// Threads: built on the interface thread while no scan runs and never changed until it is
// cleared or replaced; any thread may read it. The lookups that take a tree read its
// records: hold the tree's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/folder_tree.h"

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
  // Where a folder's path leads in the baseline: its key and what the baseline holds
  // there. Found: the folder is in it (listed: the baseline had read it, finished: and its
  // whole subtree); otherwise missing says whether it is New or Unknown.
  struct Place {
    uint64_t key = 0;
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

  // Takes the figures of every folder of tree (a tree just loaded from its saved file)
  // and the file's date (its last write, a file time). Any old content goes first. False,
  // leaving the baseline empty, when there is no tree or no memory for the table.
  // The tree's mutex is taken.
  bool Take(const FolderTree& tree, int64_t savedFileTime);
  void Clear();
  bool Empty() const { return slots_ == nullptr; }
  // The saved file's last write (a file time); 0 when empty.
  int64_t SavedFileTime() const { return savedFileTime_; }
  // Folders taken, and bytes the table holds.
  std::size_t Folders() const { return folders_; }
  std::size_t BytesHeld() const { return slots_ ? (mask_ + 1) * sizeof(Slot) : 0; }

  // The root's place, and the place of the child called name of the folder at parent.
  Place RootPlace() const;
  Place ChildPlace(const Place& parent, std::string_view name) const;
  // The place of folder n of tree (walks its ancestors). Tree's mutex held.
  Place PlaceOf(const FolderTree& tree, NodeRef n) const;
  // The place of the folder whose record is a child named name of folder parent, or of
  // the root when parent is kNullNode. Tree's mutex held.
  Place PlaceOfChild(const FolderTree& tree, NodeRef parent, std::string_view name) const;

  // The change of a folder of size sizeNow at place.
  static FolderChange ChangeAt(const Place& place, uint64_t sizeNow);

 private:
  struct Slot {
    uint64_t key;    // 0: empty
    uint64_t value;  // size in bits 0-47, kListed, kFinished, kShared
  };
  static constexpr uint64_t kSizeBits = (uint64_t{1} << 48) - 1;
  static constexpr uint64_t kListed = uint64_t{1} << 48;
  static constexpr uint64_t kFinished = uint64_t{1} << 49;
  static constexpr uint64_t kShared = uint64_t{1} << 50;  // two saved folders with this key

  static uint64_t KeyOfChild(uint64_t parentKey, std::string_view name);
  // Fills place from the slot of place.key.
  void Fill(Place& place) const;
  void Insert(uint64_t key, uint64_t value);

  std::unique_ptr<Slot[]> slots_;
  std::size_t mask_ = 0;
  std::size_t folders_ = 0;
  int64_t savedFileTime_ = 0;
};

}  // namespace ambrel
