// The six category extension lists prepared for matching many names quickly.
//
// Match gives the same answers as MatchExtension applied to each list in turn (whole
// tokens separated by ';' or ',', without regard to case, no trimming), but costs one hash
// look-up for the usual ASCII extension instead of a walk over six lists.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/FolderTree.h"

namespace ambrel {

// One extension list per category, Packed to Execute: extensions without the dot,
// separated by ';' or ','.
using ExtensionLists = std::array<std::string, kCategoryCount>;

class ExtensionMatcher {
 public:
  ExtensionMatcher() = default;
  explicit ExtensionMatcher(const ExtensionLists& lists);

  // Bit j set when the extension stands in list j. extension is the position of the
  // name's last dot (MbStrRChr) in a NUL-terminated name, or nullptr for a name without
  // a dot (which matches nothing).
  uint32_t Match(const char* extension) const;

 private:
  ExtensionLists lists_;
  std::unordered_map<std::string, uint32_t> ascii_;             // folded ASCII token -> lists holding it
  std::array<std::vector<std::string>, kCategoryCount> other_;  // tokens with non-ASCII bytes
  bool any_ = false;
};

}  // namespace ambrel
