// The facts of one path on Windows, read through a handle opened on the path itself (a
// reparse point is not followed): GetFileInformationByHandle for the attributes, sizes,
// volume serial number, file index and link count, GetFileInformationByHandleEx for the
// change time and allocated size, the reparse data for a symbolic link's target, and
// GetSecurityInfo with LookupAccountSidA for the owner and the primary group. The kind and
// permission bits are given in the POSIX form the window shows: a folder or a file,
// writable unless read-only (no write bits then), and a symbolic link for a symbolic-link
// or mount-point reparse point. Texts are ANSI in the system code page.
#include "platform/ItemInfo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/Platform.h"
#include "platform/win32/Win32Text.h"

#include <aclapi.h>  // after windows.h
#include <winioctl.h>

namespace ambrel {
namespace {

constexpr uint32_t kTypeMask = 0170000, kFolder = 0040000, kFile = 0100000, kLink = 0120000;

int ErrnoOfItem(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION: return EBUSY;
    default: return EIO;
  }
}

// The reparse data of a symbolic link or a mount point, as the file system keeps it (the
// user-mode headers do not declare it).
struct ReparseData {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset, substituteLength, printOffset, printLength;
};

// A UTF-16 text in the system code page; '?' for a character it lacks.
std::string Ansi(const wchar_t* text, int chars) {
  if (chars <= 0) return std::string();
  int bytes = WideCharToMultiByte(CP_ACP, 0, text, chars, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, chars, out.data(), bytes, nullptr, nullptr);
  return out;
}

// What a symbolic link or mount point points at: its print name, else its substitute
// name without the "\??\" prefix. Empty when it cannot be read.
std::string LinkTarget(HANDLE h, DWORD tag) {
  std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &got,
                       nullptr) ||
      got < sizeof(ReparseData))
    return std::string();
  ReparseData head;
  std::memcpy(&head, buf.data(), sizeof head);
  // A symbolic link's path buffer follows one more field (its flags).
  const std::size_t pathBuffer = sizeof head + (tag == IO_REPARSE_TAG_SYMLINK ? sizeof(ULONG) : 0);
  auto text = [&](WORD offset, WORD length) {
    if (pathBuffer + offset + length > got || length == 0) return std::string();
    std::wstring w(length / sizeof(wchar_t), L'\0');
    std::memcpy(w.data(), buf.data() + pathBuffer + offset, w.size() * sizeof(wchar_t));
    return Ansi(w.data(), static_cast<int>(w.size()));
  };
  std::string target = text(head.printOffset, head.printLength);
  if (target.empty()) {
    target = text(head.substituteOffset, head.substituteLength);
    if (target.rfind("\\??\\", 0) == 0) target.erase(0, 4);
  }
  return target;
}

// The account a SID names, as "DOMAIN\name" (just the name without a domain); the SID's
// text form when no name is known.
std::string AccountName(PSID sid) {
  char name[256], domain[256];
  DWORD nameLen = sizeof name, domainLen = sizeof domain;
  SID_NAME_USE use;
  if (LookupAccountSidA(nullptr, sid, name, &nameLen, domain, &domainLen, &use))
    return domainLen > 0 ? std::string(domain) + "\\" + name : std::string(name);
  // S-1-<authority>-<subauthorities>, without ConvertSidToStringSid's allocation.
  const SID_IDENTIFIER_AUTHORITY* a = GetSidIdentifierAuthority(sid);
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | a->Value[i];
  std::string out = "S-1-" + std::to_string(authority);
  const UCHAR count = *GetSidSubAuthorityCount(sid);
  for (UCHAR i = 0; i < count; ++i) out += "-" + std::to_string(*GetSidSubAuthority(sid, i));
  return out;
}

}  // namespace

