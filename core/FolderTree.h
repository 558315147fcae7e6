// The in-memory tree of one volume: packed folder records in large pool blocks.
//
// Every folder is one record of a fixed 64-byte header followed by its NUL-terminated
// name, with no padding; the same layout is the record of the scan data file. The three
// references in a record (firstChild, next, parent) are 32-bit handles (NodeRef) into the
// tree's handle space, so a folder costs exactly 65 bytes plus its name in memory and on
// disk. Records are unaligned: every field is read and written through memcpy.
//
// Handle space: a handle is a byte position in a 4 GiB space divided into pages of 2^18
// bytes. A pool block (NodeBlock, 262,140 bytes) takes one page; a loaded file image takes
// as many consecutive pages as it needs, starting at page 0, so that a file offset is the
// handle of the same record and a loaded image needs no reference conversion. Handle 0 is
// the null reference (it is the link word of the first block, never a record).
//
// Threads: the scanner thread appends records and changes totals; the interface thread
// reads them and changes the tree (removal, rescan reset, FindPath). Both take Mutex()
// around every such step (MutexLock, which Clang's thread-safety analysis checks against
// the REQUIRES and GUARDED_BY below); see SearchDir.h for who holds it when. Handles and
// the records they resolve to stay valid until FreeTree; blocks never move. Whether a tree
// exists and its root change only while no scanner runs (CreateRoot, AdoptImage,
// FreeTree: SearchDir::Start creates the root before its worker starts), so they are
// read without the lock; a record's name and parent never change once it is appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Mutex.h"
#include "platform/FileSystem.h"

namespace ambrel {

class HardLinkTable;
class ScanFileList;

// An unsigned 48-bit byte count: a 32-bit low word followed by a 16-bit high word.
//
// Counts saturate: kSize48Max, the largest the format holds, stands for "that much or
// more" (a sum that reached it, or a file at least that large) and never wraps. Such a
// figure is not exact; subtracting from it leaves it saturated (what it held beyond the
// limit is unknown), so it stays marked until the folder is read afresh.
struct Size48 {
  uint32_t low = 0;
  uint16_t high = 0;

