/*
 * Checks the report's text helpers. DisplayWidth counts terminal cells. TerminalText and TsvField
 * make unsafe bytes printable, one for the screen and one for a tab-separated field. TextBar draws
 * a ten-cell bar.
 */
#include "view/Report.h"

#include <gtest/gtest.h>

using namespace ambrel;

namespace {

TEST(ReportText, DisplayWidth) {
  struct Case {
    const char* text;
    int width;
  };
  // Each invalid byte counts as one cell, so the cut three-byte character counts as two.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"ﾌｫﾙﾀﾞ名", 7},  // half-width katakana 1 each, the kanji 2
      {"総ｻｲｽﾞ", 6},
      {"占有率-1", 8},
      {"ドライブ", 8},   // full-width katakana
      {"ＡＢ", 4},       // full-width Latin
      {"e\xCC\x81", 1},  // e and a combining acute
      {"\xFF"
       "a",
       2},              // an invalid byte takes one cell
      {"\xE6\x97", 2},  // a cut character: two invalid bytes
      {"100.00%", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
}

// Control bytes, including the two-byte C1 one, show as '?' on the terminal. Each invalid byte
// becomes a three-byte replacement sequence. TsvField writes tab, newline and carriage return as
// \t, \n and \r, doubles the backslash, and writes other control or invalid bytes as lowercase
// \xNN, one per byte.
TEST(ReportText, TerminalAndTsvForms) {
  struct Case {
    std::string text, terminal, tsv;
  };
  const Case cases[] = {
      {"plain 名前", "plain 名前", "plain 名前"},
      {"a\tb", "a?b", "a\\tb"},
      {"a\nb\rc", "a?b?c", "a\\nb\\rc"},
      {"back\\slash", "back\\slash", "back\\\\slash"},
      {"\x1b[2J", "?[2J", "\\x1b[2J"},
      {"del\x7f", "del?", "del\\x7f"},
      {"c1\xC2\x9B", "c1?", "c1\\xc2\\x9b"},  // U+009B, the one-byte CSI
      {"bad\xFF\xFE", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "bad\\xff\\xfe"},
      {"cut\xE6\x97", "cut\xEF\xBF\xBD\xEF\xBF\xBD", "cut\\xe6\\x97"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerminalText(c.text), c.terminal) << c.text;
    EXPECT_EQ(TsvField(c.text), c.tsv) << c.text;
  }
}

// 10000 fills all ten cells, and each full 1000 adds one '#' with the rest dropped: 999 gives none
// and 7211 gives seven. Values above 10000 or below zero are clamped.
TEST(ReportText, TextBar) {
  EXPECT_EQ(TextBar(0), "[          ]");
  EXPECT_EQ(TextBar(999), "[          ]");
  EXPECT_EQ(TextBar(1000), "[#         ]");
  EXPECT_EQ(TextBar(7211), "[#######   ]");
  EXPECT_EQ(TextBar(10000), "[##########]");
  EXPECT_EQ(TextBar(20000), "[##########]");
  EXPECT_EQ(TextBar(-3), "[          ]");
}

}  // namespace
