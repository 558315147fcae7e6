#include "core/ScanData.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "core/ContentHash.h"
#include "core/HardLinkTable.h"
#include "platform/FileIO.h"
#include "platform/Mbcs.h"
#include "platform/Platform.h"
#include "platform/Volumes.h"

namespace ambrel {
namespace {

constexpr std::size_t kMinImage = 4 + kNodeHeaderSize + 1;
constexpr uint32_t kSavedFlagBits = 0xFFFFu | kNodeUnlisted | kNodeIncomplete;

// Walks the tree's records in storage order, skipping removed ones, and gives each its
// file offset in its `next` field for the time of the save; restores every `next` when
// it ends. False when the chain does not hold nodeCount records.
class OffsetWalk {
 public:
  // The tree's lock is held for the walk's life.
  explicit OffsetWalk(const FolderTree& tree) REQUIRES(tree.Mutex())
      : tree_(tree), nodeCount_(tree.NodeCount()), lastNode_(tree.LastNode()), bytesHeld_(tree.BytesHeld()) {}
  ~OffsetWalk() {
    for (std::size_t k = 0; k < order_.size(); ++k) tree_.node(order_[k]).setNext(savedNext_[k]);
  }

  bool Run() {
    const uint32_t n = nodeCount_;
    if (!tree_.HasTree() || n == 0) return false;
    const NodeRef endPos = tree_.node(lastNode_).next();
    // nodeCount comes from the tree's totals; the records held bound it in any case.
    const std::size_t most = std::min<std::size_t>(n, bytesHeld_ / (kNodeHeaderSize + 1) + 1);
    order_.reserve(most);
    savedNext_.reserve(most);
    uint64_t offset = 4;
    NodeRef cur = tree_.Root();
    for (uint32_t i = 0; i < n; ++i) {
      // Removed records are passed by their own next (a removed first child passes its
      // whole run). The chain only ever leads forward; anything else is a broken tree.
      for (;;) {
        if (cur == kNullNode || cur == endPos) return false;
        FolderNode c = tree_.node(cur);
        if (!c.has(kNodeRemoved)) break;
        NodeRef nx = c.next();
        if (nx <= cur) return false;
        cur = nx;
      }
      FolderNode c = tree_.node(cur);
      NodeRef nx = c.next();
      if (i + 1 < n && (cur == lastNode_ || nx <= cur)) return false;
      order_.push_back(cur);
      savedNext_.push_back(nx);
      c.setNext(static_cast<NodeRef>(offset));
      offset += c.recordSize();
      if (offset > UINT32_MAX) return false;
      cur = nx;
    }
    // Nothing but removed records may follow: the chain holds no more than nodeCount.
    while (cur != endPos) {
      if (cur == kNullNode || !tree_.node(cur).has(kNodeRemoved)) return false;
      NodeRef nx = tree_.node(cur).next();
      if (nx <= cur) return false;
      cur = nx;
    }
    size_ = offset;
    return true;
  }

  // Gives the file's bytes to sink in pieces, in order.
  bool Emit(const std::function<bool(const uint8_t*, std::size_t)>& sink) {
    std::vector<uint8_t> buf;
    buf.reserve(kChunk + 4096 * 2);
    uint32_t n = static_cast<uint32_t>(order_.size());
    buf.resize(4);
    StoreField<uint32_t>(buf.data(), n);
    for (NodeRef r : order_) {
      FolderNode c = tree_.node(r);
      std::size_t len = c.recordSize();
      std::size_t at = buf.size();
      buf.resize(at + len);
      uint8_t* out = buf.data() + at;
      std::memcpy(out, c.data(), len);
      NodeRef fc = c.firstChild(), p = c.parent();
      StoreField<uint32_t>(out + node_off::firstChild, fc == kNullNode ? 0 : tree_.node(fc).next());
      StoreField<uint32_t>(out + node_off::parent, p == kNullNode ? 0 : tree_.node(p).next());
      // next already holds the record's own offset.
      if (buf.size() >= kChunk) {
        if (!sink(buf.data(), buf.size())) return false;
        buf.clear();
      }
    }
    return buf.empty() || sink(buf.data(), buf.size());
  }

