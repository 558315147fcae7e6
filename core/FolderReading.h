// The step from the entries of one folder to its record's figures, apart from any
// thread, tree or file system: the scanner feeds it one folder's entries (on whichever
// thread reads the folder) and resolves the hard-linked files on the worker thread.
//
// Sizes: a file's real size, and every sum, saturates at kSize48Max; its occupied size is
// OccupiedSize's. A file with more than one link (and known details) is kept apart until
// Figures, where the tree's HardLinkTable says whether this folder adds its sizes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ExtensionMatcher.h"
#include "core/FolderTree.h"
#include "core/TextHash.h"
#include "platform/FileSystem.h"
#include "platform/Mbcs.h"

namespace ambrel {

class HardLinkTable;

// The occupied size of a file: its allocation on the device when it is compressed
// (0x800) or sparse (0x200) and the allocation is reported; else its size rounded up to
// whole clusters (the size itself when the cluster size is 0); at most kSize48Max. The
// scanner's figures and the file listing's rows both reckon with it. Any thread.
inline uint64_t OccupiedSize(uint32_t attributes, uint64_t size, uint64_t allocated, uint64_t clusterSize) {
  if ((attributes & (kAttrCompressed | kAttrSparse)) && allocated != kUnknownAllocation)
    return allocated < kSize48Max ? allocated : kSize48Max;
  const uint64_t real = size < kSize48Max ? size : kSize48Max;
  if (clusterSize == 0) return real;
  if (real > kSize48Max - (clusterSize - 1)) return kSize48Max;
  return (real + clusterSize - 1) / clusterSize * clusterSize;
}

// A folder whose own size is at least this (some thousands of entries on common file
// systems) promises a long listing.
constexpr uint64_t kLargeFolderBytes = 256 * 1024;

class FolderReading {
 public:
  // A subfolder met, to append.
  struct Sub {
    uint32_t nameOffset, nameLength;
    uint32_t attributes;  // bits 0-15
    PackedTime created, modified;
    bool mounted;  // another file system is there: appended, never entered
    bool large;    // the folder's own size promises many entries
  };
  // A file with several links, whose sizes count in one folder only.
  struct Linked {
    uint64_t device, inode, size, occupied;
    uint32_t mask;
    uint32_t links;  // the file's link count
    uint32_t kind;   // its index in kinds (when kept)
  };
  // A file at or above the kept list's floor (ScanFileList), every name of a linked file.
  struct Big {
    uint32_t nameOffset, nameLength;
    uint64_t size, occupied;
    uint64_t device, inode;  // of a file with several links; 0 otherwise
    PackedTime modified;
    uint32_t attributes;  // bits 0-15
  };
  // The files of one raw extension (the bytes after the last dot, not folded; empty for
  // none) with one link, and the mask of the last of them.
  struct Kind {
    uint32_t nameOffset, nameLength;  // in kindNames
    uint64_t size, occupied, files;
    uint32_t mask;
  };
  // Files kept per reading beyond which it trims its own Big list (raising bigFloor).
  static constexpr std::size_t kBigTrim = 16384;

  // How entries count: the extension lists' matcher, the cluster size, and the volume's
  // device (a subfolder on another device is mounted) when known.
  struct Rules {
    const ExtensionMatcher* matcher;
    uint64_t cluster;
    bool deviceKnown;
    uint64_t volumeDevice;
    // The scan's kept list's floor (ScanFileList::Floor): files of this size or more go
    // to big, and each file's kind to kinds. Null: neither is gathered (ungathered).
    const std::atomic<uint64_t>* listFloor;
  };

  // Forgets every entry.
  void Clear() {
    subs.clear();
    names.clear();
    linked.clear();
    big.clear();
    kinds.clear();
    kindNames.clear();
    kindIndex.clear();
    lastKind = 0;
    bigFloor = 0;
    ungathered = false;
    files = 0;
    failed = false;
    size = occupied = 0;
    for (uint64_t& c : cat) c = 0;
  }

  // Counts one entry of the folder ("." and ".." and empty names of folders are skipped).
  void Add(const DirEntry& e, const Rules& r) {
    if (e.attributes & kAttrDirectory) {
      if (e.name == "." || e.name == ".." || e.name.empty()) return;
      Sub p;
      p.nameOffset = static_cast<uint32_t>(names.size());
      p.nameLength = static_cast<uint32_t>(e.name.size());
      p.attributes = e.attributes & 0xFFFFu;
      p.created = e.statFailed ? 0 : PackTime(e.birthTime);
      p.modified = e.statFailed ? 0 : PackTime(e.writeTime);
      p.mounted = e.mountPoint || (r.deviceKnown && !e.statFailed && e.device != r.volumeDevice);
      p.large = !e.statFailed && e.size >= kLargeFolderBytes;
      names.append(e.name);
      subs.push_back(p);
      return;
    }
    ++files;
    const uint64_t real = e.size < kSize48Max ? e.size : kSize48Max;
    const char* dot = MbStrRChr(e.name.data(), '.');
    const uint32_t mask = r.matcher->Match(dot);
    const uint64_t o = OccupiedSize(e.attributes, e.size, e.allocated, r.cluster);
    const bool isLinked = e.links > 1 && !e.statFailed;
    uint32_t kind = 0;
    if (r.listFloor == nullptr) {
      ungathered = true;
    } else {
      if (real >= r.listFloor->load(std::memory_order_relaxed) && real >= bigFloor) KeepBig(e, real, o, isLinked);
      const std::size_t at = dot == nullptr ? e.name.size() : static_cast<std::size_t>(dot - e.name.data()) + 1;
      kind = KindOf(std::string_view(e.name).substr(at));
      if (!isLinked) {
        Kind& k = kinds[kind];
        k.size = AddSaturated(k.size, real);
        k.occupied = AddSaturated(k.occupied, o);
        ++k.files;
        k.mask = mask;
      }
    }
    if (isLinked) {
      linked.push_back(Linked{e.device, e.inode, real, o, mask, e.links, kind});
      return;
    }
    size = AddSaturated(size, real);
    occupied = AddSaturated(occupied, o);
    if (mask)
      for (int j = 0; j < kCategoryCount; ++j)
        if (mask & (1u << j)) cat[j] = AddSaturated(cat[j], real);
  }

