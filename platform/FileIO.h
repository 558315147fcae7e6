// Whole-file reading and safe replacement of the program's own files (the settings file
// and the scan data files).
//
// OpenByMode opens a file in one of two modes:
//   OpenMode::Read      the file must exist; it is read as it is.
//   OpenMode::WriteNew  the data goes to a new temporary file in the same folder (made
//                       when missing); Commit() flushes it to the disk and renames it over
//                       the target, so a failed or interrupted write leaves the old file
//                       whole. A file closed without Commit() is removed.
// Every function may be called from any thread; one File is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ambrel {

enum class OpenMode { Read = 0, WriteNew = 1 };

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  // Read mode. Size in bytes, or -1 on failure.
  int64_t Size() const;
  // Read mode. The last-write time as a file time (100-ns units since 1601-01-01 UTC),
  // or 0 on failure.
  int64_t LastWriteTime() const;
  // Read mode. Reads exactly n bytes from the current position; false on an error or
  // when the file ends first.
  bool ReadExactly(void* buf, std::size_t n);

  // WriteNew mode. Appends n bytes; false on an error (and every later Write and Commit
  // fails too).
  bool Write(const void* data, std::size_t n);
  // WriteNew mode. Flushes, closes and renames the temporary file over the target.
  // True when the target now holds exactly what was written; false leaves the old target
  // as it was and removes the temporary file.
  bool Commit();

  // Closes the file; a WriteNew file not committed is removed. Safe to call twice.
  void Close();

 private:
  friend File OpenByMode(const std::string& path, OpenMode mode);
  int fd_ = -1;
  OpenMode mode_ = OpenMode::Read;
  bool failed_ = false;
  std::string target_;
  std::string temp_;
};

// Opens path in the given mode. A File that is not IsOpen() when the file cannot be
// opened (Read: missing or unreadable; WriteNew: the folder cannot be made or written).
File OpenByMode(const std::string& path, OpenMode mode);

// Reads a whole file into out. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& out);

// Hints that a large buffer about to be filled at once is best backed by large pages
// (fewer page faults while a big file is read into it). Does nothing where unsupported.
// Any thread.
void AdviseLargeBuffer(void* p, std::size_t n);

// Makes the folder and every missing folder above it. True when it exists afterwards.
bool MakeFolders(const std::string& path);

// The current time as a file time (100-ns units since 1601-01-01 UTC).
int64_t CurrentFileTime();
// Seconds since 1970-01-01 UTC expressed as a file time.
constexpr int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds = 0) {
  return (seconds + 11644473600LL) * 10000000LL + nanoseconds / 100;
}

}  // namespace ambrel
