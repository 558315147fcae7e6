// The files below one folder, read afresh from the disk: the N largest of them, and the
// totals of each kind of file (name extension).
//
// The folder tree keeps folders only; these two questions are about files, so they are
// answered by one walk of the subtree's listings, on whichever thread asks (the window
// runs it on a worker and shows its progress). The walk follows the scanner's rules: it
// stays on the folder's file system (a folder on which anything is mounted is not
// entered), never follows a symbolic link, counts a file with several hard links once (at
// the first of its names the walk meets), reckons the occupied size as the scanner does
// and counts the folders it could not open or list whole.
//
// Exact: the largest list is the true N largest files of the walk (ties of equal size
// in the order met), the type totals the sums over every file met. A walk that was
// cancelled says so and its figures are those of the part read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ExtensionMatcher.h"
#include "core/FolderTree.h"
#include "platform/FileSystem.h"

namespace ambrel {

// One file of the largest list.
struct SurveyFile {
  std::string folder;               // relative to the surveyed folder, names joined by '/'; "" for itself
  std::string name;                 // the bytes the file system gives
  uint64_t size = 0, occupied = 0;  // at most kSize48Max
  PackedTime modified = 0;
  uint32_t attributes = 0;  // bits 0-15
  uint32_t categories = 0;  // bit j: the extension stands in category list j
};

// The totals of one kind of file.
struct SurveyType {
  std::string extension;            // case-folded, without the dot; "" for names without one
  uint64_t size = 0, occupied = 0;  // saturating at kSize48Max
  uint64_t files = 0;
  uint32_t categories = 0;
};

struct SurveyOptions {
  std::size_t count = 100;  // how many largest files to keep (0: none)
  bool types = true;        // gather the type totals
  // Only files of this kind enter the largest list (a folded extension as in
  // SurveyType); every kind when onlyType is false.
  bool onlyType = false;
  std::string type;
  const ExtensionMatcher* matcher = nullptr;  // categories; none when null
  uint64_t cluster = 0;                       // the volume's cluster size for occupied sizes
};

struct SurveyResult {
  std::vector<SurveyFile> largest;  // largest first
  std::vector<SurveyType> types;    // largest total first, then by extension
  uint64_t files = 0;               // files met, each once
  uint64_t folders = 0;             // folders read, the surveyed one included
  uint64_t unreadable = 0;          // folders that could not be opened or listed whole
  uint64_t size = 0;                // the files' total size, saturating
  bool cancelled = false;
};

// The kind of a file name: the text after its last dot (MbStrRChr), folded as names are
// compared (FoldCase; bytes that are not UTF-8 stay as they are); "" for no dot.
std::string FileTypeOf(std::string_view name);

// Running figures of a walk, readable from another thread while it runs.
struct SurveyProgress {
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> folders{0};
};

class FileSurvey {
 public:
  explicit FileSurvey(FileSystem& fs) : fs_(fs) {}

  // Walks the open folder `top` (which stays open and belongs to the caller) and
  // everything below it on the file system with device `device` (any device when
  // deviceKnown is false). cancel, when given and set by another thread, ends the walk
  // early; progress, when given, counts as it goes. Any thread.
  SurveyResult Run(FolderHandle top, bool deviceKnown, uint64_t device, const SurveyOptions& options,
                   const std::atomic<bool>* cancel = nullptr, SurveyProgress* progress = nullptr);

 private:
  FileSystem& fs_;
};

}  // namespace ambrel
