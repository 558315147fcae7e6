#include "settings/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/FileIO.h"
#include "platform/Mbcs.h"
#include "platform/Platform.h"

namespace ambrel {
namespace {

constexpr char kSep = kPathSeparator;
constexpr std::size_t kRootSepPos = kRootSeparatorPos;  // "/", "C:\"

constexpr std::array<std::string_view, 6> kBuiltInNames = {"書庫", "画像", "動画", "文書", "HTML", "実行"};
constexpr std::array<std::string_view, 6> kBuiltInLists = {
    "LZH;ZIP;CAB;RAR;7Z;ARJ;ARC;JAR;GCA;DGC;YZ1;TGZ;GZ;Z;BZ2;BGA;SIT",
    "JPEG,JPE;JPG;GIF;PNG;J2K;BMP;TIFF",
    "MNG;MPG;MPEG;AVI;WMV;VOB;DIVX;RM;MOV;MP3;WMA;OGG;WAV;3GP;AMC",
    "DOC;XLS;PPT;PDF",
    "HTM;HTML;CGI;PL;PHP",
    "EXE;DLL"};

constexpr std::array<std::string_view, 24> kOptionKeys = {
    "AutoStart", "LastDrive", "SaveData",    "OldCheck",  "OpenDate", "GMode1",    "GMode2",    "GType1",
    "GType2",    "SizeUnit",  "RatioUnit",   "FolderNum", "FileNum",  "ShowFile",  "ShowUpper", "AutoSort",
    "SortKey",   "ShowCD",    "UseTrashBox", "SilentDel", "MidClick", "MidClickV", "MidClickA", "MidClickF"};
constexpr std::array<std::string_view, 10> kMainformKeys = {"DColor", "UColor", "FColor", "MainX",  "MainY",
                                                            "MainW",  "MainH",  "DListX", "DListY", "DListW"};
constexpr std::array<std::string_view, 21> kColumKeys = {
    "Colum1",  "Colum2",  "Colum3",  "Colum4",  "Colum5",  "Colum6",  "Colum7",
    "Colum8",  "Colum9",  "Colum10", "Colum11", "Colum12", "Colum13", "Colum14",
    "Colum15", "Colum16", "Colum17", "Colum18", "Colum19", "Colum20", "Colum21"};
// The width a hidden column has when the file gives none.
constexpr int32_t kHiddenColumnWidth = 60;
constexpr std::array<std::string_view, 6> kTreeMapKeys = {"TreeMapX", "TreeMapY",    "TreeMapW",
                                                          "TreeMapH", "TreeMapOpen", "TreeMapColor"};
constexpr std::array<std::string_view, 1> kPRatioKey = {"PRatio"};
constexpr std::array<std::string_view, 1> kColorKey = {"Color"};

enum Section {
  kOption,
  kMainform,
  kColum,
  kColSize,
  kFolder,
  kProgram,
  kDList,
  kPacked,
  kPicture,
  kMovie,
  kDocument,
  kHTML,
  kExecute,
  kOther,
  kTreeMap,
  kUnknown
};
constexpr std::array<std::string_view, 15> kHeaders = {
    "[Option]",  "[Mainform]", "[Colum]",    "[ColSize]", "[Folder]",  "[Program]", "[DList]",  "[Packed]",
    "[Picture]", "[Movie]",    "[Document]", "[HTML]",    "[Execute]", "[Other]",   "[TreeMap]"};

// Position of the first byte c in text, walking one character of the system code page at
// a time (a Shift-JIS trail byte is never compared), or npos.
std::size_t FindChar(std::string_view text, char c) {
  if (SystemCodePage() == CodePage::Utf8) return text.find(c);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == c) return i;
    const auto b = static_cast<uint8_t>(text[i]);
    if ((b >= 0x80 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ++i;
  }
  return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Copies text cut to limit bytes, never inside a character.
std::string CutText(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, CutToCharBoundary(text, limit)));
}

// Values used as indexes elsewhere take their default when outside their range.
void CheckRanges(Settings& s) {
  const Settings d;
  auto fix = [](int32_t& v, int32_t lo, int32_t hi, int32_t def) {
    if (v < lo || v > hi) v = def;
  };
  fix(s.GMode1, 0, 13, d.GMode1);
  fix(s.GMode2, 0, 13, d.GMode2);
  fix(s.GType1, 0, 2, d.GType1);
  fix(s.GType2, 0, 2, d.GType2);
  fix(s.SizeUnit, 0, 1, d.SizeUnit);
  fix(s.RatioUnit, 0, 1, d.RatioUnit);
  fix(s.FolderNum, 0, 2, d.FolderNum);
  fix(s.FileNum, 0, 2, d.FileNum);
  fix(s.MidClick, 0, 4, d.MidClick);
  fix(s.TreeMapColor, 0, 1, d.TreeMapColor);
  int key = 0;
  bool reversed = false;
  if (!DecodeSortKey(s.SortKey, key, reversed)) s.SortKey = d.SortKey;
  s.ColumnOrder = NormalizeColumnOrder(s.ColumnOrder);
}

void AppendLine(std::string& out, std::string_view text) {
  out.append(text);
  out.append("\r\n");
}

// Starts a section: an empty line between it and the one before, then its header.
void BeginSection(std::string& out, std::string_view header) {
  if (!out.empty()) AppendLine(out, "");
  AppendLine(out, header);
}

// The carried lines of section whose anchor lies in [from, to], in file order.
void AppendCarried(std::string& out, const Settings& s, int section, int from, int to) {
  for (const CarriedLine& c : s.carriedLines)
    if (c.section == section && c.afterKey >= from && c.afterKey <= to) AppendLine(out, c.text);
}
void AppendCarried(std::string& out, const Settings& s, int section, int at) { AppendCarried(out, s, section, at, at); }

// The sections this program does not know that followed section in the file, each with
// its lines.
void AppendForeignSections(std::string& out, const Settings& s, int section) {
  for (const CarriedLine& c : s.carriedLines) {
    if (c.section != section || c.afterKey != CarriedLine::kAfterSection) continue;
    if (c.text.starts_with('['))
      BeginSection(out, c.text);
    else
      AppendLine(out, c.text);
  }
}

// A keyed section: its header, one key=value line per key, the carried lines each after
// the key it followed, then the sections that followed it.
void AppendKeys(std::string& out, std::string_view header, std::span<const std::string_view> keys,
                const int32_t* const* values, const Settings& s, int section) {
  BeginSection(out, header);
  AppendCarried(out, s, section, -1);
  char line[64];
  for (std::size_t i = 0; i < keys.size(); ++i) {
    int n = std::snprintf(line, sizeof line, "%.*s=%d", static_cast<int>(keys[i].size()), keys[i].data(),
                          static_cast<int>(*values[i]));
    AppendLine(out, std::string_view(line, static_cast<std::size_t>(n)));
    AppendCarried(out, s, section, static_cast<int>(i));
  }
  // Lines after a key that is not written this time, and those of the section's end.
  AppendCarried(out, s, section, static_cast<int>(keys.size()), CarriedLine::kAtSectionEnd);
  AppendForeignSections(out, s, section);
}

// Whether a text can stand on a line of its own and read back as itself: no CR or LF
// in it, and no "[" in first place (that line would be taken for a section header).
bool LineSafeText(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos && (text.empty() || text[0] != '[');
}
// A text that would break the file's lines is written as an empty line.
std::string_view LineSafe(std::string_view text) { return LineSafeText(text) ? text : std::string_view(); }

}  // namespace

