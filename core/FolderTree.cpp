#include "core/FolderTree.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>

#include "core/Categories.h"
#include "core/HardLinkTable.h"
#include "core/ScanFileList.h"
#include "platform/Mbcs.h"
#include "platform/Platform.h"

namespace ambrel {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

PackedTime PackTm(const std::tm& tm) {
  int year = tm.tm_year + 1900;
  if (year < 1024 || year > 5119) return 0;
  return PackFields(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

// The local time's offset from UTC at unixSeconds, in seconds.
bool LocalOffset(int64_t unixSeconds, int64_t& offset) {
  std::tm tm{};
  if (!LocalTime(unixSeconds, tm)) return false;
  offset = DaysFromCivil(tm.tm_year + int64_t{1900}, tm.tm_mon + 1, tm.tm_mday) * 86400 + tm.tm_hour * 3600 +
           tm.tm_min * 60 + tm.tm_sec - unixSeconds;
  return true;
}

// The day (counted from 1970-01-01) holding second s, rounding down for times before 1970.
int64_t DayOf(int64_t s) { return s >= 0 ? s / 86400 : -((-s + 86399) / 86400); }

std::atomic<uint32_t> zoneGeneration{0};

}  // namespace

void ForgetTimeZone() { zoneGeneration.fetch_add(1, std::memory_order_relaxed); }

PackedTime PackTime(int64_t unixSeconds) {
  // The C library's conversion takes a process-wide lock and searches the zone's
  // transitions on every call, and the scanner converts two times per folder on several
  // threads. So each thread keeps the offset from UTC of the UTC days it met over which
  // the offset does not change; other days (a daylight-saving change) and far-off times
  // are converted by the library.
  constexpr int64_t kCachedRange = int64_t{1} << 40;  // beyond year 5119 either way
  struct Day {
    int64_t day = INT64_MIN;
    int64_t offset = 0;  // kMixed: the offset changes during the day
  };
  constexpr int64_t kMixed = INT64_MIN;
  struct Cache {
    uint32_t generation = 0;
    Day days[1024];
  };
  thread_local Cache cache;
  if (unixSeconds > -kCachedRange && unixSeconds < kCachedRange) {
    const uint32_t generation = zoneGeneration.load(std::memory_order_relaxed);
    if (cache.generation != generation) {
      cache = Cache{};
      cache.generation = generation;
    }
    const int64_t day = DayOf(unixSeconds);
    Day& c = cache.days[static_cast<uint64_t>(day) & 1023];
    if (c.day != day) {
      int64_t first = 0, last = 0;
      c.day = day;
      c.offset = LocalOffset(day * 86400, first) && LocalOffset(day * 86400 + 86399, last) && first == last &&
                         first > -86400 * 2 && first < 86400 * 2
                     ? first
                     : kMixed;
    }
    if (c.offset != kMixed) {
      const int64_t local = unixSeconds + c.offset;
      const int64_t localDay = DayOf(local);
      const int64_t second = local - localDay * 86400;
      int64_t year;
      int month, mday;
      CivilFromDays(localDay, year, month, mday);
      if (year < 1024 || year > 5119) return 0;
      return PackFields(static_cast<int>(year), month, mday, static_cast<int>(second / 3600),
                        static_cast<int>(second / 60 % 60));
    }
  }
  std::tm tm{};
  if (!LocalTime(unixSeconds, tm)) return 0;
  return PackTm(tm);
}

FolderTree::FolderTree()
    : pages_(new uint8_t*[kPageCount]()), hardLinks_(new HardLinkTable()), fileList_(new ScanFileList()) {}

FolderTree::~FolderTree() {
  MutexLock lock(mutex_);
  FreeTree();
}

int64_t FolderTree::TakeBlock() {
  if (nextPage_ + 1 > kPageCount) return -1;
  constexpr std::size_t pages = 1, size = kNodeBlockSize;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size]);
  if (!block) return -1;
  NodeRef base = static_cast<NodeRef>(nextPage_ << kPageBits);
  for (std::size_t k = 0; k < pages; ++k) pages_[nextPage_ + k] = block.get() + k * kPageSize;
  nextPage_ += pages;
  bytesHeld_ += size;
  StoreField<uint32_t>(block.get(), blockChain_);  // link to the block taken before
  owned_.push_back(std::move(block));
  // A block at page 0 has handle 0, which is also null: its link word is never a record,
  // and blockChain_ being non-null is what says a block is held, so page 0's block is
  // recorded by its end instead.
  blockChain_ = base == 0 ? static_cast<NodeRef>(1) : base;
  blockEnd_ = static_cast<NodeRef>(base + size);
  return base;
}

