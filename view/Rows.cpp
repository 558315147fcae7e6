#include "view/Rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/Mbcs.h"
#include "view/NameOrder.h"

namespace ambrel {
namespace {

// Largest first: x comes first when its value is greater.
template <class T>
int Descending(T x, T y) {
  return x > y ? -1 : x < y ? 1 : 0;
}

uint64_t AverageOf(RowRef r) {
  FolderNode n = RowNode(r);
  const int32_t files = n.totalFiles();
  return files > 0 ? n.size().value() / static_cast<uint64_t>(files) : 0;
}

// Sorts entries [begin, end) of the permutation by cmp over row indexes.
template <class Cmp>
void SortBlock(uint32_t* index, uint32_t* scratch, int32_t begin, int32_t end, bool reversed, Cmp&& cmp) {
  if (end - begin < 2) return;
  MergeSortIndexes(index + begin, scratch + begin, static_cast<std::size_t>(end - begin), reversed, cmp);
}

}  // namespace

FileLister MakeFileLister(FileListing& listing, const FolderTree& tree, FileSystem& fs, const uint32_t* clusterSize) {
  return [&listing, &tree, &fs, clusterSize](std::vector<RowRef>& rows) -> int32_t {
    NodeRef folder;
    {
      MutexLock lock(tree.Mutex());
      folder = tree.HasTree() ? tree.CurrentFolder() : kNullNode;
    }
    if (folder == kNullNode) return 0;
    return static_cast<int32_t>(listing.ListFiles(tree, folder, fs, *clusterSize, rows));
  };
}

void RowList::Clear() {
  rows.clear();
  rows.shrink_to_fit();
  upperRows = folderEnd = rowCount = 0;
}

bool KeySorts(int key) { return key == 0 || (key >= 4 && key < kSortKeyCount); }

int ColumnAt(const Settings& settings, int displayColumn) {
  int shown[kColumnCount];
  const int n = ShownColumns(settings.ColumnOrder, shown);
  return displayColumn >= 0 && displayColumn < n ? shown[displayColumn] : -1;
}

void RebuildRows(RowList& list, const RowsContext& ctx) {
  const FolderTree& tree = ctx.tree;
  const Settings& s = ctx.settings;
  std::string path;
  bool built = false;
  try {
    MutexLock lock(tree.Mutex());
    const NodeRef current = tree.HasTree() ? tree.CurrentFolder() : kNullNode;
    if (current == kNullNode) {
      lock.Unlock();
      list.Clear();
    } else {
      path = tree.PathOf(current);
      FolderNode cur = tree.node(current);
      int32_t upper = 1;
      if (s.ShowUpper)
        for (NodeRef p = cur.parent(); p != kNullNode; p = tree.node(p).parent()) ++upper;
      const int32_t folders = cur.directFolders() > 0 ? cur.directFolders() : 0;
      const bool showFiles = s.ShowFile != 0;

      // The array grows with the rows found: the counts in the records (which a saved
      // tree may overstate) only bound how many subfolder rows are taken.
      std::vector<RowRef> rows;
      rows.resize(static_cast<std::size_t>(upper));
      // Upper rows: the current folder last, its ancestors before it.
      NodeRef n = current;
      for (int32_t i = upper - 1; i >= 0; --i, n = tree.node(n).parent()) rows[i] = FolderRow(tree, n);
      // Subfolder rows in storage order, at most as many as the folder counts.
      tree.ForEachChild(current, [&](NodeRef c) {
        if (static_cast<int32_t>(rows.size()) < upper + folders) rows.push_back(FolderRow(tree, c));
      });
      lock.Unlock();

      list.rows = std::move(rows);
      list.upperRows = upper;
      list.folderEnd = static_cast<int32_t>(list.rows.size());
      list.rowCount = list.folderEnd;
      if (showFiles && ctx.listFiles) {
        if (ctx.fileOrder != nullptr) {
          // The sort that follows, so that the file rows come in its order when it is ready.
          int key = -1;
          bool reversed = false;
          if (s.AutoSort) DecodeSortKey(s.SortKey, key, reversed);
          ctx.fileOrder->Rebuilding(KeySorts(key) ? key : -1, reversed,
                                    FileSortInputs{s.ExtensionLists.Load(), s.PRatio});
        }
        ctx.listFiles(list.rows);
        // At most what a row count can hold; the rest is left out.
        if (list.rows.size() > static_cast<std::size_t>(INT32_MAX)) list.rows.resize(INT32_MAX);
        list.rowCount = static_cast<int32_t>(list.rows.size());
      }
      built = true;
    }
  } catch (const std::bad_alloc&) {
    // No memory for the rows: show none rather than a part.
    list.Clear();
    built = false;
  }

  if (built) {
    ctx.host.SetPathText(path);
    ctx.host.SetGridGeometry(GeometryForRows(list.upperRows, list.rowCount));
  } else {
    ctx.host.SetGridGeometry(GeometryWithoutTree());
  }
  if (built && s.AutoSort && ReapplySort(list, ctx)) return;
  ctx.host.RepaintGrid();
}

namespace {

// The first 8 bytes of a sort key, the first one in the high byte, zeros after its end:
// two keys whose prefixes differ compare as their prefixes do (the key of a character
// never starts with a 0 byte, so a key that ends sorts before every longer one).
uint64_t KeyPrefix(std::string_view key) {
  uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return v;
}

// A signed count as an unsigned number of the same order.
uint64_t OrderedCount(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)) ^ (uint64_t{1} << 63); }

