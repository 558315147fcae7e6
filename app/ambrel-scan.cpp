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
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/FileListing.h"
#include "core/FileSurvey.h"
#include "core/FolderTree.h"
#include "core/NcduExport.h"
#include "core/NcduImport.h"
#include "core/ScanData.h"
#include "core/SearchDir.h"
#include "platform/BoundedCall.h"
#include "platform/FileIO.h"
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
#include "view/SurveyReport.h"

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
    "  --import FILE  report on a scan made elsewhere: FILE is the JSON export of\n"
    "                 ncdu -o or gdu -o (- for standard input is not read); FOLDER,\n"
    "                 when given, is a folder of that scan. The scan is kept under its\n"
    "                 root path and label, and --changes compares with the one kept\n"
    "                 before under them\n"
    "  --label L      the label an imported scan is kept under (default: FILE's\n"
    "                 name without .json)\n"
    "  --export FILE  write FOLDER's subtree, files included, as the JSON export that\n"
    "                 ncdu -f and gdu -f read (- for standard output) instead of the\n"
    "                 report\n"
    "  --largest [N]  list the N largest files anywhere below FOLDER (default 100),\n"
    "                 largest first, read afresh from the disk: size, occupied size,\n"
    "                 last change, category and the path relative to FOLDER\n"
    "  --types        list the kinds of files below FOLDER (name extensions, case\n"
    "                 folded): total size, share, file count and category\n"
    "  --help         print this help and exit\n"
    "  --version      print the version and exit\n";

struct Options {
  bool files = false, upper = false, tsv = false, all = false, load = false, save = false, changes = false;
  bool frees = false;
  bool types = false;       // the kinds of files instead of the rows
  std::size_t largest = 0;  // the N largest files instead of the rows; 0: not asked
  bool oneThread = false;   // read on the scanner thread alone, without read-ahead helpers
  int sizeUnit = -1;        // -1: as the settings say
  int sortKey = -1;         // -1: the remembered sort
  bool sortReversed = false;
  std::string folder;
  std::string importFile, label, exportFile;
  bool labelGiven = false;
};

// One line on standard error about something passed over; the run goes on.
void Warn(const std::string& message) { std::fprintf(stderr, "ambrel-scan: %s\n", message.c_str()); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "ambrel-scan: %s\n", message.c_str());
  return 2;
}