bool FolderTree::CreateRoot(std::string_view rootPath) {
  FreeTree();
  if (kNodeHeaderSize + rootPath.size() + 1 + 4 >= kNodeBlockSize) return false;
  if (TakeBlock() < 0) return false;
  root_ = 4;
  FolderNode r = node(root_);
  std::memset(r.data(), 0, kNodeHeaderSize + 4);
  std::memcpy(r.data() + kNodeHeaderSize, rootPath.data(), rootPath.size());
  r.data()[kNodeHeaderSize + rootPath.size()] = 0;
  r.setFlags(kAttrDirectory | kNodeUnlisted | kNodeIncomplete);
  r.setNext(static_cast<NodeRef>(root_ + kNodeHeaderSize + rootPath.size() + 1));
  lastNode_ = root_;
  nodeCount_ = 1;
  currentFolder_ = root_;
  return true;
}

NodeRef FolderTree::AppendFolder(std::string_view name, uint32_t attributes, PackedTime created, PackedTime modified) {
  if (!HasTree()) return kNullNode;
  FolderNode last = node(lastNode_);
  uint64_t p = last.next();
  uint64_t need = kNodeHeaderSize + name.size() + 1;
  if (need + 4 >= kNodeBlockSize) return kNullNode;
  if (!(p + need < blockEnd_)) {
    int64_t base = TakeBlock();
    if (base < 0) return kNullNode;
    p = base + 4;
    last.setNext(static_cast<NodeRef>(p));
    for (NodeRef e : endLinks_) node(e).setNext(static_cast<NodeRef>(p));
  }
  endLinks_.clear();
  NodeRef r = static_cast<NodeRef>(p);
  FolderNode n = node(r);
  std::memset(n.data(), 0, kNodeHeaderSize);
  n.setNext(static_cast<NodeRef>(p + need));
  n.setCreated(created);
  n.setModified(modified);
  n.setFlags((attributes & 0xFFFFu & ~kNodeUnreadable) | kNodeUnlisted | kNodeIncomplete);
  std::memcpy(n.data() + kNodeHeaderSize, name.data(), name.size());
  n.data()[kNodeHeaderSize + name.size()] = 0;
  lastNode_ = r;
  ++nodeCount_;
  return r;
}

void FolderTree::StoreReadFolder(NodeRef f, const FolderFigures& own) {
  FolderNode n = node(f);
  n.setSize(own.size);
  n.setOccupied(own.occupied);
  n.setTotalFiles(own.files);
  n.setDirectFiles(own.files);
  n.setTotalFolders(own.folders);
  n.setDirectFolders(own.folders);
  n.clear(own.folders == 0 ? kNodeUnlisted | kNodeIncomplete : kNodeUnlisted);
  if (own.unreadable)
    n.set(kNodeUnreadable);
  else
    n.clear(kNodeUnreadable);
  for (int j = 0; j < kCategoryCount; ++j) n.setShare(j, own.shares[j]);
  if (own.files == 0 && own.size.value() == 0 && own.occupied.value() == 0) {
    // No files (a folder of folders, as in long chains): only the folder counts move.
    if (own.folders != 0)
      for (NodeRef a = n.parent(); a != kNullNode; a = node(a).parent()) {
        FolderNode an = node(a);
        an.setTotalFolders(an.totalFolders() + own.folders);
      }
    return;
  }
  for (NodeRef a = n.parent(); a != kNullNode; a = node(a).parent()) {
    FolderNode an = node(a);
    an.setTotalFiles(an.totalFiles() + own.files);
    an.setTotalFolders(an.totalFolders() + own.folders);
    Size48 as = an.size(), ao = an.occupied();
    AddSize48(as, own.size);
    AddSize48(ao, own.occupied);
    an.setSize(as);
    an.setOccupied(ao);
  }
}

