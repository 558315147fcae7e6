#include "view/NameOrder.h"

#include <vector>

#include "platform/Platform.h"

namespace ambrel {
namespace {

// Both directions of code page 932 for the characters of the Basic Multilingual Plane:
// toUnicode by Shift-JIS code (lead x 256 + trail), fromUnicode by character; 0 where there
// is none. A character with several codes takes the lowest (JIS X 0208's before the
// vendor rows').
struct ShiftJisMaps {
  std::vector<char16_t> toUnicode;
  std::vector<uint16_t> fromUnicode;
  ShiftJisMaps() : toUnicode(ShiftJisTable()), fromUnicode(0x10000, 0) {
    if (toUnicode.size() != 0x10000) {
      toUnicode.assign(0x10000, 0);
      return;
    }
    for (unsigned code = 0x8100; code < 0x10000; ++code) {
      const char16_t u = toUnicode[code];
      if (u >= 0x80 && fromUnicode[u] == 0) fromUnicode[u] = static_cast<uint16_t>(code);
    }
  }
};

const ShiftJisMaps& Maps() {
  static const ShiftJisMaps maps;
  return maps;
}

// U+FF61 .. U+FF9F, the half-width katakana and signs, as their full-width characters.
constexpr char16_t kFullWidthOfHalf[63] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};

// Appends the key of one character (a code point, or 0x110000 + byte for a byte that is
// not valid text).
void AppendCharKey(std::string& key, char32_t c, const ShiftJisMaps& maps) {
  c = FoldCase(c);
  if (c < 0x80) {
    key += static_cast<char>(c);
    return;
  }
  if (c >= 0xFF61 && c <= 0xFF9F) c = kFullWidthOfHalf[c - 0xFF61];
  if (c < 0x10000) {
    if (const uint16_t code = maps.fromUnicode[c]; code != 0) {
      key += static_cast<char>(code >> 8);
      key += static_cast<char>(code & 0xFF);
      return;
    }
  }
  // Above every lead byte of code page 932 (0xFC), then the value in three bytes.
  key += '\xFD';
  key += static_cast<char>((c >> 16) & 0xFF);
  key += static_cast<char>((c >> 8) & 0xFF);
  key += static_cast<char>(c & 0xFF);
}

}  // namespace

void AppendNameKey(std::string& key, std::string_view name, CodePage cp) {
  const ShiftJisMaps& maps = Maps();
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char first = static_cast<unsigned char>(name[i]);
    if (first < 0x80) {  // ASCII in both code pages: the byte, letters in lower case
      key += static_cast<char>(first >= 'A' && first <= 'Z' ? first + 0x20 : first);
      ++i;
      continue;
    }
    if (cp == CodePage::Utf8) {
      AppendCharKey(key, DecodeUtf8(name, i), maps);
      continue;
    }
    // Shift-JIS: half-width katakana, a double-byte character, or a byte that is neither.
    const char16_t pair =
        i + 1 < name.size() ? maps.toUnicode[(first << 8) | static_cast<unsigned char>(name[i + 1])] : 0;
    if (first >= 0xA1 && first <= 0xDF) {
      AppendCharKey(key, 0xFF61 + (first - 0xA1), maps);
      ++i;
    } else if (pair != 0) {
      AppendCharKey(key, pair, maps);
      i += 2;
    } else {
      AppendCharKey(key, 0x110000u + first, maps);
      ++i;
    }
  }
}

int CompareNames(std::string_view a, std::string_view b, CodePage cp) {
  std::string ka, kb;
  AppendNameKey(ka, a, cp);
  AppendNameKey(kb, b, cp);
  return ka.compare(kb) < 0 ? -1 : ka == kb ? 0 : 1;
}

}  // namespace ambrel