// A non-negative double as an unsigned number of the same order (its bit pattern).
uint64_t OrderedDouble(double v) {
  if (!(v > 0)) return 0;
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// Whether file rows carry the value of key (0, 5, 6, 7, 10, 11).
bool FilesCarry(int key) { return key == 0 || key == 5 || key == 6 || key == 7 || key == 10 || key == 11; }

// The compared value of row r under key, as a number whose larger values come first in
// the natural order (not for the name key, whose rows get sort keys instead).
uint64_t KeyValue(RowRef r, int key, const ExtensionMatcher& matcher, const std::array<int32_t, 7>& pratio) {
  switch (key) {
    case 4: return AverageOf(r);
    case 5: return RowEstimate(r, matcher, pratio).value();
    case 6: return RowSize(r).value();
    case 7: return RowOccupied(r).value();
    case 8: return OrderedCount(RowNode(r).totalFolders());
    case 9: return OrderedCount(RowNode(r).totalFiles());
    case 10: return RowCreated(r);
    case 11: return RowModified(r);
    default:
      if (key < 18) return RowNode(r).share(key - 12);
      // The category's bytes as the double product of size and share.
      return OrderedDouble(static_cast<double>(RowSize(r).value()) * RowNode(r).share(key - 18));
  }
}

// The compared value of a change: larger growth larger; kUnknownChange for a change that
// is not known, which no known change gives.
constexpr uint64_t kUnknownChange = 0;
uint64_t ChangeValue(const FolderChange& c) {
  if (c.kind != FolderChange::Kind::Known && c.kind != FolderChange::Kind::New) return kUnknownChange;
  return static_cast<uint64_t>(c.delta) ^ (uint64_t{1} << 63);
}

// The change values of the subfolder rows (all children of the current folder, whose
// place in the baseline is found once).
void ChangeValues(const RowList& list, const RowsContext& ctx, uint64_t* value) {
  const int32_t up = list.upperRows, fe = list.folderEnd;
  for (int32_t i = up; i < fe; ++i) value[i] = kUnknownChange;
  if (ctx.baseline == nullptr || ctx.baseline->Empty() || up < 1 || fe <= up) return;
  const FolderTree& tree = ctx.tree;
  MutexLock lock(tree.Mutex());
  const RowRef current = list.rows[static_cast<std::size_t>(up - 1)];
  const Baseline::Place here = ctx.baseline->PlaceOfChild(tree, RowParent(current), RowName(current));
  for (int32_t i = up; i < fe; ++i) {
    const RowRef r = list.rows[static_cast<std::size_t>(i)];
    value[i] = ChangeValue(Baseline::ChangeAt(ctx.baseline->ChildPlace(here, RowName(r)), RowSize(r).value(),
                                              Baseline::Finished(RowNode(r).flags())));
  }
}

// The compared values of the rows being sorted, indexed by row: one number per row and,
// for the name key, the rows' name keys back to back.
struct SortValues {
  std::unique_ptr<uint64_t[]> value;
  std::string names;                   // key 0: the rows' name keys
  std::vector<std::size_t> nameStart;  // key 0: where row i's key starts in names (and ends, at i + 1)

  SortValues(std::size_t n, int key) : value(new uint64_t[n]) {
    if (key == 0) nameStart.resize(n + 1);
  }

  // Reads the values of rows [begin, end) under key (not the change or frees keys). The
  // caller keeps the records from changing meanwhile (the tree's lock for folder rows).
  void Read(const RowRef* rows, int32_t begin, int32_t end, int key, const ExtensionMatcher& matcher,
            const std::array<int32_t, 7>& pratio) {
    if (key == 0) {
      // The names' sort keys, back to back, and the first 8 bytes of each as its value.
      const CodePage cp = SystemCodePage();
      names.reserve(names.size() + static_cast<std::size_t>(end - begin) * 16);
      for (int32_t i = begin; i < end; ++i) {
        nameStart[i] = names.size();
        AppendNameKey(names, RowName(rows[i]), cp);
        nameStart[i + 1] = names.size();
        value[i] = KeyPrefix(std::string_view(names).substr(nameStart[i]));
      }
    } else {
      for (int32_t i = begin; i < end; ++i) value[i] = KeyValue(rows[i], key, matcher, pratio);
    }
  }

  // Sorts entries [begin, end) of the permutation by the values read (not the change key).
  void Sort(uint32_t* index, uint32_t* scratch, int32_t begin, int32_t end, int key, bool reversed) const {
    const uint64_t* v = value.get();
    if (key == 0) {
      const std::string_view all(names);
      const std::size_t* at = nameStart.data();
      auto byName = [v, all, at](uint32_t x, uint32_t y) {
        if (v[x] != v[y]) return v[x] < v[y] ? -1 : 1;
        const int c = all.substr(at[x], at[x + 1] - at[x]).compare(all.substr(at[y], at[y + 1] - at[y]));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
      };
      SortBlock(index, scratch, begin, end, reversed, byName);
    } else {
      auto largestFirst = [v](uint32_t x, uint32_t y) { return Descending(v[x], v[y]); };
      SortBlock(index, scratch, begin, end, reversed, largestFirst);
    }
  }
};

// The sort of SortRows without its checks; throws std::bad_alloc when a buffer cannot be
// had, before the rows change.
//
// The compared values are read from the records once per sort, all while the tree's lock
// is held, into one array beside the index buffer: since the scanner cannot change a
// record meanwhile, every comparison sees the same values as it would reading the
// records, and the sort reads memory in order instead of jumping between records. Only
// the rows that move are touched: the file block is left to ctx.fileOrder when it takes
// it, and to nobody under keys that files do not carry.
void SortRowsOrThrow(RowList& list, int key, bool reversed, const RowsContext& ctx) {
  const int32_t up = list.upperRows, fe = list.folderEnd;
  const Settings& s = ctx.settings;
  const bool filesMove = FilesCarry(key) && list.rowCount > fe;
  const bool filesElsewhere = filesMove && ctx.fileOrder != nullptr && ctx.fileOrder->Takes(list);
  const int32_t n = filesMove && !filesElsewhere ? list.rowCount : fe;  // rows [0, n) move here
  std::unique_ptr<uint32_t[]> buf(new uint32_t[2 * static_cast<std::size_t>(n)]);
  uint32_t* index = buf.get();
  uint32_t* scratch = index + n;
  std::iota(index, index + n, 0u);
  SortValues values(static_cast<std::size_t>(n), key);

  const RowRef* rows = list.rows.data();
  if (key == kSortByChange) {
    ChangeValues(list, ctx, values.value.get());
    const uint64_t* v = values.value.get();
    // Unknown changes (value 0) go last whichever the direction.
    auto byChange = [v, reversed](uint32_t x, uint32_t y) {
      if ((v[x] == kUnknownChange) != (v[y] == kUnknownChange)) return (v[x] == kUnknownChange) != reversed ? 1 : -1;
      return Descending(v[x], v[y]);
    };
    SortBlock(index, scratch, up, fe, reversed, byChange);
  } else {
    ExtensionMatcher matcher;
    if (key == 5 && n > fe) matcher = ExtensionMatcher(*s.ExtensionLists.Load());
    {
      MutexLock lock(ctx.tree.Mutex());
      if (key == kSortByFrees)
        for (int32_t i = up; i < n; ++i) values.value[i] = RowFrees(rows[i], ctx.tree).value();
      else
        values.Read(rows, up, n, key, matcher, s.PRatio);
    }
    values.Sort(index, scratch, up, fe, key, reversed);
    if (n > fe) values.Sort(index, scratch, fe, n, key, reversed);
  }

  std::vector<RowRef> sorted(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) sorted[i] = rows[index[i]];
  std::copy(sorted.begin(), sorted.end(), list.rows.begin());
  if (filesElsewhere) ctx.fileOrder->SortFiles(list, key, reversed, FileSortInputs{s.ExtensionLists.Load(), s.PRatio});
}

}  // namespace