NodeRef FolderTree::AppendReadFolder(NodeRef parent, std::string_view name, uint32_t attributes, PackedTime created,
                                     PackedTime modified, const FolderFigures& own, bool finished) {
  NodeRef r = AppendFolder(name, attributes, created, modified);
  if (r == kNullNode) return r;
  fileList_->Forget();  // its files were not read by a scan: the kept list cannot know them
  FolderNode n = node(r), p = node(parent);
  n.setParent(parent);
  if (p.firstChild() == kNullNode) p.setFirstChild(r);
  p.setDirectFolders(p.directFolders() + 1);
  for (NodeRef a = parent; a != kNullNode; a = node(a).parent()) {
    FolderNode an = node(a);
    an.setTotalFolders(an.totalFolders() + 1);
  }
  FolderFigures figures = own;
  figures.folders = 0;
  StoreReadFolder(r, figures);
  if (!finished) n.set(kNodeIncomplete);
  return r;
}

char* FolderTree::BuildPath(NodeRef r, char* buf, std::size_t cap) const {
  // Iterative: the length is measured walking up, then the names are written from the
  // end, so that any depth is handled without recursion.
  NodeRef top = r;
  std::size_t total = 0;
  for (NodeRef a = r; a != kNullNode; a = node(a).parent()) {
    top = a;
    if (node(a).parent() != kNullNode) total += 1 + node(a).nameLength();
  }
  FolderNode rootNode = node(top);
  const std::size_t rootLen = rootNode.nameLength();
  if (rootLen == 0 || rootLen + 1 > cap) return nullptr;
  const char sep = PathSeparatorOf(rootNode.name());
  const char* rootSlash = MbStrRChr(rootNode.name(), sep);
  // Children are joined at the root's last separator, which their separator replaces.
  const std::size_t base = rootSlash ? static_cast<std::size_t>(rootSlash - rootNode.name()) : rootLen;
  if (r == top) {
    std::memcpy(buf, rootNode.name(), rootLen + 1);
    return buf + base;
  }
  if (base + total + 1 > cap) return nullptr;
  std::memcpy(buf, rootNode.name(), base);
  char* end = buf + base + total;
  *end = 0;
  char* p = end;
  for (NodeRef a = r; a != top; a = node(a).parent()) {
    FolderNode n = node(a);
    std::size_t len = n.nameLength();
    p -= len;
    std::memcpy(p, n.name(), len);
    *--p = sep;
  }
  return end;
}

std::string FolderTree::PathOf(NodeRef r) const {
  std::vector<NodeRef> chain;
  for (NodeRef p = r; p != kNullNode; p = node(p).parent()) chain.push_back(p);
  std::string path = node(chain.back()).name();
  const char sep = PathSeparatorOf(path);
  if (chain.size() > 1 && !path.empty() && path.back() == sep) path.pop_back();
  for (std::size_t i = chain.size() - 1; i-- > 0;) {
    path += sep;
    path += node(chain[i]).name();
  }
  return path;
}

NodeRef FolderTree::FindChild(NodeRef f, std::string_view name) const {
  NodeRef exact = kNullNode, folded = kNullNode;
  if (node(f).firstChild() == kNullNode) return kNullNode;
  ForEachChild(f, [&](NodeRef c) {
    if (exact != kNullNode) return;
    const char* n = node(c).name();
    if (std::string_view(n) == name)
      exact = c;
    else if (folded == kNullNode && EqualNoCase(n, name))
      folded = c;
  });
  return exact != kNullNode ? exact : folded;
}

