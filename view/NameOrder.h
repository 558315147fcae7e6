// The order of names in the folder view, one order on every platform: the order a
// Japanese reader expects from a sort by name, that of code page 932 (Shift-JIS as Windows
// has it). Kana come in gojuon order (hiragana before katakana), level-1 kanji by their
// reading, level-2 kanji by radical and strokes, as JIS X 0208 arranges them.
//
// A name is compared by its sort key (AppendNameKey), whose bytes compare as the order:
//   - characters are folded to lower case first (CompareNoCase's folding: ASCII, full-width
//     Latin, Greek, Cyrillic...), so names that differ only in case tie;
//   - ASCII characters as their byte, before everything else (digits, then letters);
//   - characters that code page 932 holds as their two Shift-JIS bytes, in code order:
//     symbols, full-width digits and Latin, hiragana, katakana, Greek, Cyrillic, level-1
//     kanji, level-2 kanji, the vendor rows; half-width katakana as their full-width
//     forms, so that "ｿﾌﾄ" and "ソフト" tie;
//   - every other character (accented Latin, hangul, kanji outside JIS levels 1 and 2,
//     emoji...) after all of those, by its code point, and a byte that is not valid text
//     after those, by its value.
// Names on Linux are UTF-8 and on a Japanese Windows Shift-JIS; both give the same key for
// the same name. Where the platform cannot convert code page 932 (ShiftJisTable empty),
// every character outside ASCII sorts by code point.
#pragma once

#include <string>
#include <string_view>

#include "platform/Mbcs.h"

namespace ambrel {

// Appends the sort key of name, whose bytes are in code page cp, to key. Any thread.
void AppendNameKey(std::string& key, std::string_view name, CodePage cp = SystemCodePage());

// a and b in the name order: <0, 0 (they tie) or >0.
int CompareNames(std::string_view a, std::string_view b, CodePage cp = SystemCodePage());

}  // namespace ambrel
