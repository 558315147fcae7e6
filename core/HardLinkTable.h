// The files with more than one hard link whose sizes a tree's totals hold, and where.
//
// A multiply-linked file (device and inode) adds its sizes to one folder only: of the
// read folders holding a link to it, the one a scan of the whole tree reads first
// (FolderTree::ReadsBefore: a folder before its subfolders, sibling subtrees in storage
// order), and within it the link listed first, whose name gives the file its
// categories. Every other read folder holding a link is kept as a holder. The tree's
// order, not the order in which this scan happened to meet the links, decides, so the
// counting folder is the same whichever folder was read or read again first:
// - a folder read (Meet) that holds a link of a known file and comes before its counter
//   in that order becomes the counter: the sizes leave the old counter and its ancestors;
// - a read that finds a known file's sizes changed (the file grew or shrank since it
//   was met) corrects the entry and the counter's and its ancestors' totals;
// - when folders leave the tree or are emptied for a rescan (Release, called by
//   FolderTree::RemoveSubtree after their totals left the tree), each file they counted
//   moves to the first holder that stays (its sizes are added to that folder and every
//   ancestor), or, when none stays, is forgotten, so that the next folder read that
//   holds a link counts it again.
// So after any sequence of reads, removals and rescans, every folder's totals are those
// of a fresh scan of the same disk, once every folder whose entries changed on disk has
// been read again.
//
// Threads: owned by the FolderTree and used under its mutex only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/FolderTree.h"

namespace ambrel {

class HardLinkTable {
 public:
  struct FileId {
    uint64_t device = 0, inode = 0;
    bool operator==(const FileId& o) const { return device == o.device && inode == o.inode; }
  };
  struct Entry {
    NodeRef counter = kNullNode;   // the folder whose totals hold the sizes
    uint64_t size = 0;             // real size added (at most kSize48Max)
    uint64_t occupied = 0;         // occupied size added (at most kSize48Max)
    uint32_t mask = 0;             // the categories (bit j: category j) the size went to
    std::vector<NodeRef> holders;  // other read folders holding a link (a folder may repeat)
    // The categories of each holder's link (its name's), by position; kept in memory
    // only: holders past its end (a table loaded from a save) count with mask's.
    std::vector<uint32_t> holderMasks;
    // The file's link count as last read (0: unknown, a table saved by a build that did
    // not keep it). Links removed with their folders are taken off it (Release).
    uint32_t links = 0;
    uint32_t HolderMask(std::size_t i) const { return i < holderMasks.size() ? holderMasks[i] : mask; }
  };

  // Folder f of tree, being read (its own figures not stored yet), meets a link of file
  // id, whose name has the categories mask, with the sizes given. True when f is to add
  // the sizes: the file is new, or f comes before its counter in the tree's order (the
  // sizes then leave the old counter, which becomes a holder); false when another folder
  // counts it (f becomes a holder). Sizes that differ from those known are corrected in
  // the counter's and its ancestors' totals first. links is the file's link count as
  // read now (0 when unknown, which keeps the count known). Tree mutex held.
  bool Meet(FolderTree& tree, const FileId& id, NodeRef f, uint64_t size, uint64_t occupied, uint32_t mask,
            uint32_t links = 0);

  // The folders at and below top have left tree's totals (removed, or emptied for a
  // rescan): their links are dropped and the files they counted move to a holder that
  // stays, or are forgotten. The links dropped are taken off the files' link counts (a
  // folder emptied for a rescan meets them again with the count read then). Tree mutex
  // held.
  void Release(FolderTree& tree, NodeRef top);

  // The occupied bytes that folder f's totals hold of files with a link outside f:
  // deleting f leaves them allocated. A file's links are all inside f when f holds its
  // counter and every holder and the table knows as many links as the file has; a file
  // whose link count is unknown, or higher than the links known (links in folders not
  // read, unreadable, or outside the tree), counts as linked outside every folder.
  // The figures of every folder are worked out at the first call after the table
  // changed (one walk from each file's counter up to the folder holding all its links)
  // and kept until it changes again; only folders with such files take memory. Tree
  // mutex held.
  uint64_t SharedOutside(const FolderTree& tree, NodeRef f) const { return SharedOutside(tree, tree.bytes(f)); }
  // The same for the folder whose record starts at record (FolderNode::data()).
  uint64_t SharedOutside(const FolderTree& tree, const uint8_t* record) const;

  void Clear();
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // The device of the volume the inodes belong to, as the last scan found it. When a
  // later scan finds the volume on another device number (after a reboot or a remount),
  // Retarget moves every file of the old number to the new one.
  bool VolumeKnown() const { return volumeKnown_; }
  uint64_t Volume() const { return volume_; }
  void SetVolume(uint64_t device);

  // Every file, in no particular order.
  void ForEach(const std::function<void(const FileId&, const Entry&)>& fn) const;
  // Adds a file as loaded from a saved table; false when it is there already.
  bool Insert(const FileId& id, Entry entry);

 private:
  struct Hash {
    std::size_t operator()(const FileId& f) const {
      return std::hash<uint64_t>()(f.inode * 0x9E3779B97F4A7C15ull ^ f.device);
    }
  };
  void BuildShared(const FolderTree& tree) const;

  std::unordered_map<FileId, Entry, Hash> entries_;
  // SharedOutside's figures, valid while sharedValid_ (every change clears it).
  mutable std::unordered_map<const uint8_t*, uint64_t> shared_;  // by the folder's record
  mutable bool sharedValid_ = false;
  uint64_t volume_ = 0;
  bool volumeKnown_ = false;
};

}  // namespace ambrel
