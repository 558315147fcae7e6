// Scans made elsewhere: exports written by the real ncdu and gdu (Debian's) read with the
// totals of this program's own scan of the same tree, this program's exports read back by
// them, the round trip, the changes between two imports of one key, and bad input.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/Categories.h"
#include "core/NcduImport.h"
#include "core/ScanData.h"
#include "program_run.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace ambrel;

namespace {

using Result = ambrel::testing::ProgramResult;

std::string ReadAll(const fs::path& p) { return ambrel::testing::ReadWholeFile(p); }

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A folder's figures: real size, occupied size, files and folders in its subtree.
struct Figures {
  uint64_t size = 0, occupied = 0;
  int64_t files = 0, folders = 0;
  bool operator==(const Figures&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Figures& f) {
  return o << "{" << f.size << ", " << f.occupied << ", " << f.files << " files, " << f.folders << " folders}";
}

uint64_t Number(const std::string& text) {
  uint64_t v = 0;
  for (char c : text)
    if (c >= '0' && c <= '9') v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

// The rows of a report of columns name, size, occupied, folders, files (--tsv --bytes),
// by name; the first row (the folder itself) under "".
std::map<std::string, Figures> ReportRows(const std::string& tsv) {
  std::map<std::string, Figures> rows;
  std::istringstream in(tsv);
  std::string line;
  std::getline(in, line);  // the header
  bool first = true;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::size_t at = 0;
    for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
      cells.push_back(line.substr(at, tab - at));
    cells.push_back(line.substr(at));
    if (cells.size() < 5) continue;
    rows[first ? std::string() : cells[0]] =
        Figures{Number(cells[1]), Number(cells[2]), static_cast<int64_t>(Number(cells[4])),
                static_cast<int64_t>(Number(cells[3]))};
    first = false;
  }
  return rows;
}

// The same rows of an imported tree: its root and the root's subfolders.
std::map<std::string, Figures> TreeRows(const FolderTree& tree) {
  std::map<std::string, Figures> rows;
  MutexLock lock(tree.Mutex());
  auto figures = [&](NodeRef r) {
    const FolderNode n = tree.node(r);
    return Figures{n.size().value(), n.occupied().value(), n.totalFiles(), n.totalFolders()};
  };
  rows[""] = figures(tree.Root());
  tree.ForEachChild(tree.Root(), [&](NodeRef c) { rows[tree.node(c).name()] = figures(c); });
  return rows;
}

class NcduExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path.empty());
    base_ = temp_.path;
    fs::permissions(base_, fs::perms(0755));
    programDir_ = base_ / "program";
    fs::create_directory(programDir_);
    const fs::path built = fs::path(AMBREL_TEST_BINARY_DIR) / "ambrel-scan";
    ASSERT_TRUE(fs::exists(built)) << built;
    exe_ = programDir_ / "ambrel-scan";
    fs::copy_file(built, exe_);
    WriteFile(programDir_ / "Ambrel.ini",
              "[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=7\r\nColum4=8\r\nColum5=9\r\nColum6=-1\r\n");
    for (const fs::path& p : {base_, programDir_}) fs::permissions(p, fs::perms(0777));
    fs::permissions(programDir_ / "Ambrel.ini", fs::perms(0666));
    tree_ = base_ / "tree";
  }

  void TearDown() override {
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
  }

  bool HaveTools() const { return fs::exists("/usr/bin/ncdu") && fs::exists("/usr/bin/gdu"); }

  // The tree the analysers are run on: hard links across folders, a sparse file, a
  // symbolic link, a named pipe, odd names, categories, a folder the unprivileged user
  // cannot read and (when mounting works) a tmpfs mounted inside.
  void MakeTree(bool withMount) {
    fs::create_directories(tree_ / "a" / "b");
    fs::create_directories(tree_ / "c");
    fs::create_directories(tree_ / "locked" / "inside");
    WriteFile(tree_ / "a" / "f.txt", "hello");
    fs::create_hard_link(tree_ / "a" / "f.txt", tree_ / "c" / "link");
    WriteFile(tree_ / "a" / "b" / "big.jpg", std::string(5000, 'x'));
    WriteFile(tree_ / "a" / "b" / "pack.zip", std::string(70000, 'z'));
    { std::ofstream(tree_ / "sparse"); }
    fs::resize_file(tree_ / "sparse", 1 << 20);
    fs::create_symlink("a", tree_ / "sym");
    ::mkfifo((tree_ / "fifo").c_str(), 0644);
    WriteFile(tree_ / std::string("odd\x01\xff\"name\\"), "y");
    fs::create_directories(tree_ / "日本語 フォルダ");
    WriteFile(tree_ / "日本語 フォルダ" / ".hidden", std::string(300, 'h'));
    WriteFile(tree_ / "locked" / "inside" / "secret", std::string(999, 's'));
    for (auto it = fs::recursive_directory_iterator(tree_); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_directory() && !it->is_symlink()) fs::permissions(it->path(), fs::perms(0755));
    fs::permissions(tree_, fs::perms(0755));
    fs::permissions(tree_ / "locked", fs::perms(0700));
    if (withMount) {
      fs::create_directory(tree_ / "mnt");
      if (::mount("tmpfs", (tree_ / "mnt").c_str(), "tmpfs", 0, "size=512k") == 0) {
        mounted_ = (tree_ / "mnt").string();
        WriteFile(tree_ / "mnt" / "inside", std::string(4000, 'm'));
      }
    }
  }

  Result Spawn(const std::string& program, const std::vector<std::string>& args) {
    return ambrel::testing::RunProgram(program, args, base_);
  }

  // program with args as the unprivileged user, HOME and XDG_CONFIG_HOME in the test's folder.
  Result AsNobody(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> all = {
        "--reuid=65534", "--regid=65534",          "--clear-groups",
        "env",           "HOME=" + base_.string(), "XDG_CONFIG_HOME=" + (base_ / "noconfig").string(),
        program};
    all.insert(all.end(), args.begin(), args.end());
    return Spawn("/usr/bin/setpriv", all);
  }

  Result Scan(const std::vector<std::string>& args) { return Spawn(exe_.string(), args); }

  ImportResult Import(const fs::path& file, FolderTree& tree) {
    ImportedScan scan;
    return ImportNcdu(file.string(), ExtensionLists{"zip;gz", "jpg;png", "mp4", "txt", "html", "exe"}, tree, scan);
  }

  ambrel::testing::TempDir temp_{"/tmp", "ncdu-test"};
  fs::path base_, programDir_, exe_, tree_;
  std::string mounted_;
};

