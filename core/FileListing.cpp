#include "core/FileListing.h"

#include "core/FolderReading.h"
#include "core/OpenTreeFolder.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace ambrel {

namespace {

// Whether the folder at path (open as h), below the volume's root, lies on another file
// system: the scanner counts such a folder as read and empty, and the listing shows it
// so too.
bool OffVolume(const TreeFolderPath& path, FileSystem& fs, FolderHandle h) {
  if (path.names.empty()) return false;
  // The root's device, when it can be read.
  uint64_t rootDevice = 0;
  const FolderHandle r = fs.OpenFolder(path.rootName, &rootDevice);
  if (r != kNoFolder) fs.Close(r);
  return fs.OffVolume(h, r != kNoFolder, rootDevice);
}

}  // namespace

void FileListing::Release() {
  buf_.reset();
  size_ = 0;
  used_ = 0;
}

bool FileListing::Grow(std::vector<const uint8_t*>& destination, std::size_t from) {
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[size_ + kListingStep]);
  if (!bigger) return false;
  std::memcpy(bigger.get(), buf_.get(), used_);
  // References stored so far move with their entries.
  for (std::size_t i = from; i < destination.size(); ++i) destination[i] = bigger.get() + (destination[i] - buf_.get());
  buf_ = std::move(bigger);
  size_ += kListingStep;
  return true;
}

uint32_t FileListing::ListFiles(const FolderTree& tree, NodeRef folder, FileSystem& fs, uint64_t clusterSize,
                                std::vector<const uint8_t*>& destination) {
  TreeFolderPath path;  // stays empty, and opens nothing, when the tree has no such record
  TreeFolderPathOf(tree, folder, path);
  return ListFilesAt(path, folder, fs, clusterSize, destination);
}

uint32_t FileListing::ListFilesAt(const TreeFolderPath& path, NodeRef folder, FileSystem& fs, uint64_t clusterSize,
                                  std::vector<const uint8_t*>& destination, const std::atomic<bool>* cancel) {
  Release();
  buf_.reset(new (std::nothrow) uint8_t[kListingStep]);
  if (!buf_) return 0;
  size_ = kListingStep;

  const FolderHandle h = OpenFolderPath(fs, path);
  if (h == kNoFolder) return 0;
  if (OffVolume(path, fs, h)) {
    fs.Close(h);
    return 0;
  }

  const std::size_t from = destination.size();
  uint32_t count = 0;
  bool full = false;
  fs.Enumerate(
      h,
      [&](const DirEntry& e) {
        if ((e.attributes & kAttrDirectory) || full) return;
        const std::size_t need = kFileEntryFixedSize + e.name.size() + 1;
        while (used_ + need > size_) {
          if (!Grow(destination, from)) {
            full = true;
            return;
          }
        }
        uint8_t* p = buf_.get() + used_;
        try {
          destination.push_back(p);
        } catch (const std::bad_alloc&) {
          full = true;
          return;
        }
        ++count;
        StoreField<uint32_t>(p + file_off::created, e.statFailed ? 0 : PackTime(e.birthTime));
        StoreField<uint32_t>(p + file_off::modified, e.statFailed ? 0 : PackTime(e.writeTime));
        StoreSize48(p + file_off::size, Size48::Saturated(e.size));
        StoreSize48(p + file_off::occupied, Size48::From(OccupiedSize(e.attributes, e.size, e.allocated, clusterSize)));
        StoreField<uint32_t>(p + file_off::parent, folder);
        StoreField<uint32_t>(p + file_off::attributes, e.attributes & 0xFFFFu);
        std::memcpy(p + file_off::name, e.name.data(), e.name.size());
        p[file_off::name + e.name.size()] = 0;
        used_ += need;
      },
      cancel);
  fs.Close(h);
  return count;
}

}  // namespace ambrel
