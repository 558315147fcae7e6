// Names and paths as a person reads them in a question or a message. A name on disk may
// hold any byte but '/' and NUL: a newline would split the list the user confirms into
// lines that look like other items, bidirectional controls would reorder what is shown,
// and bytes that are not UTF-8 would all turn into the same replacement character. No Qt.
#pragma once

#include <string>
#include <string_view>

namespace ambrel {

// The bytes as UTF-8 text in which nothing is invisible or moves text about:
//  - C0 controls and DEL: \t \n \r as such, the others as \xNN (\x1b, \x7f);
//  - C1 controls (U+0080..U+009F), the line and paragraph separators (U+2028, U+2029)
//    and the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
//    U+2066..U+2069) as \uNNNN;
//  - every byte that is not part of a well-formed UTF-8 sequence (stray continuation
//    bytes, cut sequences, overlong forms, surrogates, values past U+10FFFF) as \xNN.
// Everything else, the backslash included, stays as it is. Two-digit and four-digit
// escapes use lower-case hexadecimal.
std::string EscapeForDisplay(std::string_view bytes);

}  // namespace ambrel