NodeRef FolderTree::FindDeepest(std::string_view path) const {
  NodeRef found = root_;
  std::size_t skip = node(root_).nameLength();
  if (path.size() <= skip) return found;
  std::string rest(path.substr(skip));
  const char* s = rest.c_str();
  const char sep = Separator();
  for (;;) {
    const char* slash = MbStrChr(s, sep);
    std::string_view comp(s, slash ? static_cast<std::size_t>(slash - s) : std::strlen(s));
    NodeRef c = FindChild(found, comp);
    if (c == kNullNode) break;
    found = c;
    if (slash == nullptr) break;
    s = slash + 1;
  }
  return found;
}

bool FolderTree::Removed(NodeRef r) const {
  for (NodeRef p = r; p != kNullNode; p = node(p).parent())
    if (node(p).has(kNodeRemoved)) return true;
  return false;
}

bool FolderTree::ReadsBefore(NodeRef f, NodeRef g) const {
  if (f == g) return false;
  auto depth = [this](NodeRef x) {
    std::size_t d = 0;
    for (NodeRef a = node(x).parent(); a != kNullNode; a = node(a).parent()) ++d;
    return d;
  };
  std::size_t df = depth(f), dg = depth(g);
  NodeRef a = f, b = g;
  for (; df > dg; --df) a = node(a).parent();
  for (; dg > df; --dg) b = node(b).parent();
  if (a == b) return a == f;  // one holds the other: the holder is read first
  for (;;) {
    const NodeRef pa = node(a).parent(), pb = node(b).parent();
    if (pa == pb) return a < b;
    a = pa;
    b = pb;
  }
}

void FolderTree::FreeTree() {
  owned_.clear();
  for (std::size_t k = 0; k < nextPage_; ++k) pages_[k] = nullptr;
  nextPage_ = 0;
  bytesHeld_ = 0;
  endLinks_.clear();
  blockChain_ = blockEnd_ = kNullNode;
  root_ = lastNode_ = currentFolder_ = kNullNode;
  nodeCount_ = 0;
  ++generation_;
  hardLinks_->Clear();
  fileList_->Forget();
}

void FolderTree::MarkRemovedBelow(NodeRef f) {
  ++removals_;
  // Iterative over an explicit stack: trees can be deeper than the thread's stack allows.
  std::vector<NodeRef> stack{f};
  while (!stack.empty()) {
    NodeRef g = stack.back();
    stack.pop_back();
    NodeRef c = node(g).firstChild();
    if (c == kNullNode) continue;
    node(c).set(kNodeRemoved);
    NodeRef q = c;
    NodeRef after = kNullNode;
    bool endsChain = false;
    for (;;) {
      FolderNode qn = node(q);
      if (qn.firstChild() != kNullNode && (q == c || !qn.has(kNodeRemoved))) stack.push_back(q);
      if (q == lastNode_) {
        endsChain = true;
        after = qn.next();
        break;
      }
      NodeRef nx = qn.next();
      // A removed record inside the run (a child removed earlier) keeps its own next,
      // which leads to its next sibling; a first-of-run record skips runs further down
      // the chain, which are never F's siblings, so following next stays within the run.
      if (node(nx).parent() != g) {
        after = nx;
        break;
      }
      q = nx;
    }
    node(c).setNext(after);
    if (endsChain) endLinks_.push_back(c);
  }
}

