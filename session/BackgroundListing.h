// The folder file listing read off the interface thread, for the window: the file rows of
// a huge folder, or of one on a slow or dead mount, appear when they have been read and
// sorted, and the window never waits for the disk or for a sort of them.
//
// Each rows rebuild asks for a fresh listing of the current folder, read by a thread of
// its own (from the folder's names copied out of the tree, so that it never touches the
// tree), and waits for it kGrace at most: any small or local folder shows its fresh
// listing at once, as when it was read in place. A listing that takes longer is not
// waited for: the rows show the last listing read of that folder meanwhile (none for a
// folder shown for the first time). When a listing has been read (and sorted as the rows
// are), `ready` is called (from the listing's thread): the window then calls FilesReady
// on its thread, whose rebuild takes the new listing without asking for another. A
// listing of a folder no longer shown is cancelled and dropped; one stuck on a mount that
// does not answer is left behind and dropped whenever it returns.
//
// The file rows of a listing of kSortHereRows files or more are sorted here, beside the
// listing, on a thread of its own (FileRowOrder): a sort asked of them leaves the rows in
// the nearest order ready and the sorted order comes through `ready` and FilesReady. The
// orders are kept per listing, so that the refreshes of a scan, which sort the rows again
// by the same key, cost a copy of the order at most. The order of file rows follows what
// sorts in place would give: each rebuild starts from the listing's own order and each
// sort is stable over the order before it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/FileListing.h"
#include "core/FolderTree.h"
#include "platform/FileSystem.h"
#include "view/FileRowOrder.h"
#include "view/Rows.h"

namespace ambrel {

class BackgroundListing : public FileRowOrder {
 public:
  // fs lives as long as the process (listings left behind may use it after this object
  // is gone). ready: called from a listing's or a sort's thread when one is done; never
  // after this object is destroyed.
  BackgroundListing(FileSystem& fs, std::function<void()> ready);
  ~BackgroundListing() override;
  BackgroundListing(const BackgroundListing&) = delete;
  BackgroundListing& operator=(const BackgroundListing&) = delete;

  // The lister for the rows (view/Rows.h) of tree's current folder, sizes reckoned with
  // *clusterSize. tree and clusterSize outlive the lister. Interface thread.
  FileLister Lister(const FolderTree& tree, const uint32_t* clusterSize);

  // Drops the listing shown (the rows no longer point into it): done before the tree is
  // freed. Listings under way are dropped when they come. Interface thread.
  void Release();

  // What `ready` announced, taken on the interface thread: true when a listing has come
  // (the caller rebuilds the rows, which takes it); otherwise the order of the file rows
  // asked last is put into list's file block when it is ready and not there yet, and
  // `sorted` (when given) says whether it was.
  bool ListingCame(RowList& list, bool* sorted = nullptr);

  // Files of folder (the folder shown) named names are gone from the disk (a folder
  // operation removed or moved them): the rows rebuilt next leave them out at once,
  // before the folder has been listed anew. Interface thread.
  void ForgetFiles(NodeRef folder, const std::vector<std::string>& names);

  // FileRowOrder. Interface thread.
  void Rebuilding(int key, bool reversed, const FileSortInputs& inputs) override;
  bool Takes(const RowList& list) const override;
  void SortFiles(RowList& list, int key, bool reversed, const FileSortInputs& inputs) override;

  // How many listings and sorts are under way whose rows are still wanted, process-wide:
  // tests wait for 0 before they look at the file rows.
  static int Pending();

  // How long a rebuild waits for its listing: well below what a person notices, and
  // below the 100 ms that a refresh may take in all.
  static constexpr std::chrono::milliseconds kGrace{50};
  // Listings of fewer files are sorted in place by SortRows: a few milliseconds.
  static constexpr std::size_t kSortHereRows = 20000;

  // One sort of file rows; stamp tells apart the inputs of key 5 (the estimate).
  struct Sort {
    int key = 0;
    bool reversed = false;
    uint64_t stamp = 0;
    bool operator==(const Sort&) const = default;
  };
  // The sorts applied, in turn, to a listing's own order.
  using Chain = std::vector<Sort>;
  // The chain after one more sort: an earlier sort by the same key no longer tells any
  // rows apart and goes.
  static Chain Then(Chain chain, const Sort& next);

 private:
  struct Shared;
  struct Job;
  int32_t List(const FolderTree& tree, const uint32_t* clusterSize, std::vector<RowRef>& rows);
  // Makes the listing read of folder (at path) the one shown, when one has come. Returns
  // whether it did; a listing of another folder is dropped.
  bool TakeDone(const TreeFolderPath& path, NodeRef folder);
  void Start(const TreeFolderPath& path, NodeRef folder, uint64_t clusterSize);
  // Asks for the order of chain (with inputs) for the listing shown and the one under way.
  void Want(Chain chain, const FileSortInputs& inputs);
  // The order of wanted_ of the listing shown when it is ready, else the nearest one ready.
  std::shared_ptr<const std::vector<RowRef>> OrderToShow(bool* exact, Chain* chain) const;
  // Puts order (of chain) into list's file block.
  void PutOrder(RowList& list, const std::vector<RowRef>& order, const Chain& chain);
  // A thread that sorts the listing shown as wanted_ asks, when none does.
  void SortShown();

  FileSystem& fs_;
  std::shared_ptr<Shared> shared_;
  // The listing the rows show.
  std::shared_ptr<Job> shown_;
  // The file rows' order asked last, and the one the rows hold (of shown_, while filesListed_).
  Chain wanted_;
  Chain inRows_;
  bool filesListed_ = false;
};

}  // namespace ambrel
