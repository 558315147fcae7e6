/*
 * Escapes C0 and C1 controls, DEL, line separators, bidirectional marks and malformed UTF-8 bytes,
 * so a name shows every byte it holds and nothing reorders or hides it.
 */
#include "core/EscapedText.h"

#include <cstdint>

#include "platform/Mbcs.h"

namespace ambrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

void AppendCodeEscape(std::string& out, uint32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

bool IsHiddenCodePoint(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string EscapeForDisplay(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // ASCII bytes advance one at a time, while other positions let DecodeUtf8 move i past a whole
  // sequence.
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      if (b == '\t')
        out += "\\t";
      else if (b == '\n')
        out += "\\n";
      else if (b == '\r')
        out += "\\r";
      else if (b < 0x20 || b == 0x7F)
        AppendByteEscape(out, b);
      else
        out += static_cast<char>(b);
      ++i;
      continue;
    }
    const std::size_t at = i;
    const char32_t code = DecodeUtf8(bytes, i);
    // A result past U+10FFFF means no valid sequence was found, so only the lead byte b is written
    // as \xNN.
    if (code >= 0x110000)
      AppendByteEscape(out, b);
    else if (IsHiddenCodePoint(code))
      AppendCodeEscape(out, code);
    else
      out.append(bytes.substr(at, i - at));
  }
  return out;
}

}  // namespace ambrel
