/*
 * Keeps, beside the folder tree, a bounded list of the largest file names read and per-extension
 * totals, both filled by AddFolder as each folder is read, and answers Largest, Types and Answer
 * from them only when they are exact. Begin makes the empty list trusted; Forget, ForgetKinds,
 * MarkChanged and Drop withdraw what is no longer known. Trim keeps the list bounded by raising
 * the floor that folder readers gather by. Below, a remembered ancestor test, serves Drop and
 * Largest.
 */
#include "core/ScanFileList.h"

#include <algorithm>
#include <set>
#include <utility>

namespace ambrel {

namespace {

// Whether folders lie below folder top (top itself: as told), remembered along every
// chain of parents walked, so that many names cost about one step each.
class Below {
 public:
  // Seeding top with topItself decides whether top itself counts; every other folder is settled by
  // walking up to a known node.
  Below(const FolderTree& tree, NodeRef top, bool topItself) : tree_(tree), top_(top) { known_[top] = topItself; }
  bool operator()(NodeRef g) {
    chain_.clear();
    bool verdict = false;
    for (NodeRef a = g;;) {
      if (auto it = known_.find(a); it != known_.end()) {
        // Reaching top from below (chain not empty) counts as below even when topItself is false:
        // with topItself false, g == top gives false, a child of top gives true.
        verdict = it->second || (a == top_ && !chain_.empty());
        break;
      }
      chain_.push_back(a);
      a = tree_.node(a).parent();
      // The root was passed without meeting a known node, so the verdict stays false.
      if (a == kNullNode) break;
    }
    // Every folder on the chain takes the verdict, so a later name in the same folders stops after
    // one look-up.
    for (NodeRef c : chain_) known_[c] = verdict;
    return verdict;
  }

