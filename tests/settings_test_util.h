// The settings file's tests: the designed window, the default file a first run writes,
// and small file helpers.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/Settings.h"

namespace ambrel::testing {

// Reads the whole file in binary mode, so the "\r\n" line ends reach the test byte for byte, with
// no newline translation on Windows; a file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes in binary mode and replaces any earlier content, so the exact bytes of text, including
// "\r\n" and UTF-8 names, are what the parser later reads.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The window bounds handed to ParseSettings as the designed window; kDefaultFile's MainX, MainY,
// MainW and MainH entries carry these same four numbers (100, 120, 640, 480).
inline const WindowBounds kDesigned{100, 120, 640, 480};
// Six column widths; each value appears among the [ColSize] entries of kDefaultFile that are not
// 60, for example 51 at Colum3 and 47 at Colum9.
inline const std::vector<int32_t> kDesignedWidths{50, 53, 53, 51, 47, 50};

// Parses text into a default-constructed Settings with kDesigned as the designed window, so each
// call starts fresh and nothing from an earlier parse carries over.
inline Settings Parse(const std::string& text) {
  Settings s;
  ParseSettings(s, text, kDesigned);
  return s;
}

// The file a first run writes with every value at its default, its texts in UTF-8.
inline constexpr char kDefaultFile[] =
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
    "\r\n[Other]\r\nPRatio=50\r\n"
    "\r\n[TreeMap]\r\nTreeMapX=0\r\nTreeMapY=0\r\nTreeMapW=0\r\nTreeMapH=0\r\nTreeMapOpen=0\r\n"
    "TreeMapColor=0\r\n";

}  // namespace ambrel::testing
