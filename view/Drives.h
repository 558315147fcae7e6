// The drive menu's items and the home folder in paths the user types. The drives
// themselves (the volumes present, a drive's record, the drive of a path, the key of its
// saved tree) are the platform's: platform/Volumes.h. All of this runs on the interface
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Volumes.h"

namespace ambrel {

// A leading "~" or "~/" replaced by home; any other text as it is.
std::string ExpandHome(std::string_view path, std::string_view home);

// The drive submenu's items: one caption (root path) per drive present, in drive order.
struct DriveMenuItems {
  std::vector<std::string> captions;  // captions[0 .. inUse)
  std::size_t inUse = 0;
  std::size_t previousInUse = 0;  // items from inUse up to this are to be removed
};

// Brings the items up to date with the drives present: item i gets the caption of the
// i-th drive; items beyond the new count are to be removed by the menu. Returns inUse.
std::size_t BuildDriveMenu(FileSystem& fs, DriveMenuItems& items);
// The same from the root paths of the drives present, read before (DriveRootPaths).
std::size_t SetDriveMenu(std::vector<std::string> roots, DriveMenuItems& items);

}  // namespace ambrel
