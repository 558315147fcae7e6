// The parts of File that every backend shares: ownership moves with the descriptor, and a
// whole file is read through Size and ReadExactly.
#include "platform/FileIO.h"

#include <string>
#include <utility>

namespace ambrel {

File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_),
      mode_(other.mode_),
      failed_(other.failed_),
      failure_(other.failure_),
      reason_(std::move(other.reason_)),
      writeError_(std::move(other.writeError_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)) {
  // With -1, other's destructor finds nothing open to close, so the descriptor now belongs to this
  // File alone.
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Releases this File's own descriptor first (removing an uncommitted temporary) before taking
    // over other's.
    Close();
    fd_ = other.fd_;
    mode_ = other.mode_;
    failed_ = other.failed_;
    failure_ = other.failure_;
    reason_ = std::move(other.reason_);
    writeError_ = std::move(other.writeError_);
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.fd_ = -1;
  }
  return *this;
}

bool ReadWholeFile(const std::string& path, std::string& out, std::string* reason) {
  // For a missing file, FailureReason is empty, so reason stays empty.
  if (reason != nullptr) reason->clear();
  File f = OpenByMode(path, OpenMode::Read);
  if (!f.IsOpen()) {
    if (reason != nullptr) *reason = f.FailureReason();
    return false;
  }
  const int64_t size = f.Size();
  // A negative size goes straight to ReadFailure without reading.
  if (size >= 0) {
    // The whole file is read in one call; a file that shrank since Size ends first and fails.
    out.assign(static_cast<std::size_t>(size), '\0');
    if (f.ReadExactly(out.data(), out.size())) return true;
  }
  if (reason != nullptr) *reason = f.ReadFailure();
  return false;
}

}  // namespace ambrel
