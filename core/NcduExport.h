// A folder's subtree written as the JSON export of the command-line disk analysers
// (version 1.2, as ncdu -o writes it), which ncdu -f and gdu -f read. Format notes:
// core/NcduFormat.md.
//
// Streaming: each folder's entries are read and written before its subfolders are
// entered, one handle open per level, so that memory follows the largest folder and the
// depth, never the number of files. The figures are the scan's: a file's dsize is its
// occupied size as the scanner reckons it (FileListing.h, OccupiedSize), folders carry no
// size of their own, a file of several links carries ino, nlink and hlnkc (readers count
// it once), a folder on another file system is written excluded ("otherfs") and a folder
// that could not be opened or listed whole carries read_error. So the export read back
// (here, in ncdu or in gdu) gives the totals of a scan of the folder.
//
// Threads: any thread; fs is used as the scanner uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace ambrel {

struct ExportResult {
  bool ok = false;
  std::string reason;    // why nothing (or not all) was written; empty when ok
  bool stopped = false;  // ended by ExportOptions::stop before it was done
  uint64_t folders = 0, files = 0, unreadable = 0, mounts = 0, bytes = 0;
};

struct ExportOptions {
  uint64_t clusterSize = 0;  // the volume's, for the occupied sizes (0: sizes as they are)
  int64_t timestamp = 0;     // the metadata's "timestamp", seconds since 1970 UTC
  std::string programVersion;
  // Receives the text in pieces; false stops the export (a failed write).
  std::function<bool(std::string_view)> write;
  // Called now and then with the folders and files written so far (may be empty).
  std::function<void(uint64_t folders, uint64_t files)> progress;
  // Asked before each folder is read (may be empty): true ends the export there, not ok
  // and stopped, with nothing more written.
  std::function<bool()> stop;
};

// Writes the export of the folder at an absolute path. Fails (ok false, reason set) when
// the folder cannot be opened or a write fails; folders below that cannot be read are
// written with read_error and counted in unreadable.
ExportResult ExportNcdu(FileSystem& fs, const std::string& folder, const ExportOptions& options);

// A name as a JSON text with its quotes: '"', '\' and control bytes escaped, every other
// byte (invalid UTF-8 too) as it is, as ncdu writes names.
void AppendJsonName(std::string& out, std::string_view name);

}  // namespace ambrel
