// The rows of the folder view: the current folder turned into an ordered list of records
// in three blocks (upper rows, subfolder rows, file rows), and their sorting by 24 keys.
//
// Threads: everything here runs on the interface thread. The records that folder rows
// point at are changed by the scanner thread; RebuildRows and SortRows read them while
// holding FolderTree::Mutex() (they take it themselves: call them without holding it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/FileListing.h"
#include "core/FolderTree.h"
#include "platform/FileSystem.h"
#include "settings/Settings.h"
#include "view/Columns.h"
#include "view/FileRowOrder.h"
#include "view/GridGeometry.h"
#include "view/RowRecord.h"

namespace ambrel {

// The rows of the grid. Grid row r >= 1 shows entry r - 1 of `rows`; entries
// 0 .. upperRows-1 are the folders from the top down to the current folder (the last of
// them), upperRows .. folderEnd-1 its subfolders, folderEnd .. rowCount-1 its files.
struct RowList {
  std::vector<RowRef> rows;
  int32_t upperRows = 0;
  int32_t folderEnd = 0;
  int32_t rowCount = 0;

  // Drops every row (rowCount 0): done before the tree or the file listing that the
  // rows point into is freed or replaced.
  void Clear();
  // The kind of entry i (0 .. rowCount-1).
  RowKind KindOf(int32_t i) const {
    return i < upperRows ? RowKind::Upper : i < folderEnd ? RowKind::Subfolder : RowKind::File;
  }
  // The entry that grid row r shows, or nullptr for the header and for rows past the
  // last entry (the empty row below an empty folder).
  RowRef AtGridRow(int32_t r) const { return r >= 1 && r <= rowCount ? rows[r - 1] : nullptr; }
};

// What a command acts on for one row: its full path (a folder's as BuildPath gives it, the
// root's with its separator; a file's as its folder's path, the separator and its name)
// and, for a folder row, the folder's handle.
struct RowTarget {
  std::string path;
  NodeRef folder = kNullNode;  // kNullNode for a file row
  uint64_t size = 0;           // the row's size
  uint64_t occupied = 0;       // the row's occupied size
};

// The targets of entries first .. last of list (0-based, clamped to the rows), in row
// order. A folder row whose record is no longer among its parent's children (removed) is
// left out. Each distinct parent's children are walked once and each parent's path built
// once, so the cost is linear in the rows and the children. Tree's mutex held.
std::vector<RowTarget> RowTargets(const FolderTree& tree, const RowList& list, int32_t first, int32_t last)
    REQUIRES(tree.Mutex());

// Lists the files of the tree's current folder: appends a reference to every file row
// to rows (which keeps what it held) and returns how many it appended. The references
// stay valid until the next call. Called on the interface thread without the tree's lock
// held.
using FileLister = std::function<int32_t(std::vector<RowRef>& rows)>;

// The lister of the folder file listing: the files of the tree's current folder (read
// under the tree's lock) through fs, their occupied sizes reckoned with *clusterSize
// (read at each call, so that it follows the open volume). All four outlive the lister.
FileLister MakeFileLister(FileListing& listing, const FolderTree& tree, FileSystem& fs, const uint32_t* clusterSize);

// What the rows work with: the tree, the settings (ShowUpper, ShowFile, AutoSort and the
// remembered sort SortKey, which sorting sets), the file listing and the window.
struct RowsContext {
  const FolderTree& tree;
  Settings& settings;
  const FileLister& listFiles;
  GridHost& host;
  // The saved tree that sort key 24 compares with; null when there is none.
  const Baseline* baseline = nullptr;
  // Where the file block of a listing too large to sort here is sorted; null: here.
  FileRowOrder* fileOrder = nullptr;
};

// Builds the rows of the tree's current folder: hands the folder's path to the window,
// fills the three blocks, hands over the grid geometry, then applies the remembered sort
// when AutoSort is on and otherwise has the grid repainted. Without a tree (or a current
// folder) the list is empty and the grid gets the header and one empty row. Removed
// folders never become rows; when the folder holds fewer subfolders than it counts, only
// those found become rows. Every file the lister finds becomes a row, whatever the
// folder's file count says; no allocation follows a count read from the tree.
void RebuildRows(RowList& list, const RowsContext& ctx) EXCLUDES(ctx.tree.Mutex());

// Sorts the subfolder block and the file block, each by itself, by key 0 .. 24 in its
// natural order (names in the name order of view/NameOrder.h, dates latest first, every
// other value largest first) or, reversed, in the opposite order. Rows that compare equal
// keep their order; the upper rows never move and files stay after folders. Keys 1, 2
// and 3 (attributes and the two graph columns) and lists of fewer than two rows do
// nothing and keep the remembered sort; otherwise the sort is remembered in SortKey and
// the grid repainted.
// File rows carry no average size, counts, shares or category sizes: under keys 4, 8, 9
// and 12 to 23 they compare equal and keep their order; under key 5 they compare by the
// estimate that the category of their extension gives. Key 24 orders folders by their
// change since the baseline, largest growth first (a new folder counts its whole size as
// growth); folders whose change is unknown, and all of them without a baseline, come last
// in both directions in their present order; file rows keep their order. Returns whether
// it sorted.
bool SortRows(RowList& list, int key, bool reversed, const RowsContext& ctx) EXCLUDES(ctx.tree.Mutex());

// Sorts count file rows of a listing (which nobody changes meanwhile) in place by key as
// SortRows sorts the file block; keys that files do not carry leave them as they are.
// Reads no tree: any thread. Throws std::bad_alloc when a buffer cannot be had, before
// the rows change.
void SortFileRows(RowRef* files, std::size_t count, int key, bool reversed, const FileSortInputs& inputs);
// Whether key orders file rows (0, 5, 6, 7, 10, 11); under the others they keep their order.
bool FileKeySorts(int key);

// SortRows with the key and direction that SortKey names.
bool ReapplySort(RowList& list, const RowsContext& ctx) EXCLUDES(ctx.tree.Mutex());

// The remembered sort is stored in SortKey by EncodeSortKey (settings/Settings.h): keys
// 0 to 15 as the key, plus 16 when reversed; keys 16 to 23 as 32 + (key - 16), plus 8
// when reversed; key 24 as 48, or 49 reversed. A value that is no encoding reads as key 0
// in natural order.

// Whether key is a key that sorts (0 and 4 .. 24).
bool KeySorts(int key);

// The ColumnId shown at display column c by the column order, or -1.
int ColumnAt(const Settings& settings, int displayColumn);

// The raw stable merge sort of n indexes in `a` (scratch: n more), in place: bottom-up
// runs of doubling width, merging into the other buffer; the right element is taken
// first exactly when the two compare unequal and the right one comes first in the
// direction. cmp(x, y) < 0 means x comes first in the natural order.
template <class Cmp>
void MergeSortIndexes(uint32_t* a, uint32_t* scratch, std::size_t n, bool reversed, Cmp&& cmp) {
  uint32_t* src = a;
  uint32_t* dst = scratch;
  for (std::size_t w = 1; w < n; w *= 2) {
    for (std::size_t s = 0; s < n; s += 2 * w) {
      const std::size_t mid = s + w < n ? s + w : n;
      const std::size_t end = s + 2 * w < n ? s + 2 * w : n;
      std::size_t i = s, j = mid, o = s;
      while (i < mid && j < end) {
        const int c = cmp(src[i], src[j]);
        const bool takeRight = reversed ? c < 0 : c > 0;
        dst[o++] = takeRight ? src[j++] : src[i++];
      }
      while (i < mid) dst[o++] = src[i++];
      while (j < end) dst[o++] = src[j++];
    }
    uint32_t* t = src;
    src = dst;
    dst = t;
  }
  if (src != a)
    for (std::size_t i = 0; i < n; ++i) a[i] = src[i];
}

}  // namespace ambrel
