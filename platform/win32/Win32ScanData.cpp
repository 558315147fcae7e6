// The Windows half of the scan data file: deleting every saved tree at an exit without
// SaveData, through FindFirstFileA, FindNextFileA and DeleteFileA over "Drive_?.dat".
#include "core/scan_data.h"
#include "platform/FileIO.h"
#include "platform/win32/Win32Text.h"

namespace ambrel {

int DeleteAllScanData(const std::string& programDir) {
  if (programDir.empty()) return 0;
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA(win32::Join(programDir, "Drive_?.dat").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return RemoveStaleTemporaries(programDir, IsSavedTreeFileName);
  do {
    std::string_view nm(fd.cFileName);
    // One letter between "Drive_" and ".dat" (the pattern also meets short names).
    if ((fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        nm.size() == 11 && nm.substr(0, 6) == "Drive_" && nm.substr(7) == ".dat")
      names.emplace_back(nm);
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  int deleted = 0;
  for (const std::string& nm : names) {
    if (DeleteFileA(win32::Join(programDir, nm).c_str())) ++deleted;
  }
  // The hard links beside a saved tree go with it, also when the tree is gone already.
  std::vector<std::string> links;
  find = FindFirstFileA(win32::Join(programDir, "Drive_?.dat.links").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string_view nm(fd.cFileName);
      if ((fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
          nm.size() == 17 && nm.substr(0, 6) == "Drive_" && nm.substr(7) == ".dat.links")
        links.emplace_back(nm);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  for (const std::string& nm : links) DeleteFileA(win32::Join(programDir, nm).c_str());
  return deleted + RemoveStaleTemporaries(programDir, IsSavedTreeFileName);
}

}  // namespace ambrel
