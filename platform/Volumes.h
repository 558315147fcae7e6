// Volumes stand for drives: the mounted file systems that hold storage, the record of
// one drive (DriveInfo), the drive of a path and the file-name key of a drive's saved
// tree. Each platform gives its own rules (Linux: platform/posix/PosixVolumes.cpp, mount
// points; Windows: platform/win32/Win32Drives.cpp, drive letters); the build compiles one.
//
// Linux: a drive's root path is its mount point followed by "/" ("/", "/home/",
// "/media/usb/"); it plays the part of a drive letter's root everywhere. Windows: the
// letter, a colon and a backslash ("C:\"). All of this runs on the interface thread (the
// FileSystem calls it makes may be made from any thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace ambrel {

// Drive kinds (the icon index): 0 floppy, 1 fixed, 2 removable, 3 optical or network, 4 RAM.
enum DriveKind : int32_t {
  DriveFloppy = 0,
  DriveFixed = 1,
  DriveRemovable = 2,
  DriveOpticalOrNetwork = 3,
  DriveRam = 4
};

// What tells one file system from another mounted at the same place, so that a saved tree
// is only ever used for the file system it was saved from (core/ScanData.h). A field the
// system does not give is 0 or empty. Linux: the UUID is the block device's
// (/dev/disk/by-uuid) and stays the same across reboots; a file system without one (tmpfs,
// network and FUSE file systems) is told apart by its f_fsid (random for each tmpfs mount
// on recent kernels), by the birth time of its root folder (the mount time on tmpfs) and,
// where neither is given, by its device number, which a removable disk may change at the
// next reboot. Windows: the volume serial number stands as the fsid.
struct VolumeIdentity {
  std::string uuid;       // the file system's UUID text
  uint64_t fsid = 0;      // statvfs f_fsid; Windows: the volume serial number
  int64_t rootBirth = 0;  // birth time of the root folder, nanoseconds since 1970 UTC
  uint64_t device = 0;    // device number, major << 32 | minor
  bool operator==(const VolumeIdentity&) const = default;
  // Nothing is known: the system told none of the fields.
  bool Unknown() const { return uuid.empty() && fsid == 0 && rootBirth == 0 && device == 0; }
};

struct DriveInfo {
  int32_t kind = 0;            // DriveKind; stays 0 when the volume could not be read
  uint32_t clusterSize = 0;    // statvfs f_frsize
  uint32_t serial = 0;         // low 32 bits of the file system UUID, else of f_fsid
  uint64_t freeClusters = 0;   // f_bavail
  uint64_t totalClusters = 0;  // f_blocks
  std::string rootPath;        // mount point + "/"
  std::string label;           // file system label, empty when none
  std::string fsName;          // the mount's type, at most 15 bytes
  VolumeIdentity identity;     // which file system is mounted there
  // The volume did not answer within MountAnswerLimit (platform/BoundedCall.h): a mount
  // whose server is gone. Only rootPath, kind and fsName are set.
  bool notAnswering = false;
};

// One line of the mount table.
struct MountRecord {
  uint32_t major = 0, minor = 0;
  std::string root;        // the part of the file system mounted ("/" for a whole one)
  std::string mountPoint;  // unescaped
  std::string fsType;
  std::string source;  // unescaped
  // Its figures did not come within MountAnswerLimit: listed, but not known to hold
  // storage (ListVolumes).
  bool notAnswering = false;
};

// The root path of a mount point: "/" stays "/", "/home" gives "/home/".
std::string RootPathOf(std::string_view mountPoint);

// The drives present: mounts that are not pseudo file systems, not at or below /proc or
// /sys, and whose total size is not 0, one per mount point (the last mount on a mount
// point hides earlier ones) and one per file system and folder in it (a bind mount of a
// whole volume folds into the mount point mounted first), ordered by mount point. Empty
// when the mount table cannot be read. The volumes are asked side by side, each on a
// thread of its own, and waited for MountAnswerLimit in all: a mount that does not
// answer by then is listed with notAnswering set, so that a dead network mount costs
// one bounded wait and still shows.
std::vector<MountRecord> ListVolumes(FileSystem& fs);

// Fills info for the drive whose root path is rootPath. Returns true when the volume was
// read. Unknown root path (no such mount): false, info all zero. A volume whose figures
// cannot be read: false, only rootPath set (kind 0, sizes 0, texts empty). A volume that
// does not answer within MountAnswerLimit: false, notAnswering set (see DriveInfo).
bool ReadDriveInfo(FileSystem& fs, const std::string& rootPath, DriveInfo& info);

// The root path of the drive of an absolute path: the root path in rootPaths that is its
// longest prefix ending on a component boundary. Empty for a path that is not absolute
// or lies on no drive.
std::string DriveOfPath(const std::vector<std::string>& rootPaths, std::string_view path);

// The file-name key of a drive, as systemd-escape --path makes it from the mount point
// (or root path): "/" gives "-", "/home" gives "home", "/media/usb key" gives
// "media-usb\x20key". Used for Drive_<key>.dat.
std::string DriveKey(std::string_view mountPoint);

// The root path of the drive an absolute path lies on when no drive present holds it:
// "/" on Linux, the drive letter's root ("C:\") on Windows; empty when the path names none.
std::string FallbackDriveOf(const std::string& path);

// The root paths of the drives present, in drive order: the drive menu's captions.
std::vector<std::string> DriveRootPaths(FileSystem& fs);

}  // namespace ambrel
