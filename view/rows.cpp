#include "view/rows.h"

#include <memory>
#include <mutex>
#include <new>
#include <numeric>

#include "core/mbcs.h"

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
    std::unique_lock lock(tree.Mutex());
    const NodeRef current = tree.HasTree() ? tree.currentFolder : kNullNode;
    if (current == kNullNode) {
      lock.unlock();
      list.Clear();
    } else {
      path = tree.PathOf(current);
      FolderNode cur = tree.node(current);
      int32_t upper = 1;
      if (s.ShowUpper)
        for (NodeRef p = cur.parent(); p != kNullNode; p = tree.node(p).parent()) ++upper;
      const int32_t folders = cur.directFolders() > 0 ? cur.directFolders() : 0;
      const int32_t fileCapacity = s.ShowFile && cur.directFiles() > 0 ? cur.directFiles() : 0;

      std::vector<RowRef> rows;
      rows.reserve(static_cast<std::size_t>(upper) + folders + fileCapacity);
      rows.resize(static_cast<std::size_t>(upper));
      // Upper rows: the current folder last, its ancestors before it.
      NodeRef n = current;
      for (int32_t i = upper - 1; i >= 0; --i, n = tree.node(n).parent()) rows[i] = FolderRow(tree, n);
      // Subfolder rows in storage order, at most as many as the folder counts.
      tree.ForEachChild(current, [&](NodeRef c) {
        if (static_cast<int32_t>(rows.size()) < upper + folders) rows.push_back(FolderRow(tree, c));
      });
      lock.unlock();

      list.rows = std::move(rows);
      list.upperRows = upper;
      list.folderEnd = static_cast<int32_t>(list.rows.size());
      list.rowCount = list.folderEnd;
      if (fileCapacity > 0 && ctx.listFiles) {
        list.rows.resize(static_cast<std::size_t>(list.folderEnd) + fileCapacity);
        int32_t got = ctx.listFiles(list.rows.data() + list.folderEnd, fileCapacity);
        if (got < 0) got = 0;
        if (got > fileCapacity) got = fileCapacity;
        list.rowCount = list.folderEnd + got;
        list.rows.resize(static_cast<std::size_t>(list.rowCount));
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

// The sort of SortRows without its checks; throws std::bad_alloc when a buffer cannot be
// had, before the rows change.
void SortRowsOrThrow(RowList& list, int key, bool reversed, const RowsContext& ctx) {
  const int32_t n = list.rowCount;
  std::unique_ptr<uint32_t[]> buf(new uint32_t[2 * static_cast<std::size_t>(n)]);
  uint32_t* index = buf.get();
  uint32_t* scratch = index + n;
  std::iota(index, index + n, 0u);

  const RowRef* rows = list.rows.data();
  const int32_t up = list.upperRows, fe = list.folderEnd;
  const Settings& s = ctx.settings;
  {
    // The scanner changes the folders' totals under this lock: hold it so that every
    // comparison of one sort sees the same values.
    std::lock_guard lock(ctx.tree.Mutex());
    // Sorts the folder block by a folder-only value and leaves the file block as it is.
    auto foldersOnly = [&](auto&& value) {
      SortBlock(index, scratch, up, fe, reversed,
                [&](uint32_t x, uint32_t y) { return Descending(value(rows[x]), value(rows[y])); });
    };
    // Sorts both blocks by a value that every row carries.
    auto both = [&](auto&& cmp) {
      SortBlock(index, scratch, up, fe, reversed, cmp);
      SortBlock(index, scratch, fe, n, reversed, cmp);
    };
    const CodePage cp = SystemCodePage();
    switch (key) {
      case 0:
        both([&](uint32_t x, uint32_t y) { return CompareNoCase(RowName(rows[x]), RowName(rows[y]), cp); });
        break;
      case 4:
        foldersOnly([](RowRef r) { return AverageOf(r); });
        break;
      case 5: {
        // The estimate costs an extension match for a file: work it out once per row
        // (the values cannot change while the lock is held).
        std::vector<uint64_t> estimate(static_cast<std::size_t>(n));
        const std::shared_ptr<const ExtensionListSet> lists = s.ExtensionLists.Load();
        for (int32_t i = up; i < n; ++i) estimate[i] = RowEstimate(rows[i], *lists, s.PRatio).value();
        both([&](uint32_t x, uint32_t y) { return Descending(estimate[x], estimate[y]); });
        break;
      }
      case 6:
        both([&](uint32_t x, uint32_t y) { return Descending(RowSize(rows[x]).value(), RowSize(rows[y]).value()); });
        break;
      case 7:
        both([&](uint32_t x, uint32_t y) {
          return Descending(RowOccupied(rows[x]).value(), RowOccupied(rows[y]).value());
        });
        break;
      case 8:
        foldersOnly([](RowRef r) { return RowNode(r).totalFolders(); });
        break;
      case 9:
        foldersOnly([](RowRef r) { return RowNode(r).totalFiles(); });
        break;
      case 10:
        both([&](uint32_t x, uint32_t y) { return Descending(RowCreated(rows[x]), RowCreated(rows[y])); });
        break;
      case 11:
        both([&](uint32_t x, uint32_t y) { return Descending(RowModified(rows[x]), RowModified(rows[y])); });
        break;
      default:
        if (key >= 12 && key < 18) {
          const int k = key - 12;
          foldersOnly([k](RowRef r) { return RowNode(r).share(k); });
        } else {
          const int k = key - 18;
          foldersOnly([k](RowRef r) {
            FolderNode f = RowNode(r);
            return static_cast<double>(f.size().value()) * f.share(k);
          });
        }
        break;
    }
  }

  std::vector<RowRef> sorted(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) sorted[i] = rows[index[i]];
  list.rows.swap(sorted);
}

}  // namespace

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

}  // namespace ambrel
