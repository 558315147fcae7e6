// Qt's own texts in Japanese: the buttons and labels of the standard dialogs (colour
// picker, file and folder choosers, message boxes) speak the language of the rest of the
// program, whatever the desktop's language is. Interface thread only.
#pragma once

namespace ambrel::qt {

// Loads Qt's Japanese translations (qtbase_ja from Qt's translations folder; Debian
// ships them in qt6-translations-l10n) into the application, once per process. Returns
// whether they are in use; without them the dialogs keep Qt's English texts.
bool InstallJapaneseQtTexts();

}  // namespace ambrel::qt
