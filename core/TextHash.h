// A hash of texts that looks up a std::string key by a std::string_view without making a
// string: for maps on hot paths (std::unordered_map<std::string, T, TextHash,
// std::equal_to<>>).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace ambrel {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace ambrel