  uint64_t size() const { return size_; }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  const FolderTree& tree_;
  const uint32_t nodeCount_;
  const NodeRef lastNode_;
  const std::size_t bytesHeld_;
  std::vector<NodeRef> order_;
  std::vector<NodeRef> savedNext_;
  uint64_t size_ = 0;
};

bool IsAbsoluteRoot(std::string_view root) { return IsAbsolutePath(root); }

// The hard-link file beside a saved tree (core/ScanData.md, "Hard links").
constexpr char kLinksMagic[8] = {'A', 'm', 'b', 'r', 'L', 'n', 'k', 's'};
// Version 2 keeps each file's link count where version 1 has 0; both are read.
constexpr uint32_t kLinksVersion = 2, kLinksVersionWithoutCounts = 1;
constexpr std::size_t kLinksHeader = 48, kLinksEntry = 48, kLinksTrailer = 8;
constexpr uint32_t kLinksVolumeKnown = 1;

void PutU64(std::vector<uint8_t>& b, uint64_t v) {
  uint8_t x[8];
  StoreField<uint64_t>(x, v);
  b.insert(b.end(), x, x + 8);
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  uint8_t x[4];
  StoreField<uint32_t>(x, v);
  b.insert(b.end(), x, x + 4);
}

// The hard-link file for tree's table, for a .dat of datSize bytes hashing to datHash.
// The folders' file offsets are in their `next` fields (an OffsetWalk is running).
std::vector<uint8_t> FormatLinks(const FolderTree& tree, uint64_t datSize, uint64_t datHash) {
  const HardLinkTable& t = tree.HardLinks();
  std::vector<uint8_t> head, holders;
  head.reserve(kLinksHeader + t.size() * kLinksEntry + kLinksTrailer);
  head.insert(head.end(), kLinksMagic, kLinksMagic + 8);
  PutU32(head, kLinksVersion);
  uint32_t entries = 0;
  head.resize(kLinksHeader);  // counts, flags and the rest written below
  t.ForEach([&](const HardLinkTable::FileId& id, const HardLinkTable::Entry& e) {
    PutU64(head, id.device);
    PutU64(head, id.inode);
    PutU64(head, e.size);
    PutU64(head, e.occupied);
    PutU32(head, tree.node(e.counter).next());
    PutU32(head, e.mask);
    PutU32(head, static_cast<uint32_t>(e.holders.size()));
    PutU32(head, e.links);
    for (NodeRef h : e.holders) PutU32(holders, tree.node(h).next());
    ++entries;
  });
  StoreField<uint32_t>(head.data() + 12, entries);
  StoreField<uint32_t>(head.data() + 16, static_cast<uint32_t>(holders.size() / 4));
  StoreField<uint32_t>(head.data() + 20, t.VolumeKnown() ? kLinksVolumeKnown : 0);
  StoreField<uint64_t>(head.data() + 24, t.Volume());
  StoreField<uint64_t>(head.data() + 32, datSize);
  StoreField<uint64_t>(head.data() + 40, datHash);
  head.insert(head.end(), holders.begin(), holders.end());
  ContentHash h;
  h.Add(head.data(), head.size());
  PutU64(head, h.Value());
  return head;
}

// The volume file beside a saved tree (core/ScanData.md, "The file system").
constexpr char kVolumeMagic[8] = {'A', 'm', 'b', 'r', 'V', 'o', 'l', 'm'};
constexpr uint32_t kVolumeVersion = 1;
constexpr std::size_t kVolumeHeader = 56, kVolumeUuidLimit = 255;

// The UUID text as the volume file holds it.
std::string_view HeldUuid(std::string_view uuid) { return uuid.substr(0, kVolumeUuidLimit); }

std::vector<uint8_t> FormatVolume(const VolumeIdentity& volume, uint64_t datSize, uint64_t datHash) {
  const std::string_view uuid = HeldUuid(volume.uuid);
  std::vector<uint8_t> b(kVolumeMagic, kVolumeMagic + 8);
  b.reserve(kVolumeHeader + uuid.size() + 8);
  PutU32(b, kVolumeVersion);
  PutU32(b, static_cast<uint32_t>(uuid.size()));
  PutU64(b, datSize);
  PutU64(b, datHash);
  PutU64(b, volume.fsid);
  PutU64(b, static_cast<uint64_t>(volume.rootBirth));
  PutU64(b, volume.device);
  b.insert(b.end(), uuid.begin(), uuid.end());
  ContentHash h;
  h.Add(b.data(), b.size());
  PutU64(b, h.Value());
  return b;
}

// What a volume file holds: the file system, and the .dat bytes it goes with.
struct VolumeBinding {
  VolumeIdentity volume;
  uint64_t datSize = 0, datHash = 0;
};

// Reads the volume file at path. Loaded with the binding, else VolumeUnknown and why.
ScanDataLoadResult ReadVolume(const std::string& path, VolumeBinding& out) {
  const auto unknown = [&path](const std::string& why) {
    return ScanDataLoadResult{ScanDataLoad::VolumeUnknown, "its volume file '" + path + "' " + why};
  };
  File f = OpenByMode(path, OpenMode::Read);
  if (!f.IsOpen()) return unknown("cannot be opened");
  const int64_t size = f.Size();
  if (size < static_cast<int64_t>(kVolumeHeader + 8) ||
      size > static_cast<int64_t>(kVolumeHeader + kVolumeUuidLimit + 8))
    return unknown("is " + std::to_string(size) + " bytes long, no volume file's size");
  std::vector<uint8_t> b(static_cast<std::size_t>(size));
  if (!f.ReadExactly(b.data(), b.size())) return unknown("cannot be read whole");
  if (std::memcmp(b.data(), kVolumeMagic, 8) != 0) return unknown("is no volume file");
  if (LoadField<uint32_t>(b.data() + 8) != kVolumeVersion)
    return unknown("has version " + std::to_string(LoadField<uint32_t>(b.data() + 8)) + ", not " +
                   std::to_string(kVolumeVersion));
  const uint32_t uuidLength = LoadField<uint32_t>(b.data() + 12);
  if (kVolumeHeader + uint64_t{uuidLength} + 8 != b.size()) return unknown("has a length its size does not hold");
  ContentHash h;
  h.Add(b.data(), b.size() - 8);
  if (h.Value() != LoadField<uint64_t>(b.data() + b.size() - 8)) return unknown("fails its checksum");
  out.datSize = LoadField<uint64_t>(b.data() + 16);
  out.datHash = LoadField<uint64_t>(b.data() + 24);
  out.volume.fsid = LoadField<uint64_t>(b.data() + 32);
  out.volume.rootBirth = static_cast<int64_t>(LoadField<uint64_t>(b.data() + 40));
  out.volume.device = LoadField<uint64_t>(b.data() + 48);
  out.volume.uuid.assign(reinterpret_cast<const char*>(b.data() + kVolumeHeader), uuidLength);
  return {ScanDataLoad::Loaded, std::string()};
}

std::string HexText(uint64_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string t;
  do {
    t.insert(t.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + t;
}

std::string DeviceText(uint64_t d) { return std::to_string(d >> 32) + ":" + std::to_string(d & 0xFFFFFFFFu); }

}  // namespace

std::string HardLinkFileName(std::string_view rootPath) { return ScanDataFileName(rootPath) + ".links"; }

std::string VolumeFileName(std::string_view rootPath) { return ScanDataFileName(rootPath) + ".volume"; }

std::vector<uint8_t> FormatVolumeFile(const VolumeIdentity& volume, const std::vector<uint8_t>& scanData) {
  ContentHash h;
  h.Add(scanData.data(), scanData.size());
  return FormatVolume(volume, scanData.size(), h.Value());
}

std::string OtherFileSystemReason(const VolumeIdentity& saved, const VolumeIdentity& now) {
  const std::string_view nowUuid = HeldUuid(now.uuid);
  if (!saved.uuid.empty() && !nowUuid.empty())
    return saved.uuid == nowUuid ? std::string() : "UUID " + saved.uuid + ", not " + std::string(nowUuid);
  bool compared = false;
  if (saved.fsid != 0 && now.fsid != 0) {
    if (saved.fsid != now.fsid) return "file system ID " + HexText(saved.fsid) + ", not " + HexText(now.fsid);
    compared = true;
  }
  if (saved.rootBirth != 0 && now.rootBirth != 0) {
    if (saved.rootBirth != now.rootBirth)
      return "root folder made at " + std::to_string(saved.rootBirth) + " ns, not " + std::to_string(now.rootBirth) +
             " ns";
    compared = true;
  }
  if (!compared && saved.device != 0 && now.device != 0) {
    if (saved.device != now.device) return "device " + DeviceText(saved.device) + ", not " + DeviceText(now.device);
    compared = true;
  }
  if (compared || (saved.Unknown() && now.Unknown())) return std::string();
  return saved.Unknown() ? "the file system it was saved from is not recorded"
                         : "nothing known of the file system mounted now tells it";
}

bool IsScanDataFileName(std::string_view name) {
  return name.size() > 10 && name.starts_with("Drive_") && name.ends_with(".dat");
}

bool IsHardLinkFileName(std::string_view name) {
  return name.size() > 16 && name.starts_with("Drive_") && name.ends_with(".dat.links");
}

bool IsVolumeFileName(std::string_view name) {
  return name.size() > 17 && name.starts_with("Drive_") && name.ends_with(".dat.volume");
}

bool IsSavedTreeFileName(std::string_view name) {
  return IsScanDataFileName(name) || IsHardLinkFileName(name) || IsVolumeFileName(name);
}

std::string ScanDataFileName(std::string_view rootPath) { return "Drive_" + DriveKey(rootPath) + ".dat"; }

namespace {
// Bytes kept as they are in a file name: letters, digits, ':', '_' and '.' not first; '/'
// gives '-', anything else \xHH.
std::string KeyText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
        (c == '.' && k != 0)) {
      out += static_cast<char>(c);
    } else if (c == '/') {
      out += '-';
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string ImportedScanFileName(std::string_view rootPath, std::string_view label) {
  std::string key = "@" + KeyText(label) + "@" + KeyText(rootPath);
  constexpr std::size_t kKeyLimit = 160;  // with "Drive_", ".dat.volume" and a temporary's tail below 255
  if (key.size() > kKeyLimit) {
    ContentHash h;
    h.Add(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    key = key.substr(0, kKeyLimit - 17) + "~" + HexText(h.Value());
  }
  return "Drive_" + key + ".dat";
}

bool FormatScanData(const FolderTree& tree, std::vector<uint8_t>& out) {
  out.clear();
  MutexLock lock(tree.Mutex());
  OffsetWalk walk(tree);
  if (!walk.Run()) return false;
  out.reserve(walk.size());
  return walk.Emit([&out](const uint8_t* p, std::size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  });
}

bool FormatHardLinks(const FolderTree& tree, const std::vector<uint8_t>& scanData, std::vector<uint8_t>& out) {
  out.clear();
  MutexLock lock(tree.Mutex());
  OffsetWalk walk(tree);
  if (!walk.Run()) return false;
  ContentHash h;
  h.Add(scanData.data(), scanData.size());
  out = FormatLinks(tree, scanData.size(), h.Value());
  return true;
}

bool SaveScanData(const FolderTree& tree, const std::string& programDir, std::string_view driveRoot,
                  const VolumeIdentity& volume, WriteFailure* failure) {
  return SaveScanDataAs(tree, programDir, driveRoot, ScanDataFileName(driveRoot), volume, failure);
}

bool SaveScanDataAs(const FolderTree& tree, const std::string& programDir, std::string_view driveRoot,
                    const std::string& datName, const VolumeIdentity& volume, WriteFailure* failure) {
  if (!IsAbsoluteRoot(driveRoot) || programDir.empty() || !IsScanDataFileName(datName)) return false;
  MutexLock lock(tree.Mutex());
  if (!tree.HasTree() || tree.node(tree.Root()).name() != driveRoot) return false;
  OffsetWalk walk(tree);
  if (!walk.Run()) return false;
  RemoveStaleTemporaries(programDir, IsSavedTreeFileName);
  const std::string path = programDir + kPathSeparator + datName;
  File f = OpenByMode(path, OpenMode::WriteNew);
  auto failed = [failure](const std::string& at, const File& file) {
    if (failure != nullptr) *failure = WriteFailure{at, file.WriteError()};
    return false;
  };
  if (!f.IsOpen()) return failed(path, f);
  ContentHash hash;
  if (!walk.Emit([&f, &hash](const uint8_t* p, std::size_t n) {
        hash.Add(p, n);
        return f.Write(p, n);
      }))
    return f.WriteError().empty() ? false : failed(path, f);
  // The file system and the hard links go beside the tree, bound to these exact bytes: a
  // load that finds them missing or written for other bytes does not use the tree
  // (LoadScanData). All are written out before any replaces its old file, so that a full
  // disk leaves the old files as they were.
  const std::vector<uint8_t> id = FormatVolume(volume, walk.size(), hash.Value());
  const std::string volumePath = path + ".volume";
  File v = OpenByMode(volumePath, OpenMode::WriteNew);
  if (!v.IsOpen() || !v.Write(id.data(), id.size())) return failed(volumePath, v);
  const std::vector<uint8_t> links = FormatLinks(tree, walk.size(), hash.Value());
  const std::string linksPath = path + ".links";
  File l = OpenByMode(linksPath, OpenMode::WriteNew);
  if (!l.IsOpen() || !l.Write(links.data(), links.size())) return failed(linksPath, l);
  if (!f.Commit()) return failed(path, f);
  if (!v.Commit()) return failed(volumePath, v);
  return l.Commit() || failed(linksPath, l);
}

namespace {

// The one pass of checks over a file image, record by record, as the image fills: Advance
// checks the records that lie wholly within the bytes read so far, so that a load checks
// each part of the file while it is still in the cache. It sets each record's `next` to
// the position after its NUL; nothing else is written.
class ImageChecker {
 public:
  ImageChecker(uint8_t* data, std::size_t size, std::string_view expectedRoot)
      : data_(data), size_(size), expectedRoot_(expectedRoot) {}

  // Needs the first 4 bytes. False when the size or the count rejects the file.
  bool Start() {
    if (size_ < kMinImage || size_ > UINT32_MAX) return Fail(SizeReason(size_));
    n_ = LoadField<uint32_t>(data_);
    // Every record takes at least 65 bytes: a larger count cannot be held by the data.
    if (n_ == 0) return Fail("the record count is 0");
    if (n_ > (size_ - 4) / (kNodeHeaderSize + 1))
      return Fail("the record count " + std::to_string(n_) + " is more than " + std::to_string(size_) +
                  " bytes can hold");
    // One entry per 64-byte slot of the image: records are at least 65 bytes long, so a
    // slot holds at most one record start. Entry = path length << 8 | (start in slot) + 1.
    slotCount_ = size_ / 64 + 1;
    slots_.reset(new (std::nothrow) uint32_t[slotCount_]);
    if (!slots_) return Fail("there is no memory to check it");
    AdviseLargeBuffer(slots_.get(), slotCount_ * sizeof(uint32_t));
    std::memset(slots_.get(), 0, slotCount_ * sizeof(uint32_t));
    // Each record is a 64-byte header and its name with a NUL: what is left holds the names.
    if (baseline_ != nullptr && !baseline_->Begin(n_, size_, size_ - 4 - uint64_t{kNodeHeaderSize} * n_))
      baseline_ = nullptr;
    return true;
  }

  // Takes the records' figures into baseline as they are checked (Start begins it).
  void TakeInto(Baseline* baseline) { baseline_ = baseline; }

  // Checks every record lying wholly within the first `available` bytes. False when a
  // record fails a check (or the data ends before the n-th record).
  bool Advance(std::size_t available) {
    const bool all = available >= size_;
    while (i_ < n_) {
      if (pos_ + kNodeHeaderSize > available) return !all || EndsInside();
      uint8_t* rec = data_ + pos_;
      const char* name = reinterpret_cast<const char*>(rec + kNodeHeaderSize);
      // Names are short: a plain scan beats a library search sized for the whole rest.
      const char* const limit = reinterpret_cast<const char*>(data_ + available);
      const char* nul = name;
      while (nul < limit && *nul != 0) ++nul;
      if (nul == limit) return !all || EndsInside();
      if (!CheckRecord(rec, std::string_view(name, static_cast<std::size_t>(nul - name)))) return false;
    }
    return true;
  }

  // After the last Advance: true when all n records passed and the child runs agree.
  bool Finish() {
    if (i_ != n_) return EndsInside();
    if (!EndRun()) return Fail(RunReason());
    if (withChild_ != runs_) return Fail("a record names a first child that does not start its child run");
    return true;
  }

  // Why the image was rejected: one clause, after a check returned false.
  const std::string& reason() const { return reason_; }

  uint32_t count() const { return n_; }
  NodeRef last() const { return last_; }
  // After Finish: whether offset at is where one of the records starts.
  bool IsRecord(uint64_t at) const { return at >= 4 && StartEntry(at) != 0; }
  // After Finish: the flags of the record at a record's offset.
  uint32_t FlagsAt(uint64_t at) const { return LoadField<uint32_t>(data_ + at + node_off::flags); }
  uint64_t used() const { return pos_; }
  // After Start and the first record: the root's file count (every file of the tree).
  int32_t RootFiles() const { return LoadField<int32_t>(data_ + 4 + node_off::totalFiles); }

 private:
  uint32_t StartEntry(uint64_t at) const {
    if (at >= size_) return 0;
    uint32_t e = slots_[at >> 6];
    return (e & 0xFF) == (at & 63) + 1 ? e : 0;
  }
  bool EndRun() const {
    return runParent_ == kNullNode || LoadField<int32_t>(data_ + runParent_ + node_off::directFolders) == runCount_;
  }

  bool Fail(std::string why) {
    reason_ = std::move(why);
    return false;
  }
  static std::string SizeReason(std::size_t size) {
    return "the file is " + std::to_string(size) + " bytes long, outside " + std::to_string(kMinImage) + " to " +
           std::to_string(UINT32_MAX);
  }
  bool EndsInside() {
    return Fail("the file ends inside record " + std::to_string(i_ + 1) + " of " + std::to_string(n_) + " at offset " +
                std::to_string(pos_));
  }
  std::string At() const { return "the record at offset " + std::to_string(pos_); }
  std::string RunReason() const {
    return "the record at offset " + std::to_string(runParent_) + " counts " +
           std::to_string(LoadField<int32_t>(data_ + runParent_ + node_off::directFolders)) + " folders but has " +
           std::to_string(runCount_);
  }

  bool CheckRecord(uint8_t* rec, std::string_view nm) {
    FolderNode r(rec);
    if ((r.flags() & ~kSavedFlagBits) != 0) return Fail(At() + " has flags no saved tree holds");
    const NodeRef parent = r.parent();
    const NodeRef child = r.firstChild();
    if (child == kNullNode && r.directFolders() != 0) return Fail(At() + " counts folders but names no first child");
    // Counts that later changes cannot carry past the 32-bit range.
    if (r.directFiles() < 0 || r.totalFiles() < r.directFiles() || r.totalFiles() > kScanDataCountLimit)
      return Fail(At() + " holds file counts out of range");
    if (r.totalFolders() < r.directFolders() || static_cast<uint32_t>(r.totalFolders()) >= n_)
      return Fail(At() + " holds folder counts out of range");
    uint64_t pathLen;
    if (i_ == 0) {
      if (parent != kNullNode || nm.empty()) return Fail("the root record names a parent or has no name");
      if (!expectedRoot_.empty() && nm != expectedRoot_)
        return Fail("the root is '" + std::string(nm) + "', not '" + std::string(expectedRoot_) + "'");
      sep_ = PathSeparatorOf(nm);
      pathLen = nm.size();
    } else {
      // A name is one path component: never empty, ".", ".." or holding '/' or the
      // tree's separator (a Shift-JIS trail byte equal to the backslash is none).
      if (nm.empty() || nm == "." || nm == ".." || nm.find('/') != std::string_view::npos ||
          MbStrChr(nm.data(), sep_) != nullptr)
        return Fail(At() + " has a name that is no single path component");
      // The parent is a record stored before this one (so every chain of parents ends at
      // the root).
      uint32_t pe = StartEntry(parent);
      if (pe == 0) {
        if (parent == kNullNode) return Fail(At() + " names no parent");
        return Fail(At() + (parent >= pos_ ? " names a parent at or after it" : " names a parent that is no record"));
      }
      pathLen = (pe >> 8) + (parent == 4 ? 0 : 1) + nm.size();
      // Children of a folder are one run, starting at the folder's firstChild.
      if (parent != runParent_) {
        if (!EndRun()) return Fail(RunReason());
        if (LoadField<uint32_t>(data_ + parent + node_off::firstChild) != pos_)
          return Fail(At() + " is not where its parent's first child is named");
        runParent_ = parent;
        runCount_ = 0;
        ++runs_;
      }
      ++runCount_;
    }
    if (pathLen > kScanDataPathLimit)
      return Fail(At() + " makes a path longer than " + std::to_string(kScanDataPathLimit) + " bytes");
    if (child != kNullNode) ++withChild_;
    slots_[pos_ >> 6] = static_cast<uint32_t>(pathLen << 8) | static_cast<uint32_t>((pos_ & 63) + 1);
    if (baseline_ != nullptr) baseline_->Add(static_cast<NodeRef>(pos_), parent, nm, r.flags(), r.size());
    const uint64_t next = pos_ + kNodeHeaderSize + nm.size() + 1;
    r.setNext(static_cast<NodeRef>(next));
    last_ = static_cast<NodeRef>(pos_);
    pos_ = next;
    ++i_;
    return true;
  }

  uint8_t* const data_;
  const std::size_t size_;
  const std::string_view expectedRoot_;
  uint32_t n_ = 0;
  uint32_t i_ = 0;
  uint64_t pos_ = 4;
  Baseline* baseline_ = nullptr;
  NodeRef last_ = kNullNode;
  std::size_t slotCount_ = 0;
  std::unique_ptr<uint32_t[]> slots_;
  uint64_t withChild_ = 0;  // records whose firstChild is set
  uint64_t runs_ = 0;       // child runs whose parent's firstChild is their first record
  NodeRef runParent_ = kNullNode;
  int64_t runCount_ = 0;
  char sep_ = '/';  // the separator of the tree's paths, from the root's name
  std::string reason_;
};

// Makes a checked image the tree.
ScanDataLoad Install(FolderTree& tree, std::unique_ptr<uint8_t[]> image, std::size_t size, const ImageChecker& check,
                     HardLinkTable* links = nullptr) {
  MutexLock lock(tree.Mutex());
  // Records after the n-th are ignored; the first append takes a new block. What the image
  // used fits a size_t: the image is in memory.
  const ImageFigures figures{4, check.last(), check.count(), static_cast<std::size_t>(check.used())};
  if (!tree.AdoptImage(std::move(image), size, figures)) {
    tree.FreeTree();
    return ScanDataLoad::Malformed;
  }
  if (links != nullptr) std::swap(tree.HardLinks(), *links);
  return ScanDataLoad::Loaded;
}

void Free(FolderTree& tree) {
  MutexLock lock(tree.Mutex());
  tree.FreeTree();
}

// The result of Install, with the reason when the tree could not take the image.
ScanDataLoadResult Installed(ScanDataLoad r) {
  if (r == ScanDataLoad::Loaded) return {r, std::string()};
  return {r, "the tree cannot take the image"};
}

// Reads the hard-link file at path for a checked .dat of datSize bytes hashing to datHash
// into links. Loaded when it is there, well formed and written with those very bytes;
// LinksMissing, LinksStale or LinksMalformed otherwise, with the reason.
ScanDataLoadResult ReadLinks(const std::string& path, const ImageChecker& check, uint64_t datSize, uint64_t datHash,
                             HardLinkTable& links) {
  File f = OpenByMode(path, OpenMode::Read);
  if (!f.IsOpen()) return {ScanDataLoad::LinksMissing, "its hard-link file '" + path + "' cannot be opened"};
  const auto malformed = [&path](const std::string& why) {
    return ScanDataLoadResult{ScanDataLoad::LinksMalformed, "its hard-link file '" + path + "' " + why};
  };
  const int64_t fileSize = f.Size();
  uint8_t head[kLinksHeader];
  if (fileSize < static_cast<int64_t>(kLinksHeader + kLinksTrailer) || !f.ReadExactly(head, kLinksHeader))
    return malformed("is too short");
  if (std::memcmp(head, kLinksMagic, 8) != 0) return malformed("is no hard-link file");
  const uint32_t version = LoadField<uint32_t>(head + 8);
  if (version != kLinksVersion && version != kLinksVersionWithoutCounts)
    return malformed("has version " + std::to_string(LoadField<uint32_t>(head + 8)) + ", not " +
                     std::to_string(kLinksVersion));
  const uint64_t entries = LoadField<uint32_t>(head + 12), holders = LoadField<uint32_t>(head + 16);
  const uint32_t flags = LoadField<uint32_t>(head + 20);
  // Every file of the table and every holder stands for a link that the tree counts as a
  // file, each once: the root's count bounds them before anything is read or allocated.
  const uint64_t files = static_cast<uint64_t>(check.RootFiles());
  if (entries + holders > files)
    return malformed("has " + std::to_string(entries) + " file entries and " + std::to_string(holders) +
                     " holder entries, more links than the tree's " + std::to_string(files) + " files");
  // The counts must account for the file's size exactly.
  if (kLinksHeader + entries * kLinksEntry + holders * 4 + kLinksTrailer != static_cast<uint64_t>(fileSize) ||
      (flags & ~kLinksVolumeKnown) != 0)
    return malformed("has counts or flags its size does not hold");
  const std::size_t rest = static_cast<std::size_t>(fileSize) - kLinksHeader;
  std::unique_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[rest]);
  if (!body || !f.ReadExactly(body.get(), rest)) return malformed("cannot be read whole");
  ContentHash h;
  h.Add(head, kLinksHeader);
  h.Add(body.get(), rest - kLinksTrailer);
  if (h.Value() != LoadField<uint64_t>(body.get() + rest - kLinksTrailer)) return malformed("fails its checksum");
  if (LoadField<uint64_t>(head + 32) != datSize || LoadField<uint64_t>(head + 40) != datHash)
    return {ScanDataLoad::LinksStale, "its hard-link file '" + path + "' was written for another save"};
  HardLinkTable t;
  if (flags & kLinksVolumeKnown) t.SetVolume(LoadField<uint64_t>(head + 24));
  // A folder named by the table is a record of the tree that has been read.
  auto readFolder = [&check](uint32_t at) { return check.IsRecord(at) && !(check.FlagsAt(at) & kNodeUnlisted); };
  const uint8_t* e = body.get();
  const uint8_t* held = body.get() + entries * kLinksEntry;
  uint64_t heldUsed = 0;
  for (uint64_t i = 0; i < entries; ++i, e += kLinksEntry) {
    HardLinkTable::FileId id{LoadField<uint64_t>(e), LoadField<uint64_t>(e + 8)};
    HardLinkTable::Entry x;
    x.size = LoadField<uint64_t>(e + 16);
    x.occupied = LoadField<uint64_t>(e + 24);
    x.counter = LoadField<uint32_t>(e + 32);
    x.mask = LoadField<uint32_t>(e + 36);
    const uint64_t n = LoadField<uint32_t>(e + 40);
    x.links = LoadField<uint32_t>(e + 44);
    if (x.size > kSize48Mask || x.occupied > kSize48Mask || x.mask >= (1u << kCategoryCount) ||
        (version == kLinksVersionWithoutCounts && x.links != 0))
      return malformed("has an entry out of range at offset " + std::to_string(kLinksHeader + i * kLinksEntry));
    if (!readFolder(x.counter))
      return malformed("names a counting folder at offset " + std::to_string(x.counter) + " that is no folder read");
    if (n > holders - heldUsed) return malformed("names more holders than it holds");
    x.holders.reserve(static_cast<std::size_t>(n));
    for (uint64_t k = 0; k < n; ++k) {
      const uint32_t at = LoadField<uint32_t>(held + 4 * (heldUsed + k));
      if (!readFolder(at))
        return malformed("names a holding folder at offset " + std::to_string(at) + " that is no folder read");
      x.holders.push_back(at);
    }
    heldUsed += n;
    if (!t.Insert(id, std::move(x))) return malformed("holds one file twice");
  }
  if (heldUsed != holders) return malformed("holds holders no entry names");
  std::swap(t, links);
  return {ScanDataLoad::Loaded, std::string()};
}

}  // namespace

ScanDataLoadResult AdoptScanImage(FolderTree& tree, std::unique_ptr<uint8_t[]> image, std::size_t size,
                                  std::string_view expectedRoot) {
  Free(tree);
  if (!image) return {ScanDataLoad::Malformed, "there is no image"};
  ImageChecker check(image.get(), size, expectedRoot);
  if (!check.Start() || !check.Advance(size) || !check.Finish()) return {ScanDataLoad::Malformed, check.reason()};
  return Installed(Install(tree, std::move(image), size, check));
}

namespace {

// LoadScanData without its care for the baseline. Without a tree, the file is checked and
// taken into the baseline only: its hard-link file is not read.
ScanDataLoadResult LoadScanFile(FolderTree* tree, const std::string& programDir, std::string_view driveRoot,
                                const std::string& datName, const VolumeIdentity& volume,
                                std::optional<int32_t> maxAgeDays, std::string* notice, Baseline* baseline);

// Whether a load with this result has checked the whole .dat and found it belongs to the
// file system: its figures are sound.
bool FiguresSound(ScanDataLoad code) {
  return code == ScanDataLoad::Loaded || code == ScanDataLoad::LinksMissing || code == ScanDataLoad::LinksStale ||
         code == ScanDataLoad::LinksMalformed;
}

// Loads with a baseline: it is dated, or emptied when the figures are not sound.
ScanDataLoadResult LoadWithBaseline(FolderTree* tree, const std::string& programDir, std::string_view driveRoot,
                                    const std::string& datName, const VolumeIdentity& volume,
                                    std::optional<int32_t> maxAgeDays, std::string* notice, Baseline* baseline) {
  if (baseline != nullptr) baseline->Clear();
  ScanDataLoadResult r = LoadScanFile(tree, programDir, driveRoot, datName, volume, maxAgeDays, notice, baseline);
  if (baseline != nullptr && (!FiguresSound(r.code) || !baseline->End(r.savedFileTime))) baseline->Clear();
  return r;
}

}  // namespace

ScanDataLoadResult LoadScanData(FolderTree& tree, const std::string& programDir, std::string_view driveRoot,
                                const VolumeIdentity& volume, std::optional<int32_t> maxAgeDays, std::string* notice,
                                Baseline* baseline) {
  return LoadWithBaseline(&tree, programDir, driveRoot, ScanDataFileName(driveRoot), volume, maxAgeDays, notice,
                          baseline);
}

ScanDataLoadResult LoadScanBaseline(Baseline& baseline, const std::string& programDir, std::string_view driveRoot,
                                    const VolumeIdentity& volume, std::optional<int32_t> maxAgeDays,
                                    std::string* notice) {
  return LoadWithBaseline(nullptr, programDir, driveRoot, ScanDataFileName(driveRoot), volume, maxAgeDays, notice,
                          &baseline);
}

ScanDataLoadResult LoadScanBaselineAs(Baseline& baseline, const std::string& programDir, std::string_view driveRoot,
                                      const std::string& datName, const VolumeIdentity& volume, std::string* notice) {
  if (!IsScanDataFileName(datName)) return {ScanDataLoad::Missing, "'" + datName + "' is no scan data file's name"};
  return LoadWithBaseline(nullptr, programDir, driveRoot, datName, volume, std::nullopt, notice, &baseline);
}

namespace {

ScanDataLoadResult LoadScanFile(FolderTree* tree, const std::string& programDir, std::string_view driveRoot,
                                const std::string& datName, const VolumeIdentity& volume,
                                std::optional<int32_t> maxAgeDays, std::string* notice, Baseline* baseline) {
  if (notice != nullptr) notice->clear();
  if (tree != nullptr) Free(*tree);
  if (!IsAbsoluteRoot(driveRoot))
    return {ScanDataLoad::Missing, "'" + std::string(driveRoot) + "' is no drive's root path"};
  if (programDir.empty()) return {ScanDataLoad::Missing, "there is no program folder"};
  const std::string path = programDir + kPathSeparator + datName;
  File f = OpenByMode(path, OpenMode::Read);
  if (!f.IsOpen()) {
    if (f.FailureReason().empty()) return {ScanDataLoad::Missing, "there is no file '" + path + "'"};
    if (notice != nullptr) *notice = "'" + path + "' " + f.FailureReason() + "; no saved tree is loaded from it";
    return {ScanDataLoad::Missing, "'" + path + "' " + f.FailureReason()};
  }
  const auto malformed = [&path](const std::string& why) {
    return ScanDataLoadResult{ScanDataLoad::Malformed, "'" + path + "': " + why};
  };
  const int64_t lastWrite = f.LastWriteTime();
  if (maxAgeDays.has_value()) {
    const int32_t age = ScanDataAgeDays(lastWrite);
    if (age > *maxAgeDays)
      return {ScanDataLoad::TooOld,
              "'" + path + "' is " + std::to_string(age) + " days old, more than " + std::to_string(*maxAgeDays)};
  }
  const int64_t fileSize = f.Size();
  if (fileSize < static_cast<int64_t>(kMinImage) || fileSize > static_cast<int64_t>(UINT32_MAX))
    return malformed("the file is " + std::to_string(fileSize) + " bytes long, outside " + std::to_string(kMinImage) +
                     " to " + std::to_string(UINT32_MAX));
  const std::size_t size = static_cast<std::size_t>(fileSize);
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size]);
  if (!image) return malformed("there is no memory to hold it");
  AdviseLargeBuffer(image.get(), size);
  // The whole file into the one block, checked piece by piece as it arrives.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  ImageChecker check(image.get(), size, driveRoot);
  check.TakeInto(baseline);
  ContentHash hash;
  std::size_t got = 0;
  while (got < size) {
    const std::size_t piece = std::min(kPiece, size - got);
    if (!f.ReadExactly(image.get() + got, piece)) return malformed("the file cannot be read whole");
    hash.Add(image.get() + got, piece);  // before the checks write the records' `next`
    const bool first = got == 0;
    got += piece;
    if (first && !check.Start()) return malformed(check.reason());
    if (!check.Advance(got)) return malformed(check.reason());
  }
  f.Close();
  if (!check.Finish()) return malformed(check.reason());
  // The file system it was saved from: a tree of another one is never used, nor one whose
  // file system is not known.
  VolumeBinding bound;
  ScanDataLoadResult v = ReadVolume(path + ".volume", bound);
  if (v.code != ScanDataLoad::Loaded) {
    v.reason = "'" + path + "': " + v.reason;
    return v;
  }
  if (bound.datSize != size || bound.datHash != hash.Value())
    return {ScanDataLoad::VolumeUnknown,
            "'" + path + "': its volume file '" + path + ".volume' was written for another save"};
  if (const std::string other = OtherFileSystemReason(bound.volume, volume); !other.empty()) {
    const std::string why = "'" + path + "' was saved from another file system at this mount point (" + other + ")";
    if (notice != nullptr) *notice = why + "; no saved tree is loaded from it";
    return {ScanDataLoad::OtherVolume, why};
  }
  if (tree == nullptr) return {ScanDataLoad::Loaded, std::string(), lastWrite, size};
  HardLinkTable links;
  ScanDataLoadResult l = ReadLinks(path + ".links", check, size, hash.Value(), links);
  if (l.code != ScanDataLoad::Loaded) {
    l.reason = "'" + path + "': " + l.reason;
    l.savedFileTime = lastWrite;  // the baseline's date
    l.fileBytes = size;
    return l;
  }
  ScanDataLoadResult loaded = Installed(Install(*tree, std::move(image), size, check, &links));
  if (loaded.code == ScanDataLoad::Loaded) {
    loaded.savedFileTime = lastWrite;
    loaded.fileBytes = size;
  }
  return loaded;
}

}  // namespace

int32_t ScanDataAgeDays(int64_t lastWriteFileTime, int64_t nowFileTime) {
  uint32_t nowHigh = static_cast<uint32_t>(static_cast<uint64_t>(nowFileTime) >> 32);
  uint32_t thenHigh = static_cast<uint32_t>(static_cast<uint64_t>(lastWriteFileTime) >> 32);
  int32_t diff = static_cast<int32_t>(nowHigh - thenHigh);
  return diff / 201;
}

int32_t ScanDataAgeDays(int64_t lastWriteFileTime) { return ScanDataAgeDays(lastWriteFileTime, CurrentFileTime()); }

int DeleteAllScanData(const std::string& programDir) {
  const int deleted = RemoveRegularFiles(programDir, IsScanDataFileName);
  // The companions of a saved tree go with it, also when the tree is gone already.
  RemoveRegularFiles(programDir, IsHardLinkFileName);
  RemoveRegularFiles(programDir, IsVolumeFileName);
  return deleted + RemoveStaleTemporaries(programDir, IsSavedTreeFileName);
}

}  // namespace ambrel
