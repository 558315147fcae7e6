/*
 * Reads one item's details by path for display and turns its mode and times into text.
 * ReadItemInfo makes a single statx that does not follow a final symlink; on failure only error is
 * set. Otherwise it fills ItemInfo, reads a symlink's target, and looks up owner and group names.
 * KindText, PermissionText and TimeText each format one field on their own.
 */
#include "platform/ItemInfo.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace ambrel {

ItemInfo ReadItemInfo(const std::string& path) {
  ItemInfo info;
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    info.error = errno;
    return info;
  }
  info.mode = sx.stx_mode;
  info.size = sx.stx_size;
  // stx_blocks counts 512-byte units, so 8 blocks give 4096 bytes.
  info.allocated = sx.stx_blocks * 512;
  info.modified = sx.stx_mtime.tv_sec;
  info.changed = sx.stx_ctime.tv_sec;
  info.accessed = sx.stx_atime.tv_sec;
  // A birth time of 0 is none, as in PosixFileSystem::Enumerate.
  if ((sx.stx_mask & STATX_BTIME) != 0 && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0))
    info.born = sx.stx_btime.tv_sec;
  info.uid = sx.stx_uid;
  info.gid = sx.stx_gid;
  info.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  info.inode = sx.stx_ino;
  info.links = sx.stx_nlink;
  info.immutable = (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  info.appendOnly = (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
  info.compressed = (sx.stx_attributes & STATX_ATTR_COMPRESSED) != 0;
  if (S_ISLNK(info.mode)) {
    std::string buf(4096, '\0');
    // readlink writes no terminating NUL, so only the first n bytes are kept.
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n >= 0) info.linkTarget = buf.substr(0, static_cast<std::size_t>(n));
  }
  // Both lookups share this buffer; the owner name is copied out before getgrgid_r reuses it.
  std::vector<char> scratch(16384);
  struct passwd pw, *pwr = nullptr;
  // An unknown uid, or a failed lookup, shows the number instead, such as "1000".
  if (::getpwuid_r(info.uid, &pw, scratch.data(), scratch.size(), &pwr) == 0 && pwr != nullptr)
    info.owner = pwr->pw_name;
  else
    info.owner = std::to_string(info.uid);
  struct group gr, *grr = nullptr;
  if (::getgrgid_r(info.gid, &gr, scratch.data(), scratch.size(), &grr) == 0 && grr != nullptr)
    info.group = grr->gr_name;
  else
    info.group = std::to_string(info.gid);
  return info;
}

std::string KindText(uint32_t mode) {
  if (S_ISDIR(mode)) return "フォルダ";
  if (S_ISREG(mode)) return "ファイル";
  if (S_ISLNK(mode)) return "シンボリックリンク";
  if (S_ISFIFO(mode)) return "名前付きパイプ";
  if (S_ISSOCK(mode)) return "ソケット";
  if (S_ISCHR(mode)) return "キャラクタデバイス";
  if (S_ISBLK(mode)) return "ブロックデバイス";
  return "不明";
}

std::string PermissionText(uint32_t mode) {
  std::string s(9, '-');
  const char rwx[] = "rwx";
  // 0400 >> i walks from owner read to others execute, and i % 3 picks r, w or x; for example,
  // 0754 gives "rwxr-xr--".
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) s[static_cast<std::size_t>(i)] = rwx[i % 3];
  // The setuid, setgid and sticky bits take the execute slot, in lower case only when execute is
  // also set; for example, 04644 gives "rwSr--r--".
  if (mode & S_ISUID) s[2] = (mode & S_IXUSR) ? 's' : 'S';
  if (mode & S_ISGID) s[5] = (mode & S_IXGRP) ? 's' : 'S';
  if (mode & S_ISVTX) s[8] = (mode & S_IXOTH) ? 't' : 'T';
  char oct[16];
  // The low twelve bits follow in octal, so 0755 ends as "rwxr-xr-x (0755)".
  std::snprintf(oct, sizeof oct, " (%04o)", mode & 07777);
  return s + oct;
}

std::string TimeText(int64_t unixSeconds) {
  // Negative seconds, like a failed localtime_r, give "-".
  if (unixSeconds < 0) return "-";
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return "-";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace ambrel
