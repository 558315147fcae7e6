#include "core/scan_data.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>

#include "core/mbcs.h"
#include "platform/FileIO.h"
#include "platform/Platform.h"
#include "settings/settings.h"
#include "view/drives.h"

namespace ambrel {
namespace {

constexpr std::size_t kMinImage = 4 + kNodeHeaderSize + 1;
constexpr uint32_t kSavedFlagBits = 0xFFFFu | kNodeUnlisted | kNodeIncomplete;

// Walks the tree's records in storage order, skipping removed ones, and gives each its
// file offset in its `next` field for the time of the save; restores every `next` when
// it ends. False when the chain does not hold nodeCount records.
class OffsetWalk {
 public:
  explicit OffsetWalk(const FolderTree& tree) : tree_(tree) {}
  ~OffsetWalk() {
    for (std::size_t k = 0; k < order_.size(); ++k) tree_.node(order_[k]).setNext(savedNext_[k]);
  }

  bool Run() {
    const uint32_t n = tree_.nodeCount;
    if (!tree_.HasTree() || n == 0) return false;
    const NodeRef endPos = tree_.node(tree_.lastNode).next();
    // nodeCount comes from the tree's totals; the records held bound it in any case.
    const std::size_t most = std::min<std::size_t>(n, tree_.BytesHeld() / (kNodeHeaderSize + 1) + 1);
    order_.reserve(most);
    savedNext_.reserve(most);
    uint64_t offset = 4;
    NodeRef cur = tree_.root;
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
      if (i + 1 < n && (cur == tree_.lastNode || nx <= cur)) return false;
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
  std::vector<NodeRef> order_;
  std::vector<NodeRef> savedNext_;
  uint64_t size_ = 0;
};

bool IsAbsoluteRoot(std::string_view root) { return IsAbsolutePath(root); }

}  // namespace

bool IsScanDataFileName(std::string_view name) {
  return name.size() > 10 && name.starts_with("Drive_") && name.ends_with(".dat");
}

std::string ScanDataFileName(std::string_view rootPath) {
  return "Drive_" + DriveKey(rootPath) + ".dat";
}

bool FormatScanData(const FolderTree& tree, std::vector<uint8_t>& out) {
  out.clear();
  std::lock_guard<std::mutex> lock(tree.Mutex());
  OffsetWalk walk(tree);
  if (!walk.Run()) return false;
  out.reserve(walk.size());
  return walk.Emit([&out](const uint8_t* p, std::size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  });
}

bool SaveScanData(const FolderTree& tree, const std::string& programDir, std::string_view driveRoot) {
  if (!IsAbsoluteRoot(driveRoot) || programDir.empty()) return false;
  std::lock_guard<std::mutex> lock(tree.Mutex());
  if (!tree.HasTree() || tree.node(tree.root).name() != driveRoot) return false;
  OffsetWalk walk(tree);
  if (!walk.Run()) return false;
  RemoveStaleTemporaries(programDir, IsScanDataFileName);
  File f = OpenByMode(programDir + kPathSeparator + ScanDataFileName(driveRoot), OpenMode::WriteNew);
  if (!f.IsOpen()) return false;
  if (!walk.Emit([&f](const uint8_t* p, std::size_t n) { return f.Write(p, n); })) return false;
  return f.Commit();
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
    if (size_ < kMinImage || size_ > UINT32_MAX) return false;
    n_ = LoadField<uint32_t>(data_);
    // Every record takes at least 65 bytes: a larger count cannot be held by the data.
    if (n_ == 0 || n_ > (size_ - 4) / (kNodeHeaderSize + 1)) return false;
    // One entry per 64-byte slot of the image: records are at least 65 bytes long, so a
    // slot holds at most one record start. Entry = path length << 8 | (start in slot) + 1.
    slotCount_ = size_ / 64 + 1;
    slots_.reset(new (std::nothrow) uint32_t[slotCount_]);
    if (!slots_) return false;
    AdviseLargeBuffer(slots_.get(), slotCount_ * sizeof(uint32_t));
    std::memset(slots_.get(), 0, slotCount_ * sizeof(uint32_t));
    return true;
  }

