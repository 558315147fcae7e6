// ambrel-scan: the folder view as a command-line report, for terminals, scripts and
// servers without a display. Scans a folder's subtree on its volume and prints the
// folder's rows as the main window's grid shows them (columns, headers, cell texts and
// sort of the program's Ambrel.ini, or the defaults).
//
// Exit status: 0 when the report was printed; 1 when it was printed but folders of the
// scan could not be read (they count as holding what could be read of them; one line on
// standard error says how many, as du's status tells that something could not be read),
// or names hold characters the system's code page cannot show (they are shown escaped,
// their folders' totals are whole; one line on standard error says how many); 2 for a
// usage error (unknown option, bad sort key), a folder that does not exist or is not a
// folder, a folder that is not part of its volume (a file system that is no volume is
// mounted on it or above it), a failed --save or a failed write to standard output, and
// for --changes without a saved tree of the volume. Every error is one line on standard
// error.
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileListing.h"
#include "core/FolderTree.h"
#include "core/ScanData.h"
#include "core/SearchDir.h"
#include "platform/FileSystem.h"
#include "platform/Mbcs.h"
#include "platform/Platform.h"
#include "platform/Volumes.h"
#include "session/Session.h"
#include "settings/Settings.h"
#include "view/Columns.h"
#include "view/Drives.h"
#include "view/GridGeometry.h"
#include "view/Report.h"
#include "view/Rows.h"

using namespace ambrel;

namespace {

constexpr const char* kUsage =
    "Usage: ambrel-scan [options] [FOLDER]\n"
    "Scans FOLDER (default: the current folder) on its volume and prints its rows as the\n"
    "Ambrel window shows them: the columns, headers and sort of Ambrel.ini, or the defaults.\n"
    "\n"
    "  --sort KEY     sort by key 0-25 (append r for the reverse order, e.g. 6r);\n"
    "                 default: the sort Ambrel remembers\n"
    "                   0 name  4 average size  5 compressed (estimate)  6 size\n"
    "                   7 occupied  8 folders  9 files  10 created  11 modified\n"
    "                   12-17 category shares  18-23 category sizes\n"
    "                   24 change since the saved tree (largest growth first)\n"
    "                   25 what deleting the folder would free (解放可能)\n"
    "  --files        list the folder's files below its subfolders\n"
    "  --upper        list the folders above it, from the volume's root down\n"
    "  --bytes        sizes in bytes (1,234,567)\n"
    "  --units        sizes with a unit (1.17MB)\n"
    "  --tsv          tab-separated values for scripts (graph columns as numbers;\n"
    "                 \\\\, \\t, \\n, \\r and \\xHH escapes in names)\n"
    "  --all          go on with the whole volume after FOLDER's subtree\n"
    "  --one-thread   read folders on one thread, without read-ahead (slow disks)\n"
    "  --load         start from the volume's saved scan data, when there is one\n"
    "  --save         write the volume's scan data file after the scan\n"
    "  --changes      compare with the volume's saved scan data: scan afresh and show\n"
    "                 the change of each folder's size (増減) after the name, sorted by\n"
    "                 growth unless --sort says otherwise; 新規 marks a folder the saved\n"
    "                 data does not hold, 不明 one it or this scan had not finished;\n"
    "                 exits with 2 when there is no saved scan data of the volume's\n"
    "                 file system\n"
    "  --frees        show what deleting each folder would free (解放可能) after the\n"
    "                 occupied size: its occupied size less that of its files with\n"
    "                 a hard link outside it\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n";

struct Options {
  bool files = false, upper = false, tsv = false, all = false, load = false, save = false, changes = false;
  bool frees = false;
  bool oneThread = false;  // read on the scanner thread alone, without read-ahead helpers
  int sizeUnit = -1;       // -1: as the settings say
  int sortKey = -1;        // -1: the remembered sort
  bool sortReversed = false;
  std::string folder;
};

// One line on standard error about something passed over; the run goes on.
void Warn(const std::string& message) { std::fprintf(stderr, "ambrel-scan: %s\n", message.c_str()); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "ambrel-scan: %s\n", message.c_str());
  return 2;
}

// "6", "6r", "24r": a key 0 .. 25 with an optional r.
bool ParseSortKey(std::string_view text, int& key, bool& reversed) {
  reversed = !text.empty() && (text.back() == 'r' || text.back() == 'R');
  if (reversed) text.remove_suffix(1);
  if (text.empty() || text.size() > 2) return false;
  key = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    key = key * 10 + (c - '0');
  }
  return key < kSortKeyCount;
}

