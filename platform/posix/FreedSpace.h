// What deleting captured items would give back on their file system: the allocated bytes
// of every file in them, less what stays allocated because something outside them still
// uses it. Two things keep bytes allocated after a delete:
// - extents shared with another file, a snapshot or a reflinked copy (btrfs, XFS with
//   reflink and any file system whose FIEMAP marks extents FIEMAP_EXTENT_SHARED): FIEMAP
//   cannot tell whether the other user lies inside the selection, so a shared extent
//   counts as kept even when both users are selected (the figure is a floor);
// - a file with more hard links than the selection holds.
// The walk goes through directory descriptors, follows no symbolic link and enters no
// mount point (the delete does not either); each inode is measured once. It only reads.
//
// Threads: MeasureFreedSpace runs on any thread (the delete question runs it on a worker)
// and checks stop between files; it keeps no state.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/FileOps.h"

namespace ambrel {

struct FreedSpace {
  uint64_t allocated = 0;  // allocated bytes of the files measured (st_blocks x 512, each inode once)
  uint64_t kept = 0;       // of them, what stays allocated after the delete (at most allocated)
  uint64_t files = 0;      // files measured
  bool cut = false;        // the file limit was reached: the figures cover the first `files` files
  bool stopped = false;    // stop was set before the walk ended
  bool sharing = false;    // some file had an extent marked shared
  uint64_t Freed() const { return allocated - kept; }
};

// Whether the file system of path can share extents between files (btrfs, XFS with
// reflink, bcachefs, OCFS2): the delete question works out FreedSpace there.
bool CanShareExtents(const std::string& path);

// Measures items (as captured for the delete), at most fileLimit files (0: no limit).
FreedSpace MeasureFreedSpace(const std::vector<FileItem>& items, const std::atomic<bool>& stop, uint64_t fileLimit = 0);

}  // namespace ambrel
