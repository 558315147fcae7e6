// The Linux volumes: mounts read from /proc/self/mountinfo through the FileSystem, a
// drive per mount point that holds storage.
#include "platform/posix/PosixVolumes.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

#include "platform/BoundedCall.h"
#include "platform/Mbcs.h"

namespace ambrel {
namespace {

// A backslash with three octal digits becomes one byte, so "/mnt/my\040disk" gives "/mnt/my disk";
// a backslash not followed by three digits 0–7 is copied as it is.
std::string UnescapeOctal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      bool octal = true;
      for (std::size_t k = 1; k <= 3 && octal; ++k) octal = i + k < s.size() && s[i + k] >= '0' && s[i + k] <= '7';
      if (octal) {
        out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Fields are split on runs of spaces only and empty fields are dropped: "a  b " gives "a" and "b".
std::vector<std::string_view> SplitSpaces(std::string_view line) {
  std::vector<std::string_view> f;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) f.push_back(line.substr(i, j - i));
    i = j;
  }
  return f;
}

// The type field must match exactly, so only the listed FUSE subtypes count as network.
bool IsNetworkFileSystem(std::string_view t) {
  static const char* const kNet[] = {"nfs",           "nfs4",
                                     "cifs",          "smb3",
                                     "smbfs",         "9p",
                                     "ceph",          "afs",
                                     "glusterfs",     "lustre",
                                     "davfs",         "ncpfs",
                                     "coda",          "fuse.sshfs",
                                     "fuse.rclone",   "fuse.s3fs",
                                     "fuse.gcsfuse",  "fuse.glusterfs",
                                     "fuse.davfs2",   "fuse.curlftpfs",
                                     "fuse.smbnetfs", "fuse.gvfsd-fuse",
                                     "fuse.ceph",     "fuse.ceph-fuse"};
  for (const char* n : kNet)
    if (t == n) return true;
  return false;
}

}  // namespace

// Lines with too few or malformed fields are skipped without ending the parse, and a last line
// without a newline is still read.
std::vector<MountRecord> ParseMountInfo(std::string_view text) {
  std::vector<MountRecord> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    std::vector<std::string_view> f = SplitSpaces(line);
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    if (f.size() < 9) continue;
    // Optional fields make the count vary, so "-" is searched for from index 6: in "25 1 8:2 / /
    // rw shared:1 - ext4 /dev/sda2 rw" it sits at index 7, giving type ext4 and source /dev/sda2.
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // No "-" found, or nothing after the type to serve as source: the line is skipped.
    if (dash + 2 >= f.size()) continue;
    MountRecord m;
    unsigned maj = 0, min = 0;
    std::string dev(f[2]);
    if (std::sscanf(dev.c_str(), "%u:%u", &maj, &min) != 2) continue;
    m.major = maj;
    m.minor = min;
    m.root = UnescapeOctal(f[3]);
    m.mountPoint = UnescapeOctal(f[4]);
    m.fsType = UnescapeOctal(f[dash + 1]);
    m.source = UnescapeOctal(f[dash + 2]);
    if (m.mountPoint.empty() || m.mountPoint[0] != '/') continue;
    out.push_back(std::move(m));
  }
  return out;
}

// Exact names of file systems that hold no user storage; any type not listed counts as real.
bool IsPseudoFileSystem(std::string_view t) {
  static const char* const kPseudo[] = {
      "proc",       "sysfs",       "cgroup",     "cgroup2",  "devpts",    "mqueue", "debugfs",     "tracefs",
      "securityfs", "pstore",      "bpf",        "configfs", "fusectl",   "autofs", "binfmt_misc", "hugetlbfs",
      "efivarfs",   "nsfs",        "rpc_pipefs", "devtmpfs", "selinuxfs", "sockfs", "pipefs",      "anon_inodefs",
      "nfsd",       "fuse.portal", "fuse.lxcfs", "cpuset",   "xenfs",     "usbfs",  "rootfs"};
  for (const char* p : kPseudo)
    if (t == p) return true;
  return false;
}

// Trailing slashes are dropped and one is added back: "/mnt/usb//" gives "/mnt/usb/", while "/"
// stays "/".
std::string RootPathOf(std::string_view mountPoint) {
  std::string r(mountPoint);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r != "/") r += '/';
  return r;
}

namespace {
// Whether a mount point is the kernel's own: /proc, /sys or below them (a tmpfs under
// /sys/fs/cgroup holds no storage of the user's).
bool IsKernelMountPoint(std::string_view point) {
  for (std::string_view top : {std::string_view("/proc"), std::string_view("/sys")})
    if (point.compare(0, top.size(), top) == 0 && (point.size() == top.size() || point[top.size()] == '/')) return true;
  return false;
}
}  // namespace

