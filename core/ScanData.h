// The scan data file: a volume's folder tree saved as one flat image of its records, so
// that coming back to the volume shows the tree at once and a scan resumes where it
// stopped. Format: core/ScanData.md.
//
// Files are named Drive_<key>.dat (key: DriveKey of the volume's root path, see
// platform/Volumes.h) and live in the program directory. Saving writes a temporary file in
// the same folder and renames it over the old one, so a failed save leaves the old file
// whole. Loading reads the file with one read into one block that becomes the tree
// (FolderTree::AdoptImage: a file offset is the handle of the record there), after one
// pass of checks; a file that fails any check is not trusted and counts as absent.
//
// Threads: call on the interface thread while no scan runs (join the scanner first).
// Both take the tree's mutex while they touch the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Baseline.h"
#include "core/FolderTree.h"
#include "platform/FileIO.h"
#include "platform/Volumes.h"

namespace ambrel {

// Paths in a loaded tree are at most this long; a file holding a longer one is rejected.
constexpr std::size_t kScanDataPathLimit = 65535;
// A file count above this in a record is rejected, so that adding to it cannot overflow.
constexpr int32_t kScanDataCountLimit = 1 << 30;

// "Drive_<key>.dat" for a volume's root path ("/" gives "Drive_-.dat").
std::string ScanDataFileName(std::string_view rootPath);
// "Drive_<key>.dat.links": the tree's hard-link table, saved beside the tree and bound to
// its exact bytes (core/ScanData.md, "Hard links").
std::string HardLinkFileName(std::string_view rootPath);

// "Drive_<key>.dat.volume": which file system the tree was saved from, bound to its exact
// bytes (core/ScanData.md, "The file system").
std::string VolumeFileName(std::string_view rootPath);

// Whether a file name is one of the scan data files' (Drive_*.dat), one of the hard-link
// files beside them (Drive_*.dat.links) or one of their volume files (Drive_*.dat.volume).
bool IsScanDataFileName(std::string_view name);
bool IsHardLinkFileName(std::string_view name);
bool IsVolumeFileName(std::string_view name);
// Any of the three.
bool IsSavedTreeFileName(std::string_view name);

// Writes the tree to programDir/ScanDataFileName(driveRoot), then the identity of the file
// system it belongs to (volume: the one mounted at driveRoot when the tree was read) to
// programDir/VolumeFileName(driveRoot) and its hard-link table to
// programDir/HardLinkFileName(driveRoot). Temporary files that killed saves of these files
// left in programDir are removed first (RemoveStaleTemporaries). Does nothing and returns
// false when there is no tree, driveRoot is not an absolute path or is not the tree's root
// name, the tree's records are inconsistent with nodeCount, or a file cannot be written
// (an old file then stays as it was; a tree written without its companions does not
// load). The tree is left exactly as it was. True when all three were written; when a file
// could not be written, failure (when given) receives its path and the system's reason.
bool SaveScanData(const FolderTree& tree, const std::string& programDir, std::string_view driveRoot,
                  const VolumeIdentity& volume, WriteFailure* failure = nullptr) EXCLUDES(tree.Mutex());

// SaveScanData under another name (one IsScanDataFileName holds for) in place of driveRoot's
// own: the scans read from exports are kept this way (ImportedScanFileName), with their
// companions beside them as datName.volume and datName.links.
bool SaveScanDataAs(const FolderTree& tree, const std::string& programDir, std::string_view driveRoot,
                    const std::string& datName, const VolumeIdentity& volume, WriteFailure* failure = nullptr);

// "Drive_@<label>@<root>.dat": the kept scan of an export whose root folder is rootPath,
// under label (both escaped as volume keys are, so that no volume's name and no other
// label's is the same; over-long ones end with a hash of the whole).
std::string ImportedScanFileName(std::string_view rootPath, std::string_view label);

// The file's bytes for the tree; false (out empty) when there is no tree or its records
// are inconsistent with nodeCount.
bool FormatScanData(const FolderTree& tree, std::vector<uint8_t>& out) EXCLUDES(tree.Mutex());
// The hard-link file's bytes for the tree, bound to scanData (the .dat's bytes it goes
// with); false (out empty) when FormatScanData would fail.
bool FormatHardLinks(const FolderTree& tree, const std::vector<uint8_t>& scanData, std::vector<uint8_t>& out)
    EXCLUDES(tree.Mutex());
// The volume file's bytes for a file system, bound to scanData (the .dat's bytes).
std::vector<uint8_t> FormatVolumeFile(const VolumeIdentity& volume, const std::vector<uint8_t>& scanData);

// Why a tree saved from file system `saved` is not to be used for file system `now` (one
// clause: "UUID 1234-5678, not 9abc-def0"); empty when they are the same. A UUID known on
// both sides decides alone (the device number and fsid of a disk may change across
// reboots); else every other field known on both sides must agree, the device number
// only counting where neither fsid nor root birth time could be compared. With no field
// known on both sides they are the same only when neither side knows anything.
std::string OtherFileSystemReason(const VolumeIdentity& saved, const VolumeIdentity& now);

enum class ScanDataLoad {
  Loaded,     // the file is the tree now
  Missing,    // no file (or it cannot be opened): no tree
  TooOld,     // the file is older than the age limit: no tree
  Malformed,  // the file failed a check: no tree; the file stays on disk
  // The tree is sound but the hard-link file beside it is missing, was written for other
  // bytes (another save, a file replaced or left by an older build), or is malformed. A
  // tree resumed or rescanned without it could count a hard-linked file twice or lose
  // it, so it is not loaded: no tree (the caller scans afresh); both files stay on disk.
  LinksMissing,
  LinksStale,
  LinksMalformed,
  // The file system the tree was saved from is not known: the volume file beside it is
  // missing (a tree saved by a build that wrote none), malformed or written for other
  // bytes. No tree; the files stay on disk.
  VolumeUnknown,
  // The tree was saved from another file system than the one mounted now (a stick swapped
  // under the same mount point): no tree; the files stay on disk until the next save of
  // this volume replaces them.
  OtherVolume,
};

// What a load gives: the result, and why a file was not used.
struct ScanDataLoadResult {
  ScanDataLoad code = ScanDataLoad::Missing;
  // One short clause naming what was found ("the file ends inside record 3 at offset
  // 210", "the record at offset 70 names a parent at or after it"); empty when Loaded.
  std::string reason;
  // When the .dat was checked whole and belongs to the file system (Loaded, or one of the
  // Links results): the file's last write (a file time) and its size in bytes.
  int64_t savedFileTime = 0;
  uint64_t fileBytes = 0;
  // Callers that only need the result compare and switch on it as a ScanDataLoad.
  operator ScanDataLoad() const { return code; }
};

// Frees the tree, then makes programDir/ScanDataFileName(driveRoot) the tree when it
// exists, is young enough (at most maxAgeDays day units old, see ScanDataAgeDays; no
// limit when none is given) and is well formed, its volume file says it was saved from
// the file system `volume` (the one mounted at driveRoot now), and its hard-link file is
// there and belongs to it (the tree's HardLinks() then hold it). currentFolder is set to
// the root. Any result other than Loaded leaves no tree and gives the reason. Something
// under the name that is not a regular file (a named pipe, a folder ...) or cannot be
// read counts as Missing and is never waited on; notice then receives one line for the
// user that says so, as it does for OtherVolume (it stays empty for every other result).
// With baseline given, the tree's figures are also taken into it as the records are
// checked (Baseline::Begin, Add, End, dated by the file's last write). The baseline needs
// only the .dat: it is kept when the result is Loaded or one of the Links results (the
// tree is then not loaded, but its figures are sound), and left empty otherwise.
ScanDataLoadResult LoadScanData(FolderTree& tree, const std::string& programDir, std::string_view driveRoot,
                                const VolumeIdentity& volume, std::optional<int32_t> maxAgeDays = std::nullopt,
                                std::string* notice = nullptr, Baseline* baseline = nullptr);

// Makes the saved tree of driveRoot the baseline without making it a tree: the checks of
// LoadScanData but for the hard-link file, which the saved figures do not need. Loaded
// leaves the baseline filled (or empty when there was no memory for it); any other
// result leaves it empty, with the reason and the notice as LoadScanData gives them.
ScanDataLoadResult LoadScanBaseline(Baseline& baseline, const std::string& programDir, std::string_view driveRoot,
                                    const VolumeIdentity& volume, std::optional<int32_t> maxAgeDays = std::nullopt,
                                    std::string* notice = nullptr);

// LoadScanBaseline of a scan kept under datName (SaveScanDataAs), whose root record is
// named driveRoot; no age limit.
ScanDataLoadResult LoadScanBaselineAs(Baseline& baseline, const std::string& programDir, std::string_view driveRoot,
                                      const std::string& datName, const VolumeIdentity& volume,
                                      std::string* notice = nullptr);

// Checks a file image of size bytes and, when it is well formed, makes it the tree. The
// root's name must equal expectedRoot unless expectedRoot is empty. Frees the tree first;
// on Malformed there is no tree, and the reason names the first check that failed.
ScanDataLoadResult AdoptScanImage(FolderTree& tree, std::unique_ptr<uint8_t[]> image, std::size_t size,
                                  std::string_view expectedRoot);

// Age in day units of 201 x 2^32 x 100 ns (86,328.84 s): the difference of the high 32
// bits of two file times (100-ns units since 1601 UTC), as a signed 32-bit number, divided
// by 201 and truncated toward zero. now defaults to the current time.
int32_t ScanDataAgeDays(int64_t lastWriteFileTime, int64_t nowFileTime);
int32_t ScanDataAgeDays(int64_t lastWriteFileTime);

// Deletes every regular file named Drive_*.dat in programDir (the exit without SaveData),
// every Drive_*.dat.links and Drive_*.dat.volume beside them, and the stale temporary
// files of their saves.
// Returns how many .dat files and temporaries were deleted.
int DeleteAllScanData(const std::string& programDir);

}  // namespace ambrel
