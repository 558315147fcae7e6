/*
 * Converts names between UTF-16 and the ANSI code page, with "?" and four hex digits for each unit
 * the page cannot hold. NameFromWide first tries the whole name through ExactAnsi, a round trip;
 * if that fails, it tries each character, and a surrogate pair counts as one character.
 * WideFromName reverses this. It converts the plain runs between '?' marks and decodes the four
 * digits after each mark.
 */
#include "platform/win32/Win32Text.h"

#include <algorithm>

namespace ambrel::win32 {
namespace {

// Upper case only, because HexDigit rejects 'a' to 'f' when decoding.
constexpr char kHex[] = "0123456789ABCDEF";

// The ANSI bytes of wide when they convert back to exactly wide; false otherwise.
bool ExactAnsi(std::wstring_view wide, std::string& out) {
  out.clear();
  if (std::all_of(wide.begin(), wide.end(), [](wchar_t c) { return c < 0x80; })) {
    // ASCII, the same in every ANSI code page ('?' aside, which no file name holds).
    for (wchar_t c : wide) out += static_cast<char>(c);
    // A '?' already in the text would read back as the start of an escape, so it is refused.
    return out.find('?') == std::string::npos;
  }
  const int n = static_cast<int>(wide.size());
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  out.resize(static_cast<std::size_t>(bytes));
  WideCharToMultiByte(CP_ACP, 0, wide.data(), n, out.data(), bytes, nullptr, nullptr);
  // A best-fit or default character does not convert back to the same UTF-16.
  const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out.data(), bytes, nullptr, 0);
  if (units <= 0) return false;
  std::wstring back(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out.data(), bytes, back.data(), units);
  // The round trip has to give back the same units, and no '?' may appear in the bytes.
  return back == wide && out.find('?') == std::string::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string NameFromWide(std::wstring_view wide, bool* escaped) {
  if (escaped != nullptr) *escaped = false;
  std::string out;
  if (ExactAnsi(wide, out)) return out;
  // Character by character: what the page holds as it is, the rest escaped.
  out.clear();
  std::string part;
  for (std::size_t i = 0; i < wide.size();) {
    std::size_t len = 1;
    // A pair is tried as one character; if it fails, each of its units is escaped, so U+1F600
    // becomes "?D83D?DE00".
    if (wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
      len = 2;
    const std::wstring_view c = wide.substr(i, len);
    if (ExactAnsi(c, part)) {
      out += part;
    } else {
      for (wchar_t u : c) {
        out += '?';
        // Shifts of 12, 8, 4 and 0 give four digits, so 0x8868 becomes "8868".
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(static_cast<unsigned>(u) >> shift) & 0xF];
      }
      if (escaped != nullptr) *escaped = true;
    }
    i += len;
  }
  return out;
}

bool WideFromName(std::string_view ansi, std::wstring& wide) {
  wide.clear();
  std::size_t i = 0;
  while (i < ansi.size()) {
    const std::size_t q = ansi.find('?', i);
    const std::string_view plain = ansi.substr(i, q == std::string_view::npos ? std::string_view::npos : q - i);
    if (!plain.empty()) {
      const int n = static_cast<int>(plain.size());
      // This call only checks that the run is valid; bytes the page rejects make the whole name
      // fail.
      const int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, plain.data(), n, nullptr, 0);
      if (units <= 0) return false;
      const std::size_t at = wide.size();
      wide.resize(at + static_cast<std::size_t>(units));
      MultiByteToWideChar(CP_ACP, 0, plain.data(), n, wide.data() + at, units);
    }
    if (q == std::string_view::npos) break;
    // Four characters must follow the '?', so "a?12" fails.
    if (q + 5 > ansi.size()) return false;
    unsigned u = 0;
    for (std::size_t k = q + 1; k < q + 5; ++k) {
      const int d = HexDigit(ansi[k]);
      if (d < 0) return false;
      u = (u << 4) | static_cast<unsigned>(d);
    }
    wide += static_cast<wchar_t>(u);
    i = q + 5;
  }
  return true;
}

}  // namespace ambrel::win32
