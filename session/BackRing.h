// The ring of the ten folders shown last, walked by the "←Back" button.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace ambrel {

// index is the entry shown now; records go one step backward (9 after 0) so that a
// click without Shift, one step forward, returns to the folder shown before, and a click
// with Shift goes the other way. forwardBound is the oldest entry kept, backwardBound the
// newest. Recording a folder while standing on an older entry drops the newer ones, as
// a browser's history does; the eleventh record drops the oldest.
class BackRing {
 public:
  static constexpr int kSize = 10;

  // Records path as the folder now shown; nothing when it is the entry at index.
  void Record(std::string_view path);
  // One step towards older folders (a click without Shift); false at the oldest entry.
  bool StepBack();
  // One step towards newer folders (a click with Shift); false at the newest entry.
  bool StepForward();
  const std::string& Current() const { return paths_[index_]; }
  bool Empty() const { return empty_; }
  int index() const { return index_; }

 private:
  std::array<std::string, kSize> paths_{};
  int index_ = 0;
  int forwardBound_ = 0;   // the oldest entry
  int backwardBound_ = 0;  // the newest entry
  bool empty_ = true;
};

}  // namespace ambrel
