/*
 * Implements the tree's side of the folder commands: it chooses how a delete runs, takes folders
 * that left the disk out of the tree, resets folders so that a scan reads them again, and tells
 * the scan's kept list about changed files. It also deletes empty folders in two phases.
 * SweepEmptyFolders does the disk work and takes the tree's mutex only for short reads.
 * ApplyEmptySweep then edits the tree under one lock. The remaining functions build the Japanese
 * texts for errors, for items that stayed, and for sizes.
 */
#include "core/TreeOps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/EscapedText.h"
#include "core/ScanFileList.h"
#include "platform/Platform.h"

namespace ambrel {

// Shift overrides both other inputs: useTrashBox=false with ctrl=true and shift=false gives
// toTrash true, while shift=true gives false whatever the other two are.
DeleteChoice ChooseDelete(bool useTrashBox, bool silentDel, bool shift, bool ctrl) {
  return DeleteChoice{(useTrashBox || ctrl) && !shift, !silentDel};
}

namespace {

// Whether inner lies strictly below outer (a path without a trailing slash).
bool IsBelow(const std::string& inner, const std::string& outer) {
  // The byte after the prefix must be '/', so "/a/bc" is not below "/a/b", and a path equal to
  // outer is not below it either.
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

}  // namespace

// The disk check runs before the lock is taken. Removed() is then tested under the lock, so a
// folder already out of the tree is neither removed again nor counted twice.
int RemoveGoneFolders(FolderTree& tree, const std::vector<NodeRef>& folders) {
  int removed = 0;
  for (NodeRef f : folders) {
    if (f == kNullNode || f == tree.Root()) continue;
    std::string path = tree.PathOf(f);
    if (PathExists(path)) continue;
    MutexLock lock(tree.Mutex());
    if (tree.Removed(f)) continue;
    tree.RemoveSubtree(f, true);
    ++removed;
  }
  return removed;
}

// Each path maps to its deepest tree folder. A folder that lies under another found folder is
// dropped. Each surviving folder is reset once.
HoldingReset ResetFoldersHolding(FolderTree& tree, const std::vector<std::string>& paths) {
  HoldingReset result;
  std::vector<NodeRef>& reset = result.reset;
  if (!tree.HasTree()) return result;
  MutexLock lock(tree.Mutex());
  const NodeRef current = tree.CurrentFolder();
  std::vector<NodeRef> found;
  // Only paths at or below the root's own path ("/", "/home/", "C:\\") name a folder of this tree.
  const std::string top = tree.PathOf(tree.Root());
  const char sep = tree.Separator();
  for (const std::string& p : paths) {
    // The second test lets a root path that ends in the separator match the same path without it,
    // e.g. top "/home/" and p "/home".
    const bool on = p.compare(0, top.size(), top) == 0 || p + sep == top;
    if (on) found.push_back(tree.FindDeepest(p));
  }
  // Walks the parent chain up from n, so it is also true when n == outer.
  auto inside = [&](NodeRef n, NodeRef outer) {
    for (NodeRef a = n; a != kNullNode; a = tree.node(a).parent())
      if (a == outer) return true;
    return false;
  };
  for (NodeRef n : found) {
    bool covered = false;
    // A path and its duplicate map to the same node, which never covers itself. The find on the
    // next line then keeps only one copy.
    for (NodeRef other : found) covered = covered || (other != n && inside(n, other));
    if (covered || std::find(reset.begin(), reset.end(), n) != reset.end()) continue;
    reset.push_back(n);
  }
  for (NodeRef n : reset) {
    // This is evaluated before ResetForRescan changes n. When current is n itself, newCurrent
    // stays kNullNode.
    const bool currentInside = current != kNullNode && current != n && inside(current, n);
    tree.ResetForRescan(n);
    if (currentInside) result.newCurrent = n;
  }
  return result;
}

void MarkFilesChanged(FolderTree& tree, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  MutexLock lock(tree.Mutex());
  // HasTree is tested under the lock here, whereas ResetFoldersHolding tests it before locking.
  if (!tree.HasTree()) return;
  // A file's path names folders up to the one that holds it (no folder bears its name).
  for (const std::string& p : paths) tree.FileList().MarkChanged(tree.FindDeepest(p));
}

// Depth-first walk over an explicit stack. The mutex is held only while reading one node or
// listing its children, never during CaptureBelow or remove.
EmptySweepResult SweepEmptyFolders(const FolderTree& tree, NodeRef start, const EmptyRemover& remove,
                                   FileOpProgress* progress) {
  EmptySweepResult result;
  if (!tree.HasTree() || start == kNullNode) return result;
  std::string top;
  NodeRef root = kNullNode;
  {
    MutexLock lock(tree.Mutex());
    top = tree.PathOf(tree.Root());
    root = tree.Root();
  }
  std::vector<NodeRef> todo{start};
  std::vector<NodeRef> children;
  while (!todo.empty()) {
    if (progress != nullptr && progress->StopRequested()) {
      result.stopped = true;
      break;
    }
    NodeRef x = todo.back();
    todo.pop_back();
    bool empty = false;
    std::string path;
    {
      MutexLock lock(tree.Mutex());
      FolderNode n = tree.node(x);
      // The root is never treated as empty. A folder with an unread part below it is never treated
      // as empty, even at a count of zero.
      empty = n.totalFiles() == 0 && !n.has(kNodeIncomplete) && x != root;
      if (empty) path = tree.PathOf(x);
    }
    if (empty) {
      if (progress != nullptr) progress->SetCurrent(path);
      // The path is captured again from the disk through the tree's top. Only a single folder item
      // is handed to remove; a single non-folder item stays as replaced.
      CaptureResult c = CaptureBelow(top, {path});
      FileOpReport r;
      if (c.items.size() == 1 && c.items[0].IsFolder())
        r = remove(c.items[0]);
      else if (c.items.size() == 1)
        r.stayed.push_back(FileStay{path, StayReason::kReplaced, 0, std::string()});
      // A missing path is reported as gone, so the tree drops the folder like one that was
      // removed.
      for (FileStay& s : c.stayed) {
        if (s.reason == StayReason::kMissing)
          r.gone.push_back(path);  // nothing there on the volume, no link nor mount on the way
        else
          r.stayed.push_back(std::move(s));
      }
      // A folder that left the disk takes its whole branch with it, so its children are not
      // visited.
      if (std::find(r.gone.begin(), r.gone.end(), path) != r.gone.end()) {
        result.gone.push_back(x);
        if (progress != nullptr) progress->ItemDone();
        continue;
      }
      // Only what the disk holds inside the folder sends the sweep on to its children.
      bool inside = false;
      // The children are visited only when the disk holds files in the folder or a mount point
      // strictly below it. Any other reason for staying stops the walk here.
      for (FileStay& s : r.stayed) {
        inside = inside || s.reason == StayReason::kHoldsFiles ||
                 (s.reason == StayReason::kOtherFileSystem && IsBelow(s.detail, path));
        result.stayed.push_back(std::move(s));
      }
      if (!inside) continue;
    }
    children.clear();
    {
      MutexLock lock(tree.Mutex());
      tree.ForEachChild(x, [&](NodeRef c) { children.push_back(c); });
    }
    // Children are pushed in reverse, so the first child in storage order is popped first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) todo.push_back(*it);
  }
  return result;
}

// Folders in gone whose ancestor was removed earlier in the loop are skipped, so removed counts
// only folders taken out here.
void ApplyEmptySweep(FolderTree& tree, EmptySweepResult& result) {
  if (!tree.HasTree()) return;
  MutexLock lock(tree.Mutex());
  for (NodeRef x : result.gone) {
    if (tree.Removed(x)) continue;
    tree.RemoveSubtree(x, true);
    ++result.removed;
  }
  NodeRef c = tree.CurrentFolder();
  // The walk climbs to the nearest ancestor still in the tree, stopping at the root.
  if (c != kNullNode && tree.Removed(c)) {
    while (c != tree.Root() && tree.Removed(c)) c = tree.node(c).parent();
    result.newCurrent = c;
  }
}

// Both halves run on the calling thread, with no progress and no way to stop.
EmptySweepResult DeleteEmptyFolders(FolderTree& tree, NodeRef start, const EmptyRemover& remove) {
  EmptySweepResult result = SweepEmptyFolders(tree, start, remove);
  ApplyEmptySweep(tree, result);
  return result;
}

std::string ErrorText(int e) {
  switch (e) {
    case EACCES:
    case EPERM: return "アクセスが拒否されました";
    case EROFS: return "読み取り専用のファイルシステムです";
    case EBUSY: return "使用中です";
    case ENOSPC: return "空き容量が足りません";
#ifdef EDQUOT
    case EDQUOT: return "ディスク割り当ての上限に達しました";
#endif
    case ENOTEMPTY: return "フォルダが空ではありません";
    case EEXIST: return "同じ名前のものがあります";
    case ENOENT: return "見つかりません";
    case EMFILE:
    case ENFILE: return "開いているファイルが多すぎます";
    case ELOOP: return "シンボリックリンクです";
    case EIO: return "入出力エラーです";
    case EOPNOTSUPP: return "この種類の項目は扱えません";
    default: break;
  }
  // An unlisted error shows its number together with the system's own text.
  return std::string("エラー ") + std::to_string(e) + " (" + SystemErrorText(e) + ")";
}

std::string StayText(const FileStay& stay) {
  std::string why;
  switch (stay.reason) {
    case StayReason::kMissing: why = "見つかりません (既に削除または移動されています)"; break;
    case StayReason::kReplaced: why = "検索の後で別のものに置き換えられたため、処理しませんでした"; break;
    case StayReason::kTooLong: why = "パス名が長すぎます"; break;
    case StayReason::kOtherFileSystem:
      // Three cases are told apart. The detail is empty or equal to the path: the item is itself
      // the mount point. The path lies below the detail: the item is inside one. Otherwise the
      // item holds one, and partly chooses the wording.
      if (stay.detail.empty() || stay.detail == stay.path)
        why = "マウントポイントのため、処理しませんでした";
      else if (IsBelow(stay.path, stay.detail))
        why = "マウントポイントの中にあるため、処理しませんでした";
      else if (stay.partly)
        why = "中にマウントポイントがあるため、その部分を残しました";
      else
        why = "中にマウントポイントがあるため、処理しませんでした";
      break;
    case StayReason::kHoldsFiles: why = "ファイルがあるため削除しませんでした"; break;
    case StayReason::kNoTrash:
      why = "このファイルシステムにはゴミ箱を用意できません";
      // EXDEV and zero add no error text to the reason.
      if (stay.error != 0 && stay.error != EXDEV) why += " (" + ErrorText(stay.error) + ")";
      break;
    case StayReason::kIntoItself: why = "移動先がこのフォルダの中にあります"; break;
    case StayReason::kSameFolder: why = "既に移動先フォルダにあります"; break;
    case StayReason::kKindClash: why = "移動先に同じ名前の、種類の違う項目 (ファイルとフォルダ) があります"; break;
    case StayReason::kBadDestination:
      why = stay.error == ENOENT ? "移動先フォルダが正しくありません (絶対パスを指定してください)"
                                 : "移動先フォルダを作成できません (" + ErrorText(stay.error) + ")";
      break;
    case StayReason::kExists:
      why = "移動先に同じ名前の項目があります (確認の後で現れたか変更されたため、置き換えませんでした)";
      break;
    case StayReason::kSkipped: why = "移動先に同じ名前の項目があるため、その部分を残しました"; break;
    case StayReason::kNoSpace: why = "移動先の空き容量が足りないため、移動しませんでした"; break;
    case StayReason::kChanged: why = "移動中に変更されたため、元の場所にも残しました"; break;
    case StayReason::kStopped:
      why = stay.partly ? "中止したため、まだ処理していない部分が残っています" : "中止したため、処理しませんでした";
      break;
    case StayReason::kSystemError: why = ErrorText(stay.error); break;
  }
  std::string line = EscapeForDisplay(stay.path) + ": " + why;
  // The failing entry is shown only when it names another path.
  if (!stay.detail.empty() && stay.detail != stay.path) line += " [" + EscapeForDisplay(stay.detail) + "]";
  return line;
}

std::string ShortSizeText(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes);
  int u = -1;
  // The cap at u = 5 keeps units in range; UINT64_MAX ends near 16 EB.
  while (v >= 1000 && u < 5) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  if (v >= 100)
    std::snprintf(buf, sizeof buf, "%.0f %s", v, units[u]);
  else if (v >= 10)
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  else
    std::snprintf(buf, sizeof buf, "%.2f %s", v, units[u]);
  return buf;
}

}  // namespace ambrel