std::vector<MountRecord> ListVolumes(FileSystem& fs) {
  std::string text;
  if (!fs.ReadMountInfo(text)) return {};
  struct Line {
    MountRecord m;
    std::size_t order = 0;  // its place in the mount table
  };
  // Keyed by mount point, so a later mount on the same point replaces the earlier one, and a later
  // pseudo or kernel mount there erases it; order counts every parsed line, dropped ones included.
  std::map<std::string, Line> byPoint;  // ordered by mount point; later lines win
  std::size_t order = 0;
  for (MountRecord& m : ParseMountInfo(text)) {
    ++order;
    if (IsPseudoFileSystem(m.fsType) || IsKernelMountPoint(m.mountPoint)) {
      byPoint.erase(m.mountPoint);
      continue;
    }
    std::string point = m.mountPoint;
    byPoint[point] = Line{std::move(m), order};
  }
  // Each volume is asked on a thread of its own, all under one deadline: a volume that
  // does not answer by then is listed as not answering.
  struct Probe {
    bool figuresRead = false, holdsStorage = false, opens = false;
  };
  std::vector<std::pair<Line*, std::unique_ptr<BoundedCall<Probe>>>> probes;
  for (auto& [point, line] : byPoint) {
    const std::string root = RootPathOf(point);
    // Every probe starts before any is waited for; the lambda holds fs by reference and root by
    // value, and a volume with unreadable figures or zero total blocks is never opened.
    probes.emplace_back(&line, std::make_unique<BoundedCall<Probe>>(point, [&fs, root] {
      Probe p;
      VolumeFigures v;
      p.figuresRead = fs.ReadVolumeFigures(root, v);
      p.holdsStorage = p.figuresRead && v.totalBlocks != 0;
      if (!p.holdsStorage) return p;
      // A file mounted over a file (containers do it for /etc/hosts) is no drive.
      const FolderHandle h = fs.OpenFolder(root);
      p.opens = h != kNoFolder;
      fs.Close(h);
      return p;
    }));
  }
  // The deadline is fixed once, after all probes have started, and every wait below uses it.
  const auto deadline = std::chrono::steady_clock::now() + MountAnswerLimit();
  // Mounts of the same file system and folder in it (bind mounts of a whole volume) show
  // the same files: each counts once, at the mount point mounted first.
  std::map<std::tuple<uint32_t, uint32_t, std::string>, std::size_t> first;
  std::vector<Line*> usable;
  for (auto& [linePtr, call] : probes) {
    Line& line = *linePtr;
    const std::optional<Probe> p = call->WaitUntil(deadline);
    // A volume that did not answer is still listed, flagged, and takes part in the duplicate
    // check.
    if (!p) {
      line.m.notAnswering = true;
    } else if (!p->holdsStorage || !p->opens) {
      continue;
    }
    usable.push_back(&line);
    auto [it, added] = first.try_emplace({line.m.major, line.m.minor, line.m.root}, line.order);
    // Probes are visited in mount-point order, not table order, so the smallest order is kept: the
    // same root mounted at /srv (order 31) and /data (order 20) keeps /data.
    if (!added) it->second = std::min(it->second, line.order);
  }
  std::vector<MountRecord> out;
  for (Line* line : usable)
    if (first[{line->m.major, line->m.minor, line->m.root}] == line->order) out.push_back(std::move(line->m));
  return out;
}

// The checks run in this order, so tmpfs or ramfs is RAM whatever the device says, and a removable
// optical drive is reported as optical or network.
int32_t DriveKindOf(std::string_view t, const VolumeDevice& d) {
  if (t == "tmpfs" || t == "ramfs") return DriveRam;
  if (d.optical || t == "iso9660" || t == "udf" || IsNetworkFileSystem(t)) return DriveOpticalOrNetwork;
  if (d.floppy) return DriveFloppy;
  if (d.removable) return DriveRemovable;
  return DriveFixed;
}

uint32_t SerialFromUuid(std::string_view uuid) {
  uint32_t v = 0;
  int digits = 0;
  // Hex digits are taken from the end, non-hex characters skipped, up to eight: "1234-ABCD" gives
  // 0x1234ABCD, and a string with no hex digits gives 0.
  for (std::size_t i = uuid.size(); i-- > 0 && digits < 8;) {
    char c = uuid[i];
    int x = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (x < 0) continue;
    v |= static_cast<uint32_t>(x) << (4 * digits);
    ++digits;
  }
  return v;
}

