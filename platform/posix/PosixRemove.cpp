// Removing items for good through directory descriptors (see platform/FileOps.h).
#include "platform/posix/PosixFileOpsInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace ambrel {

using namespace posix_file_ops;

namespace {

// Removes one checked item (file, link or folder) for good.
void RemoveOne(const FileItem& item, Failure& fail, FileOpProgress* progress) {
  Pinned p;
  if (!OpenAndCheck(item, p, fail)) return;
  const bool folder = S_ISDIR(p.meta.st.st_mode);
  // A folder's contents go first, walked from its pinned descriptor; if anything inside stays, the
  // folder itself is left and the failure marked partial.
  if (folder && !WalkPinned(p, item, WalkMode::kRemoveAll, fail, progress)) {
    fail.partly = true;  // the walk removes what it can past each failure
    return;
  }
  // Recheck must pass right before the unlink, which names the item relative to the pinned parent
  // descriptor rather than by path.
  if (!Recheck(p, fail)) return;
  if (::unlinkat(p.parent.get(), p.name.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
    fail.NoteErrno(errno, std::string());
  else if (progress != nullptr)
    progress->EntryDone(0);
}

}  // namespace

FileOpReport RemoveItems(const std::vector<FileItem>& items, FileOpProgress* progress) {
  // One Failure per item at the same index; all go to Finish, including those of items skipped
  // once StopsBefore says to stop.
  std::vector<Failure> fails(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (StopsBefore(progress, fails[i])) continue;
    ItemScope counted(progress, items[i].path);
    RemoveOne(items[i], fails[i], progress);
  }
  FileOpReport report;
  Finish(items, fails, report);
  return report;
}

FileOpReport RemoveEmptyFolder(const FileItem& item) {
  std::vector<Failure> fails(1);
  Failure& fail = fails[0];
  Pinned p;
  if (OpenAndCheck(item, p, fail)) {
    // For a folder the && chain runs in order: check it is empty, remove empty subfolders,
    // Recheck, unlinkat; the first false step stops the rest, and errno is read only when unlinkat
    // fails.
    if (!S_ISDIR(p.meta.st.st_mode)) {
      fail.Note(StayReason::kHoldsFiles, 0, std::string());
    } else if (WalkPinned(p, item, WalkMode::kCheckEmpty, fail) && WalkPinned(p, item, WalkMode::kRemoveEmpty, fail) &&
               Recheck(p, fail) && ::unlinkat(p.parent.get(), p.name.c_str(), AT_REMOVEDIR) != 0) {
      int e = errno;
      // A non-empty folder can fail with ENOTEMPTY or EEXIST; both are reported as holding files.
      if (e == ENOTEMPTY || e == EEXIST)
        fail.Note(StayReason::kHoldsFiles, 0, std::string());
      else
        fail.NoteErrno(e, std::string());
    }
  }
  FileOpReport report;
  Finish({item}, fails, report);
  return report;
}

}  // namespace ambrel
