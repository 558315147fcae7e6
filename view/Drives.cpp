/*
 * Expands a leading "~" in typed paths, and refreshes the drive menu's captions from the drive
 * root paths, keeping the previous count so the menu can remove the items past the new one.
 */
#include "view/Drives.h"

#include <algorithm>

namespace ambrel {

std::string ExpandHome(std::string_view path, std::string_view home) {
  if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/') && !home.empty()) {
    std::string h(home);
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // Trailing slashes of home are dropped (a lone "/" stays), so home "/h/" with "~/a" gives
    // "/h/a".
    return h + std::string(path.substr(1));
  }
  return std::string(path);
}

std::size_t BuildDriveMenu(FileSystem& fs, DriveMenuItems& items) { return SetDriveMenu(DriveRootPaths(fs), items); }

std::size_t SetDriveMenu(std::vector<std::string> roots, DriveMenuItems& items) {
  // Kept before inUse changes.
  items.previousInUse = items.inUse;
  items.captions.resize(std::max(items.captions.size(), roots.size()));
  for (std::size_t i = 0; i < roots.size(); ++i) items.captions[i] = std::move(roots[i]);
  items.captions.resize(roots.size());
  items.inUse = items.captions.size();
  return items.inUse;
}

}  // namespace ambrel
