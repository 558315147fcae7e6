// ambrel-scan end to end: the built program run on small folder trees, its standard
// output, standard error and exit status. Each test copies the program into a fresh
// program folder, so that Ambrel.ini and the scan data files are the test's own.
#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/program_run.h"
#include "tests/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Result = ambrel::testing::ProgramResult;

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class AmbrelScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path.empty());
    base_ = temp_.path;
    programDir_ = base_ / "program";
    fs::create_directory(programDir_);
    const fs::path built = fs::path(AMBREL_TEST_BINARY_DIR) / "ambrel-scan";
    ASSERT_TRUE(fs::exists(built)) << built;
    exe_ = programDir_ / "ambrel-scan";
    fs::copy_file(built, exe_);

    // fixture/                 4,160 bytes in 5 files, 3 folders
    //   top.txt        10
    //   alpha/a1.jpg 3,000     (pictures: 75% of alpha)
    //   alpha/a2.zip 1,000
    //   beta/b1.txt    100
    //   beta/inner/i1.txt 50
    fixture_ = base_ / "fixture";
    fs::create_directories(fixture_ / "alpha");
    fs::create_directories(fixture_ / "beta" / "inner");
    WriteFile(fixture_ / "top.txt", std::string(10, 't'));
    WriteFile(fixture_ / "alpha" / "a1.jpg", std::string(3000, 'j'));
    WriteFile(fixture_ / "alpha" / "a2.zip", std::string(1000, 'z'));
    WriteFile(fixture_ / "beta" / "b1.txt", std::string(100, 'b'));
    WriteFile(fixture_ / "beta" / "inner" / "i1.txt", std::string(50, 'i'));
  }

  // Columns name, size, files, folders and the Picture share graph.
  void WriteTestSettings(const std::string& extraOptions = "") {
    WriteFile(programDir_ / "Ambrel.ini",
              "[Option]\r\nGMode1=8\r\n" + extraOptions +
                  "[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=9\r\nColum4=8\r\nColum5=2\r\nColum6=-1\r\n");
  }

  // Runs the program as the unprivileged user 65534 (through setpriv), with
  // XDG_CONFIG_HOME at a folder that user cannot write.
  Result RunUnprivileged(const std::vector<std::string>& args) {
    std::vector<std::string> all = {
        "--reuid=65534", "--regid=65534", "--clear-groups", "env", "XDG_CONFIG_HOME=" + (base_ / "noconfig").string(),
        exe_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return Spawn("/usr/bin/setpriv", all);
  }

  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    return Spawn(exe_.string(), all);
  }

  Result Spawn(const std::string& program, const std::vector<std::string>& args) {
    return ambrel::testing::RunProgram(program, args, base_);
  }

  ambrel::testing::TempDir temp_{"/tmp", "scan-test"};
  fs::path base_, programDir_, exe_, fixture_;
};

