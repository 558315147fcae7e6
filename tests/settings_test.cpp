#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/file_test_util.h"
#include "tests/temp_dir.h"

using namespace ambrel;
using ambrel::testing::GonePid;
using ambrel::testing::RunWithDeadline;
using ambrel::testing::SetAge;
using ambrel::testing::TempDir;

namespace {

const WindowBounds kDesigned{100, 120, 640, 480};
const std::vector<int32_t> kDesignedWidths{50, 53, 53, 51, 47, 50};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

Settings Parse(const std::string& text) {
  Settings s;
  ParseSettings(s, text, kDesigned);
  return s;
}

// The file a first run writes with every value at its default.
const char kDefaultFile[] =
    "[Option]\r\nAutoStart=0\r\nLastDrive=0\r\nSaveData=0\r\nOldCheck=0\r\nOpenDate=0\r\n"
    "GMode1=0\r\nGMode2=1\r\nGType1=0\r\nGType2=0\r\nSizeUnit=0\r\nRatioUnit=0\r\nFolderNum=0\r\n"
    "FileNum=0\r\nShowFile=0\r\nShowUpper=0\r\nAutoSort=0\r\nSortKey=0\r\nShowCD=0\r\n"
    "UseTrashBox=0\r\nSilentDel=0\r\nMidClick=0\r\nMidClickV=0\r\nMidClickA=0\r\nMidClickF=0\r\n"
    "\r\n"
    "[Mainform]\r\nDColor=14737663\r\nUColor=14745568\r\nFColor=16777184\r\nMainX=100\r\n"
    "MainY=120\r\nMainW=640\r\nMainH=480\r\nDListX=0\r\nDListY=0\r\nDListW=0\r\n"
    "\r\n"
    "[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=7\r\nColum4=2\r\nColum5=8\r\nColum6=9\r\n"
    "Colum7=-1\r\nColum8=5\r\nColum9=1\r\nColum10=3\r\nColum11=10\r\nColum12=11\r\nColum13=4\r\n"
    "Colum14=12\r\nColum15=13\r\nColum16=14\r\nColum17=15\r\nColum18=16\r\nColum19=17\r\n"
    "\r\n"
    "[ColSize]\r\nColum1=50\r\nColum2=60\r\nColum3=51\r\nColum4=60\r\nColum5=60\r\nColum6=60\r\n"
    "Colum7=53\r\nColum8=53\r\nColum9=47\r\nColum10=50\r\nColum11=60\r\nColum12=60\r\n"
    "Colum13=60\r\nColum14=60\r\nColum15=60\r\nColum16=60\r\nColum17=60\r\nColum18=60\r\n"
    "\r\n"
    "[DList]\r\nColum1=0\r\nColum2=0\r\nColum3=0\r\nColum4=0\r\nColum5=0\r\nColum6=0\r\n"
    "Colum7=0\r\nColum8=0\r\n"
    "\r\n"
    "[Folder]\r\n"
    "\r\n[Program]\r\n\r\n\r\n\r\n"
    "\r\n[Packed]\r\nPRatio=100\r\nColor=8421631\r\n書庫\r\n"
    "LZH;ZIP;CAB;RAR;7Z;ARJ;ARC;JAR;GCA;DGC;YZ1;TGZ;GZ;Z;BZ2;BGA;SIT\r\n"
    "\r\n[Picture]\r\nPRatio=99\r\nColor=16744576\r\n画像\r\nJPEG,JPE;JPG;GIF;PNG;J2K;BMP;TIFF\r\n"
    "\r\n[Movie]\r\nPRatio=98\r\nColor=8454016\r\n動画\r\n"
    "MNG;MPG;MPEG;AVI;WMV;VOB;DIVX;RM;MOV;MP3;WMA;OGG;WAV;3GP;AMC\r\n"
    "\r\n[Document]\r\nPRatio=60\r\nColor=4243584\r\n文書\r\nDOC;XLS;PPT;PDF\r\n"
    "\r\n[HTML]\r\nPRatio=40\r\nColor=12599488\r\nHTML\r\nHTM;HTML;CGI;PL;PHP\r\n"
    "\r\n[Execute]\r\nPRatio=75\r\nColor=12632128\r\n実行\r\nEXE;DLL\r\n"
    "\r\n[Other]\r\nPRatio=50\r\n";

}  // namespace

TEST(Settings, FirstRunWritesTheDefaultFileByteForByte) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  EXPECT_FALSE(LoadSettings(s, kDesigned).has_value());
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths));
  EXPECT_EQ(ReadFile(dir.file("Ambrel.ini")), kDefaultFile);
  // Nothing but the file is left in the folder (the temporary file was renamed).
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 1").c_str()), 0);
}

