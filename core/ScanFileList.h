// The largest files and the kinds of files that a scan keeps as it reads, beside the
// folder tree (the tree's records are unchanged: this costs no byte per folder), so that
// 大きいファイル and ファイルの種類 answer at once where the list is exact and leave the rest
// to a walk of the disk (FileSurvey).
//
// The largest files: every file name read whose size is at least Floor() is listed (each
// name of a file with several links, with its device and inode). The list holds at most
// 2 x kCapacity names: past that it keeps the kCapacity largest and raises the floor
// above every name it let go, so the rule stays true. A folder is answered from it
// (Largest) when the scan has read its whole subtree and either at least N distinct files
// under it are at or above the floor (then no file left out can be among the N largest)
// or every file name under it is listed.
//
// The kinds: totals per folded extension (size, occupied size, files) of every file the
// scan counted, a file with several links once (where the tree counts it,
// HardLinkTable), at most kMaxKinds kinds. They describe the root's subtree only
// (Types answers the root once it is read whole).
//
// What is no longer known is dropped, never guessed: a folder taken out of the tree or
// reset for a rescan drops its names (a rescan lists them again as it reads); a folder in
// which the program changed files marks itself and the folders above as unknown until it
// is read again (MarkChanged); the kinds
// cannot tell what a folder held, so any removal or reset makes them unknown until the
// next scan of an empty tree. The list is trusted only when a scan began on an empty
// tree (Begin): a loaded or hand-built tree, a reading gathered without a floor and a
// freed tree leave it untrusted, and the walk answers.
//
// Memory, whatever the tree's size and nothing per folder: at most 2 x kCapacity names
// (88 bytes each, and a name longer than 15 bytes on the heap) and kMaxKinds kinds and
// as many spellings of them (about 100 bytes each and a long extension): 2.9 MB on the
// benchmark trees, about 15 MB at the very most (names and extensions of 255 bytes).
//
// Every member but Floor is read and changed under the tree lock (FolderTree::Mutex);
// Floor's word is read by the threads that read folders, without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/FileSurvey.h"
#include "core/FolderReading.h"
#include "core/FolderTree.h"
#include "core/TextHash.h"

namespace ambrel {

class ScanFileList {
 public:
  static constexpr std::size_t kCapacity = 8192;
  static constexpr std::size_t kMaxKinds = 4096;

  // Names kept after a trim (kCapacity unless set, at least 1); smaller lists are for
  // tests, which then need far fewer files to raise the floor. Kept by Begin and Forget.
  void SetCapacity(std::size_t names) { capacity_ = names < 1 ? 1 : names; }

  // Empty and trusted: a scan begins on an empty tree.
  void Begin();
  // Empty and untrusted: the walk answers until the next Begin.
  void Forget();
  bool Trusted() const { return trusted_; }
  // Whether the kinds hold the root's subtree as far as it was read.
  bool KindsKnown() const { return trusted_ && kindsKnown_; }

  // The word readers gather by (FolderReading::Rules::listFloor).
  const std::atomic<uint64_t>* FloorWord() const { return &floor_; }
  uint64_t Floor() const { return floor_.load(std::memory_order_relaxed); }

  // Takes what reading folder f gave, once the folder took it (after Figures, whose
  // counted says which of its linked files f counts). Tree lock held.
  void AddFolder(NodeRef f, const FolderReading& reading, const std::vector<char>& counted);
  // Drops the names listed below folder f of tree (and in f itself when withFolder) and
  // makes the kinds unknown. Call before the records change. Tree lock held.
  void Drop(const FolderTree& tree, NodeRef f, bool withFolder);

  // The disk changed in folder f without the tree knowing (the program deleted, moved or
  // left a replaced file there): f and every folder above it are left to the walk until
  // f is read again (Drop), and the kinds become unknown. Past kMaxChanged such folders
  // the list is forgotten. Tree lock held.
  void MarkChanged(NodeRef f);
  static constexpr std::size_t kMaxChanged = 1024;

  // The N largest files under f as FileSurvey's walk gives them (largest, files, folders,
  // unreadable, size; types left empty), when the list holds them exactly; false
  // otherwise. options.onlyType lists one kind only. Tree lock held.
  bool Largest(const FolderTree& tree, NodeRef f, const SurveyOptions& options, SurveyResult* out) const
      REQUIRES(tree.Mutex());
  // The kind totals of f when f is the root and the scan read it whole (types, files,
  // folders, unreadable, size); false otherwise. Tree lock held.
  bool Types(const FolderTree& tree, NodeRef f, SurveyResult* out) const REQUIRES(tree.Mutex());
  // Both, as options ask (options.count largest files, types when options.types); false
  // unless every part asked for is exact.
  bool Answer(const FolderTree& tree, NodeRef f, const SurveyOptions& options, SurveyResult* out) const
      REQUIRES(tree.Mutex());

  // Names listed and kinds held, and the bytes they take (for measurements).
  std::size_t Listed() const { return files_.size(); }
  std::size_t Kinds() const { return kinds_.size(); }
  std::size_t Bytes() const;

 private:
  struct File {
    uint64_t seq;  // the order met, for ties
    uint64_t size, occupied;
    uint64_t device, inode;  // of a file with several links; 0 otherwise
    NodeRef folder;
    PackedTime modified;
    uint32_t attributes;
    std::string name;
  };
  struct KindTotals {
    uint64_t size = 0, occupied = 0, files = 0;
    uint32_t mask = 0;
  };
  // The totals of raw extension raw (its bytes as read), folded the first time it is met;
  // null when the kinds pass their bound (they are then unknown).
  KindTotals* KindOf(std::string_view raw);
  static void Add(KindTotals& k, uint64_t size, uint64_t occupied, uint64_t files, uint32_t mask);
  void ForgetKinds();
  // Keeps the kCapacity largest names and raises the floor above the others.
  void Trim();

  std::vector<File> files_;
  std::unordered_map<std::string, KindTotals> kinds_;  // by folded extension
  // Each spelling met (at most kMaxKinds) to its kind's totals, which stay put.
  std::unordered_map<std::string, KindTotals*, TextHash, std::equal_to<>> byRaw_;
  std::vector<KindTotals*> kindOfReading_;
  std::vector<NodeRef> changed_;  // MarkChanged's folders  // AddFolder's, by the reading's kind index
  std::atomic<uint64_t> floor_{0};
  std::size_t capacity_ = kCapacity;
  uint64_t seq_ = 0;
  bool trusted_ = false;
  bool kindsKnown_ = false;
};

}  // namespace ambrel