 private:
  const FolderTree& tree_;
  const NodeRef top_;
  std::unordered_map<NodeRef, bool> known_;
  std::vector<NodeRef> chain_;
};

}  // namespace

void ScanFileList::Begin() {
  Forget();
  trusted_ = true;
  kindsKnown_ = true;
}

void ScanFileList::Forget() {
  // Swapping with an empty vector frees the memory, where clear would keep it.
  std::vector<File>().swap(files_);
  std::vector<NodeRef>().swap(changed_);
  ForgetKinds();
  floor_.store(0, std::memory_order_relaxed);
  seq_ = 0;
  trusted_ = false;
}

ScanFileList::KindTotals* ScanFileList::KindOf(std::string_view raw) {
  // A spelling met before skips the fold; the stored pointer stays valid because unordered_map
  // elements do not move on rehash.
  if (auto it = byRaw_.find(raw); it != byRaw_.end()) return it->second;
  std::string folded = FileTypeOf(std::string(".").append(raw));
  auto k = kinds_.find(folded);
  if (k == kinds_.end()) {
    // At the bound both maps are dropped and kindsKnown_ turns false, so AddFolder stops adding
    // kinds.
    if (kinds_.size() >= kMaxKinds) {  // past the bound: the walk answers
      ForgetKinds();
      return nullptr;
    }
    k = kinds_.emplace(std::move(folded), KindTotals{}).first;
  }
  if (byRaw_.size() >= kMaxKinds) {  // spellings of the kinds, bounded too
    ForgetKinds();
    return nullptr;
  }
  byRaw_.emplace(std::string(raw), &k->second);
  return &k->second;
}

void ScanFileList::ForgetKinds() {
  kindsKnown_ = false;
  decltype(byRaw_)().swap(byRaw_);
  decltype(kinds_)().swap(kinds_);
}

void ScanFileList::AddFolder(NodeRef f, const FolderReading& reading, const std::vector<char>& counted) {
  if (!trusted_) return;
  // A reading not gathered by the floor may lack names the list needs, so the list cannot stay
  // exact.
  if (reading.ungathered) {
    Forget();
    return;
  }
  // The floor only rises; a reader may have gathered by a higher one than this list holds.
  if (reading.bigFloor > Floor()) floor_.store(reading.bigFloor, std::memory_order_relaxed);
  const uint64_t floor = Floor();
  for (const FolderReading::Big& b : reading.big) {
    // Names below the current floor are skipped, so every listed name keeps the rule that nothing
    // at or above the floor is missing.
    if (b.size < floor) continue;
    files_.push_back(
        File{seq_++, b.size, b.occupied, b.device, b.inode, f, b.modified, b.attributes, std::string(reading.Name(b))});
  }
  // Trimming only past twice the capacity keeps each trim's cost spread over at least capacity_
  // additions.
  if (files_.size() > 2 * capacity_) Trim();
  if (!kindsKnown_) return;
  // A spelling of an extension met before costs one look-up per folder, not a fold.
  kindOfReading_.clear();
  for (const FolderReading::Kind& k : reading.kinds) {
    KindTotals* t = KindOf(reading.Name(k));
    if (t == nullptr) return;
    kindOfReading_.push_back(t);
    // A kind with no files still gets its slot in kindOfReading_, so the linked files' kind
    // indexes below line up.
    if (k.files > 0) Add(*t, k.size, k.occupied, k.files, k.mask);
  }
  for (std::size_t i = 0; i < reading.linked.size() && i < counted.size(); ++i) {
    // Only the links this folder counts are added, so a file with several links is totalled once.
    if (!counted[i]) continue;
    const FolderReading::Linked& l = reading.linked[i];
    if (l.kind < kindOfReading_.size()) Add(*kindOfReading_[l.kind], l.size, l.occupied, 1, l.mask);
  }
}

void ScanFileList::Add(KindTotals& k, uint64_t size, uint64_t occupied, uint64_t files, uint32_t mask) {
  k.size = AddSaturated(k.size, size);
  k.occupied = AddSaturated(k.occupied, occupied);
  k.files += files;
  // The mask is replaced by the latest one, not combined.
  k.mask = mask;
}

void ScanFileList::Trim() {
  const auto keep = static_cast<std::ptrdiff_t>(capacity_);
  // With the descending order, the capacity_ largest land first. Example: capacity 3, sizes
  // 9,1,7,5,3 keep 9,7,5; the largest dropped is 3, so the floor becomes 4.
  std::nth_element(files_.begin(), files_.begin() + keep - 1, files_.end(),
                   [](const File& a, const File& b) { return a.size > b.size; });
  uint64_t dropped = 0;
  for (std::size_t i = capacity_; i < files_.size(); ++i) dropped = std::max(dropped, files_[i].size);
  files_.resize(capacity_);
  // Every name of dropped bytes or fewer may be missing from now on; none larger is.
  if (dropped + 1 > Floor()) floor_.store(dropped + 1, std::memory_order_relaxed);
}

void ScanFileList::MarkChanged(NodeRef f) {
  if (!trusted_ || f == kNullNode) return;
  ForgetKinds();
  // A folder already marked is not listed twice, yet the kinds are forgotten either way.
  if (std::find(changed_.begin(), changed_.end(), f) != changed_.end()) return;
  if (changed_.size() >= kMaxChanged) {
    Forget();
    return;
  }
  changed_.push_back(f);
}

void ScanFileList::Drop(const FolderTree& tree, NodeRef f, bool withFolder) {
  ForgetKinds();
  // With nothing listed there is nothing to erase, though the kinds are already unknown.
  if (files_.empty() && changed_.empty()) return;
  Below lost(tree, f, withFolder);
  std::erase_if(files_, [&](const File& e) { return lost(e.folder); });
  std::erase_if(changed_, [&](NodeRef c) { return lost(c); });  // read again (or gone): known again
}

bool ScanFileList::Largest(const FolderTree& tree, NodeRef f, const SurveyOptions& options, SurveyResult* out) const {
  if (!trusted_ || f == kNullNode || !tree.HasTree() || tree.Removed(f)) return false;
  const FolderNode fn = tree.node(f);
  if (fn.has(kNodeUnlisted) || fn.has(kNodeIncomplete)) return false;
  // The listed names under f, each with its folder's path relative to f.
  Below isUnder(tree, f, true);
  // A changed folder in f or below it means names under f may be stale.
  for (NodeRef changed : changed_)
    if (isUnder(changed)) return false;  // files changed there since the scan read them
  std::vector<const File*> c;
  uint64_t names = 0;
  for (const File& e : files_) {
    if (!isUnder(e.folder)) continue;
    // names counts every listed name under f, whatever its kind, so that it can be compared with
    // the tree's file count.
    ++names;
    if (options.onlyType && FileTypeOf(e.name) != options.type) continue;
    c.push_back(&e);
  }
  std::sort(c.begin(), c.end(),
            [](const File* a, const File* b) { return a->size != b->size ? a->size > b->size : a->seq < b->seq; });
  // A file with several links once, at the first of its names met.
  std::set<std::pair<uint64_t, uint64_t>> seen;
  uint64_t repeated = 0;
  std::erase_if(c, [&](const File* e) {
    // Device and inode both zero mark a single-link file, which is never merged.
    if (e->inode == 0 && e->device == 0) return false;
    // The sort puts the largest, earliest-met name of each file first, and that one is kept.
    if (seen.emplace(e->device, e->inode).second) return false;
    ++repeated;
    return true;
  });
  const uint64_t floor = Floor();
  const uint64_t totalNames = static_cast<uint64_t>(std::max(fn.totalFiles(), 0));
  const bool every = names == totalNames;
  std::size_t above = 0;
  while (above < c.size() && c[above]->size >= floor) ++above;
  // Without every name, at least count distinct files at or above the floor are needed. Example:
  // count 10 with 7 above the floor gives false.
  if (!every && above < options.count) return false;
  const std::size_t n = std::min(options.count, every ? c.size() : above);
  out->largest.clear();
  out->largest.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const File& e = *c[i];
    SurveyFile s;
    std::vector<std::string_view> parts;
    // The path is gathered from the file's folder up to f, then reversed; a file directly in f
    // gets an empty folder.
    for (NodeRef a = e.folder; a != f; a = tree.node(a).parent()) parts.emplace_back(tree.node(a).name());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (!s.folder.empty()) s.folder += '/';
      s.folder.append(*it);
    }
    s.name = e.name;
    s.size = e.size;
    s.occupied = e.occupied;
    s.modified = e.modified;
    s.attributes = e.attributes;
    s.categories = options.matcher != nullptr ? options.matcher->Match(MbStrRChr(e.name.c_str(), '.')) : 0;
    out->largest.push_back(std::move(s));
  }
  // Each repeated link name is taken off the tree's file count, and the result never goes below
  // zero.
  out->files = totalNames >= repeated ? totalNames - repeated : 0;
  // The +1 counts f itself.
  out->folders = static_cast<uint64_t>(std::max(fn.totalFolders(), 0)) + 1;
  out->unreadable = tree.CountUnreadable(f);
  out->size = fn.size().value();
  out->cancelled = false;
  return true;
}

