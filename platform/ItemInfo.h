// What the program's own properties window shows about one path: kind, sizes, dates,
// attributes, owner and permissions, read without following a final symbolic link.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ambrel {

struct ItemInfo {
  int error = 0;                                    // 0 when the path could be read, else errno (the rest is empty)
  uint32_t mode = 0;                                // st_mode
  std::string linkTarget;                           // for a symbolic link: what it points at
  uint64_t size = 0;                                // st_size
  uint64_t allocated = 0;                           // st_blocks * 512
  int64_t modified = 0, changed = 0, accessed = 0;  // seconds since 1970 UTC
  int64_t born = -1;                                // birth time where the file system keeps one, else -1
  uint32_t uid = 0, gid = 0;
  std::string owner, group;  // names, or the numbers when no name is known
  uint64_t device = 0, inode = 0, links = 0;
  bool immutable = false, appendOnly = false, compressed = false;
};

// Reads path (lstat/statx without following a final link). Any thread. Windows: through a
// handle on the path itself; mode is S_IFDIR, S_IFREG or S_IFLNK (a symbolic link or mount
// point) with rwxr-xr-x, no write bits when read-only and x only for programs; device and
// inode are the volume serial number and file index; owner and group are the accounts
// ("DOMAIN\name"); uid and gid stay 0.
ItemInfo ReadItemInfo(const std::string& path);

// The kind in Japanese: "フォルダ", "ファイル", "シンボリックリンク", "名前付きパイプ",
// "ソケット", "キャラクタデバイス", "ブロックデバイス".
std::string KindText(uint32_t mode);
// "rwxr-xr-x (0755)", with s/t in place of x for the set-id and sticky bits.
std::string PermissionText(uint32_t mode);
// Local time as "2026/12/16 10:20:19"; "-" for a negative time.
std::string TimeText(int64_t unixSeconds);

}  // namespace ambrel