SharedExtensionLists::SharedExtensionLists() {
  ExtensionListSet set;
  for (std::size_t i = 0; i < set.size(); ++i) set[i] = std::string(kBuiltInLists[i]);
  Store(std::make_shared<const ExtensionListSet>(std::move(set)));
}

const std::array<std::string_view, 6>& BuiltInCategoryNames() { return kBuiltInNames; }
const std::array<std::string_view, 6>& BuiltInExtensionLists() { return kBuiltInLists; }

int32_t DesignedColumnWidth(int32_t id) {
  for (std::size_t i = 0; i < kDesignedColumnIds.size(); ++i)
    if (kDesignedColumnIds[i] == id) return kDesignedColumnWidths[i];
  return 60;
}

Settings::Settings() {
  for (std::size_t i = 0; i < CategoryNames.size(); ++i) CategoryNames[i] = std::string(kBuiltInNames[i]);
}

std::span<const std::string_view> OptionKeys() { return kOptionKeys; }
std::span<const std::string_view> MainformKeys() { return kMainformKeys; }
std::span<const std::string_view> ColumKeys() { return kColumKeys; }
std::span<const std::string_view> TreeMapKeys() { return kTreeMapKeys; }

std::array<int32_t*, 24> OptionValues(Settings& s) {
  return {&s.AutoStart,   &s.LastDrive, &s.SaveData,  &s.OldCheck,  &s.OpenDate,  &s.GMode1,
          &s.GMode2,      &s.GType1,    &s.GType2,    &s.SizeUnit,  &s.RatioUnit, &s.FolderNum,
          &s.FileNum,     &s.ShowFile,  &s.ShowUpper, &s.AutoSort,  &s.SortKey,   &s.ShowCD,
          &s.UseTrashBox, &s.SilentDel, &s.MidClick,  &s.MidClickV, &s.MidClickA, &s.MidClickF};
}

