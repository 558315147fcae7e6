#include "core/escaped_text.h"

#include <cstdint>

namespace ambrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two lowercase hex digits: 0x1B gives "\x1b".
void AppendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Exactly four hex digits, which covers every code point that IsHiddenCodePoint accepts, since all
// of them are below 0x10000.
void AppendCodeEscape(std::string& out, uint32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// C1 controls, the line and paragraph separators, and the bidirectional marks, embeddings,
// overrides and isolates.
bool IsHiddenCodePoint(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at s[i] (2 to 4) and its code point, or 0.
std::size_t SequenceAt(std::string_view s, std::size_t i, uint32_t& code) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  std::size_t len;
  uint32_t min;
  // The lead bytes C0, C1 and F5 to FF are refused at once, because they can only start overlong
  // or out-of-range sequences.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, code = b & 0x1Fu, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, code = b & 0x0Fu, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, code = b & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (at(i + k) & 0x3Fu);
  }
  // Overlong forms are refused through min. For example, E0 80 80 decodes to 0, which is below
  // 0x800. UTF-16 surrogates are refused too.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string EscapeForDisplay(std::string_view bytes) {
  std::string out;
  // Every byte is either copied or grows into an escape, so the input size is a lower bound on the
  // output size.
  out.reserve(bytes.size());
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
    uint32_t code = 0;
    const std::size_t len = SequenceAt(bytes, i, code);
    // Only the bad byte is escaped. The scan resumes at the next byte, so valid text after it
    // still shows as itself.
    if (len == 0) {
      AppendByteEscape(out, b);
      ++i;
    } else {
      if (IsHiddenCodePoint(code))
        AppendCodeEscape(out, code);
      else
        out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace ambrel
