// Text helpers that walk multibyte text one character at a time, so that a trail byte
// equal to '\\', '.', '"', CR or '=' never splits a character.
#pragma once
#include <cstddef>
#include <string_view>

namespace ambrel {

enum class CodePage {
  ShiftJis,  // lead bytes 0x80-0x9F and 0xE0-0xFC take the next byte with them
  Utf8,      // no byte of a multibyte character equals an ASCII byte
};

// The code page of names and texts on this platform (UTF-8 on Linux, Shift-JIS on a
// Japanese Windows). Set once at start by the platform layer; read from any thread.
CodePage SystemCodePage();
void SetSystemCodePage(CodePage cp);

// Position of the first occurrence of byte c in the NUL-terminated text s, or nullptr.
// c == 0 gives the terminator. In Shift-JIS the byte after a lead byte is never compared,
// and a NUL right after a lead byte still ends the text.
const char* MbStrChr(const char* s, char c, CodePage cp = SystemCodePage());
// Position of the last occurrence of byte c in s, or nullptr.
const char* MbStrRChr(const char* s, char c, CodePage cp = SystemCodePage());

// Compares two names without regard to case: ASCII letters fold, and in UTF-8 every
// character with a simple lower-case form folds (Latin, Greek, Cyrillic, full-width
// Latin...). Bytes that are not valid UTF-8 compare as themselves. In Shift-JIS only
// single-byte ASCII letters fold. Returns <0, 0 or >0.
int CompareNoCase(std::string_view a, std::string_view b, CodePage cp = SystemCodePage());
inline bool EqualNoCase(std::string_view a, std::string_view b, CodePage cp = SystemCodePage()) {
  return CompareNoCase(a, b, cp) == 0;
}

// The simple lower-case form of a character for the comparisons above (the character
// itself when it has none).
char32_t FoldCase(char32_t c);

// Length in bytes of the longest prefix of s (at most limit bytes) that does not split a
// character of the code page.
std::size_t CutToCharBoundary(std::string_view s, std::size_t limit, CodePage cp = SystemCodePage());

// Decodes one UTF-8 character at s[i] (i < s.size()); returns the code point and advances
// i. A byte that starts no well-formed character (overlong forms and surrogates included)
// yields 0x110000 + byte and advances i by one, so it compares as itself and never equals
// a character.
char32_t DecodeUtf8(std::string_view s, std::size_t& i);

}  // namespace ambrel