std::array<int32_t*, 10> MainformValues(Settings& s) {
  return {&s.DColor, &s.UColor, &s.FColor, &s.MainX, &s.MainY, &s.MainW, &s.MainH, &s.DListX, &s.DListY, &s.DListW};
}

std::array<int32_t*, 6> TreeMapValues(Settings& s) {
  return {&s.TreeMapX, &s.TreeMapY, &s.TreeMapW, &s.TreeMapH, &s.TreeMapOpen, &s.TreeMapColor};
}

std::array<const int32_t*, 6> TreeMapValues(const Settings& s) {
  auto p = TreeMapValues(const_cast<Settings&>(s));
  std::array<const int32_t*, 6> out{};
  for (std::size_t i = 0; i < p.size(); ++i) out[i] = p[i];
  return out;
}

std::array<const int32_t*, 24> OptionValues(const Settings& s) {
  auto p = OptionValues(const_cast<Settings&>(s));
  std::array<const int32_t*, 24> out{};
  for (std::size_t i = 0; i < p.size(); ++i) out[i] = p[i];
  return out;
}

std::array<const int32_t*, 10> MainformValues(const Settings& s) {
  auto p = MainformValues(const_cast<Settings&>(s));
  std::array<const int32_t*, 10> out{};
  for (std::size_t i = 0; i < p.size(); ++i) out[i] = p[i];
  return out;
}

int32_t ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;  // saturate, keep reading digits
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

std::optional<KeyValue> ParseKeyLine(std::string_view line, std::span<const std::string_view> keys) {
  // The line as a terminated text would end: at its first NUL. The '=' is looked for one
  // character of the system code page at a time, without copying the line.
  line = line.substr(0, line.find('\0'));
  const std::size_t eq = FindChar(line, '=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view key = line.substr(0, eq);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (EqualNoCase(key, keys[i])) return KeyValue{static_cast<int>(i), ParseDecimal(line.substr(eq + 1))};
  }
  return std::nullopt;
}

std::array<int32_t, kColumnOrderSize> NormalizeColumnOrder(std::span<const int32_t> order) {
  std::array<bool, kColumnCount> placed{};
  std::vector<int32_t> shown{0}, hidden;
  placed[0] = true;
  bool inHidden = false;
  for (int32_t id : order) {
    if (id == -1) {
      inHidden = true;
      continue;
    }
    if (id < 0 || id >= kColumnCount || placed[static_cast<std::size_t>(id)]) continue;
    placed[static_cast<std::size_t>(id)] = true;
    (inHidden ? hidden : shown).push_back(id);
  }
  for (int32_t id = 0; id < kColumnCount; ++id)
    if (!placed[static_cast<std::size_t>(id)]) hidden.push_back(id);
  std::array<int32_t, kColumnOrderSize> out{};
  std::size_t p = 0;
  for (int32_t id : shown) out[p++] = id;
  out[p++] = -1;
  for (int32_t id : hidden) out[p++] = id;
  // With all 20 ids shown the -1 is the last entry.
  return out;
}

int ShownColumnCount(const std::array<int32_t, kColumnOrderSize>& order) {
  int n = 0;
  while (n < kColumnCount && order[static_cast<std::size_t>(n)] >= 0) ++n;
  return n;
}

int32_t EncodeSortKey(int key, bool reversed) {
  if (key < 0 || key > 25) return 0;
  if (key >= 24) return 48 + 2 * (key - 24) + (reversed ? 1 : 0);
  if (key < 16) return key + (reversed ? 16 : 0);
  return 32 + (key - 16) + (reversed ? 8 : 0);
}

bool DecodeSortKey(int32_t stored, int& key, bool& reversed) {
  key = 0;
  reversed = false;
  if (stored < 0 || stored > 51) return false;
  if (stored >= 48) {
    key = 24 + (stored - 48) / 2;
    reversed = (stored & 1) != 0;
  } else if (stored < 32) {
    key = stored & 15;
    reversed = stored >= 16;
  } else {
    key = 16 + ((stored - 32) & 7);
    reversed = stored >= 40;
  }
  return true;
}