TEST(Settings, SavedFileReadsBackToTheSameModel) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  s.AutoStart = 1;
  s.OpenDate = -7;
  s.SortKey = EncodeSortKey(20, true);
  s.DColor = -1;
  s.ColumnOrder = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, -1};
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

TEST(Settings, CategorySectionsArePositional) {
  // An extra empty line after the header shifts every line by one.
  Settings s = Parse("[Packed]\r\n\r\nPRatio=10\r\nColor=5\r\nArc\r\nZIP\r\n");
  EXPECT_EQ(s.PRatio[0], 100);
  EXPECT_EQ(s.Color[0], 8421631);
  EXPECT_EQ(s.CategoryNames[0], "Color=5");
  EXPECT_EQ(s.ExtensionLists.List(0), "ZIP");

  // Empty name and list lines keep the built-in values; the empty line before the next
  // header falls on counter 4 and keeps the list.
  s = Parse("[Picture]\r\nPRatio=10\r\nColor=5\r\n\r\n\r\n\r\n[Movie]\r\nPRatio=1\r\nColor=2\r\nM\r\nAVI\r\n\r\n");
  EXPECT_EQ(s.PRatio[1], 10);
  EXPECT_EQ(s.Color[1], 5);
  EXPECT_EQ(s.CategoryNames[1], BuiltInCategoryNames()[1]);
  EXPECT_EQ(s.ExtensionLists.List(1), BuiltInExtensionLists()[1]);
  EXPECT_EQ(s.CategoryNames[2], "M");
  EXPECT_EQ(s.ExtensionLists.List(2), "AVI");

  // [Other]: only its first line counts.
  s = Parse("[Other]\r\nColor=5\r\nPRatio=7\r\n");
  EXPECT_EQ(s.PRatio[6], 50);
  s = Parse("[other]\r\npratio=7\r\nColor=5\r\n");
  EXPECT_EQ(s.PRatio[6], 7);

  // Names are cut to 21 bytes and lists to 510, never inside a character.
  s = Parse("[HTML]\r\nPRatio=1\r\nColor=1\r\nあいうえおかきくけこ\r\n" + std::string(600, 'A') + "\r\n");
  EXPECT_EQ(s.CategoryNames[4], "あいうえおかき");
  EXPECT_EQ(s.ExtensionLists.List(4), std::string(510, 'A'));
}

