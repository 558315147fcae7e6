/*
 * Works out how many bytes deleting the captured items would free: MeasureFreedSpace checks that
 * each item is still the file captured, then Walk goes through it by directory descriptors.
 * Walk::File adds allocated bytes and, through FIEMAP, the bytes in shared extents that stay kept.
 * A file with more than one link is measured once and set aside in a map keyed by inode, then
 * settled after all items are walked. Done checks the stop flag and the file limit before each
 * entry.
 */
#include "platform/posix/FreedSpace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace ambrel {
namespace {

// These are compared with the f_type that statfs reports in CanShareExtents.
constexpr long kBtrfsMagic = 0x9123683E;
constexpr long kXfsMagic = 0x58465342;
constexpr long kBcachefsMagic = 0xCA451A4E;
constexpr long kOcfs2Magic = 0x7461636F;

// The bytes of the open regular file fd in extents marked shared.
uint64_t SharedExtentBytes(int fd, bool& sharing) {
  // Extents are fetched in batches of 128. The buffer is made of uint64_t so that the fiemap it
  // holds is aligned. Each batch starts after the last extent returned, and the loop ends on an
  // ioctl failure, an empty batch or FIEMAP_EXTENT_LAST. sharing is only ever set, never cleared.
  constexpr unsigned kExtents = 128;
  const std::size_t bytes = sizeof(fiemap) + kExtents * sizeof(fiemap_extent);
  std::unique_ptr<uint64_t[]> buf(new uint64_t[(bytes + 7) / 8]);
  auto* map = reinterpret_cast<fiemap*>(buf.get());
  uint64_t shared = 0, start = 0;
  for (;;) {
    std::memset(map, 0, bytes);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_extent_count = kExtents;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) {
        shared += e.fe_length;
        sharing = true;
      }
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
      start = e.fe_logical + e.fe_length;
    }
    if (last) break;
  }
  return shared;
}

// One walk over all items: r accumulates the figures, linked holds the files with more than one
// link, and device is the packed device of the item being walked.
struct Walk {
  const std::atomic<bool>& stop;
  uint64_t limit;
  FreedSpace r;
  struct Linked {
    uint64_t allocated, kept;
    uint32_t links, found;
  };
  std::unordered_map<uint64_t, Linked> linked;  // by inode: files with more than one link
  uint64_t device = 0;

  bool Done() {
    if (stop.load(std::memory_order_relaxed)) r.stopped = true;
    // limit 0 means no limit. With limit 3, the walk stops once the third file has been measured.
    // Both flags stay set.
    if (limit != 0 && r.files >= limit) r.cut = true;
    return r.stopped || r.cut;
  }

  // A file of the selection, st its status; fd open on it (or -1 to open it at dir/name).
  void File(const struct stat& st, int dir, const char* name) {
    // st_blocks counts 512-byte units.
    const uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
    if (st.st_nlink > 1) {
      // The first sighting records the allocation and the link count; every sighting raises found.
      auto [it, fresh] = linked.try_emplace(st.st_ino, Linked{allocated, 0, static_cast<uint32_t>(st.st_nlink), 0});
      ++it->second.found;
      if (!fresh) return;  // measured once
    }
    ++r.files;
    uint64_t kept = 0;
    if (S_ISREG(st.st_mode) && allocated > 0) {
      // The file is opened again by name and its inode and device are compared, so a file swapped
      // in after the stat is not measured. O_NOFOLLOW and O_NONBLOCK keep a link or pipe put in
      // its place from being followed or waited on.
      const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd >= 0) {
        struct stat again;
        if (fstat(fd, &again) == 0 && again.st_ino == st.st_ino && again.st_dev == st.st_dev)
          kept = std::min(allocated, SharedExtentBytes(fd, r.sharing));
        close(fd);
      }
    }
    if (st.st_nlink > 1) {
      linked[st.st_ino].kept = kept;
      return;  // counted at the end, when its links in the selection are known
    }
    r.allocated += allocated;
    r.kept += kept;
  }

  // The folder open as fd (taken over), its entries and what lies below.
  void Folder(int fd) {
    // fdopendir takes over fd; when it fails, the descriptor is closed here.
    DIR* d = fdopendir(fd);
    if (d == nullptr) {
      close(fd);
      return;
    }
    while (dirent* e = readdir(d)) {
      if (Done()) break;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      struct statx sx;
      // An entry that statx cannot read is skipped. AT_NO_AUTOMOUNT keeps the walk from triggering
      // an automount.
      if (statx(dirfd(d), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &sx) != 0) continue;
      // Packed as major << 32 | minor, the same way as device in MeasureFreedSpace, so the two
      // compare.
      const uint64_t dev = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
      // Another file system, or a mount of this one: the delete leaves it, so does this.
      if (dev != device || (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT & sx.stx_attributes)) continue;
      // A folder's own allocation is not counted; only the files below it are.
      if (S_ISDIR(sx.stx_mode)) {
        const int sub = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) Folder(sub);
        continue;
      }
      // The statx fields are copied into a stat, so that File serves both these entries and the
      // top-level items.
      struct stat st {};
      st.st_mode = sx.stx_mode;
      st.st_ino = sx.stx_ino;
      st.st_nlink = sx.stx_nlink;
      st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
      st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      File(st, dirfd(d), e->d_name);
    }
    closedir(d);
  }
};

}  // namespace

bool CanShareExtents(const std::string& path) {
  struct statfs s;
  if (statfs(path.c_str(), &s) != 0) return false;
  const long type = static_cast<long>(s.f_type);
  return type == kBtrfsMagic || type == kXfsMagic || type == kBcachefsMagic || type == kOcfs2Magic;
}

FreedSpace MeasureFreedSpace(const std::vector<FileItem>& items, const std::atomic<bool>& stop, uint64_t fileLimit) {
  // Starts with an empty result, no linked files and device 0.
  Walk w{stop, fileLimit, {}, {}, 0};
  for (const FileItem& item : items) {
    if (w.Done()) break;
    // The item as captured, or nothing: what the delete will find is measured.
    const int fd = open(item.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_dev) != item.device ||
        static_cast<uint64_t>(st.st_ino) != item.inode) {
      close(fd);
      continue;
    }
    w.device = (static_cast<uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev);
    if (S_ISDIR(st.st_mode)) {
      // Turns the O_PATH descriptor into a directory descriptor that can be read.
      const int dir = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      if (dir >= 0) w.Folder(dir);
      continue;
    }
    const std::string::size_type slash = item.path.rfind('/');
    // For "/a/b", the parent is "/a" and the name "b"; for "/b", the parent is "/". An item whose
    // parent cannot be opened is not counted.
    const std::string parent = slash == 0 ? "/" : item.path.substr(0, slash);
    const int dir = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      w.File(st, dir, item.path.c_str() + slash + 1);
      close(dir);
    }
    close(fd);
  }
  for (const auto& [inode, f] : w.linked) {
    w.r.allocated += f.allocated;
    // Links outside the selection keep the whole file.
    w.r.kept += f.found < f.links ? f.allocated : f.kept;
  }
  return w.r;
}

}  // namespace ambrel