namespace {

// The longest part of a line that is looked at: more than any text a line may hold, so that
// a longer line is judged as the whole line would be (too long to be a path, a carried
// line, a header ...), without being held whole.
constexpr std::size_t kLineKeep = 8192;

// The lines of a text that comes in pieces (more() gives the next piece, valid until the
// next call; false at the end). A line ends at CR LF, LF or CR, also across pieces; a line
// end as the text's last bytes ends the text; an empty text is one empty line. Each line is
// given as its first kLineKeep bytes. Neither CR nor LF is ever part of a multibyte
// character (UTF-8 continuation bytes are 0x80 and up, Shift-JIS trail bytes 0x40 and up).
class LineReader {
 public:
  explicit LineReader(std::function<bool(std::string_view&)> more) : more_(std::move(more)) {}
  bool Next(std::string_view& line) {
    if (done_) return false;
    line_.clear();
    for (;;) {
      if (at_ == piece_.size()) {
        if (!more_(piece_)) {
          done_ = true;
          if (any_ && lastWasEnd_ && line_.empty()) return false;
          line = line_;
          return true;
        }
        at_ = 0;
        if (piece_.empty()) continue;
        any_ = true;
        if (skipLF_) {
          skipLF_ = false;
          if (piece_[0] == '\n') ++at_;
          continue;
        }
      }
      const char* const begin = piece_.data();
      const char* const stop = begin + piece_.size();
      const char* p = begin + at_;
      while (p < stop && *p != '\r' && *p != '\n') ++p;
      const std::size_t end = static_cast<std::size_t>(p - begin);
      const std::size_t eol = end < piece_.size() ? end : std::string_view::npos;
      if (line_.size() < kLineKeep) line_.append(piece_.substr(at_, std::min(end - at_, kLineKeep - line_.size())));
      if (eol == std::string_view::npos) {
        if (end > at_) lastWasEnd_ = false;
        at_ = end;
        continue;
      }
      at_ = eol + 1;
      if (piece_[eol] == '\r') {
        if (at_ < piece_.size()) {
          if (piece_[at_] == '\n') ++at_;
        } else {
          skipLF_ = true;
        }
      }
      lastWasEnd_ = true;
      line = line_;
      return true;
    }
  }