TEST(Settings, FolderAndProgramSections) {
  std::string text = "[Folder]\r\n";
  for (int i = 0; i < 12; ++i) text += "/f" + std::to_string(i) + "\r\n\r\n";
  text += "[Folder]\r\n[x\r\n";  // a line beginning with "[" is a header, not a folder
  text += "[Program]\r\n\r\n/bin/two\r\n/bin/three\r\n/bin/four\r\n";
  Settings s = Parse(text);
  ASSERT_EQ(s.FolderHistory.size(), 12u);
  EXPECT_EQ(s.FolderHistory[11], "/f11");
  EXPECT_EQ(s.ProgramPaths[0], "");
  EXPECT_EQ(s.ProgramPaths[1], "/bin/two");
  EXPECT_EQ(s.ProgramPaths[2], "/bin/three");
  std::string saved = FormatSettings(s);
  EXPECT_NE(saved.find("[Folder]\r\n/f0\r\n"), std::string::npos);
  EXPECT_NE(saved.find("/f9\r\n\r\n[Program]\r\n\r\n/bin/two\r\n/bin/three\r\n\r\n[Packed]"), std::string::npos);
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
      "FileNum=2\r\nMidClick=5\r\nSortKey=50\r\nOpenDate=-3\r\n[Mainform]\r\nDColor=-2\r\n");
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
  for (int key = 0; key < 25; ++key) {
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
  EXPECT_FALSE(DecodeSortKey(50, k, r));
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
       {0, 6, 7, 2, 8, 9, -1, 5, 1, 3, 10, 11, 4, 12, 13, 14, 15, 16, 17, 18}},
      {"all shown, -1 last",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, -1},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, -1, 18}},
      {"repeated id keeps its first place",
       {0, 6, 6, 2, -1, 6, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {0, 6, 2, -1, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"out-of-range ids dropped, id 0 first",
       {6, 99, -5, 0, 2, -1, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       {0, 6, 2, -1, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {"no -1 at all",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 17},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, -1, 18}},
      {"hidden id 0 is shown first",
       {5, -1, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
       {0, 5, -1, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeColumnOrder(c.in), c.out) << c.what;

  // Through the file: a repeated id in [Colum].
  Settings s = Parse("[Colum]\r\nColum2=0\r\n[ColSize]\r\nColum7=70\r\n");
  EXPECT_EQ(s.ColumnOrder, (Order{0, 7, 2, 8, 9, -1, 5, 1, 3, 10, 11, 4, 12, 13, 14, 15, 16, 17, 18, 6}));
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
    int32_t width;      // of the change column
    bool writesOrder;   // Colum20 in [Colum]
    bool writesWidth;   // Colum19 in [ColSize]
  };
  const Case cases[] = {
      {"an older file: hidden last",
       "[Colum]\r\nColum1=0\r\nColum2=7\r\nColum3=6\r\nColum4=-1\r\nColum5=2\r\nColum6=8\r\nColum7=9\r\n"
       "Colum8=5\r\nColum9=1\r\nColum10=3\r\nColum11=10\r\nColum12=11\r\nColum13=4\r\nColum14=12\r\n"
       "Colum15=13\r\nColum16=14\r\nColum17=15\r\nColum18=16\r\nColum19=17\r\n",
       {0, 7, 6}, 60, false, false},
      {"an older file naming all 18 shown",
       "[Colum]\r\nColum1=0\r\nColum2=1\r\nColum3=2\r\nColum4=3\r\nColum5=4\r\nColum6=5\r\nColum7=6\r\n"
       "Colum8=7\r\nColum9=8\r\nColum10=9\r\nColum11=10\r\nColum12=11\r\nColum13=12\r\nColum14=13\r\n"
       "Colum15=14\r\nColum16=15\r\nColum17=16\r\nColum18=17\r\nColum19=-1\r\n",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 60, false, false},
      {"shown second with its width", "[Colum]\r\nColum1=0\r\nColum2=18\r\nColum3=6\r\nColum4=-1\r\n"
       "[ColSize]\r\nColum19=75\r\n", {0, 18, 6}, 75, true, true},
      {"hidden, not last", "[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=-1\r\nColum4=18\r\n", {0, 6}, 60, true,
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

TEST(Settings, FailedSaveLeavesTheOldFile) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.path;
  s.AutoStart = 1;
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths));
  std::string before = ReadFile(dir.file("Ambrel.ini"));
  // A program directory that is a file cannot hold the settings.
  Settings f;
  f.ProgramDir = dir.file("Ambrel.ini");
  EXPECT_FALSE(SaveSettings(f, kDesigned, kDesignedWidths));
  // The settings file's name taken by a folder: the rename fails, the temporary file goes.
  Settings g;
  g.ProgramDir = dir.file("d");
  mkdir(g.ProgramDir.c_str(), 0755);
  mkdir((g.ProgramDir + "/Ambrel.ini").c_str(), 0755);
  WriteFile(g.ProgramDir + "/Ambrel.ini/x", "keep");
  EXPECT_FALSE(SaveSettings(g, kDesigned, kDesignedWidths));
  EXPECT_EQ(ReadFile(g.ProgramDir + "/Ambrel.ini/x"), "keep");
  EXPECT_EQ(std::system(("test $(ls -A '" + g.ProgramDir + "' | wc -l) -eq 1").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.file("Ambrel.ini")), before);
}

TEST(Settings, ProgramDirectory) {
  TempDir dir;
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  mkdir(dir.file("sub").c_str(), 0755);
  WriteFile(dir.file("sub/prog"), "x");
  const Case cases[] = {
      {dir.file("sub/prog"), true, dir.file("sub")},
      {dir.file("sub/"), true, dir.file("sub")},
      {dir.file("sub"), true, dir.file("sub")},
      {"/", true, "/"},
      {"/a.out", true, "/"},
      {"plainname", false, "plainname"},
  };
  for (const Case& c : cases) {
    std::string p = c.in;
    EXPECT_EQ(TrimToFolder(p), c.ok) << c.in;
    EXPECT_EQ(p, c.out) << c.in;
  }
  EXPECT_TRUE(IsFolder("/"));
  EXPECT_TRUE(IsFolder(dir.path));
  EXPECT_FALSE(IsFolder(dir.file("sub/prog")));
  EXPECT_FALSE(IsFolder(dir.file("none")));

  EXPECT_EQ(FindProgramDir(dir.file("sub/prog")), dir.file("sub"));
  // A folder the program may not write to gives the per-user configuration folder.
  for (const char* ro : {"/proc/version", "/sys/kernel", "/proc/self/status"}) {
    std::string folder = ro;
    TrimToFolder(folder);
    if (access(folder.c_str(), W_OK) == 0) continue;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.file("cfg").c_str(), 1);
    EXPECT_EQ(FindProgramDir(ro), dir.file("cfg") + "/ambrel");
    if (old) {
      setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    break;
  }
  // The running executable's folder (the test binary's build folder is writable).
  EXPECT_TRUE(IsFolder(FindProgramDir()));
}

TEST(Settings, SaveMakesTheProgramDirectory) {
  TempDir dir;
  Settings s;
  s.ProgramDir = dir.file("a/b/ambrel");
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths));
  EXPECT_EQ(ReadFile(dir.file("a/b/ambrel/Ambrel.ini")), kDefaultFile);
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

namespace {

// UTF-16 of an ASCII-and-BMP UTF-8 text, with its byte order mark.
std::string Utf16(const std::string& utf8, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    uint32_t c;
    if (b < 0x80) {
      c = b;
      i += 1;
    } else if (b < 0xE0) {
      c = (b & 0x1F) << 6 | (utf8[i + 1] & 0x3F);
      i += 2;
    } else {
      c = (b & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F);
      i += 3;
    }
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

std::string Lines(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& l : lines) out += l + end;
  return out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Files written by other editors: what is read, and whether the save keeps the old file
// as Ambrel.ini.bak before it writes its own (CR LF) file.
TEST(Settings, FilesFromOtherEditors) {
  const std::vector<std::string> lines = {"[Option]", "AutoStart=1", "OpenDate=9",   "[Folder]", "/home/日本", "/tmp",
                                          "",         "[Program]",   "/usr/bin/one", "",         "/opt/three"};
  const std::vector<std::string> history = {"/home/日本", "/tmp"};
  const std::array<std::string, 3> programs = {"/usr/bin/one", "", "/opt/three"};
  struct Case {
    const char* what;
    std::string bytes;
    bool read;  // the values above are read; else every value is its default
    SettingsFileState state;
    const char* problem;
  };
  const Case cases[] = {
      {"CR LF", Lines(lines, "\r\n"), true, SettingsFileState::Read, ""},
      {"LF", Lines(lines, "\n"), true, SettingsFileState::Read, ""},
      {"CR", Lines(lines, "\r"), true, SettingsFileState::Read, ""},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + Lines(lines, "\n"), true, SettingsFileState::Read, ""},
      {"UTF-16LE", Utf16(Lines(lines, "\r\n"), false), true, SettingsFileState::Read, ""},
      {"UTF-16BE", Utf16(Lines(lines, "\n"), true), true, SettingsFileState::Read, ""},
      {"empty file", "", false, SettingsFileState::Read, ""},
      {"blank lines only", "\r\n\n \r\n", false, SettingsFileState::Read, ""},
      {"UTF-16 of odd length", Utf16(Lines(lines, "\n"), false) + "x", false, SettingsFileState::NotRead,
       "is UTF-16 text that does not decode"},
      {"UTF-16 with a lone surrogate",
       Utf16("[Option]\n", false) + std::string("\x00\xD8", 2) + Utf16("A", false).substr(2), false,
       SettingsFileState::NotRead, "is UTF-16 text that does not decode"},
      {"a NUL byte", Lines(lines, "\r\n") + std::string(1, '\0') + "x\r\n", false, SettingsFileState::NotRead,
       "holds NUL bytes: it is not text"},
      {"binary",
       std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0\0",
                   12) +
           "AutoStart=1",
       false, SettingsFileState::NotRead, "holds NUL bytes: it is not text"},
      {"text of something else", "Dear diary,\n[today] was fine.\nx=1\n", false, SettingsFileState::NotRead,
       "holds no settings: no section header or key that this program knows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string ini = dir.file("Ambrel.ini");
    WriteFile(ini, c.bytes);
    Settings s;
    s.ProgramDir = dir.path;
    EXPECT_EQ(LoadSettings(s, kDesigned).has_value(), c.state == SettingsFileState::Read);
    EXPECT_EQ(s.fileState, c.state);
    EXPECT_EQ(s.fileProblem, c.problem);
    EXPECT_EQ(s.AutoStart, c.read ? 1 : 0);
    EXPECT_EQ(s.OpenDate, c.read ? 9 : 0);
    EXPECT_EQ(s.FolderHistory, c.read ? history : std::vector<std::string>{});
    EXPECT_EQ(s.ProgramPaths, (c.read ? programs : std::array<std::string, 3>{}));

    std::string kept;
    ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths, &kept));
    const bool backup = c.state == SettingsFileState::NotRead;
    EXPECT_EQ(kept, backup ? ini + ".bak" : "");
    EXPECT_EQ(Exists(ini + ".bak"), backup);
    if (backup) {
      EXPECT_EQ(ReadFile(ini + ".bak"), c.bytes);
    }
    // The new file is the program's own, in CR LF, and reads back the same values.
    EXPECT_EQ(ReadFile(ini), FormatSettings(s));
    Settings again;
    again.ProgramDir = dir.path;
    ASSERT_TRUE(LoadSettings(again, kDesigned).has_value());
    EXPECT_EQ(again.FolderHistory, s.FolderHistory);
    EXPECT_EQ(again.ProgramPaths, s.ProgramPaths);
    EXPECT_EQ(again.AutoStart, s.AutoStart);
  }
}

TEST(Settings, BackupsAreNeverReplaced) {
  TempDir dir;
  const std::string ini = dir.file("Ambrel.ini");
  WriteFile(ini + ".bak", "first");
  WriteFile(ini + ".bak.1", "second");
  for (const char* bytes : {"third", "fourth"}) {
    WriteFile(ini, bytes);
    Settings s;
    s.ProgramDir = dir.path;
    LoadSettings(s, kDesigned);
    ASSERT_EQ(s.fileState, SettingsFileState::NotRead);
    std::string kept;
    ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths, &kept));
    EXPECT_EQ(ReadFile(kept), bytes);
    // A second save in the same run writes over its own file only.
    ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths, &kept));
    EXPECT_EQ(kept, "");
  }
  EXPECT_EQ(ReadFile(ini + ".bak"), "first");
  EXPECT_EQ(ReadFile(ini + ".bak.1"), "second");
  EXPECT_EQ(ReadFile(ini + ".bak.2"), "third");
  EXPECT_EQ(ReadFile(ini + ".bak.3"), "fourth");
  EXPECT_EQ(ReadFile(ini), kDefaultFile);
}

