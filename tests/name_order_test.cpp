// The name order of the folder view on a fixture of kana, kanji of different readings,
// Latin letters and digits: the same order in every build (the Windows build runs this
// with its names in Shift-JIS).
#include "view/NameOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FolderTree.h"
#include "platform/Platform.h"
#include "settings/Settings.h"
#include "tests/view_test_util.h"
#include "view/GridGeometry.h"
#include "view/Rows.h"

namespace ambrel {
namespace {

// In the order of their Shift-JIS codes: ASCII (digits, then letters without regard to
// case), full-width Latin, hiragana, katakana (half-width after full-width of the same
// beginning), Greek, the vendor symbols, level-1 kanji by reading (くう, しゃ, ひょう),
// level-2 kanji, the vendor kanji.
const std::vector<std::string> kFixture = {"10",   "2",      "abc",    "ABD", "b2", "\xEF\xBC\xBA" /* Ｚ */,
                                           "あさ", "ソフト", "ｿﾌﾄｳｪｱ", "Ω",   "①",  "空フォルダ",
                                           "写真", "表",     "丼",     "凜",  "熙", "髙"};

std::vector<std::string> InSystemText(const std::vector<std::string>& utf8) {
  std::vector<std::string> out;
  for (const std::string& n : utf8) out.push_back(ToSystemText(n));
  return out;
}

class NameOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { InitPlatform(); }
  void TearDown() override { SetSystemCodePage(CodePage::Utf8); }
};

TEST_F(NameOrderTest, FolderRowsSortInShiftJisOrderOnEveryPlatform) {
  const std::vector<std::string> names = InSystemText(kFixture);
  FolderTree tree;
  {
    MutexLock lock(tree.Mutex());
    ASSERT_TRUE(tree.CreateRoot(kPathSeparator == '/' ? "/" : "C:\\"));
  }
  for (auto n = names.rbegin(); n != names.rend(); ++n) testing::AddFolder(tree, tree.Root(), *n);
  {
    MutexLock lock(tree.Mutex());
    tree.SetCurrentFolder(tree.Root());
  }
  Settings settings;
  FileLister noFiles;
  RecordingGridHost host;
  const RowsContext ctx{tree, settings, noFiles, host};
  RowList rows;
  for (bool reversed : {false, true}) {
    RebuildRows(rows, ctx);
    ASSERT_TRUE(SortRows(rows, 0, reversed, ctx));
    std::vector<std::string> got;
    for (int32_t i = rows.upperRows; i < rows.rowCount; ++i) got.push_back(RowName(rows.rows[i]));
    std::vector<std::string> want = names;
    if (reversed) want.assign(names.rbegin(), names.rend());
    EXPECT_EQ(got, want) << reversed;
  }
}

TEST_F(NameOrderTest, CaseAndWidthTieAndWhatShiftJisLacksComesLast) {
  for (auto [a, b] : {std::pair{"ABC", "abc"}, {"ｿﾌﾄ", "ソフト"}, {"ＡＢ", "ａｂ"}, {"ДОМ", "дом"}})
    EXPECT_EQ(CompareNames(ToSystemText(a), ToSystemText(b)), 0) << a;
  if (SystemCodePage() != CodePage::Utf8) GTEST_SKIP() << "names outside the system code page cannot be had";
  // After every Shift-JIS character, by code point; bytes that are no UTF-8 after those.
  const std::vector<std::string> last = {"髙", "é", "한", "\xF0\x9F\x98\x80" /* U+1F600 */, "\xFF"};
  for (std::size_t i = 0; i + 1 < last.size(); ++i) EXPECT_LT(CompareNames(last[i], last[i + 1]), 0) << last[i];
}

}  // namespace
}  // namespace ambrel
