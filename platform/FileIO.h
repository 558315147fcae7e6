// Whole-file reading and safe replacement of the program's own files (the settings file
// and the scan data files).
//
// OpenByMode opens a file in one of two modes:
//   OpenMode::Read      the file must exist and be a regular file (a symbolic link is
//                       followed to one); it is read as it is. Anything else under the name
//                       (a named pipe, a device, a socket, a folder) is refused without
//                       being waited on, and the File tells why (Failure, FailureReason).
//   OpenMode::WriteNew  the data goes to a new temporary file in the same folder (made
//                       when missing, readable by the user alone: 0700); Commit() flushes
//                       it to the disk and renames it over the target, so a failed or
//                       interrupted write leaves the old file whole. A file closed without
//                       Commit() is removed. The temporary, and so the file it becomes, is
//                       readable and writable by the user alone (0600), whatever the umask.
//                       Where the file system allows it (Linux O_TMPFILE) the temporary has
//                       no name while it is written, so a process killed meanwhile leaves
//                       nothing behind; at Commit it is linked under a proven temporary name
//                       (see ProvenTemporaryName) and at once renamed over the target.
//                       Elsewhere (Windows, file systems without unnamed files) it is named
//                       <target>.tmp.<pid>.<n> from the start, and a killed write leaves it.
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
  // WriteNew mode: why the file could not be made, written or committed, as the system
  // words it ("Permission denied", "No space left on device"); empty while all went well.
  const std::string& WriteError() const { return writeError_; }

  // Read mode. Size in bytes, or -1 on failure.
  int64_t Size() const;
  // Read mode. The last-write time as a file time (100-ns units since 1601-01-01 UTC),
  // or 0 on failure.
  int64_t LastWriteTime() const;
  // Read mode. Reads exactly n bytes from the current position; false on an error or
  // when the file ends first.
  bool ReadExactly(void* buf, std::size_t n);
  // Read mode, right after Size or ReadExactly failed: why, as the system words it
  // ("cannot be read: Input/output error").
  std::string ReadFailure() const;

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
  // Records a write failure with the system's error code (errno, or GetLastError on
  // Windows); the first one recorded is kept.
  void FailWrite(unsigned long code);
  OpenMode mode_ = OpenMode::Read;
  bool failed_ = false;
  OpenFailure failure_ = OpenFailure::None;
  std::string reason_;
  std::string writeError_;
  std::string target_;
  std::string temp_;  // empty while an unnamed temporary is written
};

// A file that could not be written: its path and why, as the system words it.
struct WriteFailure {
  std::string path;
  std::string reason;
};

// Opens path in the given mode. A File that is not IsOpen() when the file cannot be
// opened (Read: missing, not a regular file or unreadable, see Failure; WriteNew: the
// folder cannot be made or written).
File OpenByMode(const std::string& path, OpenMode mode);

// Reads a whole file into out. False when it cannot be opened or read; reason then
// receives why in words, empty when nothing is there (OpenFailure::Missing).
bool ReadWholeFile(const std::string& path, std::string& out, std::string* reason = nullptr);

// Removes the temporary files that saves killed between linking a finished temporary
// and renaming it over its target left in folder: regular files with one link, named
// <target>.tmp.<proof> with isTarget(<target>), whose proof is that of the file itself
// (ProvenTemporaryName: its identity and its whole content), last written more than
// kStaleTemporaryAge seconds ago (a save of another process still gets that long). Nothing
// is removed by its name alone: a file the user named like a temporary, a copy or a hard
// link of one, a partial file of a killed write on Windows or on a file system without
// unnamed files (named <target>.tmp.<pid>.<n>), a link and every other name stay. Returns
// how many were removed.
constexpr int64_t kStaleTemporaryAge = 600;
int RemoveStaleTemporaries(const std::string& folder, bool (*isTarget)(std::string_view target));
// The name under which a save links its finished temporary: target followed by ".tmp."
// and 16 lowercase hexadecimal digits of a hash of the file's identity (its inode) and its
// whole content; empty when file cannot be read (and on Windows, whose saves never link such
// a name). Only this program's saves give a file such a name, and no other file (a copy has
// another identity) carries the proof of its own.
std::string ProvenTemporaryName(const std::string& target, const std::string& file);
// The parts of a proven temporary's name: true for <target>.tmp.<16 lowercase hex digits>
// with a non-empty target.
inline bool ParseProvenTemporaryName(std::string_view name, std::string_view& target, uint64_t& proof) {
  constexpr std::string_view kTmp = ".tmp.";
  constexpr std::size_t kDigits = 16;
  if (name.size() <= kTmp.size() + kDigits) return false;
  const std::size_t at = name.size() - kDigits;
  if (name.substr(at - kTmp.size(), kTmp.size()) != kTmp) return false;
  proof = 0;
  for (char c : name.substr(at)) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    proof = proof << 4 | static_cast<uint64_t>(d);
  }
  target = name.substr(0, at - kTmp.size());
  return true;
}

// The first of backup, backup.1 ... backup.99 under which nothing exists (no file, link or
// folder): the name CommitKeepingOld would keep the old file under now. Empty when all
// are taken.
std::string FreeBackupName(const std::string& backup);

// Removes every regular file directly in folder whose name matches (links are not
// followed; folders and anything else that is no regular file stay). Returns how many
// were removed; an unreadable folder removes none.
int RemoveRegularFiles(const std::string& folder, bool (*matches)(std::string_view name));
// Hints that a large buffer about to be filled at once is best backed by large pages
// (fewer page faults while a big file is read into it). Does nothing where unsupported.
// Any thread.
void AdviseLargeBuffer(void* p, std::size_t n);

// Makes the folder and every missing folder above it; each folder made here is for the
// user alone (0700), one that exists is left as it is. True when it exists afterwards.
bool MakeFolders(const std::string& path);

// The current time as a file time (100-ns units since 1601-01-01 UTC).
int64_t CurrentFileTime();
// Seconds since 1970-01-01 UTC expressed as a file time.
constexpr int64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds = 0) {
  return (seconds + 11644473600LL) * 10000000LL + nanoseconds / 100;
}
// A file time as whole seconds since 1970-01-01 UTC (truncated).
constexpr int64_t UnixSecondsOfFileTime(int64_t fileTime) { return fileTime / 10000000LL - 11644473600LL; }

}  // namespace ambrel