 private:
  std::function<bool(std::string_view&)> more_;
  std::string_view piece_;
  std::size_t at_ = 0;
  std::string line_;
  bool skipLF_ = false, any_ = false, lastWasEnd_ = false, done_ = false;
};

// Reads the lines that next gives (false at the end) into s (see ParseSettings).
MainWindowLayout ParseLines(Settings& s, const std::function<bool(std::string_view&)>& next,
                            const WindowBounds& current, int* understood) {
  int known = 0;
  // Step 2 of loading: the defaults that depend on the window.
  s.MainX = current.x;
  s.MainY = current.y;
  s.MainW = current.w;
  s.MainH = current.h;
  const Settings d;
  s.DColor = d.DColor;
  s.UColor = d.UColor;
  s.FColor = d.FColor;
  s.GMode1 = 0;
  s.GMode2 = 1;
  s.FolderHistory.clear();
  s.carriedLines.clear();
  for (std::size_t p = 7; p < kColumnOrderSize; ++p) {
    int32_t id = s.ColumnOrder[p];
    if (id >= 0 && id < kColumnCount) s.ColumnWidths[static_cast<std::size_t>(id)] = 60;
  }

  // Lines are looked at one at a time; only what is kept is copied.
  ExtensionListSet lists = *s.ExtensionLists.Load();
  auto options = OptionValues(s);
  auto mainform = MainformValues(s);
  auto treeMap = TreeMapValues(s);
  Section section = kOption;
  int counter = 0;
  // Where the lines this program does not read go back: the last known section and, in
  // a keyed section, the last known key. An unknown section whose header is not carried
  // is not carried at all.
  Section lastKnown = kOption;
  int lastKey = -1;
  bool carrySection = false;
  std::size_t carried = 0;
  bool carriedAll = false;  // the total is reached: nothing more is carried
  auto carry = [&s, &carried, &carriedAll](Section at, int afterKey, std::string_view line) {
    if (carriedAll || line.empty() || line.size() > kCarriedLineLimit) return false;
    if (carried + line.size() > kCarriedTextLimit) {
      carriedAll = true;
      return false;
    }
    carried += line.size();
    s.carriedLines.push_back(CarriedLine{at, afterKey, std::string(line)});
    return true;
  };
  std::string_view line;
  // A key line of a keyed section: the key's index, else the line is carried after the
  // last known key.
  auto keyed = [&](std::span<const std::string_view> keys) {
    std::optional<KeyValue> kv = ParseKeyLine(line, keys);
    if (kv)
      lastKey = kv->index;
    else
      carry(section, lastKey, line);
    return kv;
  };
  while (next(line)) {
    if (!line.empty() && line[0] == '[') {
      section = kUnknown;
      for (std::size_t h = 0; h < kHeaders.size(); ++h) {
        if (EqualNoCase(line, kHeaders[h])) {
          section = static_cast<Section>(h);
          ++known;
          break;
        }
      }
      counter = 0;
      lastKey = -1;
      if (section != kUnknown)
        lastKnown = section;
      else
        carrySection = carry(lastKnown, CarriedLine::kAfterSection, line);
    } else {
      std::optional<KeyValue> kv;
      switch (section) {
        case kOption:
          if ((kv = keyed(kOptionKeys))) *options[static_cast<std::size_t>(kv->index)] = kv->value;
          break;
        case kMainform:
          if ((kv = keyed(kMainformKeys))) *mainform[static_cast<std::size_t>(kv->index)] = kv->value;
          break;
        case kColum:
          if ((kv = keyed(kColumKeys))) s.ColumnOrder[static_cast<std::size_t>(kv->index)] = kv->value;
          break;
        case kColSize:
          if ((kv = keyed(std::span(kColumKeys).first(kColumnCount))))
            s.ColumnWidths[static_cast<std::size_t>(kv->index)] = kv->value;
          break;
        case kDList:
          if ((kv = keyed(std::span(kColumKeys).first(kDriveListColumns))))
            s.DriveListWidths[static_cast<std::size_t>(kv->index)] = kv->value;
          break;
        case kFolder:
          // Only the entries that are kept are read; the rest are passed over unstored.
          if (!line.empty() && line.size() <= static_cast<std::size_t>(kFolderPathLimit) &&
              s.FolderHistory.size() < static_cast<std::size_t>(kHistorySaved))
            s.FolderHistory.emplace_back(line);
          break;
        case kProgram:
          if (counter < kProgramCount) {
            s.ProgramPaths[static_cast<std::size_t>(counter)] =
                line.size() <= static_cast<std::size_t>(kProgramPathLimit) ? std::string(line) : std::string();
            ++counter;
          } else {
            carry(section, CarriedLine::kAtSectionEnd, line);
          }
          break;
        case kPacked:
        case kPicture:
        case kMovie:
        case kDocument:
        case kHTML:
        case kExecute: {
          std::size_t c = static_cast<std::size_t>(section - kPacked);
          if (counter == 0) {
            if ((kv = ParseKeyLine(line, kPRatioKey))) s.PRatio[c] = kv->value;
          } else if (counter == 1) {
            if ((kv = ParseKeyLine(line, kColorKey))) s.Color[c] = kv->value;
          } else if (counter == 2) {
            if (!line.empty()) s.CategoryNames[c] = FromSystemText(CutText(line, kCategoryNameLimit));
          } else if (!line.empty()) {
            lists[c] = CutText(line, kExtensionListLimit);
          }
          ++counter;
          break;
        }
        case kOther:
          if (counter == 0 && (kv = ParseKeyLine(line, kPRatioKey)))
            s.PRatio[6] = kv->value;
          else
            carry(section, CarriedLine::kAtSectionEnd, line);
          ++counter;
          break;
        case kTreeMap:
          if ((kv = keyed(kTreeMapKeys))) *treeMap[static_cast<std::size_t>(kv->index)] = kv->value;
          break;
        case kUnknown:
          if (carrySection) carry(lastKnown, CarriedLine::kAfterSection, line);
          break;
      }
      if (kv) ++known;
    }
  }
  if (understood != nullptr) *understood = known;
  s.ExtensionLists.Store(lists);
  CheckRanges(s);

  MainWindowLayout layout;
  layout.bounds = WindowBounds{s.MainX, s.MainY, s.MainW, s.MainH};
  int shown = ShownColumnCount(s.ColumnOrder);
  for (int p = 0; p < shown; ++p) {
    std::size_t id = static_cast<std::size_t>(s.ColumnOrder[static_cast<std::size_t>(p)]);
    if (s.ColumnWidths[id] <= 0) s.ColumnWidths[id] = DesignedColumnWidth(static_cast<int32_t>(id));
    layout.columnWidths.push_back(s.ColumnWidths[id]);
  }
  return layout;
}

// A settings file's bytes turned into text piece by piece (see SettingsTextOf): a UTF-8
// byte order mark dropped, UTF-16 converted to UTF-8 (a unit or a surrogate pair split
// between pieces is carried over). Texts that are not in the system's encoding are turned
// into it line by line (SystemLine), never inside a character.
class SettingsText {
 public:
  // Takes the next piece of bytes (the first at least three bytes long unless the file is
  // shorter) and gives its text; false, with the reason in problem(), when the bytes are
  // no text.
  bool Decode(std::string_view bytes, std::string_view& text) {
    if (first_) {
      first_ = false;
      le_ = bytes.starts_with("\xFF\xFE");
      be_ = bytes.starts_with("\xFE\xFF");
      if (le_ || be_) {
        bytes.remove_prefix(2);
      } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
        transcode_ = SystemCodePage() != CodePage::Utf8;
      }
    }
    if (le_ || be_) {
      utf8_.clear();
      for (char byte : bytes) {
        if (!held_) {
          heldByte_ = static_cast<uint8_t>(byte);
          held_ = true;
          continue;
        }
        held_ = false;
        const auto a = heldByte_, b = static_cast<uint8_t>(byte);
        if (!Unit(le_ ? (a | b << 8) : (b | a << 8))) return Fail("is UTF-16 text that does not decode");
      }
      transcode_ = SystemCodePage() != CodePage::Utf8;
      text = utf8_;
    } else {
      text = bytes;
    }
    if (text.find('\0') != std::string_view::npos) return Fail("holds NUL bytes: it is not text");
    if (blank_) blank_ = text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    return true;
  }
  // After the last piece: false when UTF-16 ended inside a unit or a surrogate pair.
  bool Finish() {
    if ((le_ || be_) && (held_ || high_ != 0)) return Fail("is UTF-16 text that does not decode");
    return true;
  }
  // A line of the text in the system's encoding.
  std::string_view SystemLine(std::string_view line) {
    if (!transcode_) return line;
    converted_ = ToSystemText(line);
    return converted_;
  }
  bool blank() const { return blank_; }
  const std::string& problem() const { return problem_; }

