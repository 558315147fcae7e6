// Navigation helpers of the main window: the path box history and the "←Back" ring.
// The navigation handlers themselves are TForm1 members (navigation.cpp).
#pragma once

#include <array>
#include <string>
#include <string_view>

class QComboBox;

namespace ambrel {

// Puts path into the box's list at position (0 is the top) after removing an entry equal
// to it as a whole (ignoring case), then selects the list's first entry, so the box's
// text becomes the top entry. Interface thread.
void AddToHistory(const std::string& path, int position, QComboBox* box);

// The text of the box as the bytes navigation works on (UTF-8), with a leading "~"
// expanded to the home folder. Interface thread.
std::string PathBoxText(const QComboBox* box);

// The longest path text navigation takes from the path box or the command line (PATH_MAX
// less its terminator). A longer text is refused, never cut into another path.
constexpr std::size_t kMaxPathText = 4095;

// Whether text is an absolute path that navigation may act on: it begins with "/" and
// fits kMaxPathText. Anything else names no volume: it opens nothing and starts nothing.
bool IsUsablePath(std::string_view text);

// The ring of the ten folders shown last, walked by the "←Back" button.
//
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
