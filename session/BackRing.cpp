#include "session/BackRing.h"

namespace ambrel {

void BackRing::Record(std::string_view path) {
  if (path.empty()) return;
  if (empty_) {
    paths_[index_].assign(path);
    forwardBound_ = backwardBound_ = index_;
    empty_ = false;
    return;
  }
  if (paths_[index_] == path) return;
  // Entries newer than the one shown are dropped; the new one goes one step backward.
  index_ = (index_ + kSize - 1) % kSize;
  if (index_ == forwardBound_) forwardBound_ = (forwardBound_ + kSize - 1) % kSize;  // full: drop the oldest
  paths_[index_].assign(path);
  backwardBound_ = index_;
}

bool BackRing::StepBack() {
  if (empty_ || index_ == forwardBound_) return false;
  index_ = (index_ + 1) % kSize;
  return true;
}

bool BackRing::StepForward() {
  if (empty_ || index_ == backwardBound_) return false;
  index_ = (index_ + kSize - 1) % kSize;
  return true;
}

}  // namespace ambrel
