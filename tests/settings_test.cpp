#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/Platform.h"
#include "tests/settings_test_util.h"
#include "tests/temp_dir.h"

using namespace ambrel;
using ambrel::testing::kDefaultFile;
using ambrel::testing::kDesigned;
using ambrel::testing::kDesignedWidths;
using ambrel::testing::Parse;
using ambrel::testing::ReadFile;
using ambrel::testing::TempDir;

TEST(Settings, FirstRunWritesTheDefaultFileByteForByte) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  EXPECT_FALSE(LoadSettings(s, kDesigned).has_value());
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths));
  EXPECT_EQ(ReadFile(dir.file("Ambrel.ini")), ToSystemText(kDefaultFile));
  // Nothing but the file is left in the folder (the temporary file was renamed).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
}

TEST(Settings, SavedFileReadsBackToTheSameModel) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  s.AutoStart = 1;
  s.OpenDate = -7;
  s.SortKey = EncodeSortKey(20, true);
  s.DColor = -1;
  s.ColumnOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, -1, 19};
  s.DriveListWidths = {10, 20, 30, 40, 50, 60, 70, -80};
  s.FolderHistory = {"/home/user", "/tmp/日本語", "/"};
  s.ProgramPaths = {"", "/usr/bin/gimp", "/opt/x y/prog"};
  s.PRatio = {1, 2, 3, 4, 5, 6, -7};
  s.CategoryNames[2] = "ムービー";
  ExtensionListSet lists = *s.ExtensionLists.Load();
  lists[5] = "EXE;DLL;SO";
  s.ExtensionLists.Store(lists);
  std::vector<int32_t> widths(19, 33);
  ASSERT_TRUE(SaveSettings(s, WindowBounds{-5, -6, 800, 600}, widths));

  Settings r;
  r.ProgramDir = dir.path;
  auto layout = LoadSettings(r, kDesigned);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->bounds, (WindowBounds{-5, -6, 800, 600}));
  EXPECT_EQ(layout->columnWidths, widths);
  EXPECT_EQ(r.AutoStart, 1);
  EXPECT_EQ(r.OpenDate, -7);
  EXPECT_EQ(r.SortKey, s.SortKey);
  EXPECT_EQ(r.DColor, -1);
  EXPECT_EQ(r.ColumnOrder, s.ColumnOrder);
  EXPECT_EQ(r.DriveListWidths, s.DriveListWidths);
  EXPECT_EQ(r.FolderHistory, s.FolderHistory);
  EXPECT_EQ(r.ProgramPaths, s.ProgramPaths);
  EXPECT_EQ(r.PRatio, s.PRatio);
  EXPECT_EQ(r.CategoryNames, s.CategoryNames);
  EXPECT_EQ(r.ExtensionLists.List(5), "EXE;DLL;SO");
  EXPECT_EQ(r.ExtensionLists.List(0), BuiltInExtensionLists()[0]);
  EXPECT_EQ(FormatSettings(r), FormatSettings(s));
}

TEST(Settings, LineAndSectionRules) {
  struct Case {
    const char* what;
    std::string text;
    int32_t autoStart;
    int32_t openDate;
  };
  const Case cases[] = {
      {"lines before the first header are [Option] lines", "AutoStart=1\r\n[Mainform]\r\n", 1, 0},
      {"header in lower case", "[option]\r\nAutoStart=1\r\n", 1, 0},
      {"header followed by a blank is not recognised", "[Option] \r\nAutoStart=1\r\n", 0, 0},
      {"key in lower case", "autostart=1\r\nOPENDATE=9\r\n", 1, 9},
      {"blank before = makes the line ignored", "AutoStart =1\r\n", 0, 0},
      {"blank after = is skipped", "AutoStart=  1\r\nOpenDate=\t12\r\n", 1, 12},
      {"letters give 0", "AutoStart=1\r\nAutoStart=abc\r\n", 0, 0},
      {"digits then letters give the digits", "OpenDate=60px\r\n", 0, 60},
      {"last of repeated keys wins", "OpenDate=1\r\nOpenDate=2\r\n", 0, 2},
      {"negative numbers", "OpenDate=-15\r\n", 0, -15},
      {"sign only", "OpenDate=-\r\n", 0, 0},
      {"beyond 32 bits saturates", "OpenDate=99999999999\r\n", 0, 2147483647},
      {"LF line ends", "AutoStart=1\nOpenDate=5\n", 1, 5},
      {"LF line ends after a header", "[Option]\nAutoStart=1\nOpenDate=5\n", 1, 5},
      {"CR line ends", "[Option]\rAutoStart=1\rOpenDate=5\r", 1, 5},
      {"mixed line ends", "[Option]\r\nAutoStart=1\nOpenDate=5\r", 1, 5},
      {"LF CR is two line ends", "[Option]\n\rAutoStart=1\n\r", 1, 0},
      {"line without =", "AutoStart\r\nOpenDate=3\r\n", 0, 3},
      {"unrecognised section is skipped up to the next header",
       "[Nothing]\r\nAutoStart=1\r\n[Option]\r\nOpenDate=4\r\n", 0, 4},
      {"CR as the last byte", "OpenDate=8\r", 0, 8},
      {"a NUL ends the text", std::string("OpenDate=8\r\n\0AutoStart=1\r\n", 27), 0, 8},
  };
  for (const Case& c : cases) {
    Settings s = Parse(c.text);
    EXPECT_EQ(s.AutoStart, c.autoStart) << c.what;
    EXPECT_EQ(s.OpenDate, c.openDate) << c.what;
  }
}