// The exports of the real ncdu (1.18, -x -e) and gdu (-x), made as the unprivileged user,
// hold the totals of this program's scan of the same tree as the same user, folder by
// folder: hard links counted once, the sparse file at its allocation, the unreadable folder
// empty. gdu leaves the mount point out altogether (one folder fewer); ncdu writes it
// excluded, shown as an unreadable folder.
TEST_F(NcduExchangeTest, ExportsOfTheRealAnalysersImportWithTheTotalsOfOurScan) {
  if (geteuid() != 0 || !HaveTools() || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root, ncdu and gdu";
  MakeTree(true);
  Result ours = AsNobody(exe_.string(), {"--tsv", "--bytes", "--sort", "0", tree_.string()});
  ASSERT_EQ(ours.status, 1) << ours.err;  // the locked folder
  const std::map<std::string, Figures> expected = ReportRows(ours.out);
  ASSERT_EQ(expected.size(), mounted_.empty() ? 5u : 6u) << ours.out;

  const fs::path ncduFile = base_ / "ncdu.json", gduFile = base_ / "gdu.json";
  Result ncdu = AsNobody("/usr/bin/ncdu", {"--ignore-config", "-x", "-e", "-o", ncduFile.string(), tree_.string()});
  ASSERT_EQ(ncdu.status, 0) << ncdu.err;
  Result gdu = AsNobody("/usr/bin/gdu", {"-x", "-n", "-p", "-o", gduFile.string(), tree_.string()});
  ASSERT_EQ(gdu.status, 0) << gdu.err;

  FolderTree fromNcdu, fromGdu;
  const ImportResult n = Import(ncduFile, fromNcdu);
  ASSERT_TRUE(n.ok) << n.reason;
  EXPECT_EQ(TreeRows(fromNcdu), expected);
  const ImportResult g = Import(gduFile, fromGdu);
  ASSERT_TRUE(g.ok) << g.reason;
  std::map<std::string, Figures> gduExpected = expected;
  if (!mounted_.empty()) {
    gduExpected.erase("mnt");
    --gduExpected[""].folders;
  }
  // gdu writes ino and hlnkc on one of the two links only, so that its export cannot tell
  // that the other is the same file: the 5-byte file counts twice.
  const std::string gduText = ReadAll(gduFile);
  ASSERT_EQ(gduText.find("\"ino\":"), gduText.rfind("\"ino\":")) << gduText;
  // It counts in both a/ and c/; our scan counted it in one of them.
  for (const std::string& row : {std::string(), std::string(expected.at("a").size == 75005 ? "c" : "a")}) {
    gduExpected[row].size += 5;
    gduExpected[row].occupied += 4096;
  }
  EXPECT_EQ(TreeRows(fromGdu), gduExpected);
  {
    MutexLock lock(fromNcdu.Mutex());
    // The locked folder and the mount point are marked as the window marks unreadable ones.
    EXPECT_EQ(fromNcdu.CountUnreadable(fromNcdu.Root()), mounted_.empty() ? 1u : 2u);
    EXPECT_EQ(fromNcdu.node(fromNcdu.Root()).name(), tree_.string() + "/");
    // Categories come from the names: the zip is 70000 of a/'s 75000 bytes (the hard link
    // counted in c/, met first in ncdu's order, or in a/).
    const NodeRef a = fromNcdu.FindChild(fromNcdu.Root(), "a");
    ASSERT_NE(a, kNullNode);
    const FolderNode an = fromNcdu.node(a);
    EXPECT_EQ(an.share(0), static_cast<uint16_t>(uint64_t{70000} * 50000 / an.size().value()));
  }
}

// This program's export is read by the real ncdu (which writes it again, every entry it
// understood) and gdu, with the totals of the scan; read back here it gives every row of
// the scan again (the round trip).
TEST_F(NcduExchangeTest, OurExportReadsBackInNcduAndGduWithTheScansTotals) {
  if (!HaveTools()) GTEST_SKIP() << "needs ncdu and gdu";
  MakeTree(geteuid() == 0);
  Result ours = Scan({"--tsv", "--bytes", "--sort", "0", tree_.string()});
  ASSERT_EQ(ours.status, 0) << ours.err;
  const std::map<std::string, Figures> expected = ReportRows(ours.out);
  const fs::path file = base_ / "ours.json";
  Result exported = Scan({"--export", file.string(), tree_.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "");
  // To standard output, the same bytes but for the timestamp.
  Result piped = Scan({"--export", "-", tree_.string()});
  ASSERT_EQ(piped.status, 0) << piped.err;
  const std::string written = ReadAll(file);
  EXPECT_EQ(piped.out.substr(piped.out.find("}")), written.substr(written.find("}")));

  FolderTree back;
  ImportResult r = Import(file, back);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(TreeRows(back), expected);

  // ncdu reads it and writes what it read: the same rows again.
  const fs::path again = base_ / "ncdu-again.json";
  Result ncdu = Spawn("/usr/bin/ncdu", {"--ignore-config", "-f", file.string(), "-o", again.string()});
  ASSERT_EQ(ncdu.status, 0) << ncdu.err;
  FolderTree viaNcdu;
  r = Import(again, viaNcdu);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(TreeRows(viaNcdu), expected);
  // The mount point stays excluded as another file system in ncdu's own terms.
  if (!mounted_.empty()) {
    EXPECT_NE(ReadAll(again).find("\"excluded\":\"othfs\""), std::string::npos);
  }

  // gdu's totals: ours, and 4096 bytes that gdu gives every folder it reads from a file.
  const Figures total = expected.at("");
  const uint64_t folderBytes = 4096 * static_cast<uint64_t>(total.folders + 1);
  Result disk = Spawn("/usr/bin/gdu", {"-f", file.string(), "-n", "-s", "-p", "--no-prefix"});
  Result apparent = Spawn("/usr/bin/gdu", {"-f", file.string(), "-n", "-s", "-a", "-p", "--no-prefix"});
  ASSERT_EQ(disk.status, 0) << disk.err;
  ASSERT_EQ(apparent.status, 0) << apparent.err;
  EXPECT_EQ(Number(disk.out.substr(0, disk.out.find(' ', disk.out.find_first_not_of(' ')))),
            total.occupied + folderBytes)
      << disk.out;
  EXPECT_EQ(Number(apparent.out.substr(0, apparent.out.find(' ', apparent.out.find_first_not_of(' ')))),
            total.size + folderBytes)
      << apparent.out;
}

// Two imports under one key: the second shows the change against the first, as a scan of
// a volume does against its saved tree; a failed import leaves the kept scan as it was.
TEST_F(NcduExchangeTest, ChangesBetweenTwoImportsOfOneKey) {
  const fs::path first = base_ / "monday.json", second = base_ / "tuesday.json", bad = base_ / "bad.json";
  WriteFile(first,
            "[1,2,{\"progname\":\"ncdu\",\"progver\":\"1.18\",\"timestamp\":1700000000},\n"
            "[{\"name\":\"/srv\"},[{\"name\":\"www\"},{\"name\":\"i.html\",\"asize\":1000,\"dsize\":4096}],"
            "[{\"name\":\"db\"},{\"name\":\"d\",\"asize\":500,\"dsize\":4096}]]]\n");
  WriteFile(second,
            "[1,2,{\"progname\":\"ncdu\",\"progver\":\"1.18\",\"timestamp\":1700086400},\n"
            "[{\"name\":\"/srv\"},[{\"name\":\"www\"},{\"name\":\"i.html\",\"asize\":3000,\"dsize\":4096}],"
            "[{\"name\":\"db\"},{\"name\":\"d\",\"asize\":100,\"dsize\":4096}],[{\"name\":\"new\"}]]]\n");
  WriteFile(bad, ReadAll(second).substr(0, 100));
  const std::string header = "ﾌｫﾙﾀﾞ名\t増減\t総ｻｲｽﾞ\t占有ｻｲｽﾞ\tﾌｫﾙﾀﾞ数\tﾌｧｲﾙ数\n";

  Result none = Scan({"--import", first.string(), "--label", "web", "--changes", "--tsv"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "ambrel-scan: no earlier scan of '/srv' labelled 'web' was kept to compare with; this one is kept now\n");
  const fs::path kept = programDir_ / ImportedScanFileName("/srv", "web");
  ASSERT_TRUE(fs::exists(kept));
  const std::string keptBytes = ReadAll(kept);

  Result failed = Scan({"--import", bad.string(), "--label", "web", "--changes"});
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.err,
            "ambrel-scan: cannot import '" + bad.string() + "': the file ends inside the JSON text at byte 100\n");
  EXPECT_EQ(ReadAll(kept), keptBytes);

  // Another label is another key: nothing to compare with.
  EXPECT_EQ(Scan({"--import", second.string(), "--label", "other", "--changes"}).status, 2);
  Result changes = Scan({"--import", second.string(), "--label", "web", "--changes", "--tsv", "--bytes"});
  EXPECT_EQ(changes.status, 0) << changes.err;
  EXPECT_EQ(changes.out, header +
                             "</srv/>\t+1,600\t3,100\t8,192\t3\t2\n"
                             "www\t+2,000\t3,000\t4,096\t0\t1\n"
                             "new\t新規\t0\t0\t0\t0\n"
                             "db\t-400\t100\t4,096\t0\t1\n");
  // The kept scan is now the second one, dated by when that scan was made.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::file_clock::to_sys(fs::last_write_time(kept)).time_since_epoch())
                .count(),
            1700086400);
  Result same = Scan({"--import", second.string(), "--label", "web", "--changes", "--tsv", "--bytes", "www"});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, header + "<www>\t0\t3,000\t4,096\t0\t1\n");
  // The folder is given relative to the scan's root or whole, trailing separators or not;
  // its case must match exactly, as nothing on this disk says which case is meant.
  const struct {
    std::string folder, firstRow;  // firstRow empty: not a folder of the scan
  } folders[] = {{"www/", "<www>"}, {"/srv/www//", "<www>"}, {"/srv/", "</srv/>"}, {"/srv", "</srv/>"},
                 {"WWW", ""},       {"/SRV/www", ""},        {"www/x", ""}};
  for (const auto& f : folders) {
    Result r = Scan({"--import", second.string(), "--label", "web", "--tsv", f.folder});
    if (f.firstRow.empty()) {
      EXPECT_EQ(r.status, 2) << f.folder;
      EXPECT_EQ(r.out, "") << f.folder;
      EXPECT_EQ(r.err, "ambrel-scan: '" + f.folder + "' is not a folder of the scan of '/srv'\n");
    } else {
      EXPECT_EQ(r.status, 0) << f.folder << r.err;
      const std::size_t row = r.out.find('\n') + 1;
      EXPECT_EQ(r.out.substr(row, r.out.find('\t', row) - row), f.firstRow) << f.folder;
    }
  }
  // The default label is the file's name without .json.
  EXPECT_EQ(Scan({"--import", second.string()}).status, 0);
  EXPECT_TRUE(fs::exists(programDir_ / ImportedScanFileName("/srv", "tuesday")));
}

