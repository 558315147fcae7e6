// The settings model, its file Ambrel.ini and the program directory.
//
// Settings holds every option kept from one run to the next, under the names of the
// settings file's keys. The window owns one instance and passes it by reference; every
// reader uses the members directly. All of it is read and written on the interface
// thread, except ExtensionLists, which the scanner reads on its own thread: that member
// is replaced whole (SharedExtensionLists::Store) and read as one snapshot (Load).
//
// The file is UTF-8 text with CR LF line ends, 15 sections in a fixed order:
// [Option] [Mainform] [Colum] [ColSize] [DList] [Folder] [Program] [Packed] [Picture]
// [Movie] [Document] [HTML] [Execute] [Other] [TreeMap]. The last came with the treemap
// window: a file written before it lacks the section and reads with its defaults.
// LoadSettings reads it once at start,
// SaveSettings rewrites it whole once at exit (through a temporary file renamed over the
// old one).
//
// Reading a file written elsewhere:
// - Lines end in CR LF, LF or CR alike. A UTF-8 byte order mark is dropped; text with a
//   UTF-16 byte order mark (FF FE or FE FF) is converted and read like any other.
// - A file reads as a settings file when its text holds no NUL byte and it is blank or at
//   least one of its lines is understood: one of the 14 section headers, or a key=value
//   line whose key belongs to its section. Anything else under the name (binary data, a
//   text without a header or key of its own, UTF-16 that does not decode, something that
//   is not a regular file or cannot be read) leaves every value at its default
//   (SettingsFileState::NotRead, with the reason in fileProblem); the save at exit then
//   first keeps it, untouched, as Ambrel.ini.bak (or .bak.1 ... when that name is taken;
//   no backup is ever replaced), so nothing in it is lost.
// - A named pipe or device under the name is never opened, so start-up never waits on it.
//
// Values read from a hand-edited file:
// - Numbers are read as a decimal string-to-long conversion (leading blanks, sign, digits;
//   no digits give 0; beyond the 32-bit range the nearest 32-bit value). Every value keeps
//   what the file says, negative numbers included, except the values that other parts use
//   as indexes: GMode1/GMode2 (0..13), GType1/GType2 (0..2), SizeUnit/RatioUnit (0..1),
//   FolderNum/FileNum (0..2), MidClick (0..4) and SortKey (a valid sort encoding, see
//   EncodeSortKey). Such a value outside its range takes the key's default instead.
// - ColumnOrder is made a proper order (NormalizeColumnOrder): ids outside 0..17 and
//   repeats of an id already placed are dropped, id 0 is moved to position 0, ids the file
//   leaves out are appended to the hidden part in ascending order, and exactly one -1
//   separates the shown from the hidden columns.
// - A [Folder] line longer than the path limit is skipped (a cut path would name another
//   folder). A [Program] line longer than 510 bytes leaves that program unset, for the
//   same reason. Category names are cut to 21 bytes and extension lists to 510 bytes,
//   never inside a UTF-8 character.
// - A shown column whose width is 0 or less is shown at its designed width.
// What this program does not read is carried through the rewrite in place (a newer
// version's settings survive a run of this one): an unknown key, a comment or any other
// line that is no key of its keyed section stays in that section after the known key it
// followed (the known keys are still written in their fixed order); lines after the third
// of [Program] and after the first of [Other] stay at the end of that section; a section
// this program does not know stays, with its lines, after the known section it followed.
// Empty lines are not carried (the writer puts its own between sections). Lines of the
// positional sections ([Folder] entries, the category sections) are read as such and
// never carried. A line longer than kCarriedLineLimit bytes is not carried; from the first
// line that would take the carried text past kCarriedTextLimit bytes on, nothing is (a
// section whose header is not carried goes whole), so a huge file never makes a huge
// model.
// Reading is bounded: the file is read a piece at a time and each line looked at as it
// comes, up to its first 8 KiB (more than any line the program keeps: a longer line is
// judged as too long, as the whole of it would be); of [Folder] only the first
// kHistorySaved entries are kept, later lines are passed over without being stored. A
// huge file takes no memory in proportion to its size.
// Writing: a text that would not read back as itself (it holds a CR or LF, or begins with
// "[", which would read as a section header) is written as an empty line (a history
// entry is left out), so the file's structure never breaks; a category name or list
// written empty comes back with its built-in value.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/PublishedLists.h"
#include "platform/FileIO.h"
#include "platform/Platform.h"