TEST(Settings, FolderAndProgramSections) {
  std::string text = "[Folder]\r\n";
  for (int i = 0; i < 12; ++i) text += "/f" + std::to_string(i) + "\r\n\r\n";
  text += "[Folder]\r\n[x\r\n";  // a line beginning with "[" is a header, not a folder
  text += "[Program]\r\n\r\n/bin/two\r\n/bin/three\r\n/bin/four\r\n";
  Settings s = Parse(text);
  // As many entries as are kept: the rest are not read.
  ASSERT_EQ(s.FolderHistory.size(), 10u);
  EXPECT_EQ(s.FolderHistory[9], "/f9");
  EXPECT_EQ(s.ProgramPaths[0], "");
  EXPECT_EQ(s.ProgramPaths[1], "/bin/two");
  EXPECT_EQ(s.ProgramPaths[2], "/bin/three");
  std::string saved = FormatSettings(s);
  EXPECT_NE(saved.find("[Folder]\r\n/f0\r\n"), std::string::npos);
  // "[x" is a section of its own, kept where it stood; "/bin/four" stays after the three.
  EXPECT_NE(saved.find("/f9\r\n\r\n[x\r\n\r\n[Program]\r\n\r\n/bin/two\r\n/bin/three\r\n/bin/four\r\n\r\n[Packed]"),
            std::string::npos);
  EXPECT_EQ(saved.find("/f10"), std::string::npos);

  // Over-long paths are never cut into other paths.
  std::string longPath = "/" + std::string(kFolderPathLimit, 'a');
  std::string longProgram = "/" + std::string(kProgramPathLimit, 'p');
  s = Parse("[Folder]\r\n" + longPath + "\r\n/ok\r\n[Program]\r\n" + longProgram + "\r\n/bin/b\r\n");
  EXPECT_EQ(s.FolderHistory, std::vector<std::string>{"/ok"});
  EXPECT_EQ(s.ProgramPaths[0], "");
  EXPECT_EQ(s.ProgramPaths[1], "/bin/b");

  // Texts holding a CR or LF never break the file's lines.
  s = Settings();
  s.FolderHistory = {"/a\rAutoStart=1", "/b"};
  s.ProgramPaths[0] = "/x\r\n[Option]";
  s.CategoryNames[0] = "a\nb";
  s.CategoryNames[1] = "[Option]";
  s.ProgramPaths[1] = "[x";
  s.FolderHistory.push_back("[Colum]");
  Settings r = Parse(FormatSettings(s));
  EXPECT_EQ(r.FolderHistory, std::vector<std::string>{"/b"});
  EXPECT_EQ(r.AutoStart, 0);
  EXPECT_EQ(r.ProgramPaths[0], "");
  EXPECT_EQ(r.CategoryNames[0], BuiltInCategoryNames()[0]);
  EXPECT_EQ(r.CategoryNames[1], BuiltInCategoryNames()[1]);
  EXPECT_EQ(r.ProgramPaths[1], "");
  EXPECT_EQ(r.PRatio, s.PRatio);
  EXPECT_EQ(r.ColumnOrder, s.ColumnOrder);
}