  // Checks every record lying wholly within the first `available` bytes. False when a
  // record fails a check (or the data ends before the n-th record).
  bool Advance(std::size_t available) {
    const bool all = available >= size_;
    while (i_ < n_) {
      if (pos_ + kNodeHeaderSize > available) return !all;
      uint8_t* rec = data_ + pos_;
      const char* name = reinterpret_cast<const char*>(rec + kNodeHeaderSize);
      // Names are short: a plain scan beats a library search sized for the whole rest.
      const char* const limit = reinterpret_cast<const char*>(data_ + available);
      const char* nul = name;
      while (nul < limit && *nul != 0) ++nul;
      if (nul == limit) return !all;
      if (!CheckRecord(rec, std::string_view(name, static_cast<std::size_t>(nul - name)))) return false;
    }
    return true;
  }

  // After the last Advance: true when all n records passed and the child runs agree.
  bool Finish() { return i_ == n_ && EndRun() && withChild_ == runs_; }

  uint32_t count() const { return n_; }
  NodeRef last() const { return last_; }
  uint64_t used() const { return pos_; }

 private:
  uint32_t StartEntry(uint64_t at) const {
    if (at >= size_) return 0;
    uint32_t e = slots_[at >> 6];
    return (e & 0xFF) == (at & 63) + 1 ? e : 0;
  }
  bool EndRun() const {
    return runParent_ == kNullNode ||
           LoadField<int32_t>(data_ + runParent_ + node_off::directFolders) == runCount_;
  }

