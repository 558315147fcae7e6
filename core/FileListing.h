// The folder file listing: the files of the folder shown, read afresh from the disk each
// time the rows are rebuilt, as packed FileEntry records in one buffer.
//
// A FileEntry carries the fields of a folder record from `created` on, in the same order
// and widths, so that a row reference (a pointer at the `created` field) reads file rows
// and folder rows alike:
//
//   offset  width  field
//   0       4      created     PackedTime of the birth time (else last-write time)
//   4       4      modified    PackedTime of the last-write time
//   8       6      size        Size48, the size (kSize48Max for any larger)
//   14      6      occupied    Size48, OccupiedSize (core/FolderReading.h) as the scanner
//   20      4      parent      NodeRef of the listed folder
//   24      4      attributes  attribute bits 0-15 (never 0x10: folders are not listed)
//   28      n+1    name        NUL-terminated
//
// Entries lie back to back, 29 + name length bytes each, no padding. The buffer starts at
// 262,140 bytes and grows by 262,140 bytes; references stored during one listing are moved
// along when it grows. Each listing releases the previous one: its references are invalid
// afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/FolderTree.h"
#include "core/OpenTreeFolder.h"
#include "platform/FileSystem.h"

namespace ambrel {

namespace file_off {
constexpr std::size_t created = 0, modified = 4, size = 8, occupied = 14, parent = 20, attributes = 24, name = 28;
}
constexpr std::size_t kFileEntryFixedSize = 28;  // an entry takes 28 + name length + 1 bytes
constexpr std::size_t kListingStep = 262140;
// A file row's fields lie where a folder record's lie relative to node_off::created.
static_assert(node_off::created + file_off::parent == node_off::parent);
static_assert(node_off::created + file_off::attributes == node_off::flags);
static_assert(node_off::created + file_off::name == node_off::name);

// A view of one entry (or of the same fields of a folder record at bytes + 36).
class FileEntry {
 public:
  explicit FileEntry(const uint8_t* p) : p_(p) {}
  const uint8_t* data() const { return p_; }
  PackedTime created() const { return LoadField<uint32_t>(p_ + file_off::created); }
  PackedTime modified() const { return LoadField<uint32_t>(p_ + file_off::modified); }
  Size48 size() const { return LoadSize48(p_ + file_off::size); }
  Size48 occupied() const { return LoadSize48(p_ + file_off::occupied); }
  NodeRef parent() const { return LoadField<uint32_t>(p_ + file_off::parent); }
  uint32_t attributes() const { return LoadField<uint32_t>(p_ + file_off::attributes); }
  const char* name() const { return reinterpret_cast<const char*>(p_ + file_off::name); }

 private:
  const uint8_t* p_;
};

class FileListing {
 public:
  FileListing() = default;
  FileListing(const FileListing&) = delete;
  FileListing& operator=(const FileListing&) = delete;

  // Lists the files (every entry that is not a folder) of folder, a record of tree, in
  // the order the file system gives them, and appends a reference to each entry (a
  // pointer at its first byte) to destination, which keeps what it held before. Every
  // file on the disk is listed, whatever the folder's counts say; memory follows the
  // files found. Returns how many were appended. A folder that cannot be opened, or that
  // lies on another file system than the volume's root (which the scanner counts as
  // read and empty), gives 0; if the buffer or destination cannot grow, the files listed
  // so far are kept. The folder is opened by walking its names from the volume's root,
  // so paths of any length work. Takes the tree's mutex while it reads records.
  // Interface thread.
  uint32_t ListFiles(const FolderTree& tree, NodeRef folder, FileSystem& fs, uint64_t clusterSize,
                     std::vector<const uint8_t*>& destination);

  // ListFiles of the folder at path (folder is its record, stored in each entry's parent
  // field), without the tree: for a listing read on another thread than the tree's
  // users. cancel (when given) set by another thread ends the listing early; what was
  // listed stays. Any thread (one at a time per object).
  uint32_t ListFilesAt(const TreeFolderPath& path, NodeRef folder, FileSystem& fs, uint64_t clusterSize,
                       std::vector<const uint8_t*>& destination, const std::atomic<bool>* cancel = nullptr);

  // Drops the listing (at exit, or when the tree is freed).
  void Release();

  // The buffer's size in bytes (0 before the first listing), and the bytes in use.
  std::size_t BufferSize() const { return size_; }
  std::size_t BytesUsed() const { return used_; }

 private:
  // Grows the buffer by one step; moves the references destination[from ...] along.
  bool Grow(std::vector<const uint8_t*>& destination, std::size_t from);

  std::unique_ptr<uint8_t[]> buf_;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

}  // namespace ambrel