 private:
  bool Fail(const char* why) {
    problem_ = why;
    return false;
  }
  // One UTF-16 unit into utf8_; false for a lone surrogate.
  bool Unit(uint32_t c) {
    if (high_ != 0) {
      if (c < 0xDC00 || c > 0xDFFF) return false;
      c = 0x10000 + ((high_ - 0xD800) << 10) + (c - 0xDC00);
      high_ = 0;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      high_ = c;
      return true;
    }
    if (c < 0x80) {
      utf8_ += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8_ += static_cast<char>(0xC0 | c >> 6);
      utf8_ += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8_ += static_cast<char>(0xE0 | c >> 12);
      utf8_ += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      utf8_ += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8_ += static_cast<char>(0xF0 | c >> 18);
      utf8_ += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      utf8_ += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      utf8_ += static_cast<char>(0x80 | (c & 0x3F));
    }
    return true;
  }
  bool first_ = true, le_ = false, be_ = false, transcode_ = false, blank_ = true, held_ = false;
  uint8_t heldByte_ = 0;
  uint32_t high_ = 0;
  std::string utf8_, converted_, problem_;
};

}  // namespace

MainWindowLayout ParseSettings(Settings& s, std::string_view bytes, const WindowBounds& current, int* understood) {
  // The text ends at the first NUL, as a terminated buffer would.
  std::string_view text = bytes.substr(0, bytes.find('\0'));
  LineReader lines([&text](std::string_view& piece) {
    piece = text;
    text = std::string_view();
    return !piece.empty();
  });
  return ParseLines(
      s, [&lines](std::string_view& line) { return lines.Next(line); }, current, understood);
}

std::optional<std::string> SettingsTextOf(std::string_view bytes, std::string* problem) {
  SettingsText decoder;
  std::string_view text;
  if (!decoder.Decode(bytes, text) || !decoder.Finish()) {
    if (problem != nullptr) *problem = decoder.problem();
    return std::nullopt;
  }
  return std::string(decoder.SystemLine(text));
}

std::string SettingsFilePath(const Settings& s) { return s.ProgramDir + kSep + kSettingsFileName; }

std::string SettingsBackupPath(const Settings& s) { return FreeBackupName(SettingsFilePath(s) + ".bak"); }