  bool CheckRecord(uint8_t* rec, std::string_view nm) {
    FolderNode r(rec);
    if ((r.flags() & ~kSavedFlagBits) != 0) return false;
    const NodeRef parent = r.parent();
    const NodeRef child = r.firstChild();
    if (child == kNullNode && r.directFolders() != 0) return false;
    // Counts that later changes cannot carry past the 32-bit range.
    if (r.directFiles() < 0 || r.totalFiles() < r.directFiles() || r.totalFiles() > kScanDataCountLimit ||
        r.totalFolders() < r.directFolders() || static_cast<uint32_t>(r.totalFolders()) >= n_)
      return false;
    uint64_t pathLen;
    if (i_ == 0) {
      if (parent != kNullNode || nm.empty()) return false;
      if (!expectedRoot_.empty() && nm != expectedRoot_) return false;
      sep_ = PathSeparatorOf(nm);
      pathLen = nm.size();
    } else {
      // A name is one path component: never empty, ".", ".." or holding '/' or the
      // tree's separator (a Shift-JIS trail byte equal to the backslash is none).
      if (nm.empty() || nm == "." || nm == ".." || nm.find('/') != std::string_view::npos ||
          MbStrChr(nm.data(), sep_) != nullptr)
        return false;
      // The parent is a record stored before this one (so every chain of parents ends at
      // the root).
      uint32_t pe = StartEntry(parent);
      if (pe == 0) return false;
      pathLen = (pe >> 8) + (parent == 4 ? 0 : 1) + nm.size();
      // Children of a folder are one run, starting at the folder's firstChild.
      if (parent != runParent_) {
        if (!EndRun()) return false;
        if (LoadField<uint32_t>(data_ + parent + node_off::firstChild) != pos_) return false;
        runParent_ = parent;
        runCount_ = 0;
        ++runs_;
      }
      ++runCount_;
    }
    if (pathLen > kScanDataPathLimit) return false;
    if (child != kNullNode) ++withChild_;
    slots_[pos_ >> 6] = static_cast<uint32_t>(pathLen << 8) | static_cast<uint32_t>((pos_ & 63) + 1);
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
  NodeRef last_ = kNullNode;
  std::size_t slotCount_ = 0;
  std::unique_ptr<uint32_t[]> slots_;
  uint64_t withChild_ = 0;  // records whose firstChild is set
  uint64_t runs_ = 0;       // child runs whose parent's firstChild is their first record
  NodeRef runParent_ = kNullNode;
  int64_t runCount_ = 0;
  char sep_ = '/';  // the separator of the tree's paths, from the root's name
};

// Makes a checked image the tree.
ScanDataLoad Install(FolderTree& tree, std::unique_ptr<uint8_t[]> image, std::size_t size,
                     const ImageChecker& check) {
  std::lock_guard<std::mutex> lock(tree.Mutex());
  if (!tree.AdoptImage(std::move(image), size)) {
    tree.FreeTree();
    return ScanDataLoad::Malformed;
  }
  tree.root = 4;
  tree.lastNode = check.last();
  tree.nodeCount = check.count();
  tree.currentFolder = tree.root;
  tree.scanCursor = tree.root;
  // Records after the n-th are ignored; the first append takes a new block.
  tree.blockEnd = static_cast<NodeRef>(check.used());
  return ScanDataLoad::Loaded;
}

void Free(FolderTree& tree) {
  std::lock_guard<std::mutex> lock(tree.Mutex());
  tree.FreeTree();
}

}  // namespace

ScanDataLoad AdoptScanImage(FolderTree& tree, std::unique_ptr<uint8_t[]> image, std::size_t size,
                            std::string_view expectedRoot) {
  Free(tree);
  if (!image) return ScanDataLoad::Malformed;
  ImageChecker check(image.get(), size, expectedRoot);
  if (!check.Start() || !check.Advance(size) || !check.Finish()) return ScanDataLoad::Malformed;
  return Install(tree, std::move(image), size, check);
}

ScanDataLoad LoadScanData(FolderTree& tree, const Settings& settings, std::string_view driveRoot,
                          std::string* notice) {
  if (notice != nullptr) notice->clear();
  Free(tree);
  if (!IsAbsoluteRoot(driveRoot) || settings.ProgramDir.empty()) return ScanDataLoad::Missing;
  const std::string path = settings.ProgramDir + kPathSeparator + ScanDataFileName(driveRoot);
  File f = OpenByMode(path, OpenMode::Read);
  if (!f.IsOpen()) {
    if (notice != nullptr && !f.FailureReason().empty())
      *notice = "'" + path + "' " + f.FailureReason() + "; no saved tree is loaded from it";
    return ScanDataLoad::Missing;
  }
  if (settings.OldCheck != 0 && ScanDataAgeDays(f.LastWriteTime()) > settings.OpenDate)
    return ScanDataLoad::TooOld;
  const int64_t fileSize = f.Size();
  if (fileSize < static_cast<int64_t>(kMinImage) || fileSize > static_cast<int64_t>(UINT32_MAX))
    return ScanDataLoad::Malformed;
  const std::size_t size = static_cast<std::size_t>(fileSize);
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size]);
  if (!image) return ScanDataLoad::Malformed;
  AdviseLargeBuffer(image.get(), size);
  // The whole file into the one block, checked piece by piece as it arrives.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  ImageChecker check(image.get(), size, driveRoot);
  std::size_t got = 0;
  while (got < size) {
    const std::size_t piece = std::min(kPiece, size - got);
    if (!f.ReadExactly(image.get() + got, piece)) return ScanDataLoad::Malformed;
    const bool first = got == 0;
    got += piece;
    if (first && !check.Start()) return ScanDataLoad::Malformed;
    if (!check.Advance(got)) return ScanDataLoad::Malformed;
  }
  f.Close();
  if (!check.Finish()) return ScanDataLoad::Malformed;
  return Install(tree, std::move(image), size, check);
}

int32_t ScanDataAgeDays(int64_t lastWriteFileTime, int64_t nowFileTime) {
  uint32_t nowHigh = static_cast<uint32_t>(static_cast<uint64_t>(nowFileTime) >> 32);
  uint32_t thenHigh = static_cast<uint32_t>(static_cast<uint64_t>(lastWriteFileTime) >> 32);
  int32_t diff = static_cast<int32_t>(nowHigh - thenHigh);
  return diff / 201;
}

int32_t ScanDataAgeDays(int64_t lastWriteFileTime) {
  return ScanDataAgeDays(lastWriteFileTime, CurrentFileTime());
}

#if !defined(_WIN32)
// (Windows: platform/win32/Win32ScanData.cpp.)
int DeleteAllScanData(const std::string& programDir) {
  int fd = ::open(programDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  int deleted = 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    if (IsScanDataFileName(e->d_name)) names.emplace_back(e->d_name);
  }
  for (const std::string& nm : names) {
    struct stat st{};
    if (::fstatat(fd, nm.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::unlinkat(fd, nm.c_str(), 0) == 0)
      ++deleted;
  }
  ::closedir(dir);
  return deleted + RemoveStaleTemporaries(programDir, IsScanDataFileName);
}
#endif

}  // namespace ambrel