namespace ambrel {

constexpr int kColumnCount = 20;      // ColumnId 0..19
constexpr int kColumnOrderSize = 21;  // 20 ids and one -1
// The columns that came after the first eighteen (the change since the saved tree, and
// what deleting would free): files that do not name them keep reading as before, and
// while they stay hidden at the end of the order with their default widths the file is
// written without them (see FormatSettings).
constexpr int kLateColumnId = 18;
constexpr int kDriveListColumns = 8;
constexpr int kProgramCount = 3;
// kCategoryNameLimit and kFolderPathLimit (bytes, a history entry) are the platform's:
// platform/Platform.h.
constexpr int kExtensionListLimit = 510;              // bytes
constexpr int kProgramPathLimit = 510;                // bytes
constexpr int kHistorySaved = 10;                     // history entries read from and written to the file
constexpr std::size_t kCarriedLineLimit = 4096;       // bytes, one carried line
constexpr std::size_t kCarriedTextLimit = 64 * 1024;  // bytes, all carried lines
constexpr const char* kSettingsFileName = "Ambrel.ini";

// The six categories' extension lists (Packed ... Execute) as one value, replaced whole:
// the scanner's ExtensionLists, so that a snapshot from Load() is handed to it as it is.
using ExtensionListSet = ExtensionLists;

// The extension lists as the scanner sees them, published whole as the scanner's own
// are (PublishedLists): Load() gives a snapshot that stays valid and unchanged while
// held; Store() publishes a new set whole. Never null: the built-in lists at first. Both
// from any thread.
class SharedExtensionLists {
 public:
  SharedExtensionLists();
  SharedExtensionLists(const SharedExtensionLists& other) { lists_.Publish(other.Load()); }
  SharedExtensionLists& operator=(const SharedExtensionLists& other) {
    if (this != &other) Store(other.Load());
    return *this;
  }
  std::shared_ptr<const ExtensionListSet> Load() const { return lists_.Load(); }
  void Store(std::shared_ptr<const ExtensionListSet> set) { lists_.Publish(std::move(set)); }
  // Publishes a copy of the given lists.
  void Store(const ExtensionListSet& set) { Store(std::make_shared<const ExtensionListSet>(set)); }
  // One list (a copy), for the dialog and the file writer.
  std::string List(int category) const { return (*Load())[static_cast<std::size_t>(category)]; }

 private:
  PublishedLists lists_;
};

// The built-in category names and extension lists (categories Packed ... Execute).
const std::array<std::string_view, 6>& BuiltInCategoryNames();
const std::array<std::string_view, 6>& BuiltInExtensionLists();
// The main grid's designed columns and widths, used when no settings file was read.
constexpr std::array<int32_t, 6> kDesignedColumnIds = {0, 6, 7, 2, 8, 9};
constexpr std::array<int32_t, 6> kDesignedColumnWidths = {50, 53, 53, 51, 47, 50};
// The width a column is shown at when the file gives none: its designed width, else 60.
int32_t DesignedColumnWidth(int32_t id);

// A line of the settings file that this program does not read, kept to be written back
// at its place (see the note at the top). Filled by the reader, used by the writer only.
struct CarriedLine {
  static constexpr int kAtSectionEnd = 1000;  // the end of the section's own lines
  static constexpr int kAfterSection = 2000;  // a line of an unknown section that followed
  int section = 0;                            // the known section (the reader's index) it stood in or followed
  int afterKey = -1;  // the index of the known key it followed (-1 right after the header), or one of the above
  std::string text;
  friend bool operator==(const CarriedLine&, const CarriedLine&) = default;
};

// What LoadSettings found under the settings file's name.
enum class SettingsFileState {
  Missing,  // nothing: every value its default; the save creates the file
  Read,     // a settings file, read; the save rewrites it
  NotRead,  // something that did not read as a settings file: defaults; the save keeps it as a backup first
};

struct Settings {
  // [Option], in file order.
  int32_t AutoStart = 0;
  int32_t LastDrive = 0;
  int32_t SaveData = 0;
  int32_t OldCheck = 0;
  int32_t OpenDate = 0;
  int32_t GMode1 = 0;
  int32_t GMode2 = 1;
  int32_t GType1 = 0;
  int32_t GType2 = 0;
  int32_t SizeUnit = 0;
  int32_t RatioUnit = 0;
  int32_t FolderNum = 0;
  int32_t FileNum = 0;
  int32_t ShowFile = 0;
  int32_t ShowUpper = 0;
  int32_t AutoSort = 0;
  int32_t SortKey = 0;
  int32_t ShowCD = 0;
  int32_t UseTrashBox = 0;
  int32_t SilentDel = 0;
  int32_t MidClick = 0;
  int32_t MidClickV = 0;
  int32_t MidClickA = 0;
  int32_t MidClickF = 0;