bool ReadDriveInfo(FileSystem& fs, const std::string& rootPath, DriveInfo& info) {
  info = DriveInfo{};
  if (rootPath.empty() || rootPath[0] != '/') return false;
  std::string text;
  if (!fs.ReadMountInfo(text)) return false;
  std::string point = rootPath;
  while (point.size() > 1 && point.back() == '/') point.pop_back();
  const MountRecord* found = nullptr;
  std::vector<MountRecord> mounts = ParseMountInfo(text);
  for (const MountRecord& m : mounts)
    if (m.mountPoint == point) found = &m;  // the last mount on it is the one seen
  // Only the pseudo-type filter applies here; kernel mount points and bind duplicates are not
  // excluded as in ListVolumes.
  if (found == nullptr || IsPseudoFileSystem(found->fsType)) return false;
  info.rootPath = RootPathOf(point);
  const std::string root = info.rootPath;
  const std::optional<std::pair<bool, VolumeFigures>> answer =
      CallWithin<std::pair<bool, VolumeFigures>>(point, MountAnswerLimit(), [&fs, root] {
        VolumeFigures figures;
        const bool read = fs.ReadVolumeFigures(root, figures);
        return std::make_pair(read, figures);
      });
  // On timeout the kind comes from the type alone, with an empty VolumeDevice; the name is filled
  // in and notAnswering set, yet the result is false.
  if (!answer) {
    info.notAnswering = true;
    info.kind = DriveKindOf(found->fsType, VolumeDevice{});
    info.fsName = found->fsType.substr(0, CutToCharBoundary(found->fsType, 15));
    return false;
  }
  if (!answer->first) return false;
  const VolumeFigures& v = answer->second;
  VolumeDevice d = fs.ReadVolumeDevice(found->major, found->minor, found->source);
  info.kind = DriveKindOf(found->fsType, d);
  info.label = d.label;
  // The serial comes from the UUID when there is one, else from the low 32 bits of fsid.
  info.serial = d.uuid.empty() ? static_cast<uint32_t>(v.fsid) : SerialFromUuid(d.uuid);
  info.identity.uuid = d.uuid;
  info.identity.fsid = v.fsid;
  info.identity.rootBirth = v.folderBirthNs;
  // Major in the high 32 bits, minor in the low: 8:2 gives 0x0000000800000002.
  info.identity.device = uint64_t{found->major} << 32 | found->minor;
  info.fsName = found->fsType.substr(0, CutToCharBoundary(found->fsType, 15));
  info.clusterSize = static_cast<uint32_t>(std::min<uint64_t>(v.fragmentSize, 0xFFFFFFFFu));
  info.totalClusters = v.totalBlocks;
  info.freeClusters = v.freeBlocks;
  return true;
}

// The longest root containing path wins; "/" matches everything with length 0, so any other match
// beats it: with roots "/" and "/mnt/usb/", "/mnt/usb/a" gives "/mnt/usb/" and "/mnt/usbx" gives
// "/".
std::string DriveOfPath(const std::vector<std::string>& rootPaths, std::string_view path) {
  if (path.empty() || path[0] != '/') return {};
  std::string best;
  std::size_t bestLen = 0;
  for (const std::string& r : rootPaths) {
    std::string m = r;
    while (m.size() > 1 && m.back() == '/') m.pop_back();
    bool match;
    if (m == "/")
      match = true;
    else
      match = path.compare(0, m.size(), m) == 0 && (path.size() == m.size() || path[m.size()] == '/');
    std::size_t len = m == "/" ? 0 : m.size();
    if (match && (best.empty() || len > bestLen)) {
      best = r;
      bestLen = len;
    }
  }
  return best;
}

// Components are joined with '/', which then becomes '-'; letters, digits, ':' and '_' stay, '.'
// stays unless first, and any other byte becomes lowercase \xHH: "/mnt/my disk" gives
// "mnt-my\x20disk", "/.snap" gives "\x2esnap".
std::string DriveKey(std::string_view mountPoint) {
  // Components without empty ones; "/" alone gives "-".
  std::string joined;
  std::size_t i = 0;
  while (i < mountPoint.size()) {
    while (i < mountPoint.size() && mountPoint[i] == '/') ++i;
    std::size_t j = i;
    while (j < mountPoint.size() && mountPoint[j] != '/') ++j;
    if (j > i) {
      if (!joined.empty()) joined += '/';
      joined.append(mountPoint.substr(i, j - i));
    }
    i = j;
  }
  if (joined.empty()) return "-";
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t k = 0; k < joined.size(); ++k) {
    unsigned char c = static_cast<unsigned char>(joined[k]);
    if (c == '/') {
      out += '-';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
               (c == '.' && k != 0)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Returns "/" whatever the path.
std::string FallbackDriveOf(const std::string&) { return "/"; }

// Each root ends in '/', and volumes that did not answer are included.
std::vector<std::string> DriveRootPaths(FileSystem& fs) {
  std::vector<std::string> roots;
  for (const MountRecord& m : ListVolumes(fs)) roots.push_back(RootPathOf(m.mountPoint));
  return roots;
}

}  // namespace ambrel
