/*
 * Implements the code-page-aware text helpers: one process-wide code page setting, UTF-8 decoding
 * that turns any malformed byte into 0x110000 + byte, a simple case fold, and byte search,
 * comparison and truncation that step over Shift-JIS double-byte characters so that a trail byte
 * is never matched. CompareNoCase chains DecodeUtf8 and FoldCase for UTF-8, while the Shift-JIS
 * paths depend only on IsSjisLead.
 */
#include "platform/Mbcs.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace ambrel {
namespace {

// Relaxed loads and stores are enough, since only this one value is shared and no other data is
// published with it.
std::atomic<CodePage> g_codePage{CodePage::Utf8};

bool IsSjisLead(unsigned char b) { return (b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

// Simple lower-case mapping for the scripts that file names commonly use.
char32_t FoldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // In this block capitals sit at even code points and small letters at odd ones, so c | 1 maps
  // 0x100 to 0x101 and leaves 0x101 unchanged.
  if (c >= 0x100 && c <= 0x137) return c | 1;
  // Here the pairing is shifted: capitals sit at odd code points, so 0x139 becomes 0x13A and 0x13A
  // stays.
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x460 && c <= 0x4FF && !(c >= 0x482 && c <= 0x489)) return c | 1;
  if (c >= 0x531 && c <= 0x556) return c + 0x30;
  if (c >= 0x1E00 && c <= 0x1EFF && !(c >= 0x1E96 && c <= 0x1E9F)) return c | 1;
  if (c >= 0x2160 && c <= 0x216F) return c + 0x10;
  if (c >= 0x24B6 && c <= 0x24CF) return c + 0x1A;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xE3 >> 4 == 0xE gives 3, while a continuation
  // byte (0x80-0xBF) or 0xF8 and above gives 0.
  int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 1) {
    ++i;
    return b;
  }
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0x110000u + b;
  }
  // 0x7F >> len keeps only the payload bits of the lead byte: for len 3 the mask is 0x0F.
  char32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      ++i;
      return 0x110000u + b;
    }
    cp = (cp << 6) | (t & 0x3F);
  }
  // Overlong forms and surrogates are not characters.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // For example C0 80 decodes to 0, which is below kMin[2] = 0x80, so it is rejected as overlong.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0x110000u + b;
  }
  i += len;
  return cp;
}

CodePage SystemCodePage() { return g_codePage.load(std::memory_order_relaxed); }
void SetSystemCodePage(CodePage cp) { g_codePage.store(cp, std::memory_order_relaxed); }

const char* MbStrChr(const char* s, char c, CodePage cp) {
  for (;;) {
    if (*s == c) return s;
    if (*s == '\0') return nullptr;
    if (cp == CodePage::ShiftJis && IsSjisLead(static_cast<unsigned char>(*s))) {
      ++s;
      // A NUL right after a lead byte still ends the text; it is returned only when the NUL itself
      // is sought.
      if (*s == '\0') return c == '\0' ? s : nullptr;
    }
    ++s;
  }
}

const char* MbStrRChr(const char* s, char c, CodePage cp) {
  // UTF-8 (and names of any bytes) goes byte by byte: no byte of a multibyte character
  // is an ASCII byte.
  if (cp != CodePage::ShiftJis) return std::strrchr(s, c);
  const char* found = nullptr;
  for (;;) {
    if (*s == c) found = s;
    if (*s == '\0') return found;
    if (cp == CodePage::ShiftJis && IsSjisLead(static_cast<unsigned char>(*s))) {
      ++s;
      if (*s == '\0') return c == '\0' ? s : found;
    }
    ++s;
  }
}

int CompareNoCase(std::string_view a, std::string_view b, CodePage cp) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x, y;
    if (cp == CodePage::Utf8) {
      x = FoldCase(DecodeUtf8(a, i));
      y = FoldCase(DecodeUtf8(b, j));
    } else {
      // Shift-JIS: a double-byte character compares as its two bytes, unfolded.
      unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
      // A lead byte in the last position has no trail byte and counts as a single byte.
      bool la = IsSjisLead(ca) && i + 1 < a.size(), lb = IsSjisLead(cb) && j + 1 < b.size();
      // Single bytes above 0x7F are half-width katakana here, never Latin letters.
      x = la ? (0x10000u | (ca << 8) | static_cast<unsigned char>(a[i + 1])) : ca < 0x80 ? FoldCase(ca) : ca;
      y = lb ? (0x10000u | (cb << 8) | static_cast<unsigned char>(b[j + 1])) : cb < 0x80 ? FoldCase(cb) : cb;
      i += la ? 2 : 1;
      j += lb ? 2 : 1;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name is a prefix of the other, the longer name sorts later.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::size_t CutToCharBoundary(std::string_view s, std::size_t limit, CodePage cp) {
  if (s.size() <= limit) return s.size();
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t step = 1;
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (cp == CodePage::ShiftJis) {
      step = IsSjisLead(b) ? 2 : 1;
    } else if (b >= 0xC0) {
      step = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      std::size_t k = 1;
      while (k < step && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80) ++k;
      step = k;
    }
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

}  // namespace ambrel
