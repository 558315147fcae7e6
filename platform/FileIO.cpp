// The parts of File that every backend shares: ownership moves with the descriptor.
#include "platform/FileIO.h"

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
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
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

}  // namespace ambrel