  // The record's figures of folder f of tree with `folders` subfolders appended: the
  // files' sums (saturating) and category shares, the hard-linked files counted only when
  // the tree's HardLinkTable gives them to f (the others add to *skipped). Called once
  // the folder is sure to take what was read; tree lock held. counted, when given, gets
  // one entry per linked file: 1 where f counts it.
  FolderFigures Figures(FolderTree& tree, NodeRef f, int32_t folders, uint64_t* skipped,
                        std::vector<char>* counted = nullptr) const;

  std::string_view Name(const Sub& s) const { return std::string_view(names.data() + s.nameOffset, s.nameLength); }
  // Memory held, for the read-ahead's bound.
  std::size_t Bytes() const {
    return sizeof(*this) + subs.capacity() * sizeof(Sub) + names.capacity() + linked.capacity() * sizeof(Linked) +
           big.capacity() * sizeof(Big) + kinds.capacity() * sizeof(Kind) + kindNames.capacity() +
           kindIndex.size() * 64;
  }
  std::string_view Name(const Big& b) const { return std::string_view(names.data() + b.nameOffset, b.nameLength); }
  std::string_view Name(const Kind& k) const { return std::string_view(kindNames.data() + k.nameOffset, k.nameLength); }

  std::vector<Sub> subs;
  std::string names;
  std::vector<Linked> linked;
  std::vector<Big> big;  // in the order met, unless trimmed
  std::vector<Kind> kinds;
  std::string kindNames;
  // Files below this size were left out of big by its own trim (0: none).
  uint64_t bigFloor = 0;
  // Files were counted without a floor to gather by: the kept list cannot take this reading.
  bool ungathered = false;
  int32_t files = 0;
  // Reading the folder failed part way (the entries before were counted): it is marked
  // unreadable (kNodeUnreadable). A reading cancelled on purpose is no failure.
  bool failed = false;
  uint64_t size = 0, occupied = 0;  // of the files with one link, at most kSize48Max
  uint64_t cat[kCategoryCount] = {};
  const ExtensionLists* lists = nullptr;  // the lists the categories were matched with
  uint64_t cluster = 0;                   // the cluster size the sizes were rounded to

 private:
  void KeepBig(const DirEntry& e, uint64_t real, uint64_t o, bool isLinked) {
    Big b;
    b.nameOffset = static_cast<uint32_t>(names.size());
    b.nameLength = static_cast<uint32_t>(e.name.size());
    b.size = real;
    b.occupied = o;
    b.device = isLinked ? e.device : 0;
    b.inode = isLinked ? e.inode : 0;
    b.modified = e.statFailed ? 0 : PackTime(e.writeTime);
    b.attributes = e.attributes & 0xFFFFu;
    names.append(e.name);
    big.push_back(b);
    if (big.size() > 2 * kBigTrim) TrimBig();
  }
  // Keeps the kBigTrim largest of big and raises bigFloor above every file let go.
  void TrimBig();
  // The index in kinds of raw extension ext, added when new.
  uint32_t KindOf(std::string_view ext) {
    if (lastKind < kinds.size() && Name(kinds[lastKind]) == ext) return lastKind;
    if (kindIndex.empty()) {
      for (uint32_t i = 0; i < kinds.size(); ++i)
        if (Name(kinds[i]) == ext) return lastKind = i;
    } else if (auto it = kindIndex.find(ext); it != kindIndex.end()) {
      return lastKind = it->second;
    }
    const uint32_t i = static_cast<uint32_t>(kinds.size());
    kinds.push_back(Kind{static_cast<uint32_t>(kindNames.size()), static_cast<uint32_t>(ext.size()), 0, 0, 0, 0});
    kindNames.append(ext);
    if (!kindIndex.empty()) {
      kindIndex.emplace(std::string(ext), i);
    } else if (kinds.size() > kLinearKinds) {
      for (uint32_t j = 0; j < kinds.size(); ++j) kindIndex.emplace(std::string(Name(kinds[j])), j);
    }
    return lastKind = i;
  }
  // Kinds looked up one by one up to this many; a map beyond.
  static constexpr std::size_t kLinearKinds = 24;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> kindIndex;
  uint32_t lastKind = 0;
};

}  // namespace ambrel
