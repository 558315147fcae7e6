#include "platform/Mbcs.h"

#include <gtest/gtest.h>

using namespace ambrel;

TEST(Mbcs, ShiftJisTrailByteIsNeverMatched) {
  // "\x83\x5C" is the katakana SO, whose trail byte is the backslash code.
  const char* s =
      "ab\x83\x5C"
      "c\\d";
  EXPECT_EQ(MbStrChr(s, '\\', CodePage::ShiftJis), s + 5);
  EXPECT_EQ(MbStrRChr(s, '\\', CodePage::ShiftJis), s + 5);
  EXPECT_EQ(MbStrChr(s, '\\', CodePage::Utf8), s + 3);  // not Shift-JIS: any byte counts
  EXPECT_EQ(MbStrChr(s, '\0', CodePage::ShiftJis), s + 7);
  EXPECT_EQ(MbStrChr(s, 'z', CodePage::ShiftJis), nullptr);
  EXPECT_EQ(MbStrRChr("\x83\x5C", '\\', CodePage::ShiftJis), nullptr);
}

TEST(Mbcs, NulRightAfterLeadByteEndsTheText) {
  const char s[] = {'a', '\x83', '\0', '\\', '\0'};
  EXPECT_EQ(MbStrChr(s, '\\', CodePage::ShiftJis), nullptr);
  EXPECT_EQ(MbStrChr(s, '\0', CodePage::ShiftJis), s + 2);
  EXPECT_EQ(MbStrRChr(s, '\\', CodePage::ShiftJis), nullptr);
}

TEST(Mbcs, Utf8LastDot) {
  const char* s = "写真.tar.gz";
  EXPECT_EQ(MbStrRChr(s, '.', CodePage::Utf8), s + 10);
  EXPECT_EQ(MbStrChr(s, '.', CodePage::Utf8), s + 6);
}

TEST(Mbcs, CaseInsensitiveComparison) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Documents", "dOCUMENTS", true}, {"ÉTÉ", "été", true},   {"ПРИВЕТ", "привет", true}, {"ΑΒΓ", "αβγ", true},
      {"ＡＢＣ", "ａｂｃ", true},       {"写真", "写真", true}, {"abc", "abd", false},      {"abc", "ab", false},
      {"a\xff", "A\xff", true},  // invalid bytes compare as themselves
      {"a\xff", "a\xfe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualNoCase(c.a, c.b, CodePage::Utf8), c.equal) << c.a << " vs " << c.b;
  EXPECT_TRUE(EqualNoCase("ABC\x83\x5C", "abc\x83\x5C", CodePage::ShiftJis));
  // In Shift-JIS the trail byte 0x41 ('A') of a double-byte character does not fold.
  EXPECT_FALSE(EqualNoCase("\x82\x41", "\x82\x61", CodePage::ShiftJis));
  EXPECT_LT(CompareNoCase("abc", "ABD", CodePage::Utf8), 0);
  // Half-width katakana TA (0xC0) is not a Latin capital: it stays before 0xDF.
  EXPECT_LT(CompareNoCase("\xC0", "\xDF", CodePage::ShiftJis), 0);
}

TEST(Mbcs, CutNeverSplitsACharacter) {
  EXPECT_EQ(CutToCharBoundary("abcdef", 4, CodePage::Utf8), 4u);
  EXPECT_EQ(CutToCharBoundary("写真", 4, CodePage::Utf8), 3u);  // 3-byte characters
  EXPECT_EQ(CutToCharBoundary("写真", 6, CodePage::Utf8), 6u);
  EXPECT_EQ(CutToCharBoundary("a\x83\x5C", 2, CodePage::ShiftJis), 1u);
}
