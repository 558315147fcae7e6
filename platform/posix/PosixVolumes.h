// The mount-table rules of the Linux volumes (platform/Volumes.h): parsing
// /proc/self/mountinfo, which file systems hold no storage, and what a mount's kind and
// serial number are. Exposed for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Volumes.h"

namespace ambrel {

// Parses /proc/self/mountinfo text; malformed lines are left out. Octal escapes (\040)
// in paths are undone.
std::vector<MountRecord> ParseMountInfo(std::string_view text);

// Whether a file system type holds no storage (proc, sysfs, cgroup, devpts, ...).
bool IsPseudoFileSystem(std::string_view type);

// The kind of a mount (the icon): RAM, optical/network, floppy, removable or fixed.
int32_t DriveKindOf(std::string_view fsType, const VolumeDevice& device);

// The serial number from a UUID text: its last 8 hex digits; 0 when it has none.
uint32_t SerialFromUuid(std::string_view uuid);

}  // namespace ambrel