TEST_F(AmbrelScanTest, TerminalTableAlignedByDisplayWidth) {
  WriteTestSettings();
  Result r = Run({fixture_.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress line when standard error is no terminal
  // Half-width katakana take one cell, kanji two; numbers right-aligned; sorted by name.
  EXPECT_EQ(r.out,
            "ﾌｫﾙﾀﾞ名    総ｻｲｽﾞ  ﾌｧｲﾙ数  ﾌｫﾙﾀﾞ数                 画像\n"
            "<fixture>   4,160       5        3  72.11% [#######   ]\n"
            "alpha       4,000       2        0  75.00% [#######   ]\n"
            "beta          150       2        1   0.00% [          ]\n");
}

TEST_F(AmbrelScanTest, TabSeparatedSortsAndSizeForms) {
  WriteTestSettings();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::string header = "ﾌｫﾙﾀﾞ名\t総ｻｲｽﾞ\tﾌｧｲﾙ数\tﾌｫﾙﾀﾞ数\t画像\n";
  const std::string top = "<fixture>\t4,160\t5\t3\t72.11%\n";
  const Case cases[] = {
      {{"--tsv", "--files", "--sort", "6"},
       header + top + "alpha\t4,000\t2\t0\t75.00%\nbeta\t150\t2\t1\t0.00%\ntop.txt\t10\t\t\t\n"},
      {{"--tsv", "--sort=6r"}, header + top + "beta\t150\t2\t1\t0.00%\nalpha\t4,000\t2\t0\t75.00%\n"},
      {{"--tsv", "--sort", "8"}, header + top + "beta\t150\t2\t1\t0.00%\nalpha\t4,000\t2\t0\t75.00%\n"},
      {{"--tsv", "--units", "--sort", "0r"},
       header + "<fixture>\t4.06kB\t5\t3\t72.11%\nbeta\t150\t2\t1\t0.00%\nalpha\t3.90kB\t2\t0\t75.00%\n"},
      {{"--tsv", "--sort", "13"}, header + top + "alpha\t4,000\t2\t0\t75.00%\nbeta\t150\t2\t1\t0.00%\n"},
      {{"--tsv", "--sort", "19r"}, header + top + "beta\t150\t2\t1\t0.00%\nalpha\t4,000\t2\t0\t75.00%\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(fixture_.string());
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << ::testing::PrintToString(c.args);
  }
  // A key without a comparison is accepted and sorts nothing.
  Result unsorted = Run({"--tsv", "--sort", "2", fixture_.string()});
  EXPECT_EQ(unsorted.status, 0);
  EXPECT_EQ(std::count(unsorted.out.begin(), unsorted.out.end(), '\n'), 4);
  // The remembered sort of the settings (SortKey 22 = key 6 reversed); --bytes overrides
  // SizeUnit.
  WriteTestSettings("SortKey=22\r\nSizeUnit=1\r\n");
  Result r = Run({"--tsv", "--bytes", fixture_.string()});
  EXPECT_EQ(r.out, header + top + "beta\t150\t2\t1\t0.00%\nalpha\t4,000\t2\t0\t75.00%\n");
}

TEST_F(AmbrelScanTest, DefaultsWhenTheSettingsCannotBeRead) {
  fs::create_directory(programDir_ / "Ambrel.ini");  // a folder where the file should be
  Result r = Run({"--tsv", fixture_.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "ambrel-scan: '" + (programDir_ / "Ambrel.ini").string() +
                       "' is a folder, not a regular file; the default settings are used\n");
  std::istringstream lines(r.out);
  std::string first;
  std::getline(lines, first);
  EXPECT_EQ(first, "ﾌｫﾙﾀﾞ名\t総ｻｲｽﾞ\t占有ｻｲｽﾞ\t占有率-1\tﾌｫﾙﾀﾞ数\tﾌｧｲﾙ数");
  std::string row;
  std::getline(lines, row);
  EXPECT_TRUE(row.starts_with("<fixture>\t4,160\t")) << row;
  EXPECT_TRUE(row.ends_with("\t3\t5")) << row;
}

TEST_F(AmbrelScanTest, UpperRowsAndTheCurrentFolderByDefault) {
  WriteTestSettings();
  Result r = Run({"--tsv", "--upper", (fixture_ / "beta").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find('\t')));
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names.front(), "ﾌｫﾙﾀﾞ名");
  EXPECT_EQ(names[1].front(), '<');  // the volume's root first
  EXPECT_EQ(names[names.size() - 3], "<fixture>");
  EXPECT_EQ(names[names.size() - 2], "<beta>");
  EXPECT_EQ(names.back(), "inner");

  // No folder given: the current folder; "." and ".." resolved.
  const fs::path old = fs::current_path();
  fs::current_path(fixture_ / "alpha");
  Result here = Run({"--tsv", "--files"});
  Result dots = Run({"--tsv", "--files", "../alpha/."});
  fs::current_path(old);
  EXPECT_EQ(here.status, 0);
  EXPECT_EQ(here.out,
            "ﾌｫﾙﾀﾞ名\t総ｻｲｽﾞ\tﾌｧｲﾙ数\tﾌｫﾙﾀﾞ数\t画像\n<alpha>\t4,000\t2\t0\t75.00%\na1.jpg\t3,000\t\t\t\na2.zip\t1,"
            "000\t\t\t\n");
  EXPECT_EQ(dots.out, here.out);
}

TEST_F(AmbrelScanTest, NamesCannotBreakLinesOrReachTheTerminal) {
  WriteTestSettings();
  fs::create_directory(fixture_ / "tab\there");
  fs::create_directory(fixture_ / "line\nbreak");
  fs::create_directory(fixture_ / "esc\x1b[31mred");
  fs::create_directory(fixture_ / "bad\xff");
  Result tsv = Run({"--tsv", "--sort", "0", fixture_.string()});
  ASSERT_EQ(tsv.status, 0);
  EXPECT_NE(tsv.out.find("\nbad\\xff\t0\t0\t0\t0.00%\n"), std::string::npos) << tsv.out;
  EXPECT_NE(tsv.out.find("\nesc\\x1b[31mred\t"), std::string::npos);
  EXPECT_NE(tsv.out.find("\nline\\nbreak\t"), std::string::npos);
  EXPECT_NE(tsv.out.find("\ntab\\there\t"), std::string::npos);
  EXPECT_EQ(std::count(tsv.out.begin(), tsv.out.end(), '\n'), 8);

  Result term = Run({fixture_.string()});
  ASSERT_EQ(term.status, 0);
  EXPECT_EQ(term.out.find('\x1b'), std::string::npos);
  EXPECT_NE(term.out.find("esc?[31mred"), std::string::npos);
  EXPECT_NE(term.out.find("bad\xEF\xBF\xBD "), std::string::npos);
  EXPECT_NE(term.out.find("line?break"), std::string::npos);
  EXPECT_EQ(std::count(term.out.begin(), term.out.end(), '\n'), 8);
}

TEST_F(AmbrelScanTest, JapaneseNamesAlign) {
  WriteTestSettings();
  fs::remove_all(fixture_ / "beta");
  fs::rename(fixture_ / "alpha", fixture_ / "写真ﾌｫﾙﾀﾞ");
  Result r = Run({fixture_.string()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "ﾌｫﾙﾀﾞ名    総ｻｲｽﾞ  ﾌｧｲﾙ数  ﾌｫﾙﾀﾞ数                 画像\n"
            "<fixture>   4,010       3        1  74.81% [#######   ]\n"
            "写真ﾌｫﾙﾀﾞ   4,000       2        0  75.00% [#######   ]\n");
}

// The report does not depend on the locale: names (Japanese, accented, bytes that are no
// UTF-8), sizes and order are the same under a Japanese, a UTF-8 and the plain C locale.
TEST_F(AmbrelScanTest, SameReportUnderEveryLocale) {
  locale_t japanese = newlocale(LC_ALL_MASK, "ja_JP.UTF-8", nullptr);
  if (japanese == nullptr) GTEST_SKIP() << "the ja_JP.UTF-8 locale is not generated (scripts/deps.sh makes it)";
  freelocale(japanese);
  WriteTestSettings();
  fs::rename(fixture_ / "alpha", fixture_ / "写真ﾌｫﾙﾀﾞ");
  fs::rename(fixture_ / "beta", fixture_ / "Ärger");
  fs::create_directories(fixture_ / "日本語フォルダ");
  WriteFile(fixture_ / "日本語フォルダ" / "メモ.txt", std::string(700, 'm'));
  fs::create_directories(fixture_ / "bad\xff\xfe名前");
  WriteFile(fixture_ / "bad\xff\xfe名前" / "z", std::string(20, 'z'));
  const std::vector<std::vector<std::string>> runs = {
      {fixture_.string()},
      {"--tsv", "--sort", "0", fixture_.string()},
      {"--tsv", "--files", "--sort", "0", (fixture_ / "日本語フォルダ").string()},
  };
  for (const std::vector<std::string>& args : runs) {
    std::optional<std::string> first;
    for (const char* lang : {"ja_JP.UTF-8", "C.UTF-8", "C"}) {
      // env leaves the locale to LANG alone.
      std::vector<std::string> all;
      for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_COLLATE", "LC_MESSAGES", "LANGUAGE"})
        all.insert(all.end(), {"-u", name});
      all.insert(all.end(), {std::string("LANG=") + lang, exe_.string()});
      all.insert(all.end(), args.begin(), args.end());
      Result r = Spawn("/usr/bin/env", all);
      ASSERT_EQ(r.status, 0) << lang << ": " << r.err;
      EXPECT_EQ(r.err, "") << lang;
      if (!first) first = r.out;
      EXPECT_EQ(r.out, *first) << lang << " " << args.front();
    }
  }
  Result tsv = Run({"--tsv", "--sort", "0", fixture_.string()});
  EXPECT_NE(tsv.out.find("\nbad\\xff\\xfe名前\t20\t1\t0\t"), std::string::npos) << tsv.out;
  EXPECT_NE(tsv.out.find("\n日本語フォルダ\t700\t1\t0\t"), std::string::npos) << tsv.out;
  EXPECT_NE(tsv.out.find("\nÄrger\t150\t2\t1\t"), std::string::npos) << tsv.out;
}

TEST_F(AmbrelScanTest, SaveThenLoad) {
  WriteTestSettings();
  Result first = Run({"--tsv", "--save", fixture_.string()});
  ASSERT_EQ(first.status, 0) << first.err;
  int saved = 0;
  for (const auto& e : fs::directory_iterator(programDir_))
    if (e.path().filename().string().starts_with("Drive_")) ++saved;
  EXPECT_EQ(saved, 3);  // the tree, its file system and its hard links
  Result again = Run({"--tsv", "--load", fixture_.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(again.err, "");
  // A saved tree cut short is not used: the same report from a fresh scan, and why on
  // standard error.
  fs::path dat;
  for (const auto& e : fs::directory_iterator(programDir_))
    if (e.path().extension() == ".dat") dat = e.path();
  ASSERT_FALSE(dat.empty());
  fs::resize_file(dat, fs::file_size(dat) - 1);
  Result cut = Run({"--tsv", "--load", fixture_.string()});
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.out, first.out);
  EXPECT_TRUE(
      cut.err.starts_with("ambrel-scan: no saved tree is used: '" + dat.string() + "': the file ends inside record "))
      << cut.err;
  EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
}

TEST_F(AmbrelScanTest, ChangesSinceTheSavedTree) {
  WriteFile(programDir_ / "Ambrel.ini", "[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=-1\r\n");
  // No saved tree: nothing to compare with.
  Result none = Run({"--changes", fixture_.string()});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(none.err.starts_with("ambrel-scan: no saved scan data of '")) << none.err;
  EXPECT_EQ(std::count(none.err.begin(), none.err.end(), '\n'), 1) << none.err;

  ASSERT_EQ(Run({"--tsv", "--save", fixture_.string()}).status, 0);
  WriteFile(fixture_ / "alpha" / "big.bin", std::string(1000000, 'g'));  // alpha grows
  fs::remove_all(fixture_ / "beta" / "inner");                           // beta shrinks
  fs::create_directory(fixture_ / "gamma");
  WriteFile(fixture_ / "gamma" / "g.txt", std::string(20, 'n'));  // new

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string header = "ﾌｫﾙﾀﾞ名\t増減\t総ｻｲｽﾞ\n";
  const Case cases[] = {
      {{"--bytes"},
       header + "<fixture>\t+999,970\t1,004,130\nalpha\t+1,000,000\t1,004,000\ngamma\t新規\t20\nbeta\t-50\t100\n"},
      {{"--units"},
       header + "<fixture>\t+976.53kB\t980.59kB\nalpha\t+976.56kB\t980.46kB\ngamma\t新規\t20\nbeta\t-50\t100\n"},
      {{"--bytes", "--sort", "24r"},
       header + "<fixture>\t+999,970\t1,004,130\nbeta\t-50\t100\ngamma\t新規\t20\nalpha\t+1,000,000\t1,004,000\n"},
      {{"--bytes", "--sort", "0"},
       header + "<fixture>\t+999,970\t1,004,130\nalpha\t+1,000,000\t1,004,000\nbeta\t-50\t100\ngamma\t新規\t20\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--tsv", "--changes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(fixture_.string());
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
  // The folders above a folder scanned alone are not finished: their change is not known
  // (the size read so far would show a change that is not there).
  Result upper = Run({"--tsv", "--changes", "--upper", "--bytes", (fixture_ / "alpha").string()});
  EXPECT_EQ(upper.status, 0) << upper.err;
  EXPECT_NE(upper.out.find("\n<fixture>\t不明\t"), std::string::npos) << upper.out;
  EXPECT_TRUE(upper.out.ends_with("\n<alpha>\t+1,000,000\t1,004,000\n")) << upper.out;
  // Comparing needs the saved tree alone: its hard links may be damaged or missing.
  fs::path links;
  for (const auto& e : fs::directory_iterator(programDir_))
    if (e.path().filename().string().ends_with(".dat.links")) links = e.path();
  ASSERT_FALSE(links.empty());
  fs::resize_file(links, fs::file_size(links) - 1);
  Result damaged = Run({"--tsv", "--changes", "--bytes", fixture_.string()});
  fs::remove(links);
  Result missing = Run({"--tsv", "--changes", "--bytes", fixture_.string()});
  for (const Result* r : {&damaged, &missing}) {
    EXPECT_EQ(r->status, 0) << r->err;
    EXPECT_EQ(r->out, cases[0].out);
  }
  // The saved tree was only compared with, never resumed; with --save the new tree is
  // what the next comparison starts from.
  ASSERT_EQ(Run({"--tsv", "--changes", "--save", fixture_.string()}).status, 0);
  Result after = Run({"--tsv", "--changes", "--sort", "0", fixture_.string()});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, header + "<fixture>\t0\t1,004,130\nalpha\t0\t1,004,000\nbeta\t0\t100\ngamma\t0\t20\n");
  // It scans afresh: --load does not go with it.
  Result both = Run({"--changes", "--load", fixture_.string()});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("--changes"), std::string::npos) << both.err;
}

// Files added since the folder was saved are listed too: the listing is of the disk, not
// of the saved counts.
TEST_F(AmbrelScanTest, LoadedFolderListsEveryFileOnDisk) {
  WriteTestSettings();
  Result first = Run({"--tsv", "--save", (fixture_ / "alpha").string()});
  ASSERT_EQ(first.status, 0) << first.err;
  for (const char* name : {"n1.txt", "n2.txt", "n3.txt", "n4.txt"}) WriteFile(fixture_ / "alpha" / name, "x");
  Result r = Run({"--tsv", "--load", "--files", "--sort", "0", (fixture_ / "alpha").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"a1.jpg", "a2.zip", "n1.txt", "n2.txt", "n3.txt", "n4.txt"})
    EXPECT_NE(r.out.find(std::string("\n") + name + "\t"), std::string::npos) << name << "\n" << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8) << r.out;  // header, folder, six files
}

// Sparse files beyond the largest figure a saved tree holds (256 TiB - 1), on a tmpfs,
// which takes them: a sum that passes it shows that figure marked with "+", never a
// wrapped one below its parts; a change against a saturated figure is unknown.
TEST_F(AmbrelScanTest, SizesBeyondTheFormatSaturateAndAreMarked) {
  const fs::path big = base_ / "big";
  fs::create_directory(big);
  if (geteuid() != 0 ||
      std::system(("mount -t tmpfs -o size=1m tmpfs '" + big.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    fs::path p;
    ~Unmount() { std::system(("umount '" + p.string() + "'").c_str()); }
  } unmount{big};
  constexpr uintmax_t kTiB = uintmax_t{1} << 40;
  for (const char* d : {"a", "b", "p", "small"}) fs::create_directory(big / d);
  for (const auto& [file, size] : std::vector<std::pair<const char*, uintmax_t>>{
           {"a/a.bin", 200 * kTiB}, {"b/b.bin", 200 * kTiB}, {"p/p.bin", 1024 * kTiB}}) {
    WriteFile(big / file, "");
    fs::resize_file(big / file, size);  // sparse: nothing is written
  }
  WriteFile(big / "small" / "s.txt", "0123456789");
  WriteFile(programDir_ / "Ambrel.ini", "[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=5\r\nColum4=-1\r\n");
  const std::string header = "ﾌｫﾙﾀﾞ名\t総ｻｲｽﾞ\t圧縮(推定)\n", top = "<" + big.string() + "/>";
  // Sizes this large always show in units: 200 TiB is 204800.00GB; the largest figure
  // 262143.99GB. The compressed estimates (half of Other's size) follow their sizes.
  Result r = Run({"--tsv", "--bytes", "--sort", "0", "--save", big.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, header + top +
                       "\t262143.99GB+\t131071.99GB+\n"
                       "a\t204800.00GB\t102400.00GB\n"
                       "b\t204800.00GB\t102400.00GB\n"
                       "p\t262143.99GB+\t131071.99GB+\n"
                       "small\t10\t5\n");
  Result file = Run({"--tsv", "--files", (big / "p").string()});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.out.find("\np.bin\t262143.99GB+\t131071.99GB+\n"), std::string::npos) << file.out;
  // a shrinks by 100 TiB: its change is known; the saturated figures' are not.
  fs::resize_file(big / "a" / "a.bin", 100 * kTiB);
  WriteFile(programDir_ / "Ambrel.ini", "[Colum]\r\nColum1=0\r\nColum2=18\r\nColum3=6\r\nColum4=-1\r\n");
  Result changes = Run({"--tsv", "--changes", "--sort", "0", big.string()});
  ASSERT_EQ(changes.status, 0) << changes.err;
  EXPECT_EQ(changes.out, "ﾌｫﾙﾀﾞ名\t増減\t総ｻｲｽﾞ\n" + top +
                             "\t不明\t262143.99GB+\n"
                             "a\t-102400.00GB\t102400.00GB\n"
                             "b\t0\t204800.00GB\n"
                             "p\t不明\t262143.99GB+\n"
                             "small\t0\t10\n");
}

// A subtree scanned and saved, then the folder above it loaded and resumed: a file read
// before and linked again in the part read now counts once.
TEST_F(AmbrelScanTest, ResumedTreeCountsAHardLinkOnce) {
  WriteTestSettings();
  const fs::path vol = fixture_ / "vol";
  fs::create_directories(vol / "sub1");
  fs::create_directories(vol / "sub2");
  WriteFile(vol / "sub1" / "f", std::string(100000, 'f'));
  WriteFile(vol / "sub2" / "g", std::string(5000, 'g'));
  fs::create_hard_link(vol / "sub1" / "f", vol / "sub2" / "hl");
  Result part = Run({"--tsv", "--save", (vol / "sub1").string()});
  ASSERT_EQ(part.status, 0) << part.err;
  Result resumed = Run({"--tsv", "--load", vol.string()});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  // 105,000 bytes in 3 files; which of the two folders holds the linked file's size
  // depends on the order of reading.
  EXPECT_NE(resumed.out.find("\n<vol>\t105,000\t3\t2\t"), std::string::npos) << resumed.out;
}

// --frees: 解放可能 after the name (the occupied size is not shown here): a file linked
// from a sibling frees nothing in either folder, and all of it in their parent; --sort 25
// puts the folder that frees most first.
TEST_F(AmbrelScanTest, FreesColumnLeavesOutFilesLinkedFromOutside) {
  WriteTestSettings();
  const fs::path x = fixture_ / "x";
  fs::create_directories(x / "one");
  fs::create_directories(x / "two");
  WriteFile(x / "one" / "f", std::string(100000, 'f'));  // 25 blocks of 4 KiB
  WriteFile(x / "two" / "g", std::string(5000, 'g'));    // 2 blocks
  fs::create_hard_link(x / "one" / "f", x / "two" / "hl");
  Result r = Run({"--tsv", "--bytes", "--frees", "--sort", "25", x.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("ﾌｫﾙﾀﾞ名\t解放可能\t総ｻｲｽﾞ\t")) << r.out;
  EXPECT_NE(r.out.find("\n<x>\t110,592\t"), std::string::npos) << r.out;
  const std::size_t two = r.out.find("\ntwo\t8,192\t"), one = r.out.find("\none\t0\t");
  EXPECT_NE(two, std::string::npos) << r.out;
  EXPECT_NE(one, std::string::npos) << r.out;
  EXPECT_LT(two, one) << r.out;
}

TEST_F(AmbrelScanTest, UnreadableFoldersAsAnUnprivilegedUser) {
  if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  // The program folder is not the user's to write: the settings come from
  // XDG_CONFIG_HOME/ambrel, which the user may read but not write either.
  WriteTestSettings();
  fs::create_directories(base_ / "noconfig" / "ambrel");
  fs::rename(programDir_ / "Ambrel.ini", base_ / "noconfig" / "ambrel" / "Ambrel.ini");
  fs::create_directories(fixture_ / "locked" / "inside");
  WriteFile(fixture_ / "locked" / "inside" / "secret.jpg", std::string(500, 's'));
  fs::create_directories(fixture_ / "beta" / "inner" / "shut");
  WriteFile(fixture_ / "beta" / "inner" / "shut" / "kept.txt", std::string(70, 'k'));
  for (const fs::path& p : {base_, programDir_, base_ / "noconfig", base_ / "noconfig" / "ambrel", fixture_,
                            fixture_ / "alpha", fixture_ / "beta", fixture_ / "beta" / "inner"})
    fs::permissions(p, fs::perms(0755));
  fs::permissions(base_ / "noconfig" / "ambrel" / "Ambrel.ini", fs::perms(0644));
  fs::permissions(fixture_ / "locked", fs::perms(0700));
  fs::permissions(fixture_ / "beta" / "inner" / "shut", fs::perms(0711));  // may be entered, not listed

  // A folder that cannot be entered or listed counts as read and empty; the report is
  // printed, and as with du the status is 1 and standard error says how many there were.
  Result r = RunUnprivileged({"--tsv", "--sort", "0", fixture_.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out,
            "ﾌｫﾙﾀﾞ名\t総ｻｲｽﾞ\tﾌｧｲﾙ数\tﾌｫﾙﾀﾞ数\t画像\n<fixture>\t4,160\t5\t5\t72.11%\n"
            "alpha\t4,000\t2\t0\t75.00%\nbeta\t150\t2\t2\t0.00%\nlocked\t0\t0\t0\t0.00%\n");
  // du, run as the same user over the same folder, is the oracle: its status and its
  // count of folders it could not read.
  const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  std::vector<std::string> duArgs = asNobody;
  duArgs.insert(duArgs.end(), {"/usr/bin/du", "-s", fixture_.string()});
  const Result du = Spawn("/usr/bin/setpriv", duArgs);
  std::size_t denied = 0;
  for (std::size_t at = du.err.find("Permission denied"); at != std::string::npos;
       at = du.err.find("Permission denied", at + 1))
    ++denied;
  ASSERT_EQ(du.status, 1) << du.err;
  ASSERT_EQ(denied, 2u) << du.err;
  EXPECT_EQ(r.err, "ambrel-scan: " + std::to_string(denied) +
                       " folders could not be read; their contents are not (wholly) counted\n");
  // The folder below: the same count for its part, one folder.
  Result part = RunUnprivileged({"--tsv", (fixture_ / "beta").string()});
  EXPECT_EQ(part.status, 1);
  EXPECT_EQ(part.err, "ambrel-scan: 1 folder could not be read; their contents are not (wholly) counted\n");
  // A readable part of the tree reports nothing and ends with 0.
  Result alpha = RunUnprivileged({"--tsv", (fixture_ / "alpha").string()});
  EXPECT_EQ(alpha.status, 0) << alpha.err;
  EXPECT_EQ(alpha.err, "");
  // A folder below it cannot even be named.
  Result below = RunUnprivileged({(fixture_ / "locked" / "inside").string()});
  EXPECT_EQ(below.status, 2);
  EXPECT_NE(below.err.find("Permission denied"), std::string::npos) << below.err;
  // --save where nothing can be written: the report, then one line and status 2.
  Result save = RunUnprivileged({"--tsv", "--save", fixture_.string()});
  EXPECT_EQ(save.status, 2);
  EXPECT_EQ(save.out, r.out);
  EXPECT_TRUE(save.err.starts_with("ambrel-scan: cannot write the scan data file")) << save.err;
  EXPECT_NE(save.err.find("': Permission denied"), std::string::npos) << save.err;  // which file, and why
}

TEST_F(AmbrelScanTest, ErrorsAreOneLineWithStatus2) {
  fs::path file = fixture_ / "top.txt";
  struct Case {
    std::vector<std::string> args;
    std::string needle;
  };
  const Case cases[] = {
      {{"--frobnicate", fixture_.string()}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{(base_ / "missing").string()}, "missing"},
      {{file.string()}, "not a folder"},
      {{"--sort", "26", fixture_.string()}, "invalid sort key '26'"},
      {{"--sort", "x", fixture_.string()}, "invalid sort key 'x'"},
      {{"--sort"}, "--sort needs a key"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.needle;
    EXPECT_EQ(r.out, "") << c.needle;
    EXPECT_TRUE(r.err.starts_with("ambrel-scan: ")) << r.err;
    EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // "--" ends the options: a folder named like an option.
  fs::create_directory(fixture_ / "--all");
  Result dashed = Run({"--tsv", "--", (fixture_ / "--all").string()});
  EXPECT_EQ(dashed.status, 0) << dashed.err;
  EXPECT_NE(dashed.out.find("<--all>"), std::string::npos);
}

TEST_F(AmbrelScanTest, NamesThatDifferOnlyInCase) {
  struct Case {
    const char* name;
    std::size_t bytes;
  };
  const Case cases[] = {{"Foo", 13}, {"foo", 4}, {"FOO", 103}};
  for (const Case& c : cases) {
    fs::create_directory(fixture_ / c.name);
    WriteFile(fixture_ / c.name / "only.txt", std::string(c.bytes, 'x'));
  }
  WriteTestSettings();
  for (const Case& c : cases) {
    Result r = Run({"--tsv", (fixture_ / c.name).string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string row = std::string("\n<") + c.name + ">\t" + std::to_string(c.bytes) + "\t1\t0\t";
    EXPECT_NE(r.out.find(row), std::string::npos) << c.name << "\n" << r.out;
  }
}

// A saved tree belongs to the file system it was read from: another one mounted at the
// same place (a stick swapped under the same mount point) is scanned afresh, never shown
// or compared with the saved folders, and standard error says why.
TEST_F(AmbrelScanTest, ASavedTreeIsNotUsedForAnotherFileSystemAtTheSameMountPoint) {
  const fs::path stick = base_ / "stick";
  fs::create_directory(stick);
  const std::string mount = "mount -t tmpfs -o size=512k tmpfs '" + stick.string() + "' 2>/dev/null";
  if (geteuid() != 0 || std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  struct Unmount {
    fs::path p;
    ~Unmount() { std::system(("umount '" + p.string() + "' 2>/dev/null").c_str()); }
  } unmount{stick};
  WriteFile(programDir_ / "Ambrel.ini", "[Colum]\r\nColum1=0\r\nColum2=6\r\nColum3=-1\r\n");
  fs::create_directory(stick / "first");
  WriteFile(stick / "first" / "f.bin", std::string(5000, 'f'));
  ASSERT_EQ(Run({"--tsv", "--bytes", "--save", "--all", stick.string()}).status, 0);
  ASSERT_EQ(std::system(("umount '" + stick.string() + "'").c_str()), 0);
  ASSERT_EQ(std::system(mount.c_str()), 0);
  fs::create_directory(stick / "second");
  WriteFile(stick / "second" / "s.bin", std::string(300, 's'));

  Result loaded = Run({"--tsv", "--bytes", "--load", "--all", stick.string()});
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  const std::string root = "<" + stick.string() + "/>";  // the volume's root row
  EXPECT_EQ(loaded.out, "ﾌｫﾙﾀﾞ名\t総ｻｲｽﾞ\n" + root + "\t300\nsecond\t300\n");
  const std::string why = " was saved from another file system at this mount point (";
  EXPECT_TRUE(loaded.err.starts_with("ambrel-scan: ")) << loaded.err;
  EXPECT_NE(loaded.err.find(why), std::string::npos) << loaded.err;
  EXPECT_EQ(std::count(loaded.err.begin(), loaded.err.end(), '\n'), 1) << loaded.err;
  Result changes = Run({"--tsv", "--bytes", "--changes", stick.string()});
  EXPECT_EQ(changes.status, 2);
  EXPECT_EQ(changes.out, "");
  EXPECT_TRUE(changes.err.starts_with("ambrel-scan: no saved scan data of '" + stick.string() + "/' to compare with: "))
      << changes.err;
  EXPECT_NE(changes.err.find(why), std::string::npos) << changes.err;

  // Its own saved tree is used.
  ASSERT_EQ(Run({"--tsv", "--bytes", "--save", "--all", stick.string()}).status, 0);
  WriteFile(stick / "second" / "more.bin", std::string(7, 'm'));
  Result own = Run({"--tsv", "--bytes", "--changes", stick.string()});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.out, "ﾌｫﾙﾀﾞ名\t増減\t総ｻｲｽﾞ\n" + root + "\t+7\t307\nsecond\t+7\t307\n");
}

// A file system that is no volume (proc), mounted inside the fixture: the folders on it
// cannot be scanned as part of the fixture's volume, and the fixture's scan does not
// enter it.
TEST_F(AmbrelScanTest, FolderOnAFileSystemThatIsNoVolume) {
  const fs::path mnt = fixture_ / "mnt";
  fs::create_directory(mnt);
  if (geteuid() != 0 || std::system(("mount -t proc proc '" + mnt.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount proc";
  struct Unmount {
    fs::path p;
    ~Unmount() { std::system(("umount '" + p.string() + "'").c_str()); }
  } unmount{mnt};
  WriteTestSettings();
  for (const fs::path& p : {mnt / "1" / "fd", mnt, mnt / "sys" / "kernel"}) {
    Result r = Run({"--tsv", p.string()});
    EXPECT_EQ(r.status, 2) << p << "\n" << r.out;
    EXPECT_EQ(r.out, "") << p;
    EXPECT_TRUE(r.err.starts_with("ambrel-scan: ")) << r.err;
    EXPECT_NE(r.err.find("cannot be scanned as part of"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  Result whole = Run({"--tsv", "--sort", "0", fixture_.string()});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out,
            "ﾌｫﾙﾀﾞ名\t総ｻｲｽﾞ\tﾌｧｲﾙ数\tﾌｫﾙﾀﾞ数\t画像\n<fixture>\t4,160\t5\t4\t72.11%\n"
            "alpha\t4,000\t2\t0\t75.00%\nbeta\t150\t2\t1\t0.00%\nmnt\t0\t0\t0\t0.00%\n");
}

TEST_F(AmbrelScanTest, HelpAndVersion) {
  Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: ambrel-scan [options] [FOLDER]\n"));
  EXPECT_NE(help.out.find("--sort KEY"), std::string::npos);
  Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("ambrel-scan ") + AMBREL_VERSION + "\n");
}

}  // namespace

TEST_F(AmbrelScanTest, LargestFilesAndKindsOfFiles) {
  WriteTestSettings();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"--largest", "2", "--tsv", "@"},
       0,
       "サイズ\t占有サイズ\t最終更新\t分類\tパス\n3000\t4096\tD\t画像\talpha/a1.jpg\n1000\t4096\tD\t書庫\talpha/"
       "a2.zip\n"},
      {{"--largest=1", "--tsv", "@/beta"},
       0,
       "サイズ\t占有サイズ\t最終更新\t分類\tパス\n100\t4096\tD\tその他\tb1.txt\n"},
      {{"--types", "--tsv", "@"},
       0,
       "拡張子\tサイズ\t割合\tファイル数\t分類\njpg\t3000\t72.1%\t1\t画像\nzip\t1000\t24.0%\t1\t書庫\ntxt\t160\t3.8%"
       "\t3\tその他\n"},
      {{"--types", "@"},
       0,
       "拡張子  サイズ   割合  ファイル数  分類\n"
       ".jpg     3,000  72.1%           1  画像\n"
       ".zip     1,000  24.0%           1  書庫\n"
       ".txt       160   3.8%           3  その他\n"},
      {{"--largest", "0", "@"}, 2, ""},
      {{"--largest", "x"}, 2, ""},  // no folder named x
      {{"--largest", "--types", "@"}, 2, ""},
      {{"--types", "--load", "@"}, 2, ""},
  };
  for (Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a[0] == '@') a = fixture_.string() + a.substr(1);
    Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    std::string out = r.out;
    // The dates are the files' own: compared as present, not as text.
    for (std::size_t at; (at = out.find("\t20")) != std::string::npos;) out.replace(at + 1, 16, "D");
    if (c.status == 0)
      EXPECT_EQ(out, c.out) << c.args[0];
    else
      EXPECT_NE(r.err, "") << c.args[0];
  }
}