// A folder or volume that did not answer within the bounded wait.
int NotAnswering(const std::string& what) {
  char waited[32];
  std::snprintf(waited, sizeof waited, "%.1f", static_cast<double>(MountAnswerLimit().count()) / 1000.0);
  Fail("'" + what + "' does not answer (waited " + waited +
       " s): its volume may be a network mount whose server is gone");
  // A call left behind is stuck in the kernel: the program ends at once, without the
  // handlers run at exit, which could wait for that thread.
  std::fflush(nullptr);
  std::_Exit(2);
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

// "1" .. "1000000".
bool ParseCount(std::string_view text, std::size_t& count) {
  if (text.empty() || text.size() > 7) return false;
  count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  return count >= 1 && count <= 1000000;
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
    } else if (a == "--import" || a == "--label" || a == "--export") {
      if (i + 1 >= argc) return Fail(std::string(a) + " needs a value");
      std::string& value = a == "--import" ? o.importFile : a == "--label" ? o.label : o.exportFile;
      value = argv[++i];
      if (value.empty()) return Fail(std::string(a) + " needs a value");
      if (a == "--label") o.labelGiven = true;
    } else if (a == "--types") {
      o.types = true;
    } else if (a == "--largest" || a.starts_with("--largest=")) {
      // The count is optional: the next argument when it is a number.
      std::string_view value = a == "--largest" ? std::string_view() : a.substr(10);
      if (a == "--largest" && i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') value = argv[++i];
      o.largest = 100;
      if (!value.empty() && !ParseCount(value, o.largest))
        return Fail("invalid count '" + std::string(value) + "' for --largest (1-1000000)");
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
  if ((o.largest > 0 || o.types) && (o.changes || o.load || o.save || o.files || o.upper || o.all || o.frees))
    return Fail(
        "--largest and --types read the folder afresh and take none of --changes, --load, --save, --files, "
        "--upper, --all and --frees");
  if (o.largest > 0 && o.types) return Fail("--largest and --types cannot be combined");
  if ((o.largest > 0 || o.types) && (!o.importFile.empty() || !o.exportFile.empty()))
    return Fail("--largest and --types read the folder on this disk: --import and --export do not apply");
  if (o.changes && o.load) return Fail("--changes scans afresh and cannot be combined with --load");
  if (!o.importFile.empty() && !o.exportFile.empty()) return Fail("--import and --export cannot be combined");
  if (!o.importFile.empty() && (o.load || o.save || o.all || o.oneThread))
    return Fail("--import reads no disk: --load, --save, --all and --one-thread do not apply");
  if (o.labelGiven && o.importFile.empty()) return Fail("--label goes with --import");
  if (!o.exportFile.empty() && (o.load || o.save || o.changes))
    return Fail("--export writes the subtree as it is now: --load, --save and --changes do not apply");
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
    MutexLock lock(tree.Mutex());
    if (tree.HasTree()) bytes = tree.node(tree.Root()).size();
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

// The settings of the program's Ambrel.ini (a missing or unreadable file leaves the
// defaults; nothing is written back) with the options' view.
void LoadReportSettings(Session& session, const Options& o) {
  Settings& settings = session.settings();
  LoadSettings(settings, WindowBounds{});
  if (settings.fileState == SettingsFileState::NotRead)
    Warn("'" + SettingsFilePath(settings) + "' " + settings.fileProblem + "; the default settings are used");
  settings.ShowFile = o.files ? 1 : 0;
  settings.ShowUpper = o.upper ? 1 : 0;
  settings.AutoSort = 0;  // sorted once below
  if (o.sizeUnit >= 0) settings.SizeUnit = o.sizeUnit;
}

// --import: the report of a scan made elsewhere, kept under its key for the next one.
int RunImport(const Options& o) {
  FileSystem& fs = DefaultFileSystem();
  NoWindow window;
  Session session(fs, FindProgramDir(), nullptr, window);
  LoadReportSettings(session, o);
  WriteFailure keepFailure;
  const ImportResult r = session.OpenImport(o.importFile, o.label, &keepFailure);
  if (!r.ok) return Fail("cannot import '" + o.importFile + "': " + r.reason);
  const ImportedScan& scan = session.importedScan();
  if (!keepFailure.path.empty()) Warn("the scan cannot be kept in '" + keepFailure.path + "': " + keepFailure.reason);
  if (o.changes) {
    if (session.BaselineOrNull() == nullptr)
      return Fail("no earlier scan of '" + scan.rootPath + "' labelled '" + scan.label +
                  "' was kept to compare with; this one is kept now");
    session.settings().ColumnOrder = WithColumn(session.settings().ColumnOrder, kColChange, kColName);
  }
  if (o.frees) session.settings().ColumnOrder = WithColumn(session.settings().ColumnOrder, kColFrees, kColOccupied);
  // The folder asked for, in the scan's own paths: absolute, or relative to its root.
  const std::string path = o.folder.empty()     ? ImportedRootName(scan.rootPath)
                           : o.folder[0] == '/' ? o.folder
                                                : ImportedRootName(scan.rootPath) + o.folder;
  const int32_t sortKey = o.sortKey >= 0 ? o.sortKey : o.changes ? kSortByChange : -1;
  const Session::FolderReport folder = session.ReportFolder(path, sortKey, o.sortReversed, o.tsv, false);
  if (!folder.reached) return Fail("'" + o.folder + "' is not a folder of the scan of '" + scan.rootPath + "'");
  const std::string& report = folder.text;
  if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() || std::fflush(stdout) != 0)
    return Fail(std::string("cannot write the report: ") + std::strerror(errno));
  const uint32_t unreadable = folder.unreadable;
  if (unreadable > 0)
    Warn(std::to_string(unreadable) + (unreadable == 1 ? " folder was" : " folders were") +
         " unreadable or left out when the scan was made; their contents are not (wholly) counted");
  return unreadable > 0 ? 1 : 0;
}

// --export: the folder's subtree as the disk analysers' JSON export.
int RunExport(const Options& o, const std::string& path, const std::string& driveRoot) {
  FileSystem& fs = DefaultFileSystem();
  DriveInfo info;
  ReadDriveInfo(fs, driveRoot, info);  // a cluster size that cannot be read leaves sizes as they are
  File file;
  const bool toStdout = o.exportFile == "-";
  if (!toStdout) {
    file = OpenByMode(o.exportFile, OpenMode::WriteNew);
    if (!file.IsOpen()) return Fail("cannot write '" + o.exportFile + "': " + file.WriteError());
  }
  ExportOptions options;
  options.clusterSize = info.clusterSize;
  options.timestamp = static_cast<int64_t>(std::time(nullptr));
  options.programVersion = AMBREL_VERSION;
  std::string writeError;
  options.write = [&](std::string_view text) {
    if (toStdout) {
      if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
      writeError = std::strerror(errno);
      return false;
    }
    if (file.Write(text.data(), text.size())) return true;
    writeError = file.WriteError();
    return false;
  };
  const bool progress = ErrorStreamIsTerminal();
  const auto start = std::chrono::steady_clock::now();
  auto last = start;
  if (progress)
    options.progress = [&](uint64_t folders, uint64_t files) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last < std::chrono::milliseconds(250)) return;
      last = now;
      std::fprintf(stderr, "\r\x1b[Kexporting: %llu folders, %llu files, %.1f s",
                   static_cast<unsigned long long>(folders), static_cast<unsigned long long>(files),
                   std::chrono::duration<double>(now - start).count());
      std::fflush(stderr);
    };
  const ExportResult r = ExportNcdu(fs, path, options);
  if (progress) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  if (!r.ok) return Fail(r.reason + (writeError.empty() ? std::string() : ": " + writeError));
  if (toStdout ? std::fflush(stdout) != 0 : !file.Commit())
    return Fail("cannot write '" + o.exportFile + "': " + (toStdout ? std::strerror(errno) : file.WriteError()));
  if (r.unreadable > 0)
    Warn(std::to_string(r.unreadable) + (r.unreadable == 1 ? " folder" : " folders") +
         " could not be read; they are written with read_error");
  return r.unreadable > 0 ? 1 : 0;
}