// Parses argv into o. Returns -1 to go on, else the exit status (help, version, error).
int ParseArguments(int argc, char** argv, Options& o) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
      o.folder = a;
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("ambrel-scan %s\n", AMBREL_VERSION);
      return 0;
    } else if (a == "--files") {
      o.files = true;
    } else if (a == "--upper") {
      o.upper = true;
    } else if (a == "--tsv") {
      o.tsv = true;
    } else if (a == "--one-thread") {
      o.oneThread = true;
    } else if (a == "--all") {
      o.all = true;
    } else if (a == "--load") {
      o.load = true;
    } else if (a == "--save") {
      o.save = true;
    } else if (a == "--changes") {
      o.changes = true;
    } else if (a == "--frees") {
      o.frees = true;
    } else if (a == "--bytes") {
      o.sizeUnit = 0;
    } else if (a == "--units") {
      o.sizeUnit = 1;
    } else if (a == "--sort" || a.starts_with("--sort=")) {
      std::string_view value;
      if (a == "--sort") {
        if (i + 1 >= argc) return Fail("--sort needs a key (0-25, r for the reverse order)");
        value = argv[++i];
      } else {
        value = a.substr(7);
      }
      if (!ParseSortKey(value, o.sortKey, o.sortReversed))
        return Fail("invalid sort key '" + std::string(value) + "' (0-25, r for the reverse order)");
    } else {
      return Fail("unknown option '" + std::string(a) + "' (see --help)");
    }
  }
  if (o.changes && o.load) return Fail("--changes scans afresh and cannot be combined with --load");
  return -1;
}

class NoWindow : public GridHost {
 public:
  void SetPathText(std::string_view) override {}
  void SetGridGeometry(const GridGeometry&) override {}
  void RepaintGrid() override {}
};

// One line of progress on standard error, rewritten in place.
void ShowProgress(SearchDir& scanner, const FolderTree& tree, std::chrono::steady_clock::time_point start) {
  const ScanCounters c = scanner.Counters();
  Size48 bytes;
  {
    std::lock_guard lock(tree.Mutex());
    if (tree.HasTree()) bytes = tree.node(tree.root).size();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "\r\x1b[Kscanning: %llu folders, %llu files, %s, %.1f s",
               static_cast<unsigned long long>(c.foldersRead), static_cast<unsigned long long>(c.filesSeen),
               SizeText(bytes, true).c_str(), seconds);
  std::fflush(stderr);
}