ItemInfo ReadItemInfo(const std::string& path) {
  ItemInfo info;
  const std::wstring wide = win32::WidePath(path);  // names the code page cannot hold come escaped
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Reading the owner may be refused where the attributes are not.
    h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  if (h == INVALID_HANDLE_VALUE) {
    info.error = ErrnoOfItem(GetLastError());
    return info;
  }
  BY_HANDLE_FILE_INFORMATION fi{};
  if (!GetFileInformationByHandle(h, &fi)) {
    info.error = ErrnoOfItem(GetLastError());
    CloseHandle(h);
    return info;
  }
  const DWORD attributes = fi.dwFileAttributes;
  DWORD tag = 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO t{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &t, sizeof t)) tag = t.ReparseTag;
  }
  const bool link = tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (link) {
    info.mode = kLink | 0777;
    info.linkTarget = LinkTarget(h, tag);
  } else {
    info.mode = (folder ? kFolder | 0555 : kFile | 0444) | (readOnly ? 0 : 0200);
    if (!folder) {
      // An executable by its extension, as the shell decides.
      const char* dot = MbStrRChr(path.c_str(), '.');
      const char* sep = MbStrRChr(path.c_str(), '\\');
      if (dot != nullptr && (sep == nullptr || dot > sep)) {
        for (const char* ext : {".exe", ".com", ".bat", ".cmd"})
          if (EqualNoCase(dot, ext)) info.mode |= 0111;
      }
    }
  }
  info.size = folder ? 0 : (static_cast<uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
  info.allocated = info.size;
  FILE_STANDARD_INFO standard{};
  if (GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
    info.allocated = static_cast<uint64_t>(standard.AllocationSize.QuadPart);
  info.modified = win32::UnixSeconds(fi.ftLastWriteTime);
  info.accessed = win32::UnixSeconds(fi.ftLastAccessTime);
  info.changed = info.modified;
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart != 0) {
    FILETIME ct;
    ct.dwLowDateTime = static_cast<DWORD>(basic.ChangeTime.QuadPart & 0xFFFFFFFF);
    ct.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(basic.ChangeTime.QuadPart) >> 32);
    info.changed = win32::UnixSeconds(ct);
  }
  if (fi.ftCreationTime.dwLowDateTime != 0 || fi.ftCreationTime.dwHighDateTime != 0)
    info.born = win32::UnixSeconds(fi.ftCreationTime);
  info.device = fi.dwVolumeSerialNumber;
  info.inode = (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
  info.links = fi.nNumberOfLinks;
  info.compressed = (attributes & FILE_ATTRIBUTE_COMPRESSED) != 0;
  PSID owner = nullptr, group = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, &owner, &group,
                      nullptr, nullptr, &sd) == ERROR_SUCCESS) {
    if (owner != nullptr) info.owner = AccountName(owner);
    if (group != nullptr) info.group = AccountName(group);
    LocalFree(sd);
  }
  CloseHandle(h);
  return info;
}

std::string KindText(uint32_t mode) {
  switch (mode & kTypeMask) {
    case kFolder: return "フォルダ";
    case kFile: return "ファイル";
    case kLink: return "シンボリックリンク";
    case 0010000: return "名前付きパイプ";
    case 0140000: return "ソケット";
    case 0020000: return "キャラクタデバイス";
    case 0060000: return "ブロックデバイス";
    default: return "不明";
  }
}

std::string PermissionText(uint32_t mode) {
  std::string s(9, '-');
  const char rwx[] = "rwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) s[static_cast<std::size_t>(i)] = rwx[i % 3];
  if (mode & 04000) s[2] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000) s[5] = (mode & 0010) ? 's' : 'S';
  if (mode & 01000) s[8] = (mode & 0001) ? 't' : 'T';
  char oct[16];
  std::snprintf(oct, sizeof oct, " (%04o)", mode & 07777);
  return s + oct;
}

std::string TimeText(int64_t unixSeconds) {
  if (unixSeconds < 0) return "-";
  std::tm tm{};
  if (!LocalTime(unixSeconds, tm)) return "-";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace ambrel
