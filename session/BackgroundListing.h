// The folder file listing read off the interface thread, for the window: the file rows of
// a huge folder, or of one on a slow or dead mount, appear when they have been read, and
// the window never waits for the disk.
//
// Each rows rebuild asks for a fresh listing of the current folder, read by a thread of
// its own (from the folder's names copied out of the tree, so that it never touches the
// tree), and waits for it kGrace at most: any small or local folder shows its fresh
// listing at once, as when it was read in place. A listing that takes longer is not
// waited for: the rows show the last listing read of that folder meanwhile (none for a
// folder shown for the first time). When a listing has been read, `ready` is called (from the
// listing's thread): the window then rebuilds the rows on its thread, and that rebuild
// takes the new listing without asking for another. A listing of a folder no longer
// shown is cancelled and dropped; one stuck on a mount that does not answer is left
// behind and dropped whenever it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/FileListing.h"
#include "core/FolderTree.h"
#include "platform/FileSystem.h"
#include "view/Rows.h"

namespace ambrel {

class BackgroundListing {
 public:
  // fs lives as long as the process (listings left behind may use it after this object
  // is gone). ready: called from a listing's thread when one was read; never after this
  // object is destroyed.
  BackgroundListing(FileSystem& fs, std::function<void()> ready);
  ~BackgroundListing();
  BackgroundListing(const BackgroundListing&) = delete;
  BackgroundListing& operator=(const BackgroundListing&) = delete;

  // The lister for the rows (view/Rows.h) of tree's current folder, sizes reckoned with
  // *clusterSize. tree and clusterSize outlive the lister. Interface thread.
  FileLister Lister(const FolderTree& tree, const uint32_t* clusterSize);

  // Drops the listing shown (the rows no longer point into it): done before the tree is
  // freed. Listings under way are dropped when they come. Interface thread.
  void Release();

  // How many listings are under way whose rows are still wanted, process-wide: tests
  // wait for 0 before they look at the file rows.
  static int Pending();

  // How long a rebuild waits for its listing: well below what a person notices, and
  // below the 100 ms that a refresh may take in all.
  static constexpr std::chrono::milliseconds kGrace{50};

 private:
  struct Shared;
  struct Job;
  int32_t List(const FolderTree& tree, const uint32_t* clusterSize, std::vector<RowRef>& rows);
  // Makes the listing read of folder (at path) the one shown, when one has come. Returns
  // whether it did; a listing of another folder is dropped.
  bool TakeDone(const TreeFolderPath& path, NodeRef folder);
  void Start(const TreeFolderPath& path, NodeRef folder, uint64_t clusterSize);

  FileSystem& fs_;
  std::shared_ptr<Shared> shared_;
  // The listing the rows show, and which folder it is of.
  std::unique_ptr<FileListing> shown_;
  std::vector<const uint8_t*> shownRefs_;
  TreeFolderPath shownPath_;
  NodeRef shownFolder_ = kNullNode;
};

}  // namespace ambrel
