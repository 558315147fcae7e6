// The man pages in man/ against the programs' --help: every long option the help lists
// is described in the page's OPTIONS section, and the section describes no other; the
// page's title line names the program's version.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The long options at the start of the help's indented option lines ("  --sort KEY ...").
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> found;
  static const std::regex line(R"((?:^|\n)  (--[a-z][a-z-]*))");
  for (std::sregex_iterator i(help.begin(), help.end(), line), end; i != end; ++i) found.insert((*i)[1]);
  return found;
}

// The long options named in the tag lines (.TP, then .B/.BI/.BR) of the page's OPTIONS
// section, "\-" read as "-".
std::set<std::string> ManOptions(const fs::path& page) {
  std::ifstream in(page);
  std::set<std::string> found;
  std::string text, previous;
  bool inOptions = false;
  static const std::regex option(R"(\\-\\-([a-z][a-z\\-]*))");
  while (std::getline(in, text)) {
    if (text.starts_with(".SH")) inOptions = text == ".SH OPTIONS";
    if (inOptions && previous == ".TP") {
      for (std::sregex_iterator i(text.begin(), text.end(), option), end; i != end; ++i)
        found.insert("--" + std::regex_replace((*i)[1].str(), std::regex(R"(\\-)"), "-"));
    }
    previous = text;
  }
  return found;
}

TEST(ManPages, DescribeEveryOptionOfTheHelpAndNoOther) {
  const fs::path man = fs::path(AMBREL_TEST_SOURCE_DIR) / ".." / "man";
  int checked = 0;
  for (const char* program : {"ambrel-scan", "ambrel"}) {
    const fs::path exe = fs::path(AMBREL_TEST_BINARY_DIR) / program;
    if (!fs::exists(exe)) continue;  // the window is not built
    const fs::path page = man / (std::string(program) + ".1");
    ASSERT_TRUE(fs::exists(page)) << page;
    const std::set<std::string> help = HelpOptions(Output("'" + exe.string() + "' --help"));
    EXPECT_TRUE(help.count("--help") && help.count("--version")) << program;
    EXPECT_EQ(ManOptions(page), help) << program;
    std::ifstream in(page);
    std::string title;
    std::getline(in, title);
    EXPECT_NE(title.find(std::string("\"Ambrel ") + AMBREL_VERSION + "\""), std::string::npos) << title;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