bool FileKeySorts(int key) { return FilesCarry(key); }

void SortFileRows(RowRef* files, std::size_t count, int key, bool reversed, const FileSortInputs& inputs) {
  if (count < 2 || !FilesCarry(key)) return;
  const int32_t n = static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX));
  std::unique_ptr<uint32_t[]> buf(new uint32_t[2 * static_cast<std::size_t>(n)]);
  uint32_t* index = buf.get();
  std::iota(index, index + n, 0u);
  SortValues values(static_cast<std::size_t>(n), key);
  ExtensionMatcher matcher;
  if (key == 5 && inputs.lists) matcher = ExtensionMatcher(*inputs.lists);
  values.Read(files, 0, n, key, matcher, inputs.pratio);
  values.Sort(index, index + n, 0, n, key, reversed);
  std::vector<RowRef> sorted(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) sorted[i] = files[index[i]];
  std::copy(sorted.begin(), sorted.end(), files);
}

bool SortRows(RowList& list, int key, bool reversed, const RowsContext& ctx) {
  if (!KeySorts(key) || list.rowCount < 2) return false;
  try {
    SortRowsOrThrow(list, key, reversed, ctx);
  } catch (const std::bad_alloc&) {
    return false;  // no memory for the sort: the rows keep their order and the sort is not remembered
  }
  ctx.settings.SortKey = EncodeSortKey(key, reversed);
  ctx.host.RepaintGrid();
  return true;
}