TEST(Settings, OutOfRangeValuesTakeTheirDefaults) {
  Settings s = Parse(
      "GMode1=14\r\nGMode2=-1\r\nGType1=3\r\nGType2=2\r\nSizeUnit=2\r\nFolderNum=7\r\n"
      "FileNum=2\r\nMidClick=5\r\nSortKey=52\r\nOpenDate=-3\r\n[Mainform]\r\nDColor=-2\r\n");
  EXPECT_EQ(s.GMode1, 0);
  EXPECT_EQ(s.GMode2, 1);
  EXPECT_EQ(s.GType1, 0);
  EXPECT_EQ(s.GType2, 2);
  EXPECT_EQ(s.SizeUnit, 0);
  EXPECT_EQ(s.FolderNum, 0);
  EXPECT_EQ(s.FileNum, 2);
  EXPECT_EQ(s.MidClick, 0);
  EXPECT_EQ(s.SortKey, 0);
  EXPECT_EQ(s.OpenDate, -3);  // not an index: kept as read
  EXPECT_EQ(s.DColor, -2);
  s = Parse("SortKey=25\r\n");
  EXPECT_EQ(s.SortKey, 25);
}

TEST(Settings, SortKeyEncodingKeepsTheMeaningOfZeroToThirtyOne) {
  for (int key = 0; key < 26; ++key) {
    for (bool rev : {false, true}) {
      int32_t v = EncodeSortKey(key, rev);
      if (key < 16) {
        EXPECT_EQ(v, key + (rev ? 16 : 0));
      }
      int k = -1;
      bool r = !rev;
      ASSERT_TRUE(DecodeSortKey(v, k, r));
      EXPECT_EQ(k, key);
      EXPECT_EQ(r, rev);
    }
  }
  EXPECT_EQ(EncodeSortKey(9, true), 25);
  int k;
  bool r;
  EXPECT_FALSE(DecodeSortKey(-1, k, r));
  EXPECT_FALSE(DecodeSortKey(52, k, r));
}