std::optional<MainWindowLayout> LoadSettings(Settings& s, const WindowBounds& current) {
  s.fileState = SettingsFileState::Missing;
  s.fileProblem.clear();
  std::string problem;
  if (!s.ProgramDir.empty()) {
    File f = OpenByMode(SettingsFilePath(s), OpenMode::Read);
    problem = f.FailureReason();  // empty when nothing is there
    if (f.IsOpen()) {
      // The file is read a piece at a time into one buffer and each line looked at as it
      // comes, so that a huge file takes no memory in proportion to its size. It is read
      // into a copy first: a file of which nothing is understood changes nothing.
      constexpr std::size_t kPiece = std::size_t{64} << 10;
      const int64_t size = f.Size();
      int64_t left = size < 0 ? 0 : size;
      std::string buffer;
      SettingsText decoder;
      bool failed = size < 0;
      LineReader lines([&](std::string_view& piece) {
        if (failed || left == 0) return false;
        buffer.resize(static_cast<std::size_t>(std::min<int64_t>(left, kPiece)));
        if (!f.ReadExactly(buffer.data(), buffer.size())) {
          failed = true;
          return false;
        }
        left -= static_cast<int64_t>(buffer.size());
        if (!decoder.Decode(buffer, piece)) {
          failed = true;
          return false;
        }
        return true;
      });
      auto systemLines = [&lines, &decoder](std::string_view& line) {
        if (!lines.Next(line)) return false;
        line = decoder.SystemLine(line);
        return true;
      };
      Settings read = s;
      int understood = 0;
      MainWindowLayout layout = ParseLines(read, systemLines, current, &understood);
      if (!failed && !decoder.Finish()) failed = true;
      if (failed) {
        problem = !decoder.problem().empty()
                      ? decoder.problem()
                      : std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
      } else if (understood > 0 || decoder.blank()) {
        s = std::move(read);
        s.fileState = SettingsFileState::Read;
        return layout;
      } else {
        problem = "holds no settings: no section header or key that this program knows";
      }
    }
  }
  // No settings file: the defaults that depend on the window still take their values.
  ParseSettings(s, std::string_view(), current);
  if (!problem.empty()) {
    s.fileState = SettingsFileState::NotRead;
    s.fileProblem = problem;
  }
  return std::nullopt;
}

std::string FormatSettings(const Settings& s) {
  std::string out;
  auto options = OptionValues(s);
  auto mainform = MainformValues(s);
  AppendKeys(out, "[Option]", kOptionKeys, options.data(), s, kOption);
  AppendKeys(out, "[Mainform]", kMainformKeys, mainform.data(), s, kMainform);
  std::array<const int32_t*, kColumnOrderSize> ptrs{};
  for (std::size_t i = 0; i < kColumnOrderSize; ++i) ptrs[i] = &s.ColumnOrder[i];
  // Late columns hidden last, as a file without them reads, need no lines of their own.
  // A file read lays its keys over the default order and makes that a proper order.
  const auto readsBack = [&s](std::size_t keys) {
    std::array<int32_t, kColumnOrderSize> o = Settings().ColumnOrder;
    std::copy_n(s.ColumnOrder.begin(), keys, o.begin());
    return NormalizeColumnOrder(o) == s.ColumnOrder;
  };
  std::size_t orderKeys = kColumnOrderSize;
  while (orderKeys > kLateColumnId + 1 && readsBack(orderKeys - 1)) --orderKeys;
  AppendKeys(out, "[Colum]", std::span(kColumKeys).first(orderKeys), ptrs.data(), s, kColum);
  for (std::size_t i = 0; i < kColumnCount; ++i) ptrs[i] = &s.ColumnWidths[i];
  std::size_t widthKeys = kColumnCount;
  while (widthKeys > kLateColumnId && s.ColumnWidths[widthKeys - 1] == kHiddenColumnWidth) --widthKeys;
  AppendKeys(out, "[ColSize]", std::span(kColumKeys).first(widthKeys), ptrs.data(), s, kColSize);
  for (std::size_t i = 0; i < kDriveListColumns; ++i) ptrs[i] = &s.DriveListWidths[i];
  AppendKeys(out, "[DList]", std::span(kColumKeys).first(kDriveListColumns), ptrs.data(), s, kDList);

  BeginSection(out, "[Folder]");
  std::size_t written = 0;
  for (const std::string& f : s.FolderHistory) {
    if (written == kHistorySaved) break;
    ++written;
    // An entry that would not read back as itself is left out.
    if (!LineSafeText(f)) continue;
    AppendLine(out, f);
  }
  AppendForeignSections(out, s, kFolder);
  BeginSection(out, "[Program]");
  for (const std::string& p : s.ProgramPaths) AppendLine(out, LineSafe(p));
  AppendCarried(out, s, kProgram, CarriedLine::kAtSectionEnd);
  AppendForeignSections(out, s, kProgram);

  auto lists = s.ExtensionLists.Load();
  char line[64];
  for (std::size_t c = 0; c < 6; ++c) {
    BeginSection(out, kHeaders[kPacked + c]);
    AppendLine(out, std::string_view(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "PRatio=%d",
                                                                                  static_cast<int>(s.PRatio[c])))));
    AppendLine(out, std::string_view(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "Color=%d",
                                                                                  static_cast<int>(s.Color[c])))));
    AppendLine(out, LineSafe(ToSystemText(s.CategoryNames[c])));
    AppendLine(out, LineSafe((*lists)[c]));
    AppendForeignSections(out, s, static_cast<int>(kPacked + c));
  }
  BeginSection(out, "[Other]");
  AppendLine(out, std::string_view(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "PRatio=%d",
                                                                                static_cast<int>(s.PRatio[6])))));
  AppendCarried(out, s, kOther, CarriedLine::kAtSectionEnd);
  AppendForeignSections(out, s, kOther);
  // The treemap window's section comes last, so that a reader that does not know it has
  // read everything else before meeting it. The file ends with the CR LF of its last line.
  auto treeMap = TreeMapValues(s);
  AppendKeys(out, "[TreeMap]", kTreeMapKeys, treeMap.data(), s, kTreeMap);
  return out;
}

