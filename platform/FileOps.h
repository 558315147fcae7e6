// File operations on the items the user picked: removal for good, the freedesktop.org
// trash, moving into a folder, removing empty folders. No shell, no Qt.
//
// Every operation acts on exactly what was captured: an item is its path plus the identity
// of what the path named when the command ran (CaptureItems). Device and inode alone are no
// identity: once the item is gone its inode number is free, and a folder, file or link
// made next under the same name commonly gets it. So the identity is the file type, device
// and inode together with the birth time (statx STATX_BTIME, where the file system keeps
// one) and the file handle (name_to_handle_at: inode number plus generation, which changes
// whenever the number is used anew; ext4, xfs, btrfs, tmpfs give one). Where the file system
// gives neither (ramfs, some FUSE file systems), the change time stands in; then an item
// that merely changed since the capture (an entry added inside a folder, say) is left alone
// too, while a change within one tick of the file system's clock goes unseen. Right before
// an item is acted on, it is opened without following a link and its identity compared;
// a mismatch (a type change included) skips it with kReplaced. The open item is held for
// the whole operation, so its inode number cannot go to another file
// meanwhile, and the later checks by name compare device and inode with it.
//
// Mount points: an entry that is the root of a mount (statx STATX_ATTR_MOUNT_ROOT, bind
// mounts of folders and of files included), lies in another mount (STATX_MNT_ID) or on
// another device is never entered, removed, moved or copied; it stays with
// kOtherFileSystem. An item that is itself a mount point stays whole, and so does, for the
// trash and for moves, a folder that holds one anywhere below it (checked before anything
// is moved). Removal and copying go through directory descriptors: a symbolic link is
// never followed (it is removed, moved or copied as a link).
//
// Errors are results: every function returns a FileOpReport that lists each item that
// stayed, with the reason, and (after checking the disk) each path that is really gone.
// Every function may be called from any thread; none keeps state between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ambrel {

// One item as captured when the command ran.
struct FileItem {
  std::string path;     // absolute path, the bytes the file system gives
  uint64_t device = 0;  // st_dev of the item itself (not followed if it is a link)
  uint64_t inode = 0;
  uint32_t mode = 0;  // st_mode (type and permission bits)
  uint64_t size = 0;  // st_size (for a folder, the folder entry itself)
  // What tells the item from a later file with the same device and inode (see above).
  bool hasBirth = false;  // the file system reported a birth time
  int64_t birthSec = 0;
  uint32_t birthNsec = 0;
  std::string handle;      // the file handle (type and bytes); empty when none was given
  bool hasChange = false;  // neither a handle nor a nonzero birth time: the change time counts
  int64_t changeSec = 0;
  uint32_t changeNsec = 0;
  bool IsFolder() const;
};

enum class StayReason {
  kMissing,          // the path names nothing (gone before the operation)
  kReplaced,         // the path names another item than the one captured
  kTooLong,          // the path is longer than the system's path limit
  kOtherFileSystem,  // a mount point (another file system or a bind mount) is or lies inside
  kHoldsFiles,       // empty-folder removal: something other than folders lies inside
  kNoTrash,          // no trash folder can be had on the item's file system
  kIntoItself,       // move: the destination lies inside the item (or is the item)
  kSameFolder,       // move: the item already lies in the destination folder
  kKindClash,        // move: a folder meets a file of the same name, or the reverse
  kBadDestination,   // move: the destination is empty, relative or cannot be made
  kExists,           // move: a name exists at the destination that the person was not asked about, or
                     // that changed since the question: it is never replaced
  kSkipped,          // move: the person chose to keep the names that exist at the destination
                     // (detail: the first entry left); the rest was moved
  kNoSpace,          // move: the copies across file systems do not fit in the destination's free space
  kChanged,          // move across file systems: the entry changed while it was copied, so the
                     // source was kept (the copy stays at the destination too)
  kStopped,          // the person stopped the operation before the item was done (detail: where
                     // it stopped inside; partly: what was done before stays done)
  kSystemError,      // the system refused; error holds errno
};

struct FileStay {
  std::string path;  // the item that stayed (as captured)
  StayReason reason;
  int error = 0;        // errno for kSystemError, else 0
  std::string detail;   // where it failed: an entry inside the item, or one on the way to it
                        // (CaptureBelow); empty: the item itself
  bool partly = false;  // the operation went on past detail: the rest of the item was removed
                        // or moved where it could be (removal for good, a move by copying)
};

