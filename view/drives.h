// Volumes stand for drives: the list of mounted file systems that hold storage, the
// record of one drive (DriveInfo), the drive of a path, the drive menu's items and the
// file-name key of a drive's saved tree.
//
// A drive's root path is its mount point followed by "/" ("/", "/home/", "/media/usb/");
// it plays the part of a drive letter's root everywhere. All of this runs on the
// interface thread (the FileSystem calls it makes may be made from any thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace ambrel {

// Drive kinds (the icon index): 0 floppy, 1 fixed, 2 removable, 3 optical or network, 4 RAM.
enum DriveKind : int32_t { DriveFloppy = 0, DriveFixed = 1, DriveRemovable = 2, DriveOpticalOrNetwork = 3, DriveRam = 4 };

struct DriveInfo {
  int32_t kind = 0;            // DriveKind; stays 0 when the volume could not be read
  uint32_t clusterSize = 0;    // statvfs f_frsize
  uint32_t serial = 0;         // low 32 bits of the file system UUID, else of f_fsid
  uint64_t freeClusters = 0;   // f_bavail
  uint64_t totalClusters = 0;  // f_blocks
  std::string rootPath;        // mount point + "/"
  std::string label;           // file system label, empty when none
  std::string fsName;          // the mount's type, at most 15 bytes
};

// One line of the mount table.
struct MountRecord {
  uint32_t major = 0, minor = 0;
  std::string root;        // the part of the file system mounted ("/" for a whole one)
  std::string mountPoint;  // unescaped
  std::string fsType;
  std::string source;      // unescaped
};

// Parses /proc/self/mountinfo text; malformed lines are left out. Octal escapes (\040)
// in paths are undone.
std::vector<MountRecord> ParseMountInfo(std::string_view text);

// Whether a file system type holds no storage (proc, sysfs, cgroup, devpts, ...).
bool IsPseudoFileSystem(std::string_view type);

// The root path of a mount point: "/" stays "/", "/home" gives "/home/".
std::string RootPathOf(std::string_view mountPoint);

// The drives present: mounts that are not pseudo file systems, not at or below /proc or
// /sys, and whose total size is not 0, one per mount point (the last mount on a mount
// point hides earlier ones) and one per file system and folder in it (a bind mount of a
// whole volume folds into the mount point mounted first), ordered by mount point. Empty
// when the mount table cannot be read.
std::vector<MountRecord> ListVolumes(FileSystem& fs);

// Fills info for the drive whose root path is rootPath. Returns true when the volume was
// read. Unknown root path (no such mount): false, info all zero. A volume whose figures
// cannot be read: false, only rootPath set (kind 0, sizes 0, texts empty).
bool ReadDriveInfo(FileSystem& fs, const std::string& rootPath, DriveInfo& info);

// The kind of a mount (the icon): RAM, optical/network, floppy, removable or fixed.
int32_t DriveKindOf(std::string_view fsType, const VolumeDevice& device);

// The serial number from a UUID text: its last 8 hex digits; 0 when it has none.
uint32_t SerialFromUuid(std::string_view uuid);

// A leading "~" or "~/" replaced by home; any other text as it is.
std::string ExpandHome(std::string_view path, std::string_view home);

// The root path of the drive of an absolute path: the root path in rootPaths that is its
// longest prefix ending on a component boundary. Empty for a path that is not absolute
// or lies on no drive.
std::string DriveOfPath(const std::vector<std::string>& rootPaths, std::string_view path);

// The file-name key of a drive, as systemd-escape --path makes it from the mount point
// (or root path): "/" gives "-", "/home" gives "home", "/media/usb key" gives
// "media-usb\x20key". Used for Drive_<key>.dat.
std::string DriveKey(std::string_view mountPoint);

// The drive submenu's items: one caption (root path) per drive present, in drive order.
struct DriveMenuItems {
  std::vector<std::string> captions;  // captions[0 .. inUse)
  std::size_t inUse = 0;
  std::size_t previousInUse = 0;      // items from inUse up to this are to be removed
};

// Brings the items up to date with the drives present: item i gets the caption of the
// i-th drive; items beyond the new count are to be removed by the menu. Returns inUse.
std::size_t BuildDriveMenu(FileSystem& fs, DriveMenuItems& items);

}  // namespace ambrel