bool SaveSettings(Settings& s, const WindowBounds& mainBounds, std::span<const int32_t> gridWidths, std::string* keptAs,
                  WriteFailure* failure) {
  if (keptAs != nullptr) keptAs->clear();
  if (failure != nullptr) *failure = WriteFailure{};
  for (std::size_t p = 0; p < gridWidths.size() && p < static_cast<std::size_t>(kColumnCount); ++p) {
    int32_t id = s.ColumnOrder[p];
    if (id < 0) break;
    s.ColumnWidths[static_cast<std::size_t>(id)] = gridWidths[p];
  }
  s.MainX = mainBounds.x;
  s.MainY = mainBounds.y;
  s.MainW = mainBounds.w;
  s.MainH = mainBounds.h;
  if (s.ProgramDir.empty()) {
    if (failure != nullptr) *failure = WriteFailure{kSettingsFileName, "no folder to keep it in"};
    return false;
  }
  RemoveStaleTemporaries(s.ProgramDir, [](std::string_view target) { return target == kSettingsFileName; });
  const std::string path = SettingsFilePath(s);
  File f = OpenByMode(path, OpenMode::WriteNew);
  const std::string text = FormatSettings(s);
  const bool written =
      f.IsOpen() && f.Write(text.data(), text.size()) &&
      (s.fileState != SettingsFileState::NotRead ? f.Commit() : f.CommitKeepingOld(path + ".bak", keptAs));
  if (!written) {
    if (failure != nullptr) *failure = WriteFailure{path, f.WriteError()};
    return false;
  }
  s.fileState = SettingsFileState::Read;
  s.fileProblem.clear();
  return true;
}

bool IsFolder(const std::string& path) {
  if (path.size() == kRootSepPos + 1 && IsAbsolutePath(path)) return true;  // a root: "/", "C:\"
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

bool TrimToFolder(std::string& path) {
  const char* last = MbStrRChr(path.c_str(), kSep);
  if (IsFolder(path)) {
    if (last != nullptr) {
      std::size_t pos = static_cast<std::size_t>(last - path.c_str());
      if (pos + 1 == path.size() && pos != kRootSepPos) path.erase(pos);
    }
    return true;
  }
  if (last == nullptr) return false;
  std::size_t pos = static_cast<std::size_t>(last - path.c_str());
  path.erase(pos == kRootSepPos ? pos + 1 : pos);
  return true;
}

namespace {

// Whether the folder of an executable is the bin folder of an installed prefix: one of the
// system's own bin folders, or a folder named bin beside a share/ambrel folder (which
// `cmake --install` and the package write). A build folder or an unpacked portable folder
// is neither.
bool IsInstalledBinFolder(const std::string& folder) {
  static constexpr const char* kSystemBinFolders[] = {
      "/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games", "/usr/local/bin", "/usr/local/sbin", "/usr/local/games"};
  for (const char* system : kSystemBinFolders)
    if (folder == system) return true;
  const std::size_t slash = folder.find_last_of(kSep);
  if (slash == std::string::npos || folder.compare(slash + 1, std::string::npos, "bin") != 0) return false;
  return IsFolder(folder.substr(0, slash + 1) + "share" + kSep + "ambrel");
}

}  // namespace

std::string FindProgramDir(const std::string& exePath) {
  std::string exe = exePath.empty() ? ExecutablePath() : exePath;
  if (kProgramDirAlwaysBesideExecutable && !exe.empty() && TrimToFolder(exe)) return exe;
  const bool found = !exe.empty() && TrimToFolder(exe);
  if (found && !IsInstalledBinFolder(exe) && ::access(exe.c_str(), W_OK) == 0) return exe;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == kSep) return std::string(xdg) + kSep + "ambrel";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + kSep + ".config" + kSep + "ambrel";
  return exe;
}

}  // namespace ambrel