void FolderTree::RemoveSubtree(NodeRef f, bool withFolder) {
  FolderNode n = node(f);
  fileList_->Drop(*this, f, withFolder);
  MarkRemovedBelow(f);
  int32_t k = n.totalFolders() + (withFolder ? 1 : 0);
  int32_t files = n.totalFiles();
  Size48 size = n.size(), occupied = n.occupied();
  std::array<Size48, kCategoryCount> amounts = CategoryBytes(n);
  nodeCount_ -= static_cast<uint32_t>(k);
  NodeRef parent = n.parent();
  // A subtree without files holds no link: the table is not walked for it.
  if (parent == kNullNode) {
    if (files > 0) hardLinks_->Release(*this, f);
    return;
  }
  if (withFolder) {
    n.set(kNodeRemoved);
    FolderNode p = node(parent);
    p.setDirectFolders(p.directFolders() - 1);
    if (p.directFolders() <= 0) {
      p.setDirectFolders(0);
      p.setFirstChild(kNullNode);
    } else if (p.firstChild() == f) {
      NodeRef q = kNullNode;
      if (f != lastNode_) {
        q = n.next();
        while (node(q).has(kNodeRemoved)) {
          if (q == lastNode_) {
            q = kNullNode;
            break;
          }
          q = node(q).next();
        }
      }
      p.setFirstChild(q != kNullNode && node(q).parent() == parent ? q : kNullNode);
    }
  }
  for (NodeRef a = parent; a != kNullNode; a = node(a).parent()) {
    FolderNode an = node(a);
    an.setTotalFolders(an.totalFolders() - k);
    an.setTotalFiles(an.totalFiles() - files);
    Size48 before = an.size();
    Size48 s = before;
    SubSize48(s, size);
    an.setSize(s);
    Size48 o = an.occupied();
    SubSize48(o, occupied);
    an.setOccupied(o);
    RemoveCategoryBytes(an, amounts, before);
  }
  if (files > 0) hardLinks_->Release(*this, f);
}

void FolderTree::ResetForRescan(NodeRef f) {
  RemoveSubtree(f, false);
  // f's own files go too; a root read again starts the kept list afresh.
  if (f == root_)
    fileList_->Begin();
  else
    fileList_->Drop(*this, f, true);
  FolderNode n = node(f);
  n.setFirstChild(kNullNode);
  for (int i = 0; i < kCategoryCount; ++i) n.setShare(i, 0);
  n.setDirectFolders(0);
  n.setDirectFiles(0);
  n.setTotalFolders(0);
  n.setTotalFiles(0);
  n.setSize(Size48{});
  n.setOccupied(Size48{});
  n.clear(kNodeUnreadable);
  n.set(kNodeUnlisted);
  for (NodeRef a = f; a != kNullNode; a = node(a).parent()) node(a).set(kNodeIncomplete);
}

uint32_t FolderTree::CountUnreadable(NodeRef f) const {
  if (!HasTree() || f == kNullNode) return 0;
  uint32_t count = 0;
  std::vector<NodeRef> todo{f};
  while (!todo.empty()) {
    const NodeRef x = todo.back();
    todo.pop_back();
    if (node(x).has(kNodeUnreadable)) ++count;
    ForEachChild(x, [&](NodeRef c) { todo.push_back(c); });
  }
  return count;
}

bool FolderTree::AdoptImage(std::unique_ptr<uint8_t[]> image, std::size_t size, const ImageFigures& figures) {
  FreeTree();
  std::size_t pages = (size + kPageSize - 1) / kPageSize;
  if (pages == 0 || pages > kPageCount) return false;
  if (figures.used > size || figures.root == kNullNode || figures.root >= figures.used ||
      figures.lastNode < figures.root || figures.lastNode >= figures.used || figures.nodeCount == 0)
    return false;
  for (std::size_t k = 0; k < pages; ++k) pages_[k] = image.get() + k * kPageSize;
  nextPage_ = pages;
  bytesHeld_ = size;
  StoreField<uint32_t>(image.get(), 0);
  owned_.push_back(std::move(image));
  blockChain_ = 1;  // the image block, at handle 0
  root_ = figures.root;
  lastNode_ = figures.lastNode;
  nodeCount_ = figures.nodeCount;
  currentFolder_ = root_;
  // Records after the last are ignored; the first append takes a new block.
  blockEnd_ = static_cast<NodeRef>(figures.used);
  return true;
}

}  // namespace ambrel
