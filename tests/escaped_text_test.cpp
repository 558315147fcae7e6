// Names as shown in questions and messages: nothing invisible, nothing that breaks a line
// or reorders text, and every byte that is not UTF-8 visible as itself.
#include "core/EscapedText.h"

#include <gtest/gtest.h>

#include <string>

namespace ambrel {
namespace {

TEST(EscapeForDisplayTest, ShowsControlsAndForeignBytesAsEscapes) {
  struct Case {
    std::string in;
    std::string shown;
  };
  const Case cases[] = {
      {"/home/user/日本語 フォルダ", "/home/user/日本語 フォルダ"},  // plain text stays
      {"back\\slash", "back\\slash"},
      {"a\nb", "a\\nb"},
      {"tab\there\rcr", "tab\\there\\rcr"},
      {"esc\x1b[31mred", "esc\\x1b[31mred"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x85next-line", "\\u0085next-line"},             // C1 NEL
      {"\xe2\x80\xa8sep\xe2\x80\xa9", "\\u2028sep\\u2029"},  // line and paragraph separators
      {"abc\xe2\x80\xaetxt.exe", "abc\\u202etxt.exe"},       // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9\xd8\x9c", "\\u2066x\\u2069\\u061c"},
      {"\xe2\x80\x8e\xe2\x80\x8f", "\\u200e\\u200f"},
      {"latin1-\xe9t\xe9", "latin1-\\xe9t\\xe9"},  // not UTF-8
      {"\xff\xfe", "\\xff\\xfe"},
      {"\x80", "\\x80"},                             // stray continuation byte
      {"cut\xe3\x81", "cut\\xe3\\x81"},              // sequence cut at the end
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // U+1F600 stays
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},              // U+00A0 is no control
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeForDisplay(c.in), c.shown) << c.in;
}

TEST(EscapeForDisplayTest, DistinctNamesStayDistinct) {
  // Names that would all show as replacement characters are told apart.
  EXPECT_NE(EscapeForDisplay("\xff"), EscapeForDisplay("\xfe"));
  EXPECT_EQ(EscapeForDisplay("").size(), 0u);
}

}  // namespace
}  // namespace ambrel
