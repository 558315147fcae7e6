// Whole-file reading and safe replacement of the program's own files (the settings file
// and the scan data files).
//
// OpenByMode opens a file in one of two modes:
//   OpenMode::Read      the file must exist and be a regular file (a symbolic link is
//                       followed to one); it is read as it is. Anything else under the name
//                       (a named pipe, a device, a socket, a folder) is refused without
//                       being waited on, and the File tells why (Failure, FailureReason).
//   OpenMode::WriteNew  the data goes to a new temporary file in the same folder (made
//                       when missing); Commit() flushes it to the disk and renames it over
//                       the target, so a failed or interrupted write leaves the old file
//                       whole. A file closed without Commit() is removed.
// Every function may be called from any thread; one File is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

enum class OpenMode { Read = 0, WriteNew = 1 };

// Why OpenByMode gave a File that is not open.
enum class OpenFailure {
  None,        // it is open
  Missing,     // nothing under the name (or the path leads through no folder)
  NotRegular,  // a named pipe, device, socket or folder: never read, never waited on
  Unreadable,  // a regular file that cannot be opened (permissions, I/O error ...)
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Why the file is not open; None when it is.
  OpenFailure Failure() const { return failure_; }
  // The reason in words for NotRegular and Unreadable ("is a named pipe, not a regular
  // file", "cannot be read: Permission denied"); empty otherwise.
  const std::string& FailureReason() const { return reason_; }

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
  // WriteNew mode. As Commit, but whatever the target's name holds (any kind but a
  // folder, a symbolic link as itself) is first moved aside, whole and untouched, under
  // the first name of backup, backup.1 ... backup.99 that is free; no existing file is
  // ever replaced. keptAs receives the name used (empty when the target did not exist).
  // False when no name is free or a move fails: the target then stays as it was.
  bool CommitKeepingOld(const std::string& backup, std::string* keptAs);

  // Closes the file; a WriteNew file not committed is removed. Safe to call twice.
  void Close();

 private:
  friend File OpenByMode(const std::string& path, OpenMode mode);
  int fd_ = -1;
  bool FinishWrite();
  OpenMode mode_ = OpenMode::Read;
  bool failed_ = false;
  OpenFailure failure_ = OpenFailure::None;
  std::string reason_;
  std::string target_;
  std::string temp_;
};

// Opens path in the given mode. A File that is not IsOpen() when the file cannot be
// opened (Read: missing, not a regular file or unreadable, see Failure; WriteNew: the
// folder cannot be made or written).
File OpenByMode(const std::string& path, OpenMode mode);

// Reads a whole file into out. False when it cannot be opened or read; reason then
// receives why in words, empty when nothing is there (OpenFailure::Missing).
bool ReadWholeFile(const std::string& path, std::string& out, std::string* reason = nullptr);

// Removes the temporary files that interrupted WriteNew saves left in folder: regular
// files named <target>.tmp.<pid>.<n> (pid and n decimal) for which isTarget(<target>)
// holds, whose process pid no longer exists and which were last written more than
// kStaleTemporaryAge seconds ago (a process of another PID namespace or host sharing the
// folder still gets that long). A temporary of a living process, anything that is not a
// regular file (links are not followed) and every other name stay. Returns how many were
// removed.
constexpr int64_t kStaleTemporaryAge = 600;
int RemoveStaleTemporaries(const std::string& folder, bool (*isTarget)(std::string_view target));

// Removes every regular file directly in folder whose name matches (links are not
// followed; folders and anything else that is no regular file stay). Returns how many
// were removed; an unreadable folder removes none.
int RemoveRegularFiles(const std::string& folder, bool (*matches)(std::string_view name));
// The parts of a temporary's name: true for <target>.tmp.<pid>.<n> (non-empty target, pid
// and n of 1 to 10 decimal digits).
inline bool ParseTemporaryName(std::string_view name, std::string_view& target, uint64_t& pid) {
  auto digitsBefore = [&name](std::size_t end, std::size_t& begin) {
    begin = end;
    while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') --begin;
    return begin < end && end - begin <= 10;
  };
  std::size_t counterAt = 0, pidAt = 0;
  if (!digitsBefore(name.size(), counterAt) || counterAt == 0 || name[counterAt - 1] != '.') return false;
  if (!digitsBefore(counterAt - 1, pidAt)) return false;
  constexpr std::string_view kTmp = ".tmp.";
  if (pidAt < kTmp.size() + 1 || name.substr(pidAt - kTmp.size(), kTmp.size()) != kTmp) return false;
  target = name.substr(0, pidAt - kTmp.size());
  pid = 0;
  for (std::size_t i = pidAt; i + 1 < counterAt; ++i) pid = pid * 10 + static_cast<uint64_t>(name[i] - '0');
  return true;
}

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