  constexpr uint64_t value() const { return (static_cast<uint64_t>(high) << 32) | low; }
  static constexpr Size48 From(uint64_t v) { return Size48{static_cast<uint32_t>(v), static_cast<uint16_t>(v >> 32)}; }
  // v, or the largest count for anything larger.
  static constexpr Size48 Saturated(uint64_t v);
  constexpr bool IsZero() const { return low == 0 && high == 0; }
  // Whether the count reached the limit (see above).
  constexpr bool IsSaturated() const { return low == 0xFFFFFFFFu && high == 0xFFFFu; }
  friend constexpr bool operator==(Size48 a, Size48 b) { return a.low == b.low && a.high == b.high; }
};
constexpr uint64_t kSize48Mask = (uint64_t{1} << 48) - 1;
constexpr uint64_t kSize48Max = kSize48Mask;
constexpr Size48 Size48::Saturated(uint64_t v) { return From(v < kSize48Max ? v : kSize48Max); }

// a + b, both at most kSize48Max, saturating at kSize48Max.
constexpr uint64_t AddSaturated(uint64_t a, uint64_t b) {
  return a >= kSize48Max || b >= kSize48Max || a + b >= kSize48Max ? kSize48Max : a + b;
}
// a - b: a saturated a stays saturated; below 0 gives 0 (a tree whose parts
// disagree: never a wrapped, huge figure).
constexpr uint64_t SubSaturated(uint64_t a, uint64_t b) { return a >= kSize48Max ? kSize48Max : a > b ? a - b : 0; }
// a := a + b, saturating (see Size48).
inline void AddSize48(Size48& a, Size48 b) { a = Size48::From(AddSaturated(a.value(), b.value())); }
// a := a - b, a saturated a staying saturated and nothing going below 0.
inline void SubSize48(Size48& a, Size48 b) { a = Size48::From(SubSaturated(a.value(), b.value())); }

// Local date and time: (year-1024)<<20 | month<<16 | day<<11 | hour<<6 | minute. 0 = no date.
using PackedTime = uint32_t;
// Packs a time given in seconds since 1970-01-01 UTC, converted to local time.
// Times before year 1024 or after 5119 give 0. Any thread.
PackedTime PackTime(int64_t unixSeconds);
// PackTime keeps each thread's offsets from UTC; call after changing the process's time
// zone (TZ and tzset) so that every thread converts with the new zone. Any thread.
void ForgetTimeZone();
// Packs calendar fields as they are (no time-zone conversion).
constexpr PackedTime PackFields(int year, int month, int day, int hour, int minute) {
  return (static_cast<uint32_t>(year - 1024) << 20) | (static_cast<uint32_t>(month) << 16) |
         (static_cast<uint32_t>(day) << 11) | (static_cast<uint32_t>(hour) << 6) | static_cast<uint32_t>(minute);
}

// The separator of a tree's paths, taken from its root's name, which is the volume's root
// path and ends with it: a backslash for a drive root such as C:\ (Windows), else '/'
// ("/", "/home/").
constexpr char PathSeparatorOf(std::string_view rootName) {
  return !rootName.empty() && rootName.back() == '\\' ? '\\' : '/';
}

using NodeRef = uint32_t;
constexpr NodeRef kNullNode = 0;

// A folder that could not be opened or listed: it stays read and holds only what was
// read of it before reading failed (nothing when it could not be opened). Kept in an
// attribute bit that no entry of any platform has (AppendFolder drops it from what it is
// given; on Windows it is the old volume-label bit), so that the scan data file keeps it
// in the attributes and builds that do not know it read the file as before. The next
// reading of the folder (a rescan) sets or clears it anew.
constexpr uint32_t kNodeUnreadable = 0x8;
constexpr uint32_t kNodeUnlisted = 0x10000;
constexpr uint32_t kNodeIncomplete = 0x20000;
constexpr uint32_t kNodeRemoved = 0x40000;

constexpr std::size_t kNodeHeaderSize = 64;
constexpr std::size_t kNodeBlockSize = 262140;
constexpr int kCategoryCount = 6;

// Field offsets of the record header.
namespace node_off {
constexpr std::size_t firstChild = 0, next = 4, shares = 8, directFolders = 20, directFiles = 24, totalFolders = 28,
                      totalFiles = 32, created = 36, modified = 40, size = 44, occupied = 50, parent = 56, flags = 60,
                      name = 64;
}

template <class T>
inline T LoadField(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void StoreField(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
inline Size48 LoadSize48(const uint8_t* p) { return Size48{LoadField<uint32_t>(p), LoadField<uint16_t>(p + 4)}; }
inline void StoreSize48(uint8_t* p, Size48 v) {
  StoreField<uint32_t>(p, v.low);
  StoreField<uint16_t>(p + 4, v.high);
}

// A view of one folder record; copying it copies the view, not the record.
class FolderNode {
 public:
  explicit FolderNode(uint8_t* p) : p_(p) {}
  uint8_t* data() const { return p_; }

  NodeRef firstChild() const { return LoadField<uint32_t>(p_ + node_off::firstChild); }
  void setFirstChild(NodeRef r) const { StoreField<uint32_t>(p_ + node_off::firstChild, r); }
  NodeRef next() const { return LoadField<uint32_t>(p_ + node_off::next); }
  void setNext(NodeRef r) const { StoreField<uint32_t>(p_ + node_off::next, r); }
  uint16_t share(int i) const { return LoadField<uint16_t>(p_ + node_off::shares + 2 * i); }
  void setShare(int i, uint16_t v) const { StoreField<uint16_t>(p_ + node_off::shares + 2 * i, v); }
  int32_t directFolders() const { return LoadField<int32_t>(p_ + node_off::directFolders); }
  void setDirectFolders(int32_t v) const { StoreField<int32_t>(p_ + node_off::directFolders, v); }
  int32_t directFiles() const { return LoadField<int32_t>(p_ + node_off::directFiles); }
  void setDirectFiles(int32_t v) const { StoreField<int32_t>(p_ + node_off::directFiles, v); }
  int32_t totalFolders() const { return LoadField<int32_t>(p_ + node_off::totalFolders); }
  void setTotalFolders(int32_t v) const { StoreField<int32_t>(p_ + node_off::totalFolders, v); }
  int32_t totalFiles() const { return LoadField<int32_t>(p_ + node_off::totalFiles); }
  void setTotalFiles(int32_t v) const { StoreField<int32_t>(p_ + node_off::totalFiles, v); }
  PackedTime created() const { return LoadField<uint32_t>(p_ + node_off::created); }
  void setCreated(PackedTime t) const { StoreField<uint32_t>(p_ + node_off::created, t); }
  PackedTime modified() const { return LoadField<uint32_t>(p_ + node_off::modified); }
  void setModified(PackedTime t) const { StoreField<uint32_t>(p_ + node_off::modified, t); }
  Size48 size() const { return LoadSize48(p_ + node_off::size); }
  void setSize(Size48 v) const { StoreSize48(p_ + node_off::size, v); }
  Size48 occupied() const { return LoadSize48(p_ + node_off::occupied); }
  void setOccupied(Size48 v) const { StoreSize48(p_ + node_off::occupied, v); }
  NodeRef parent() const { return LoadField<uint32_t>(p_ + node_off::parent); }
  void setParent(NodeRef r) const { StoreField<uint32_t>(p_ + node_off::parent, r); }
  uint32_t flags() const { return LoadField<uint32_t>(p_ + node_off::flags); }
  void setFlags(uint32_t f) const { StoreField<uint32_t>(p_ + node_off::flags, f); }
  bool has(uint32_t flag) const { return (flags() & flag) != 0; }
  void set(uint32_t flag) const { setFlags(flags() | flag); }
  void clear(uint32_t flag) const { setFlags(flags() & ~flag); }
  const char* name() const { return reinterpret_cast<const char*>(p_ + node_off::name); }
  std::size_t nameLength() const { return std::strlen(name()); }
  // Bytes the record takes: header, name and NUL.
  std::size_t recordSize() const { return kNodeHeaderSize + nameLength() + 1; }

 private:
  uint8_t* p_;
};

// What reading one folder gives its record: its own files, their real and occupied sizes
// and category shares (ShareOf of the real size), its subfolders, and whether it could
// not be opened or listed whole (kNodeUnreadable).
struct FolderFigures {
  int32_t files = 0;
  int32_t folders = 0;
  Size48 size, occupied;
  uint16_t shares[kCategoryCount] = {};
  bool unreadable = false;
};

// Where a loaded file image ends: its root, its last record, its record count and the
// end of the records used (the first append after it takes a new block).
struct ImageFigures {
  NodeRef root = kNullNode;
  NodeRef lastNode = kNullNode;
  uint32_t nodeCount = 0;
  std::size_t used = 0;
};

// The link word that starts every pool block: the handle of the block taken before it.
struct NodeBlock {
  static constexpr std::size_t kSize = kNodeBlockSize;
};

class FolderTree {
 public:
  static constexpr unsigned kPageBits = 18;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  static constexpr std::size_t kPageCount = std::size_t{1} << (32 - kPageBits);

  FolderTree();
  ~FolderTree();
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  // Whether a tree exists (after CreateRoot or a load, until FreeTree). Without the lock
  // (see above).
  bool HasTree() const { return root_ != kNullNode; }
  // The root record (kNullNode without a tree). Without the lock (see above).
  NodeRef Root() const { return root_; }

  // Resolves a non-null handle to its record. Any thread holding the handle's validity.
  FolderNode node(NodeRef r) const { return FolderNode(pages_[r >> kPageBits] + (r & (kPageSize - 1))); }
  uint8_t* bytes(NodeRef r) const { return pages_[r >> kPageBits] + (r & (kPageSize - 1)); }

  // Starts a tree whose root is named rootPath (the volume's root path, "/" or "/home/").
  // Frees any tree first. Returns false (and leaves no tree) when no block can be had or
  // the name does not fit a block.
  bool CreateRoot(std::string_view rootPath) REQUIRES(mutex_);

  // Appends a record for a folder entry and returns it, or kNullNode when no block can be
  // had or the handle space is full. The caller sets parent and, for the first subfolder
  // of a folder, that folder's firstChild. Flags: attributes bits 0-15 (without
  // kNodeUnreadable) | Unlisted | Incomplete.
  NodeRef AppendFolder(std::string_view name, uint32_t attributes, PackedTime created, PackedTime modified)
      REQUIRES(mutex_);

  // Stores what reading folder f gave, its subfolders (own.folders of them) appended
  // below it and linked already: its own and total counts and sizes and its shares; sets
  // or clears kNodeUnreadable as own says; clears kNodeUnlisted (and kNodeIncomplete when
  // it has no subfolders); and carries the counts and sizes to every ancestor, so that
  // each folder's totals hold its children's.
  void StoreReadFolder(NodeRef f, const FolderFigures& own) REQUIRES(mutex_);
  // Appends a folder already read, own.folders being 0, below parent (a read folder): links
  // it as parent's child, counts it in parent's directFolders, stores its figures as
  // StoreReadFolder does and carries them and the new folder to every ancestor. finished
  // also clears kNodeIncomplete. For trees built by hand. kNullNode when the tree is full.
  NodeRef AppendReadFolder(NodeRef parent, std::string_view name, uint32_t attributes, PackedTime created,
                           PackedTime modified, const FolderFigures& own, bool finished) REQUIRES(mutex_);

  // The separator of this tree's paths (PathSeparatorOf the root's name); '/' without a tree.
  char Separator() const { return HasTree() ? PathSeparatorOf(node(root_).name()) : '/'; }

  // Writes the record's absolute path into buf (capacity cap, NUL included) and returns
  // the position at which "/name" of a child is to be written (with Separator() in place
  // of '/' here and below): the root's last '/', any
  // other record's terminating NUL. Returns nullptr when the path does not fit; buf then
  // holds no usable path.
  char* BuildPath(NodeRef r, char* buf, std::size_t cap) const;
  // The record's absolute path as a string (no size limit).
  std::string PathOf(NodeRef r) const;

  // The child of folder f named name: the one whose name has exactly these bytes, else
  // (file systems that tell Foo and foo apart may hold both) the first whose name equals
  // it without regard to case; kNullNode if none.
  NodeRef FindChild(NodeRef f, std::string_view name) const REQUIRES(mutex_);
  // The deepest folder that path names. The root's own text (its name's length) is
  // skipped, not compared.
  NodeRef FindDeepest(std::string_view path) const REQUIRES(mutex_);
  // Makes the deepest folder that path names the current folder and returns it.
  NodeRef FindPath(std::string_view path) REQUIRES(mutex_) { return currentFolder_ = FindDeepest(path); }

  // Whether a scan of the whole tree from the root, unhindered, reads folder f before
  // folder g: a folder before its subfolders, sibling subtrees in storage order (which is
  // the order of their handles: siblings are appended one after the other, and a loaded
  // image keeps storage order). False for f == g. Neither may be removed.
  bool ReadsBefore(NodeRef f, NodeRef g) const;

  // Whether r or one of its ancestors carries kNodeRemoved (r is out of the tree).
  bool Removed(NodeRef r) const REQUIRES(mutex_);

  // Calls fn(child) for every non-removed child of f, in storage order.
  template <class Fn>
  void ForEachChild(NodeRef f, Fn&& fn) const REQUIRES(mutex_) {
    NodeRef c = node(f).firstChild();
    while (c != kNullNode) {
      FolderNode n = node(c);
      if (n.parent() != f) break;
      if (!n.has(kNodeRemoved)) fn(c);
      if (c == lastNode_) break;
      c = n.next();
    }
  }

  // Releases every block; there is no tree afterwards.
  void FreeTree() REQUIRES(mutex_);
  // Marks the first record of every child run below f as removed and makes it skip its run.
  void MarkRemovedBelow(NodeRef f) REQUIRES(mutex_);
  // Takes f's descendants (and f itself when withFolder) out of the tree and out of every
  // ancestor's totals and shares. withFolder is never true for the root. The hard-linked
  // files counted at and below f move to a folder that stays and holds a link, or are
  // forgotten (HardLinkTable::Release).
  void RemoveSubtree(NodeRef f, bool withFolder) REQUIRES(mutex_);
  // Empties f so that the scanner reads it again (it is no longer known unreadable);
  // marks f and its ancestors incomplete.
  void ResetForRescan(NodeRef f) REQUIRES(mutex_);
  // How many folders at and below f (removed ones left out) could not be read
  // (kNodeUnreadable). Walks the subtree; tree lock held.
  uint32_t CountUnreadable(NodeRef f) const REQUIRES(mutex_);

  // Makes a loaded file image the whole tree: the image takes pages from 0 on, so that
  // a file offset is the handle of its record. The caller (the scan data loader) has
  // checked the records and gives where they end (figures.used at most size); the
  // root becomes currentFolder. Frees any tree first. Returns false, leaving no tree,
  // when the image does not fit the handle space or the figures do not fit the image.
  bool AdoptImage(std::unique_ptr<uint8_t[]> image, std::size_t size, const ImageFigures& figures) REQUIRES(mutex_);
  // Total bytes of blocks held (for measurements).
  std::size_t BytesHeld() const REQUIRES(mutex_) { return bytesHeld_; }

  // The multiply-linked files whose sizes the totals hold (emptied with the tree).
  HardLinkTable& HardLinks() { return *hardLinks_; }
  const HardLinkTable& HardLinks() const { return *hardLinks_; }
  // The largest files and kinds the scan keeps beside the tree (ScanFileList), under the
  // tree lock: emptied and untrusted with the tree, dropped below a folder removed or reset.
  ScanFileList& FileList() { return *fileList_; }
  const ScanFileList& FileList() const { return *fileList_; }

  // Serializes the scanner's tree changes with the interface thread's reads and changes;
  // lock it with MutexLock.
  ambrel::Mutex& Mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }

  // The last record in storage order (the chain's end).
  NodeRef LastNode() const REQUIRES(mutex_) { return lastNode_; }
  // The records of the tree, removed ones left out.
  uint32_t NodeCount() const REQUIRES(mutex_) { return nodeCount_; }
  // The end of the newest block (records are appended below it).
  NodeRef BlockEnd() const REQUIRES(mutex_) { return blockEnd_; }
  // The folder the window shows: the root after CreateRoot and a load, the deepest folder
  // found by FindPath, else what the session's navigation (Session::GoTo and the like)
  // sets; the folder operations move it off a folder they take out of the tree.
  NodeRef CurrentFolder() const REQUIRES(mutex_) { return currentFolder_; }
  void SetCurrentFolder(NodeRef f) REQUIRES(mutex_) { currentFolder_ = f; }
  // Counts the changes that can take a folder out of the tree or make it unread again
  // (MarkRemovedBelow, which RemoveSubtree and ResetForRescan call first): between two
  // equal readings no record became removed or unlisted.
  uint64_t Removals() const REQUIRES(mutex_) { return removals_; }
  // Counts FreeTree: a handle taken while it read g is valid while it still reads g (it
  // may have been removed since: see Removals).
  uint64_t Generation() const REQUIRES(mutex_) { return generation_; }

 private:
  friend struct FolderTreeTamper;  // tests that damage a tree on purpose

  // Takes a new pool block and makes it the newest; returns its base handle, or -1.
  int64_t TakeBlock() REQUIRES(mutex_);

  mutable ambrel::Mutex mutex_;
  // The page table: an entry is written before any handle into its page is given out and
  // cleared only by FreeTree, so node() reads it without the lock.
  std::unique_ptr<uint8_t*[]> pages_;
  std::vector<std::unique_ptr<uint8_t[]>> owned_ GUARDED_BY(mutex_);
  std::size_t nextPage_ GUARDED_BY(mutex_) = 0;
  std::size_t bytesHeld_ GUARDED_BY(mutex_) = 0;
  // Records whose `next` stands for the end of the chain (removed runs that ended it);
  // they follow lastNode_ when the next record goes into a new block.
  std::vector<NodeRef> endLinks_ GUARDED_BY(mutex_);
  std::unique_ptr<HardLinkTable> hardLinks_;
  std::unique_ptr<ScanFileList> fileList_;
  // Set only while no scanner runs (see above).
  NodeRef root_ = kNullNode;
  NodeRef blockChain_ GUARDED_BY(mutex_) = kNullNode;  // handle of the newest block's link word
  NodeRef blockEnd_ GUARDED_BY(mutex_) = kNullNode;    // end of the newest block (append below it)
  NodeRef lastNode_ GUARDED_BY(mutex_) = kNullNode;
  uint32_t nodeCount_ GUARDED_BY(mutex_) = 0;
  NodeRef currentFolder_ GUARDED_BY(mutex_) = kNullNode;
  uint64_t removals_ GUARDED_BY(mutex_) = 0;
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
};

}  // namespace ambrel