bool ReapplySort(RowList& list, const RowsContext& ctx) {
  int key = 0;
  bool reversed = false;
  DecodeSortKey(ctx.settings.SortKey, key, reversed);
  return SortRows(list, key, reversed, ctx);
}

std::vector<RowTarget> RowTargets(const FolderTree& tree, const RowList& list, int32_t first, int32_t last) {
  std::vector<RowTarget> out;
  first = std::max(first, int32_t{0});
  last = std::min(last, list.rowCount - 1);
  if (!tree.HasTree() || first > last) return out;
  out.reserve(static_cast<std::size_t>(last - first + 1));
  // Per parent: its path and, once a folder row asks, the rows of its children.
  struct Parent {
    std::string path;
    bool walked = false;
    std::unordered_map<RowRef, NodeRef> children;
  };
  std::unordered_map<NodeRef, Parent> parents;
  const char sep = tree.Separator();
  for (int32_t i = first; i <= last; ++i) {
    const RowRef r = list.rows[static_cast<std::size_t>(i)];
    RowTarget t;
    t.size = RowSize(r).value();
    t.occupied = RowOccupied(r).value();
    const NodeRef parent = RowParent(r);
    if (parent == kNullNode) {  // the root's row
      if (!IsFolderRow(r) || r != FolderRow(tree, tree.Root())) continue;
      t.folder = tree.Root();
      t.path = tree.PathOf(tree.Root());
      out.push_back(std::move(t));
      continue;
    }
    auto [it, added] = parents.try_emplace(parent);
    Parent& p = it->second;
    if (added) {
      p.path = tree.PathOf(parent);
      if (p.path.empty() || p.path.back() != sep) p.path += sep;
    }
    if (IsFolderRow(r)) {
      if (!p.walked) {
        tree.ForEachChild(parent, [&](NodeRef c) { p.children.emplace(FolderRow(tree, c), c); });
        p.walked = true;
      }
      const auto found = p.children.find(r);
      if (found == p.children.end()) continue;
      t.folder = found->second;
    }
    t.path = p.path + RowName(r);
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace ambrel