// Bad input: one clear reason, no crash, and the tree that was there stays.
TEST_F(NcduExchangeTest, BadInputGivesOneReasonAndKeepsTheTree) {
  const std::string head = "[1,2,{\"progname\":\"x\"},\n[{\"name\":\"/r\"}";
  std::string deep = head;
  for (int i = 0; i < 100000; ++i) deep += ",[{\"name\":\"d\"}";
  std::string bomb = head + ",";
  bomb.append(1000000, '[');
  const std::string longName = head + ",{\"name\":\"" + std::string(65536, 'n') + "\"}]]";
  struct Case {
    const char* what;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"empty", "", "not a JSON export: the file holds no JSON value at byte 0"},
      {"not JSON", "PK\x03\x04 zip", "not a JSON export: expected a value, found 'P' at byte 0"},
      {"another JSON", "{\"a\":1}", "not an export of a disk scan: the file does not begin with '['"},
      {"version 2", "[2,0,{},[{\"name\":\"/r\"}]]", "format version 2 (only 1.x is read)"},
      {"truncated", head + ",{\"name\":\"f\",\"asi", "the file ends inside a text at byte 54"},
      {"truncated folder", head + ",[{\"name\":\"d\"}", "the file ends inside the JSON text at byte 51"},
      {"depth 10^5", deep, "a path longer than 65535 bytes at byte 458762"},
      {"bomb of arrays", bomb, "a folder without its own entry first at byte 38"},
      {"name of 64 KB", longName, "a name longer than 4095 bytes at byte 38"},
      {"negative size", head + ",{\"name\":\"f\",\"asize\":-1}]]",
       "the field \"asize\" at byte 50 is not a whole number of 0 or more"},
      {"fraction", head + ",{\"name\":\"f\",\"asize\":1.5}]]",
       "the field \"asize\" at byte 50 is not a whole number of 0 or more"},
      {"name with /", head + ",{\"name\":\"a/b\"}]]", "a name holding '/' at byte 38"},
      {"name ..", head + ",[{\"name\":\"..\"}]]]", "the name \"..\" at byte 38"},
      {"no name", head + ",{\"asize\":1}]]", "an entry without a name at byte 38"},
      {"control byte", head + ",{\"name\":\"a\nb\"}]]", "a control byte inside a text at byte 48"},
      {"bad escape", head + ",{\"name\":\"a\\qb\"}]]", "an unknown escape 'q' in a text at byte 49"},
      {"two roots", head + "],[{\"name\":\"/s\"}]]", "more than one scanned folder at byte 39"},
      {"trailing text", head + "]] x", "text follows the JSON value ('x') at byte 40"},
      {"scalar entry", head + ",5]]", "an entry that is neither a folder nor a file at byte 38"},
      {"missing comma", head + "{\"name\":\"f\"}]]", "expected ',' or the end of the array, found '{' at byte 37"},
      {"missing colon", head + ",{\"name\" \"f\"}]]", "expected ':' after a key, found '\"' at byte 46"},
  };
  FolderTree tree;
  const fs::path good = base_ / "good.json";
  WriteFile(good, head + ",{\"name\":\"f\",\"asize\":7}]]");
  ASSERT_TRUE(Import(good, tree).ok);
  for (const Case& c : cases) {
    const fs::path file = base_ / "bad.json";
    WriteFile(file, c.text);
    const ImportResult r = Import(file, tree);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
    MutexLock lock(tree.Mutex());
    ASSERT_TRUE(tree.HasTree()) << c.what;
    EXPECT_EQ(std::string(tree.node(tree.Root()).name()), "/r/") << c.what;
    EXPECT_EQ(tree.node(tree.Root()).size().value(), 7u) << c.what;
  }
  // Numbers beyond 2^63 and 2^64 saturate the sizes; they are no fault.
  WriteFile(good, head + ",{\"name\":\"f\",\"asize\":99999999999999999999999,\"dsize\":9223372036854775808}]]");
  ASSERT_TRUE(Import(good, tree).ok);
  MutexLock lock(tree.Mutex());
  EXPECT_TRUE(tree.node(tree.Root()).size().IsSaturated());
  EXPECT_TRUE(tree.node(tree.Root()).occupied().IsSaturated());
}

