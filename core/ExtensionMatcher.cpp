#include "core/ExtensionMatcher.h"

#include <cstring>

#include "core/Categories.h"
#include "platform/Mbcs.h"

namespace ambrel {
namespace {

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void FoldAscii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

ExtensionMatcher::ExtensionMatcher(const ExtensionLists& lists) : lists_(lists) {
  for (int j = 0; j < kCategoryCount; ++j) {
    std::string_view list = lists_[j];
    std::size_t start = 0;
    for (;;) {
      std::size_t end = list.find_first_of(";,", start);
      std::string_view token = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (IsAscii(token)) {
        std::string key(token);
        FoldAscii(key);
        ascii_[key] |= 1u << j;
      } else {
        other_[j].emplace_back(token);
      }
      any_ = true;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
}

uint32_t ExtensionMatcher::Match(const char* extension) const {
  if (extension == nullptr || !any_) return 0;
  std::string_view ext(extension + 1);
  uint32_t mask = 0;
  if (!IsAscii(ext)) {
    // A non-ASCII extension may fold onto an ASCII token (KELVIN SIGN and 'k'): the
    // plain walk over every list decides.
    for (int j = 0; j < kCategoryCount; ++j)
      if (MatchExtension(extension, lists_[j])) mask |= 1u << j;
    return mask;
  }
  char small[64];
  std::string big;
  std::string_view key;
  if (ext.size() < sizeof small) {
    for (std::size_t i = 0; i < ext.size(); ++i) {
      char c = ext[i];
      small[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    key = std::string_view(small, ext.size());
  } else {
    big.assign(ext);
    FoldAscii(big);
    key = big;
  }
  // Heterogeneous look-up is C++20 only with a transparent hash; a short string copy is
  // cheap against the system call that produced the name.
  auto it = ascii_.find(std::string(key));
  if (it != ascii_.end()) mask |= it->second;
  for (int j = 0; j < kCategoryCount; ++j)
    for (const std::string& t : other_[j])
      if (!(mask & (1u << j)) && EqualNoCase(ext, t)) mask |= 1u << j;
  return mask;
}

}  // namespace ambrel