struct FileOpReport {
  std::vector<std::string> gone;  // captured paths that name nothing any more (checked)
  std::vector<FileStay> stayed;   // items that stayed, each once, with the first reason
  bool AllDone() const { return stayed.empty(); }
};

// What a running operation has done so far, counted by the operation itself, and the
// person's request to stop it. The operation writes; any other thread reads and may ask it
// to stop, which it honours between entries (never in the middle of one: an entry is
// removed, renamed or copied whole, or a copy cut short is removed again).
class FileOpProgress {
 public:
  void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
  bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }
  // Selected items finished (whatever became of them).
  uint64_t Items() const { return items_.load(std::memory_order_relaxed); }
  // Entries removed or copied inside the items, folders and the items themselves included,
  // and, for a copy, the bytes written so far.
  uint64_t Entries() const { return entries_.load(std::memory_order_relaxed); }
  uint64_t Bytes() const { return bytes_.load(std::memory_order_relaxed); }
  // The path being worked on (a folder entered, a file being copied).
  std::string Current() const {
    std::lock_guard<std::mutex> lock(currentMutex_);
    return current_;
  }

  // The operation's side.
  void ItemDone() { items_.fetch_add(1, std::memory_order_relaxed); }
  void EntryDone(uint64_t bytes) {
    entries_.fetch_add(1, std::memory_order_relaxed);
    if (bytes != 0) bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void BytesDone(uint64_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  void EntriesDone(uint64_t n) { entries_.fetch_add(n, std::memory_order_relaxed); }
  void SetCurrent(const std::string& path) {
    std::lock_guard<std::mutex> lock(currentMutex_);
    current_ = path;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> items_{0};
  std::atomic<uint64_t> entries_{0};
  std::atomic<uint64_t> bytes_{0};
  mutable std::mutex currentMutex_;
  std::string current_;
};

struct CaptureResult {
  std::vector<FileItem> items;   // in the given order, minus those left out
  std::vector<FileStay> stayed;  // paths that could not be captured (missing, too long...)
};

// Captures each path (never following a final link) with its identity. A path whose
// ancestor is also among the paths is left out without a message: it goes with its ancestor.
CaptureResult CaptureItems(const std::vector<std::string>& paths);

// Captures each path as CaptureItems does, but reaches it from the folder top (the root of
// the volume the path was read on) one name at a time, never following a link nor entering
// a mount point, so that it is the item at that place of the volume or nothing: a path
// that leads through a symbolic link stays with kReplaced, one whose way or item is a mount
// point (the root of a mount other than top's own, an entry of another mount or device)
// with kOtherFileSystem, the detail naming the entry met (empty when it is the item); one
// missing on the way with kMissing. A path that does not lie below top stays with
// kSystemError EINVAL.
CaptureResult CaptureBelow(const std::string& top, const std::vector<std::string>& paths);

// Whether the path names anything (lstat succeeds); the existence test after an operation.
bool PathExists(const std::string& path);

// Removes each item for good: a folder with everything below it, deepest first. A mount
// point stays (with the folders above it), so does anything the system refuses; the rest
// goes. Returns what is gone and what stayed. With progress, every entry removed is counted
// there (entries only: their bytes would take a stat of each file), and a stop request ends the work between entries: the item being worked on stays
// in part and the items not begun stay whole (kStopped).
FileOpReport RemoveItems(const std::vector<FileItem>& items, FileOpProgress* progress = nullptr);

// Moves each item into the freedesktop.org trash: the home trash ($XDG_DATA_HOME/Trash,
// default ~/.local/share/Trash) for items on its file system, else the trash at the top
// of the item's file system ($topdir/.Trash/$uid when that is a sticky folder that is no
// link, else $topdir/.Trash-$uid, made with mode 0700). An item for which neither can be
// had stays with kNoTrash; nothing is ever copied into the trash across file systems.
// Each trashed item gets files/NAME and info/NAME.trashinfo (Path percent-encoded,
// absolute for the home trash and relative to $topdir otherwise; DeletionDate local time).
// A folder holding a mount point anywhere below it stays whole (kOtherFileSystem, the
// detail naming the mount point): the process's mount table (/proc/self/mountinfo) is
// asked first; when it cannot be read the folder is walked, and a folder that cannot be
// read through then stays too (with the walk's error).
// With progress, each item is counted when done and a stop request keeps the items not
// begun where they are (kStopped).
FileOpReport TrashItems(const std::vector<FileItem>& items, FileOpProgress* progress = nullptr);

// A name that exists at the destination of a move (PlanMove): the entry there, what it was
// when the move was planned, and the entry of a moved item that has its name.
struct ExistingName {
  std::string path;    // the entry at the destination
  std::string source;  // the entry that would take its place
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;
  uint64_t size = 0;
  int64_t modifiedSec = 0;
  uint32_t modifiedNsec = 0;
};

// What moving the items into destination would meet, found without changing anything.
struct MovePlan {
  int destinationError = 0;  // errno when destination cannot be a folder (ENOENT: empty or
                             // relative; ENOTDIR: a file on the way); 0 otherwise
  // Every file, link or other non-folder at the destination whose name an item (or an
  // entry of a folder that would be merged into an existing one) has, in the order met.
  std::vector<ExistingName> existing;
  // The items that go across file systems are copied: the bytes and entries their copies
  // take at the destination (holes and the other links of a file inside an item counted
  // once, sizes rounded up to the destination's blocks, one block per folder), and what is
  // free there for the mover (statvfs f_bavail and f_favail of the destination, or of its
  // nearest existing folder when it is missing).
  uint64_t needed = 0;
  uint64_t available = 0;
  uint64_t neededEntries = 0;
  uint64_t availableEntries = UINT64_MAX;  // UINT64_MAX: the file system counts no entries
  bool Fits() const { return needed <= available && neededEntries <= availableEntries; }
};

// Finds, for MoveItems with the same items and destination, the names that exist at the
// destination and the space the copies need. Items that cannot be had (gone, replaced) are
// passed over: MoveItems reports them. With progress, a stop request ends the looking
// between entries; the plan is then incomplete and must not be acted on.
MovePlan PlanMove(const std::vector<FileItem>& items, const std::string& destination,
                  FileOpProgress* progress = nullptr);

// What happens to the names PlanMove listed: kept (the entries that have them stay where
// they are) or replaced.
enum class ExistingAnswer { kSkip, kReplace };

// Moves each item into the folder destination (absolute; made with its parents when
// missing, but only when some item is to move: a move that is refused makes nothing).
// Nothing is replaced silently: an entry at the destination is replaced only when answer
// is kReplace, existing lists it (PlanMove) and it is still what was listed (device,
// inode, type, size, modification time); a listed entry under kSkip stays and so does the
// source entry that has its name (kSkipped, the rest moves); any other existing name keeps
// its source entry (kExists). Within one mount by rename (renameat2 RENAME_NOREPLACE; a
// replacement swaps the two entries with RENAME_EXCHANGE and removes the old one only when
// it is the listed one). An existing folder of the same name is merged into; a folder never
// replaces a file nor the reverse (kKindClash).
// Across mounts each item is copied whole first: when the copies of the selection do not
// fit in the free space (PlanMove's figures, measured again), nothing moves (kNoSpace).
// An item is copied under a temporary name in the destination: hard links among its files
// stay links, holes stay holes, modes and times are kept, every file and folder is flushed
// to disk; only then is it put in place (merged by renames into an existing folder) and its
// source removed, entry by entry, each only when unchanged since it was copied (kChanged
// keeps it). A copy that fails is removed whole and its source stays whole.
// As for the trash, a folder holding a mount point stays whole, also within one file
// system, where a rename would carry the mount along to the new place.
// With progress, each item is counted when done, and each entry and byte copied across
// file systems as it is written. A stop request ends the work between entries (between
// chunks of a large file): an item being copied has its copy removed and its source stays
// whole, the items not begun stay where they are (kStopped); items done stay done.
FileOpReport MoveItems(const std::vector<FileItem>& items, const std::string& destination,
                       const std::vector<ExistingName>& existing = {}, ExistingAnswer answer = ExistingAnswer::kSkip,
                       FileOpProgress* progress = nullptr);

// Removes the folder item and the folders below it, but only when, at that moment on
// disk, nothing but folders lies anywhere below it (files may have appeared since the
// scan): a file, link or other entry, or a mount point, keeps the item whole (kHoldsFiles,
// kOtherFileSystem); a mount point is never entered. Something that appears during the removal keeps
// the folders above it.
FileOpReport RemoveEmptyFolder(const FileItem& item);

// The trash folder that TrashItems uses for an item of the home trash's file system
// ($XDG_DATA_HOME/Trash or ~/.local/share/Trash); empty when neither variable is set.
std::string HomeTrashPath();

// The percent-encoded form of a path for a .trashinfo Path line: every byte except
// unreserved characters (A-Z a-z 0-9 - _ . ~) and '/' becomes %XX.
std::string EncodeTrashPath(const std::string& path);

}  // namespace ambrel