// The file is read a piece at a time: a name, an escape or a number cut by the end of a
// piece reads as it does whole. The entry is moved across byte 2^20 (a piece's end: the
// pieces are a power of two no larger) byte by byte, by an unknown field's text before it,
// and must read the same every time.
TEST_F(NcduExchangeTest, TokensCutByTheReadBufferReadWhole) {
  const std::string head = "[1,2,{},[{\"name\":\"/r\",\"pad\":\"";
  const std::string entry =
      ",{\"name\":\"a plain run of forty bytes, then \\u65e5 \\\" \\\\ .txt\",\"asize\":1234567,"
      "\"dsize\":99999999999999999999}]]";
  const std::size_t piece = std::size_t{1} << 20;
  for (std::size_t shift = 0; shift < entry.size(); ++shift) {
    const fs::path file = base_ / "cut.json";
    WriteFile(file, head + std::string(piece - head.size() - 2 - shift, 'p') + "\"}" + entry);
    FolderTree tree;
    ImportedScan scan;
    const ImportResult r = ImportNcdu(file.string(), ExtensionLists{"", "", "", "txt", "", ""}, tree, scan);
    ASSERT_TRUE(r.ok) << shift << ": " << r.reason;
    MutexLock lock(tree.Mutex());
    const FolderNode root = tree.node(tree.Root());
    EXPECT_EQ(root.size().value(), 1234567u) << shift;
    EXPECT_TRUE(root.occupied().IsSaturated()) << shift;
    EXPECT_EQ(root.share(3), ShareOf(root.size(), root.size())) << shift;
    std::vector<std::unique_ptr<uint8_t[]>> store;
    std::vector<const uint8_t*> rows;
    ASSERT_EQ(ListImportedFiles(scan, tree.Root(), store, rows), 1u) << shift;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[0] + 28)),
              "a plain run of forty bytes, then 日 \" \\ .txt")
        << shift;
  }
}

