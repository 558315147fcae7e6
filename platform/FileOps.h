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

#include <cstdint>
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
// goes. Returns what is gone and what stayed.
FileOpReport RemoveItems(const std::vector<FileItem>& items);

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
FileOpReport TrashItems(const std::vector<FileItem>& items);

// Moves each item into the folder destination (absolute; made with its parents when
// missing). Within one file system by rename; across file systems by copying, each file
// removed only after its copy is complete and in place, each folder only after all its
// entries have been moved. An existing folder of the same name is merged into; an
// existing file of the same name is replaced (atomically: the copy is written under a
// temporary name first). A folder never replaces a file nor the reverse (kKindClash).
// As for the trash, a folder holding a mount point stays whole, also within one file
// system, where a rename would carry the mount along to the new place (across file
// systems the folder is walked for mount points before anything is copied).
FileOpReport MoveItems(const std::vector<FileItem>& items, const std::string& destination);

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
