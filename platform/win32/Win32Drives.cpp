// Drives by letter on Windows: platform/Volumes.h through
// GetLogicalDrives, GetDriveTypeA, GetVolumeInformationA and GetDiskFreeSpaceA. A drive's
// root path is its letter, a colon and a backslash ("C:\"); its scan data file is
// Drive_C.dat. All of this runs on the interface thread.
#include <algorithm>
#include <cstring>

#include "platform/Volumes.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Text.h"

namespace ambrel {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The letters present, in letter order, as root paths.
std::vector<std::string> PresentRoots() {
  std::vector<std::string> roots;
  DWORD mask = GetLogicalDrives();
  // Bit i of the mask stands for letter 'A'+i, and the loop stops once no higher bits remain; a
  // mask of 0b101 gives "A:\" and "C:\".
  for (int i = 0; i < 26 && mask != 0; ++i, mask >>= 1) {
    if (mask & 1u) roots.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
  }
  return roots;
}

}  // namespace

std::string RootPathOf(std::string_view mountPoint) {
  // Anything after the letter is dropped without checking for a colon, and the letter keeps its
  // case: "d:\x" gives "d:\".
  if (mountPoint.empty() || !IsLetter(mountPoint[0])) return std::string(mountPoint);
  return std::string(1, mountPoint[0]) + ":\\";
}

std::vector<MountRecord> ListVolumes(FileSystem&) {
  std::vector<MountRecord> out;
  for (const std::string& root : PresentRoots()) {
    MountRecord m;
    m.root = "\\";
    m.mountPoint = root;
    // The source is the letter and colon, such as "C:".
    m.source = root.substr(0, 2);
    char fsName[16] = {};
    // fsType stays empty when the volume information cannot be read; 15 leaves room for the NUL.
    if (GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fsName, 15)) m.fsType = fsName;
    out.push_back(std::move(m));
  }
  return out;
}

bool ReadDriveInfo(FileSystem&, const std::string& rootPath, DriveInfo& info) {
  // Reset first, so a false return leaves every field at its default.
  info = DriveInfo{};
  if (rootPath.size() < 3 || !IsLetter(rootPath[0]) || rootPath[1] != ':' || rootPath[2] != '\\') return false;
  const std::string p = rootPath.substr(0, 3);
  int32_t kind;
  switch (GetDriveTypeA(p.c_str())) {
    // Only removable drives A and B count as floppies.
    case DRIVE_REMOVABLE: kind = (Upper(p[0]) == 'A' || Upper(p[0]) == 'B') ? DriveFloppy : DriveRemovable; break;
    case DRIVE_FIXED: kind = DriveFixed; break;
    case DRIVE_REMOTE:
    case DRIVE_CDROM: kind = DriveOpticalOrNetwork; break;
    case DRIVE_RAMDISK: kind = DriveRam; break;
    default: return false;  // the type cannot be determined, or no such root
  }
  info.rootPath = p;
  char label[260] = {};
  char fsName[16] = {};
  DWORD serial = 0;
  // A drive whose volume information cannot be read is reported as unreadable, even though its
  // kind is known.
  if (!GetVolumeInformationA(p.c_str(), label, 258, &serial, nullptr, nullptr, fsName, 15)) return false;
  info.kind = kind;
  info.serial = serial;
  info.identity.fsid = serial;
  info.label = label;
  info.fsName = fsName;
  DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  // When the free-space query fails, the cluster fields stay zero and the call still succeeds.
  if (GetDiskFreeSpaceA(p.c_str(), &spc, &bps, &freeClusters, &totalClusters)) {
    info.clusterSize = spc * bps;
    info.freeClusters = freeClusters;
    info.totalClusters = totalClusters;
  }
  return true;
}

std::string DriveOfPath(const std::vector<std::string>& rootPaths, std::string_view path) {
  // Accepts "C:" or a path going on with '\' after the colon; "C:x" gives empty. The letter
  // matches case-insensitively, and the first matching root wins.
  if (path.size() < 2 || !IsLetter(path[0]) || path[1] != ':' || (path.size() > 2 && path[2] != '\\')) return {};
  for (const std::string& r : rootPaths) {
    if (!r.empty() && Upper(r[0]) == Upper(path[0])) return r;
  }
  return {};
}

std::string DriveKey(std::string_view rootPath) {
  // The letter keeps its case; a root without a letter shares the key "-".
  if (!rootPath.empty() && IsLetter(rootPath[0])) return std::string(1, rootPath[0]);
  return "-";
}

std::string FallbackDriveOf(const std::string& path) { return DriveRootOf(path); }

std::vector<std::string> DriveRootPaths(FileSystem&) { return PresentRoots(); }

}  // namespace ambrel
