#include "core/ScanFileList.h"

#include <algorithm>
#include <set>
#include <utility>

namespace ambrel {

void ScanFileList::Begin() {
  Forget();
  trusted_ = true;
  kindsKnown_ = true;
}

void ScanFileList::Forget() {
  std::vector<File>().swap(files_);
  std::unordered_map<std::string, KindTotals>().swap(kinds_);
  floor_.store(0, std::memory_order_relaxed);
  seq_ = 0;
  trusted_ = false;
  kindsKnown_ = false;
}

void ScanFileList::AddKind(const std::string& folded, uint64_t size, uint64_t occupied, uint64_t files, uint32_t mask) {
  if (!kindsKnown_) return;
  auto it = kinds_.find(folded);
  if (it == kinds_.end()) {
    if (kinds_.size() >= kMaxKinds) {  // past the bound: the walk answers
      kindsKnown_ = false;
      std::unordered_map<std::string, KindTotals>().swap(kinds_);
      return;
    }
    it = kinds_.emplace(folded, KindTotals{}).first;
  }
  KindTotals& k = it->second;
  k.size = AddSaturated(k.size, size);
  k.occupied = AddSaturated(k.occupied, occupied);
  k.files += files;
  k.mask = mask;
}

void ScanFileList::AddFolder(NodeRef f, const FolderReading& reading, const std::vector<char>& counted) {
  if (!trusted_) return;
  if (reading.ungathered) {
    Forget();
    return;
  }
  if (reading.bigFloor > Floor()) floor_.store(reading.bigFloor, std::memory_order_relaxed);
  const uint64_t floor = Floor();
  for (const FolderReading::Big& b : reading.big) {
    if (b.size < floor) continue;
    files_.push_back(
        File{seq_++, b.size, b.occupied, b.device, b.inode, f, b.modified, b.attributes, std::string(reading.Name(b))});
  }
  if (files_.size() > 2 * capacity_) Trim();
  if (!kindsKnown_) return;
  // Kinds fold here, once per raw extension of the folder, not once per file.
  std::vector<std::string> folded(reading.kinds.size());
  for (std::size_t i = 0; i < reading.kinds.size(); ++i) {
    const FolderReading::Kind& k = reading.kinds[i];
    folded[i] = FileTypeOf(std::string(".").append(reading.Name(k)));
    if (k.files > 0) AddKind(folded[i], k.size, k.occupied, k.files, k.mask);
  }
  for (std::size_t i = 0; i < reading.linked.size() && i < counted.size(); ++i) {
    if (!counted[i]) continue;
    const FolderReading::Linked& l = reading.linked[i];
    if (l.kind < folded.size()) AddKind(folded[l.kind], l.size, l.occupied, 1, l.mask);
  }
}

void ScanFileList::Trim() {
  const auto keep = static_cast<std::ptrdiff_t>(capacity_);
  std::nth_element(files_.begin(), files_.begin() + keep - 1, files_.end(),
                   [](const File& a, const File& b) { return a.size > b.size; });
  uint64_t dropped = 0;
  for (std::size_t i = capacity_; i < files_.size(); ++i) dropped = std::max(dropped, files_[i].size);
  files_.resize(capacity_);
  // Every name of dropped bytes or fewer may be missing from now on; none larger is.
  if (dropped + 1 > Floor()) floor_.store(dropped + 1, std::memory_order_relaxed);
}

void ScanFileList::Drop(const FolderTree& tree, NodeRef f, bool withFolder) {
  kindsKnown_ = false;
  std::unordered_map<std::string, KindTotals>().swap(kinds_);
  if (files_.empty()) return;
  std::unordered_map<NodeRef, bool> below;  // folder -> lies below f (f itself: withFolder)
  below[f] = withFolder;
  auto lost = [&](NodeRef g) {
    std::vector<NodeRef> chain;
    bool verdict = false;
    for (NodeRef a = g;;) {
      if (auto it = below.find(a); it != below.end()) {
        verdict = it->second || (a == f && !chain.empty());
        break;
      }
      chain.push_back(a);
      a = tree.node(a).parent();
      if (a == kNullNode) break;
    }
    for (NodeRef c : chain) below[c] = verdict;
    return verdict;
  };
  std::erase_if(files_, [&](const File& e) { return lost(e.folder); });
}

bool ScanFileList::Largest(const FolderTree& tree, NodeRef f, const SurveyOptions& options, SurveyResult* out) const {
  if (!trusted_ || f == kNullNode || !tree.HasTree() || tree.Removed(f)) return false;
  const FolderNode fn = tree.node(f);
  if (fn.has(kNodeUnlisted) || fn.has(kNodeIncomplete)) return false;
  // The listed names under f, each with its folder's path relative to f.
  std::unordered_map<NodeRef, bool> under{{f, true}};
  auto isUnder = [&](NodeRef g) {
    std::vector<NodeRef> chain;
    bool verdict = false;
    for (NodeRef a = g;;) {
      if (auto it = under.find(a); it != under.end()) {
        verdict = it->second;
        break;
      }
      chain.push_back(a);
      a = tree.node(a).parent();
      if (a == kNullNode) break;
    }
    for (NodeRef c : chain) under[c] = verdict;
    return verdict;
  };
  std::vector<const File*> c;
  uint64_t names = 0;
  for (const File& e : files_) {
    if (!isUnder(e.folder)) continue;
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
    if (e->inode == 0 && e->device == 0) return false;
    if (seen.emplace(e->device, e->inode).second) return false;
    ++repeated;
    return true;
  });
  const uint64_t floor = Floor();
  const uint64_t totalNames = static_cast<uint64_t>(std::max(fn.totalFiles(), 0));
  const bool every = names == totalNames;
  std::size_t above = 0;
  while (above < c.size() && c[above]->size >= floor) ++above;
  if (!every && above < options.count) return false;
  const std::size_t n = std::min(options.count, every ? c.size() : above);
  out->largest.clear();
  out->largest.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const File& e = *c[i];
    SurveyFile s;
    std::vector<std::string_view> parts;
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
  out->files = totalNames >= repeated ? totalNames - repeated : 0;
  out->folders = static_cast<uint64_t>(std::max(fn.totalFolders(), 0)) + 1;
  out->unreadable = tree.CountUnreadable(f);
  out->size = fn.size().value();
  out->cancelled = false;
  return true;
}

bool ScanFileList::Types(const FolderTree& tree, NodeRef f, SurveyResult* out) const {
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
  if (options.types && !Types(tree, f, &r)) return false;
  SurveyResult l;
  if ((options.count > 0 || options.onlyType) && !Largest(tree, f, options, &l)) return false;
  if (!options.types) {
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
  std::size_t b = sizeof(*this) + files_.capacity() * sizeof(File);
  for (const File& e : files_)
    if (e.name.size() > 15) b += e.name.capacity() + 1;
  for (const auto& [ext, k] : kinds_) b += 64 + sizeof(k) + (ext.size() > 15 ? ext.capacity() + 1 : 0);
  return b;
}

}  // namespace ambrel