// The order with column id shown right after column after when that is shown, else
// right after the name column.
std::array<int32_t, kColumnOrderSize> WithColumn(const std::array<int32_t, kColumnOrderSize>& order, int32_t id,
                                                 int32_t after) {
  const int shown = ShownColumnCount(order);
  int at = 1;
  for (int p = 0; p < shown; ++p)
    if (order[static_cast<std::size_t>(p)] == after) at = p + 1;
  std::vector<int32_t> v;
  for (int p = 0; p < static_cast<int>(order.size()); ++p) {
    if (p == at) v.push_back(id);
    if (order[static_cast<std::size_t>(p)] != id) v.push_back(order[static_cast<std::size_t>(p)]);
  }
  return NormalizeColumnOrder(v);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = ParseArguments(argc, argv, o); status >= 0) return status;

  InitPlatform();
  // The folder, as an absolute path without symbolic links, "." or "..".
  if (o.folder.empty()) o.folder = ".";
  std::string path, detail;
  switch (ResolveFolder(o.folder, path, detail)) {
    case FolderResolution::Folder: break;
    case FolderResolution::CannotOpen:
      return Fail("cannot open '" + o.folder + "'" + (detail.empty() ? std::string() : ": " + detail));
    case FolderResolution::NotFolder: return Fail("not a folder: '" + o.folder + "'");
  }

  // The folder's volume.
  FileSystem& fs = DefaultFileSystem();
  NoWindow window;
  Session session(fs, FindProgramDir(), nullptr, window);

  // The settings of the program's Ambrel.ini; a missing or unreadable file leaves the
  // defaults. Nothing is written back.
  Settings& settings = session.settings();
  LoadSettings(settings, WindowBounds{});
  if (settings.fileState == SettingsFileState::NotRead)
    Warn("'" + SettingsFilePath(settings) + "' " + settings.fileProblem + "; the default settings are used");
  settings.ShowFile = o.files ? 1 : 0;
  settings.ShowUpper = o.upper ? 1 : 0;
  settings.AutoSort = 0;  // sorted once below
  if (o.sizeUnit >= 0) settings.SizeUnit = o.sizeUnit;

  std::string driveRoot = session.DriveOfPath(path);
  if (driveRoot.empty()) driveRoot = FallbackDriveOf(path);
  if (driveRoot.empty()) return Fail("not on a drive: '" + path + "'");
  if (path + kPathSeparator == driveRoot) path = driveRoot;
  // A folder on a file system that is no volume (proc, sysfs, ...) mounted below the
  // volume: the scan stays on the volume and would never reach it.
  if (!OnSameFileSystem(driveRoot, path))
    return Fail("'" + path + "' lies on a file system that is not a volume; it cannot be scanned as part of '" +
                driveRoot + "'");
  // Figures that cannot be read stay zero. The saved tree is compared with (--changes:
  // the scan starts afresh), resumed (--load: absent, old or malformed gives a fresh
  // scan, and why on standard error) or not read; the subtree-only scan (--all: the
  // whole volume after it) starts.
  const uint64_t escapedBefore = fs.EscapedNames();
  session.SetStartPath(path);
  if (o.oneThread) session.scanner().SetReadAheadThreads(0);
  Session::OpenRequest request;
  request.savedTree = o.changes ? Session::SavedTreeUse::CompareOnly
                      : o.load  ? Session::SavedTreeUse::Resume
                                : Session::SavedTreeUse::None;
  request.scanAlways = true;
  request.subtreeOnly = !o.all;
  const Session::Opened opened = session.OpenVolume(driveRoot, request);
  if (o.changes) {
    if (!opened.savedTreeUsed)
      return Fail("no saved scan data of '" + driveRoot + "' to compare with: " + opened.savedTreeUnused);
    settings.ColumnOrder = WithColumn(settings.ColumnOrder, kColChange, kColName);
  }
  if (o.frees) settings.ColumnOrder = WithColumn(settings.ColumnOrder, kColFrees, kColOccupied);
  if (o.load && !opened.savedTreeUsed)
    Warn(opened.notice.empty() ? "no saved tree is used: " + opened.savedTreeUnused : opened.notice);
  if (!opened.scanStarted) return Fail("cannot start the scan");
  {
    const bool progress = ErrorStreamIsTerminal();
    const auto start = std::chrono::steady_clock::now();
    while (!session.WaitForScanner(std::chrono::milliseconds(250)))
      if (progress) ShowProgress(session.scanner(), session.tree(), start);
    if (progress) {
      std::fputs("\r\x1b[K", stderr);
      std::fflush(stderr);
    }
  }
  const uint64_t escaped = fs.EscapedNames() - escapedBefore;  // the scan's own, before the file listing
  FolderTree& tree = session.tree();
  if (!tree.HasTree()) return Fail("cannot read '" + path + "'");

  // The folder's rows, sorted as asked or by the remembered sort (--changes: by growth). A
  // folder the scan did not reach (a file system mounted on the way, or gone meanwhile) is
  // not reported: the deepest folder found is another folder.
  const int32_t sortKey = o.sortKey >= 0 ? o.sortKey : o.changes ? kSortByChange : -1;
  const Session::FolderReport folder = session.ReportFolder(path, sortKey, o.sortReversed, o.tsv, o.all);
  if (!folder.reached)
    return Fail("'" + path + "' cannot be scanned as part of '" + driveRoot + "': the scan reached '" + folder.found +
                "' only");
  const uint32_t unreadable = folder.unreadable;
  const std::string& report = folder.text;

  if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() || std::fflush(stdout) != 0)
    return Fail(std::string("cannot write the report: ") + std::strerror(errno));
  WriteFailure failure;
  if (o.save && !session.SaveTree(&failure)) {
    if (failure.path.empty()) return Fail("cannot write the scan data file in '" + settings.ProgramDir + "'");
    return Fail("cannot write the scan data file '" + failure.path + "': " + failure.reason);
  }
  if (unreadable > 0)
    Warn(std::to_string(unreadable) + (unreadable == 1 ? " folder" : " folders") +
         " could not be read; their contents are not (wholly) counted");
  if (escaped > 0)
    Warn(std::to_string(escaped) + (escaped == 1 ? " name holds" : " names hold") +
         " characters that the system's code page cannot show; they are shown as ? and their UTF-16 code in hex");
  return unreadable > 0 || escaped > 0 ? 1 : 0;
}