// Names are any bytes: escapes decoded, invalid UTF-8 kept as it is; unknown fields of any
// shape are passed over; a file of several links counts once per device and inode; the
// file rows of a folder are read from the export when asked.
TEST_F(NcduExchangeTest, NamesLinksUnknownFieldsAndFileRows) {
  const fs::path file = base_ / "names.json";
  WriteFile(file,
            "[1,1,{\"progname\":\"gdu\",\"extra\":[1,{\"x\":[]}]},\n"
            "[{\"name\":\"/r\",\"dev\":5},"
            "{\"name\":\"\\u65e5\\ud83d\\ude00\\u0001\xff\",\"asize\":10,\"dsize\":4096,\"new\":{\"a\":[1,2]}},"
            "[{\"name\":\"x\"},{\"name\":\"l1\",\"asize\":100,\"ino\":9,\"hlnkc\":true},"
            "[{\"name\":\"sub\"},{\"name\":\"l2\",\"asize\":100,\"ino\":9,\"hlnkc\":true}],"
            "{\"name\":\"other\",\"asize\":100,\"ino\":9,\"hlnkc\":true,\"dev\":6}],"
            "{\"name\":\"lnk\",\"asize\":3,\"mode\":41471,\"notreg\":true},"
            "{\"name\":\"skipped\",\"excluded\":\"otherfs\"}]]");
  FolderTree tree;
  ImportedScan scan;
  const ImportResult r = ImportNcdu(file.string(), ExtensionLists{}, tree, scan);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(scan.program, "gdu");
  MutexLock lock(tree.Mutex());
  const FolderNode root = tree.node(tree.Root());
  EXPECT_EQ(root.size().value(), 10u + 100 + 100 + 3);  // l2 is l1; other is on device 6
  EXPECT_EQ(root.totalFiles(), 5);
  EXPECT_EQ(root.totalFolders(), 3);  // x, sub and the excluded one
  const NodeRef x = tree.FindChild(tree.Root(), "x");
  ASSERT_NE(x, kNullNode);
  EXPECT_EQ(tree.node(x).size().value(), 200u);
  std::vector<std::unique_ptr<uint8_t[]>> store;
  std::vector<const uint8_t*> rows;
  ASSERT_EQ(ListImportedFiles(scan, tree.Root(), store, rows), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[0] + 28)), "日\xf0\x9f\x98\x80\x01\xff");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rows[1] + 28)), "lnk");
  EXPECT_EQ(LoadField<uint32_t>(rows[1] + 24) & kAttrSymlink, kAttrSymlink);
  rows.clear();
  EXPECT_EQ(ListImportedFiles(scan, x, store, rows), 2u);
  // An export changed since: no rows rather than wrong ones.
  WriteFile(file, "[]");
  rows.clear();
  EXPECT_EQ(ListImportedFiles(scan, tree.Root(), store, rows), 0u);
}

}  // namespace
