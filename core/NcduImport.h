// Scans made elsewhere: the JSON export of the command-line disk analysers (ncdu -o,
// gdu -o; versions 1.0 to 1.2) read into a folder tree, as if the folder had been scanned
// here. Format notes: core/NcduFormat.md.
//
// The tree holds the folders only, as a scan's does; the files stay in the export, and
// where each folder's entries lie in it is kept (ImportedScan), so that the file rows of
// the folder shown are read from the export when asked (ListImportedFiles).
//
// Bounded: the reading never recurses (a 10^5-deep file costs a stack entry per level, not
// a call), each name is cut off at kImportNameLimit bytes (a longer one is a fault), and
// memory follows the folders read, never a count or size the file states. The tree given
// is replaced only when the whole file was read and found sound.
//
// Threads: any thread; the tree's mutex is taken while the tree is replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/ExtensionMatcher.h"
#include "core/FolderTree.h"

namespace ambrel {

// Names longer than this are faults of the file (no file system keeps one that long).
constexpr std::size_t kImportNameLimit = 4095;

// What an import knows beside the tree: where it came from, when that scan was made, and
// where each folder's entries lie in the export.
struct ImportedScan {
  std::string file;       // the export's path
  std::string rootPath;   // the scanned folder as the export names it ("/srv/data")
  std::string label;      // the name the scan is kept under (ImportedScanKey)
  int64_t timestamp = 0;  // when the scan was made, seconds since 1970 UTC; 0 when not said
  std::string program;    // "ncdu 1.18", "gdu 5.22.0"; empty when not said
  uint64_t fileBytes = 0;
  int64_t fileWriteNs = 0;  // the export's last write, to tell it was not replaced since
  // Each folder's handle and the byte offset of its array in the export, by handle.
  std::vector<std::pair<NodeRef, uint64_t>> entriesAt;

  bool Empty() const { return file.empty(); }
  // The offset of folder f's array, or UINT64_MAX when f is not known.
  uint64_t EntriesAt(NodeRef f) const;
};

struct ImportResult {
  bool ok = false;
  std::string reason;  // one clause with the byte offset of the fault; empty when ok
  uint64_t folders = 0, files = 0;
};

// Reads the export at path into tree (categories from lists; the root record is named
// after the export's root with "/" added, see ImportedRootName) and fills scan (its label
// is kept). On any fault the tree and scan are left as they were and the reason says what
// was found. beforeReplace (when given) is called once the whole file was read and found
// sound, right before the tree is replaced (without the tree's lock).
ImportResult ImportNcdu(const std::string& path, const ExtensionLists& lists, FolderTree& tree, ImportedScan& scan,
                        const std::function<void()>& beforeReplace = nullptr);

// The label a scan is kept under by default: the export's file name without its folder and
// without a final ".json" ("/tmp/web1.json" gives "web1").
std::string DefaultImportLabel(const std::string& path);

// The root record's name for the export's root name: an absolute path ending with "/"
// ("/srv/data" gives "/srv/data/", "data" gives "/data/", "/" stays "/").
std::string ImportedRootName(const std::string& exportRoot);

// The files of folder f (a record of the tree scan was imported into) read from the
// export: appends a reference to one FileEntry record (core/FileListing.h) per file to
// destination and returns how many. The records live in store until the next call. 0 when
// the export was changed or replaced since the import, cannot be read, or f is unknown.
uint32_t ListImportedFiles(const ImportedScan& scan, NodeRef f, std::vector<std::unique_ptr<uint8_t[]>>& store,
                           std::vector<const uint8_t*>& destination);

}  // namespace ambrel