  // [Mainform], in file order.
  int32_t DColor = 14737663;  // 0xE0E0FF
  int32_t UColor = 14745568;  // 0xE0FFE0
  int32_t FColor = 16777184;  // 0xFFFFE0
  int32_t MainX = 0, MainY = 0, MainW = 0, MainH = 0;
  int32_t DListX = 0, DListY = 0, DListW = 0;  // 0 keeps the designed value

  // [Colum]: the ColumnId at each grid position; the first -1 ends the shown columns.
  std::array<int32_t, kColumnOrderSize> ColumnOrder = {0,  6, 7,  2,  8,  9,  -1, 5,  1,  3, 10,
                                                       11, 4, 12, 13, 14, 15, 16, 17, 18, 19};
  // [ColSize]: width of each column by ColumnId. Ids 0, 6, 7, 2, 8, 9 have no built-in
  // width (0): the grid's designed widths stand until the window gives its widths.
  std::array<int32_t, kColumnCount> ColumnWidths = {0,  60, 0,  60, 60, 60, 0,  0,  0,  0,
                                                    60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
  // [DList]: the drive list's eight column widths; 0 keeps the designed width.
  std::array<int32_t, kDriveListColumns> DriveListWidths{};
  // [Folder]: folder paths, most recent first.
  std::vector<std::string> FolderHistory;
  // [Program]: external programs 1 to 3; empty means none.
  std::array<std::string, kProgramCount> ProgramPaths;
  // Categories Packed, Picture, Movie, Document, HTML, Execute, then Other (PRatio only).
  std::array<int32_t, 7> PRatio = {100, 99, 98, 60, 40, 75, 50};
  std::array<int32_t, 6> Color = {8421631, 16744576, 8454016, 4243584, 12599488, 12632128};
  std::array<std::string, 6> CategoryNames;
  SharedExtensionLists ExtensionLists;

  // [TreeMap], in file order: the treemap window's left, top, width and height (a width
  // or height of 0 keeps its designed bounds), whether it was open at exit, and how its
  // folder tiles are coloured (0 by the largest category, 1 by all category shares).
  int32_t TreeMapX = 0, TreeMapY = 0, TreeMapW = 0, TreeMapH = 0;
  int32_t TreeMapOpen = 0;
  int32_t TreeMapColor = 0;

  // The lines of the file that this program does not read, in file order.
  std::vector<CarriedLine> carriedLines;

  // The folder that holds Ambrel.ini and the scan data files (FindProgramDir).
  std::string ProgramDir;

  // How LoadSettings found the file (not part of the file); SaveSettings acts on it.
  SettingsFileState fileState = SettingsFileState::Missing;
  // For NotRead: why, as words that follow the file's path ("is a named pipe, not a
  // regular file", "holds NUL bytes", ...).
  std::string fileProblem;

  // Built-in names and lists in place, every other value its default.
  Settings();
};

// The key tables of the keyed sections, in file order.
std::span<const std::string_view> OptionKeys();    // 24 keys of [Option]
std::span<const std::string_view> MainformKeys();  // 10 keys of [Mainform]
std::span<const std::string_view> ColumKeys();     // Colum1 ... Colum21
std::span<const std::string_view> TreeMapKeys();   // 6 keys of [TreeMap]
// Pointers to the members behind OptionKeys() and MainformKeys(), in the same order.
std::array<int32_t*, 24> OptionValues(Settings& s);
std::array<int32_t*, 10> MainformValues(Settings& s);
std::array<const int32_t*, 24> OptionValues(const Settings& s);
std::array<const int32_t*, 10> MainformValues(const Settings& s);
std::array<int32_t*, 6> TreeMapValues(Settings& s);
std::array<const int32_t*, 6> TreeMapValues(const Settings& s);

// One line "key=value": the key is everything before the first '=' (no blanks removed)
// and is compared with keys without regard to case; the first equal key wins.
struct KeyValue {
  int index;      // position of the key in the table
  int32_t value;  // the value, read as a decimal string-to-long conversion
};
// Returns the key's index and value, or nothing when the line has no '=' or its key is
// not in the table.
std::optional<KeyValue> ParseKeyLine(std::string_view line, std::span<const std::string_view> keys);
// The decimal string-to-long conversion used for values: leading white space, an optional
// sign, digits up to the first non-digit; no digits give 0; saturates to 32 bits.
int32_t ParseDecimal(std::string_view text);

// Makes an order of 21 entries with every id 0..19 exactly once, id 0 first and one -1
// between the shown and the hidden ids (see the note at the top). Returns the result.
std::array<int32_t, kColumnOrderSize> NormalizeColumnOrder(std::span<const int32_t> order);
// Number of shown columns: positions before the first -1 (at most 20).
int ShownColumnCount(const std::array<int32_t, kColumnOrderSize>& order);

// The remembered sort. Keys 0 to 15 are stored as the key, plus 16 when reversed (0..31);
// keys 16 to 23 as 32 + (key - 16), plus 8 when reversed (32..47); key 24 (the change
// since the saved tree) as 48, or 49 reversed; key 25 (what deleting would free) as 50,
// or 51 reversed.
int32_t EncodeSortKey(int key, bool reversed);
// Decodes a stored sort; false (and key 0, not reversed) for a value that is no encoding.
bool DecodeSortKey(int32_t stored, int& key, bool& reversed);

// Window geometry in screen pixels.
struct WindowBounds {
  int32_t x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};
// What the main window applies after a settings file was read: its bounds, and the width
// of grid column p (which shows ColumnOrder[p]) for each shown column.
struct MainWindowLayout {
  WindowBounds bounds;
  std::vector<int32_t> columnWidths;
};

// Reads ProgramDir/Ambrel.ini into s and sets s.fileState (and s.fileProblem). current is
// the main window's present bounds, the value MainX ... MainH keep when the file does not
// name them. Returns the layout to apply, or nothing when no settings file was read (s
// then holds the defaults and the window keeps its designed bounds and six columns).
// Interface thread.
std::optional<MainWindowLayout> LoadSettings(Settings& s, const WindowBounds& current);
// Reads settings from text already in memory (UTF-8 or the system's code page, any of
// the three line ends; a NUL ends the text); same rules as LoadSettings after the file is
// read and decoded. Returns the number of lines understood (headers and key lines of
// their section) in understood when given.
MainWindowLayout ParseSettings(Settings& s, std::string_view text, const WindowBounds& current,
                               int* understood = nullptr);
// The text of a settings file's bytes: a UTF-8 byte order mark dropped, UTF-16 converted.
// Nothing, with the reason in problem, when the bytes are no text (NUL bytes, UTF-16 that
// does not decode).
std::optional<std::string> SettingsTextOf(std::string_view bytes, std::string* problem);

// Takes the main window's bounds and the widths of its grid columns (by position) into s,
// then writes ProgramDir/Ambrel.ini whole. The drive list's widths and DListX/Y/W are
// put into s by the caller beforehand. When s.fileState is NotRead, what the name holds
// is first moved aside as Ambrel.ini.bak (see the note at the top); keptAs then receives
// the backup's path, to be told to the user. Temporary files that killed saves of the
// settings left behind are removed first. Returns false when the file could not be
// written; the old file then stays as it was, and failure (when given) receives the
// file's path and the system's reason. Interface thread.
bool SaveSettings(Settings& s, const WindowBounds& mainBounds, std::span<const int32_t> gridWidths,
                  std::string* keptAs = nullptr, WriteFailure* failure = nullptr);
// The settings file's path in s.ProgramDir.
std::string SettingsFilePath(const Settings& s);
// The name the next save would keep an unreadable settings file under (Ambrel.ini.bak, or
// .bak.1 ... when that is taken); empty when every name is taken.
std::string SettingsBackupPath(const Settings& s);

// The age limit, in day units, of a saved tree that may be loaded (LoadScanData): OpenDate
// when OldCheck is on, none otherwise.
inline std::optional<int32_t> SavedTreeAgeLimit(const Settings& s) {
  if (s.OldCheck == 0) return std::nullopt;
  return s.OpenDate;
}
// The file's bytes for s as it is. [Colum] holds Colum1 ... Colum19, and the later entries
// only as far as the order's tail is not what reading the file without them gives (the
// missing ids hidden at the end in id order); [ColSize] holds Colum1 ... Colum18, and the
// late columns' widths as far as one is not 60. A file without them reads back as the
// same order and widths, so settings that leave the late columns alone are written
// exactly as before they existed.
std::string FormatSettings(const Settings& s);

// True for the root "/" or an existing directory (symbolic links followed). Any thread.
bool IsFolder(const std::string& path);
// Turns path in place into the folder it denotes: a folder path loses a trailing '/'
// (never the root's); any other path is cut at its last '/' ("/a.out" gives "/").
// False, path unchanged, when it holds no '/' and is not a folder. Any thread.
bool TrimToFolder(std::string& path);
// The program directory: the executable's folder for a copy that is not installed (a
// build folder, a portable folder) and may write there; else $XDG_CONFIG_HOME/ambrel
// (default ~/.config/ambrel), made when first written to, for root too. An installed
// copy is one in a system bin folder (/usr/bin, /usr/local/bin, ...) or in a folder named
// bin whose prefix holds share/ambrel, as `cmake --install` and the package leave it.
// exePath empty means the running executable (/proc/self/exe). Any thread.
std::string FindProgramDir(const std::string& exePath = std::string());

}  // namespace ambrel
