// Keeping a window wholly on a screen, whatever bounds were saved for it: the screen may be
// gone since, smaller, or scaled (a window saved 900 pixels wide is 1800 device pixels at a
// scale of 2).
#pragma once

class QWidget;

namespace ambrel::qt {

// Moves window, with its frame, onto the available area of the screen under its centre;
// a window whose centre lies on no screen goes onto anchor's screen (anchor null or itself:
// the primary screen). A window larger than that area is made smaller first, never below
// its minimum size. Windows that are shown call it when they are shown (their frame is known
// then) and wherever their bounds are set from the settings. Interface thread.
void FitOnScreen(QWidget* window, const QWidget* anchor = nullptr);

}  // namespace ambrel::qt