// --largest and --types: one walk of the folder's subtree, printed.
int Survey(const Options& o, Session& session, FileSystem& fs, const std::string& path) {
  uint64_t device = 0;
  const FolderHandle h = fs.OpenFolder(path, &device);
  if (h == kNoFolder) return Fail("cannot open '" + path + "'");
  const Settings& settings = session.settings();
  const ExtensionMatcher matcher(*settings.ExtensionLists.Load());
  SurveyOptions options;
  options.count = o.largest;
  options.types = o.types;
  options.matcher = &matcher;
  options.cluster = session.driveInfo().clusterSize;
  const SurveyResult r = FileSurvey(fs).Run(h, true, device, options);
  fs.Close(h);
  const bool unitForm = settings.SizeUnit != 0;
  const std::string report =
      o.types ? TypesReport(r, settings, unitForm, o.tsv) : LargestReport(r, settings, unitForm, o.tsv);
  if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() || std::fflush(stdout) != 0)
    return Fail(std::string("cannot write the report: ") + std::strerror(errno));
  if (r.unreadable > 0)
    Warn(std::to_string(r.unreadable) + (r.unreadable == 1 ? " folder" : " folders") +
         " could not be read; their files are not counted");
  return r.unreadable > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = ParseArguments(argc, argv, o); status >= 0) return status;

  InitPlatform();
  if (!o.importFile.empty()) return RunImport(o);
  // The folder, as an absolute path without symbolic links, "." or "..".
  if (o.folder.empty()) o.folder = ".";
  // A folder on a mount that does not answer (a network server that is gone) would hang
  // the resolving and every call after it: each is waited for MountAnswerLimit at most.
  struct Resolved {
    FolderResolution result;
    std::string path, detail;
  };
  const std::string asked = o.folder;
  const std::optional<Resolved> resolved = CallWithin<Resolved>(asked, MountAnswerLimit(), [asked] {
    Resolved r;
    r.result = ResolveFolder(asked, r.path, r.detail);
    return r;
  });
  if (!resolved) return NotAnswering(o.folder);
  std::string path = resolved->path, detail = resolved->detail;
  switch (resolved->result) {
    case FolderResolution::Folder: break;
    case FolderResolution::CannotOpen:
      return Fail("cannot open '" + o.folder + "'" + (detail.empty() ? std::string() : ": " + detail));
    case FolderResolution::NotFolder: return Fail("not a folder: '" + o.folder + "'");
  }

  // The folder's volume.
  FileSystem& fs = DefaultFileSystem();
  NoWindow window;
  Session session(fs, FindProgramDir(), nullptr, window);

  LoadReportSettings(session, o);
  Settings& settings = session.settings();

  std::string driveRoot = session.DriveOfPath(path);
  if (driveRoot.empty()) driveRoot = FallbackDriveOf(path);
  if (driveRoot.empty()) return Fail("not on a drive: '" + path + "'");
  if (!VolumeAnswers(fs, driveRoot)) return NotAnswering(driveRoot);
  if (path + kPathSeparator == driveRoot) path = driveRoot;
  // A folder on a file system that is no volume (proc, sysfs, ...) mounted below the
  // volume: the scan stays on the volume and would never reach it.
  if (!OnSameFileSystem(driveRoot, path))
    return Fail("'" + path + "' lies on a file system that is not a volume; it cannot be scanned as part of '" +
                driveRoot + "'");
  if (!o.exportFile.empty()) return RunExport(o, path, driveRoot);
  if (o.largest > 0 || o.types) {
    session.SwitchVolume(driveRoot);  // figures that cannot be read stay zero
    return Survey(o, session, fs, path);
  }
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