TEST(Settings, ColumnOrderIsMadeAProperOrder) {
  using Order = std::array<int32_t, kColumnOrderSize>;
  struct Case {
    const char* what;
    std::vector<int32_t> in;
    Order out;
  };
  const Case cases[] = {
      {"default stays",
       {0, 6, 7, 2, 8, 9, -1, 5, 1, 3, 10, 11, 4, 12, 13, 14, 15, 16, 17},
       {0, 6, 7, 2, 8, 9, -1, 5, 1, 3, 10, 11, 4, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"all shown, -1 last",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, -1},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, -1, 18, 19}},
      {"repeated id keeps its first place",
       {0, 6, 6, 2, -1, 6, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {0, 6, 2, -1, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"out-of-range ids dropped, id 0 first",
       {6, 99, -5, 0, 2, -1, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {0, 6, 2, -1, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {"no -1 at all",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, -1, 18, 19}},
      {"hidden id 0 is shown first",
       {5, -1, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
       {0, 5, -1, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeColumnOrder(c.in), c.out) << c.what;

  // Through the file: a repeated id in [Colum].
  Settings s = Parse("[Colum]\r\nColum2=0\r\n[ColSize]\r\nColum7=70\r\n");
  EXPECT_EQ(s.ColumnOrder, (Order{0, 7, 2, 8, 9, -1, 5, 1, 3, 10, 11, 4, 12, 13, 14, 15, 16, 17, 18, 19, 6}));
}

TEST(Settings, TheChangeColumnReadsFromFilesWithAndWithoutIt) {
  // The section of a written file between its header and the next empty line.
  const auto section = [](const std::string& text, const std::string& header) {
    const std::size_t at = text.find(header + "\r\n");
    return at == std::string::npos ? std::string() : text.substr(at, text.find("\r\n\r\n", at) - at);
  };
  struct Case {
    const char* what;
    const char* file;
    std::vector<int32_t> shown;
    int32_t width;     // of the change column
    bool writesOrder;  // Colum20 in [Colum]: only where reading without it gives another order
    bool writesWidth;  // Colum19 in [ColSize]
  };
  const Case cases[] = {
      {"an older file: hidden last",
       "[Colum]\r\nColum1=0\r\nColum2=7\r\nColum3=6\r\nColum4=-1\r\nColum5=2\r\nColum6=8\r\nColum7=9\r\n"
       "Colum8=5\r\nColum9=1\r\nColum10=3\r\nColum11=10\r\nColum12=11\r\nColum13=4\r\nColum14=12\r\n"
       "Colum15=13\r\nColum16=14\r\nColum17=15\r\nColum18=16\r\nColum19=17\r\n",
       {0, 7, 6},
       60,
       false,
       false},
      {"an older file naming all 18 shown",
       "[Colum]\r\nColum1=0\r\nColum2=1\r\nColum3=2\r\nColum4=3\r\nColum5=4\r\nColum6=5\r\nColum7=6\r\n"
       "Colum8=7\r\nColum9=8\r\nColum10=9\r\nColum11=10\r\nColum12=11\r\nColum13=12\r\nColum14=13\r\n"
       "Colum15=14\r\nColum16=15\r\nColum17=16\r\nColum18=17\r\nColum19=-1\r\n",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
       60,
       false,
       false},
      {"shown second with its width",
       "[Colum]\r\nColum1=0\r\nColum2=18\r\nColum3=6\r\nColum4=-1\r\n"
       "[ColSize]\r\nColum19=75\r\n",
       {0, 18, 6},
       75,
       false,
       true},
      {"hidden, not last", "[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=-1\r\nColum4=18\r\n", {0, 6}, 60, false, false},
      {"hidden after the later column",
       "[Colum]\r\nColum1=0\r\nColum2=-1\r\nColum3=1\r\nColum4=2\r\nColum5=3\r\nColum6=4\r\nColum7=5\r\nColum8=6\r\n"
       "Colum9=7\r\nColum10=8\r\nColum11=9\r\nColum12=10\r\nColum13=11\r\nColum14=12\r\nColum15=13\r\n"
       "Colum16=14\r\nColum17=15\r\nColum18=16\r\nColum19=17\r\nColum20=19\r\nColum21=18\r\n",
       {0},
       60,
       true,
       false},
  };
  for (const Case& c : cases) {
    Settings s = Parse(c.file);
    const int n = ShownColumnCount(s.ColumnOrder);
    EXPECT_EQ(std::vector<int32_t>(s.ColumnOrder.begin(), s.ColumnOrder.begin() + n), c.shown) << c.what;
    EXPECT_EQ(s.ColumnWidths[kLateColumnId], c.width) << c.what;
    const std::string written = FormatSettings(s);
    EXPECT_EQ(section(written, "[Colum]").find("Colum20=") != std::string::npos, c.writesOrder) << c.what;
    EXPECT_EQ(section(written, "[ColSize]").find("Colum19=") != std::string::npos, c.writesWidth) << c.what;
    // What is written reads back as the same order and widths.
    Settings back = Parse(written);
    EXPECT_EQ(back.ColumnOrder, s.ColumnOrder) << c.what;
    EXPECT_EQ(back.ColumnWidths, s.ColumnWidths) << c.what;
  }
  // The remembered sort by change is a value older files never hold.
  EXPECT_EQ(Parse("SortKey=48\r\n").SortKey, 48);
  EXPECT_EQ(Parse("SortKey=49\r\n").SortKey, 49);

  // 解放可能 (19) after it: written only when shown, moved or given a width of its own,
  // and read back as it was.
  struct Frees {
    const char* file;
    std::vector<int32_t> shown;
    int32_t width;
    bool writesWidth;  // Colum20 in [ColSize]
  };
  const Frees frees[] = {
      {"[Colum]\r\nColum1=0\r\nColum2=6\r\n", {0, 6, 7, 2, 8, 9}, 60, false},
      {"[Colum]\r\nColum1=0\r\nColum2=19\r\nColum3=-1\r\n[ColSize]\r\nColum20=80\r\n", {0, 19}, 80, true},
      {"[Colum]\r\nColum1=0\r\nColum2=18\r\nColum3=-1\r\n", {0, 18}, 60, false},
  };
  for (const Frees& c : frees) {
    Settings s = Parse(c.file);
    const int n = ShownColumnCount(s.ColumnOrder);
    EXPECT_EQ(std::vector<int32_t>(s.ColumnOrder.begin(), s.ColumnOrder.begin() + n), c.shown) << c.file;
    EXPECT_EQ(s.ColumnWidths[kColumnCount - 1], c.width) << c.file;
    const std::string written = FormatSettings(s);
    EXPECT_EQ(section(written, "[Colum]").find("Colum21="), std::string::npos) << c.file;
    EXPECT_EQ(section(written, "[ColSize]").find("Colum20=") != std::string::npos, c.writesWidth) << c.file;
    Settings back = Parse(written);
    EXPECT_EQ(back.ColumnOrder, s.ColumnOrder) << c.file;
    EXPECT_EQ(back.ColumnWidths, s.ColumnWidths) << c.file;
  }
  EXPECT_EQ(Parse("SortKey=51\r\n").SortKey, 51);
}

TEST(Settings, LayoutFromTheFile) {
  // Widths the file does not give show the designed width; given widths are used as read.
  Settings s;
  MainWindowLayout l = ParseSettings(s, "[ColSize]\r\nColum7=70\r\n[Mainform]\r\nMainX=3\r\n", kDesigned);
  EXPECT_EQ(l.bounds, (WindowBounds{3, 120, 640, 480}));
  EXPECT_EQ(l.columnWidths, (std::vector<int32_t>{50, 70, 53, 51, 47, 50}));

  // An empty file still gives a layout of the six designed columns.
  Settings e;
  l = ParseSettings(e, "", kDesigned);
  EXPECT_EQ(l.columnWidths, kDesignedWidths);

  // All 18 shown.
  Settings a;
  l = ParseSettings(a,
                    "[Colum]\r\nColum7=6\r\nColum8=10\r\nColum9=11\r\nColum10=12\r\nColum11=13\r\n"
                    "Colum12=14\r\nColum13=15\r\nColum14=16\r\nColum15=17\r\nColum16=1\r\nColum17=3\r\n"
                    "Colum18=4\r\nColum19=-1\r\nColum2=5\r\n",
                    kDesigned);
  EXPECT_EQ(ShownColumnCount(a.ColumnOrder), 18);
  EXPECT_EQ(l.columnWidths.size(), 18u);

  // A drive list width of 0 stays 0 (the drive list keeps its designed width).
  Settings d = Parse("[DList]\r\nColum1=0\r\nColum2=90\r\n");
  EXPECT_EQ(d.DriveListWidths[0], 0);
  EXPECT_EQ(d.DriveListWidths[1], 90);
}

TEST(Settings, SaveMakesTheProgramDirectory) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.file("a/b/ambrel");
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths));
  EXPECT_EQ(ReadFile(dir.file("a/b/ambrel/Ambrel.ini")), ToSystemText(kDefaultFile));
}

TEST(Settings, ExtensionListsArePublishedWhole) {
  Settings s;
  auto before = s.ExtensionLists.Load();
  ExtensionListSet next = *before;
  next[0] = "ZZZ";
  s.ExtensionLists.Store(next);
  EXPECT_EQ((*before)[0], BuiltInExtensionLists()[0]);  // a held snapshot never changes
  EXPECT_EQ((*s.ExtensionLists.Load())[0], "ZZZ");
  Settings copy = s;
  EXPECT_EQ(copy.ExtensionLists.List(0), "ZZZ");
}

// The treemap window's section is the newest: a file written before it, or one that lacks
// it, reads with its defaults, and whatever the section says reads back as written.
TEST(Settings, TreeMapSectionIsOptional) {
  struct Case {
    const char* name;
    std::string text;
    std::array<int32_t, 6> expected;  // X, Y, W, H, Open, Color
  };
  const std::string old(kDefaultFile,
                        std::strlen(kDefaultFile) - std::strlen(std::strstr(kDefaultFile, "\r\n[TreeMap]")));
  const Case cases[] = {
      {"file without the section", old, {0, 0, 0, 0, 0, 0}},
      {"section with values",
       old + "\r\n[TreeMap]\r\nTreeMapX=-20\r\nTreeMapY=30\r\nTreeMapW=640\r\nTreeMapH=480\r\nTreeMapOpen=1\r\n"
             "TreeMapColor=1\r\n",
       {-20, 30, 640, 480, 1, 1}},
      {"keys in another order, some missing", "[treemap]\r\ntreemapopen=1\r\nTreeMapW=300\r\n", {0, 0, 300, 0, 1, 0}},
      {"unknown colour mode", "[TreeMap]\r\nTreeMapColor=7\r\n", {0, 0, 0, 0, 0, 0}},
      {"section before others does not swallow them",
       "[TreeMap]\r\nTreeMapH=9\r\n[Option]\r\nAutoStart=1\r\n",
       {0, 0, 0, 9, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = Parse(c.text);
    std::array<int32_t, 6> got{};
    auto values = TreeMapValues(s);
    for (std::size_t i = 0; i < 6; ++i) got[i] = *values[i];
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(Parse("[TreeMap]\r\nTreeMapH=9\r\n[Option]\r\nAutoStart=1\r\n").AutoStart, 1);
  // What is saved reads back.
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  s.TreeMapX = 11;
  s.TreeMapY = -12;
  s.TreeMapW = 613;
  s.TreeMapH = 414;
  s.TreeMapOpen = 1;
  s.TreeMapColor = 1;
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths));
  Settings r;
  r.ProgramDir = dir.path;
  ASSERT_TRUE(LoadSettings(r, kDesigned).has_value());
  EXPECT_EQ((std::array{r.TreeMapX, r.TreeMapY, r.TreeMapW, r.TreeMapH, r.TreeMapOpen, r.TreeMapColor}),
            (std::array<int32_t, 6>{11, -12, 613, 414, 1, 1}));
}

// What this program does not read comes back at its place: unknown keys and comments after
// the known key they followed, extra lines at the end of [Program] and [Other], unknown
// sections after the section they followed. The known keys keep their order.
TEST(Settings, UnknownLinesAreCarriedInPlace) {
  const std::string text =
      "; written by a newer version\r\n[Option]\r\nAutoStart=0\r\nFutureOption=7\r\n; about LastDrive\r\n"
      "LastDrive=0\r\n\r\n[Mainform]\r\n[Future]\r\nKey=Value\r\n\r\n; its comment\r\n\r\n"
      "[Program]\r\n\r\n\r\n\r\nExtra=1\r\n\r\n[Other]\r\nPRatio=50\r\nColor=3\r\n"
      "[TreeMap]\r\nNewTreeMapKey=2\r\nTreeMapY=0\r\nTreeMapX=0\r\n[Last]\r\nx=1";
  // The oracle: the default file with the carried lines put in.
  std::string expected = kDefaultFile;
  auto insertAfter = [&expected](const std::string& at, const std::string& lines) {
    const std::size_t p = expected.find(at);
    ASSERT_NE(p, std::string::npos) << at;
    expected.insert(p + at.size(), lines);
  };
  insertAfter("[Option]\r\n", "; written by a newer version\r\n");
  insertAfter("AutoStart=0\r\n", "FutureOption=7\r\n; about LastDrive\r\n");
  insertAfter("DListW=0\r\n\r\n", "[Future]\r\nKey=Value\r\n; its comment\r\n\r\n");
  insertAfter("[Program]\r\n\r\n\r\n\r\n", "Extra=1\r\n");
  insertAfter("[Other]\r\nPRatio=50\r\n", "Color=3\r\n");
  insertAfter("[TreeMap]\r\n", "NewTreeMapKey=2\r\n");  // before every key, as it stood
  expected += "\r\n[Last]\r\nx=1\r\n";
  Settings s = Parse(text);
  EXPECT_EQ(FormatSettings(s), ToSystemText(expected));
  // Written and read again, the file stays as it is.
  EXPECT_EQ(FormatSettings(Parse(FormatSettings(s))), FormatSettings(s));
}

// A huge file reads as far as it is kept: the history up to the entries kept, the lines
// carried up to their bounds; what follows them is still read.
TEST(Settings, HugeFilesAreReadAsFarAsKept) {
  std::string text = "[Option]\r\nAutoStart=1\r\nHuge=" + std::string(kCarriedLineLimit, 'x') + "\r\n[Folder]\r\n";
  for (int i = 0; i < 100000; ++i) text += "/f" + std::to_string(i) + "\r\n";
  text += "/" + std::string(8 << 20, 'y') + "\r\n";  // one huge line
  text += "[Future]\r\n";
  for (int i = 0; i < 100000; ++i) text += "key" + std::to_string(i) + "=" + std::string(40, 'v') + "\r\n";
  text += "[Late]\r\nlate=1\r\n[Program]\r\n/bin/viewer\r\n";
  Settings s = Parse(text);
  EXPECT_EQ(s.AutoStart, 1);
  ASSERT_EQ(s.FolderHistory.size(), static_cast<std::size_t>(kHistorySaved));
  EXPECT_EQ(s.FolderHistory.back(), "/f9");
  EXPECT_EQ(s.ProgramPaths[0], "/bin/viewer");
  std::size_t carried = 0;
  for (const CarriedLine& c : s.carriedLines) carried += c.text.size();
  EXPECT_LE(carried, kCarriedTextLimit);
  const std::string saved = FormatSettings(s);
  EXPECT_EQ(saved.find("Huge="), std::string::npos);  // a line past the line bound
  EXPECT_NE(saved.find("[Future]\r\nkey0="), std::string::npos);
  EXPECT_EQ(saved.find("key99999="), std::string::npos);  // past the total bound
  EXPECT_EQ(saved.find("late=1"), std::string::npos);     // a section past it goes whole
  EXPECT_EQ(saved.find("[Late]"), std::string::npos);
  EXPECT_LT(saved.size(), 2 * kCarriedTextLimit);  // not in proportion to the 12 MB read
}
