// Navigation helpers of the main window: the path box history (the "←Back" ring is
// session/BackRing.h).
// The navigation handlers themselves are TForm1 members (Navigation.cpp).
#pragma once

#include <string>
#include <string_view>

#include "session/BackRing.h"

class QComboBox;
class QString;

namespace ambrel {

// Path boxes (the main window's and the move dialog's) hold paths as bytes: each list
// entry keeps its path's bytes as item data and shows them through PathDisplayText; the
// box's text remembers the bytes it was set from. A path that is not UTF-8 thus reaches
// the system call as it came from the tree, and only text the user typed is taken as
// UTF-8. All of it on the interface thread.

// The text that shows path: UTF-8 with controls and foreign bytes escaped (EscapeForDisplay).
QString PathDisplayText(std::string_view path);

// Makes the box remember the bytes of the list entry the user picks. Once, when the box
// is made.
void KeepPathBytes(QComboBox* box);

// Sets the box's text to show path and remembers path's bytes for PathBoxText.
void SetPathBoxText(QComboBox* box, std::string_view path);

// The bytes of list entry i (its text as UTF-8 when it carries none).
std::string HistoryEntry(const QComboBox* box, int i);

// Puts path into the box's list at position (0 is the top) after removing an entry with
// the same bytes (entries that differ in any byte, case included, are distinct names on
// this system), then selects the list's first entry, so the box's text becomes the top
// entry.
void AddToHistory(const std::string& path, int position, QComboBox* box);

// The box's path as bytes: the remembered bytes while the text is the one they were set
// or picked with, else the text as typed (UTF-8) with a leading "~" expanded to the home
// folder.
std::string PathBoxText(const QComboBox* box);

// The longest path text navigation takes from the path box or the command line (PATH_MAX
// less its terminator). A longer text is refused, never cut into another path.
constexpr std::size_t kMaxPathText = 4095;

// Whether text is an absolute path that navigation may act on: it begins with "/" and
// fits kMaxPathText. Anything else names no volume: it opens nothing and starts nothing.
bool IsUsablePath(std::string_view text);

}  // namespace ambrel