bool ScanFileList::Types(const FolderTree& tree, NodeRef f, SurveyResult* out) const {
  // The kinds only ever describe the root's subtree.
  if (!KindsKnown() || f == kNullNode || f != tree.Root()) return false;
  const FolderNode fn = tree.node(f);
  if (fn.has(kNodeUnlisted) || fn.has(kNodeIncomplete)) return false;
  out->types.clear();
  out->types.reserve(kinds_.size());
  uint64_t files = 0, size = 0;
  for (const auto& [ext, k] : kinds_) {
    SurveyType t;
    t.extension = ext;
    t.size = k.size;
    t.occupied = k.occupied;
    t.files = k.files;
    t.categories = k.mask;
    files += k.files;
    size = AddSaturated(size, k.size);
    out->types.push_back(std::move(t));
  }
  std::sort(out->types.begin(), out->types.end(), [](const SurveyType& a, const SurveyType& b) {
    return a.size != b.size ? a.size > b.size : a.extension < b.extension;
  });
  out->files = files;
  out->folders = static_cast<uint64_t>(std::max(fn.totalFolders(), 0)) + 1;
  out->unreadable = tree.CountUnreadable(f);
  out->size = size;
  out->cancelled = false;
  return true;
}

bool ScanFileList::Answer(const FolderTree& tree, NodeRef f, const SurveyOptions& options, SurveyResult* out) const {
  SurveyResult r;
  // Types runs only when types are asked for and Largest only when count or onlyType asks, and a
  // part asked for that is not exact fails the whole answer.
  if (options.types && !Types(tree, f, &r)) return false;
  SurveyResult l;
  if ((options.count > 0 || options.onlyType) && !Largest(tree, f, options, &l)) return false;
  if (!options.types) {
    // Without types, the totals come from Largest.
    r.files = l.files;
    r.folders = l.folders;
    r.unreadable = l.unreadable;
    r.size = l.size;
  }
  r.largest = std::move(l.largest);
  *out = std::move(r);
  return true;
}

std::size_t ScanFileList::Bytes() const {
  // An estimate: strings of up to 15 bytes are taken as held inline, and each map node is counted
  // at 64 bytes beyond its value.
  std::size_t b = sizeof(*this) + files_.capacity() * sizeof(File);
  for (const File& e : files_)
    if (e.name.size() > 15) b += e.name.capacity() + 1;
  for (const auto& [ext, k] : kinds_) b += 64 + sizeof(k) + (ext.size() > 15 ? ext.capacity() + 1 : 0);
  for (const auto& [raw, k] : byRaw_) b += 64 + sizeof(k) + (raw.size() > 15 ? raw.capacity() + 1 : 0);
  return b;
}

}  // namespace ambrel