// A named pipe, a folder or a device under the name: start-up passes it over at once,
// with the reason; the save keeps a pipe or link as the backup and leaves a folder alone.
TEST(Settings, WhatIsNoRegularFileIsPassedOverAtOnce) {
  struct Case {
    const char* what;
    int (*make)(const char* path);
    const char* problem;
    bool saved;
  };
  const Case cases[] = {
      {"named pipe", [](const char* p) { return mkfifo(p, 0644); }, "is a named pipe, not a regular file", true},
      {"link to a device", [](const char* p) { return symlink("/dev/zero", p); },
       "is a character device, not a regular file", true},
      {"folder", [](const char* p) { return mkdir(p, 0755); }, "is a folder, not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string ini = dir.file("Ambrel.ini");
    ASSERT_EQ(c.make(ini.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(lstat(ini.c_str(), &before), 0);
    Settings s;
    s.ProgramDir = dir.path;
    const bool laidOut = RunWithDeadline([&s] { return LoadSettings(s, kDesigned).has_value(); }, {ini});
    EXPECT_FALSE(laidOut);
    EXPECT_EQ(s.fileState, SettingsFileState::NotRead);
    EXPECT_EQ(s.fileProblem, c.problem);
    EXPECT_EQ(s.AutoStart, 0);

    std::string kept;
    EXPECT_EQ(SaveSettings(s, kDesigned, kDesignedWidths, &kept), c.saved);
    struct stat after {};
    if (c.saved) {
      EXPECT_EQ(kept, ini + ".bak");
      ASSERT_EQ(lstat(kept.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);  // the very node, moved aside untouched
      EXPECT_EQ(ReadFile(ini), kDefaultFile);
    } else {
      ASSERT_EQ(lstat(ini.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_FALSE(Exists(ini + ".bak"));
    }
  }
}

TEST(Settings, SaveRemovesStaleTemporariesOfItsFile) {
  TempDir dir;
  const std::string gone = std::to_string(GonePid()), own = std::to_string(getpid());
  for (const std::string& name :
       {"Ambrel.ini.tmp." + gone + ".0", "Ambrel.ini.tmp." + own + ".0", "Drive_-.dat.tmp." + gone + ".0"}) {
    WriteFile(dir.file(name), "partial");
    SetAge(dir.file(name), 3600);
  }
  Settings s;
  s.ProgramDir = dir.path;
  ASSERT_TRUE(SaveSettings(s, kDesigned, kDesignedWidths));
  EXPECT_FALSE(Exists(dir.file("Ambrel.ini.tmp." + gone + ".0")));
  EXPECT_TRUE(Exists(dir.file("Ambrel.ini.tmp." + own + ".0")));
  EXPECT_TRUE(Exists(dir.file("Drive_-.dat.tmp." + gone + ".0")));
}
