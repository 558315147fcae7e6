// Where a copy of the program keeps Ambrel.ini and the saved trees: beside the executable
// for a build folder or a portable folder, $XDG_CONFIG_HOME/ambrel for an installed copy
// (root included). The last test installs the built tree with `cmake --install` into a
// temporary prefix and runs the installed ambrel-scan.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "settings/Settings.h"

using namespace ambrel;

namespace {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with everything in it.
struct TempFolder {
  fs::path path;
  TempFolder() {
    char tmpl[] = "/tmp/ambrel_program_dir_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Sets an environment variable (or unsets it, for nullopt) for the lifetime of the object.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::vector<std::string> SavedTrees(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with("Drive_")) found.push_back(e.path().filename().string());
  return found;
}

TEST(ProgramDir, InstalledCopiesUseTheConfigFolderOthersTheirOwn) {
  TempFolder tmp;
  const fs::path& t = tmp.path;
  fs::create_directories(t / "portable");
  fs::create_directories(t / "tools" / "bin");   // a bin folder with no installed prefix around it
  fs::create_directories(t / "prefix" / "bin");  // what `cmake --install --prefix` leaves
  fs::create_directories(t / "prefix" / "share" / "ambrel");
  const std::string cfg = (t / "cfg").string(), home = (t / "home").string();
  EnvVar xdg("XDG_CONFIG_HOME", cfg);
  EnvVar homeVar("HOME", home);

  struct Case {
    std::string exe, programDir;
  };
  const Case cases[] = {
      {std::string(AMBREL_TEST_BINARY_DIR) + "/ambrel-scan", AMBREL_TEST_BINARY_DIR},  // the build folder
      {(t / "portable" / "ambrel").string(), (t / "portable").string()},
      {(t / "tools" / "bin" / "ambrel").string(), (t / "tools" / "bin").string()},
      {(t / "prefix" / "bin" / "ambrel").string(), cfg + "/ambrel"},
      // System bin folders, writable for root: still not the program folder.
      {"/usr/bin/ambrel", cfg + "/ambrel"},
      {"/usr/local/bin/ambrel-scan", cfg + "/ambrel"},
  };
  for (const Case& c : cases) EXPECT_EQ(FindProgramDir(c.exe), c.programDir) << c.exe;

  // Without XDG_CONFIG_HOME (or with a relative one): ~/.config/ambrel.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
    EnvVar noXdg("XDG_CONFIG_HOME", value);
    EXPECT_EQ(FindProgramDir("/usr/bin/ambrel"), home + "/.config/ambrel");
    EXPECT_EQ(FindProgramDir((t / "portable" / "ambrel").string()), (t / "portable").string());
  }
}

// The built tree installed into a temporary prefix: its ambrel-scan saves its tree in
// the configuration folder, never in the prefix; the same executable copied into a
// portable folder saves beside itself.
TEST(InstalledCopy, KeepsItsFilesInTheConfigFolder) {
  TempFolder tmp;
  const fs::path prefix = tmp.path / "prefix", cfg = tmp.path / "cfg", home = tmp.path / "home";
  const fs::path data = tmp.path / "data", portable = tmp.path / "portable";
  fs::create_directories(data / "sub");
  std::ofstream(data / "sub" / "file.txt") << "some bytes";
  fs::create_directories(home);
  fs::create_directories(portable);
  fs::permissions(portable, fs::perms(0755));
  const unsigned portableMode = static_cast<unsigned>(fs::status(portable).permissions());

  const std::string install = std::string("'") + AMBREL_CMAKE_COMMAND + "' --install '" + AMBREL_TEST_BINARY_DIR +
                              "' --prefix '" + prefix.string() + "' >'" + (tmp.path / "install.log").string() +
                              "' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const fs::path installed = prefix / "bin" / "ambrel-scan";
  ASSERT_TRUE(fs::exists(installed));
  EXPECT_TRUE(fs::exists(prefix / "share" / "ambrel" / "installed"));
  EXPECT_TRUE(fs::exists(prefix / "share" / "man" / "man1" / "ambrel-scan.1.gz"));

  auto run = [&](const fs::path& exe, const std::string& env) {
    const std::string cmd = "env -u XDG_CONFIG_HOME HOME='" + home.string() + "' " + env + " '" + exe.string() +
                            "' --tsv --save '" + data.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  EXPECT_EQ(run(installed, "XDG_CONFIG_HOME='" + cfg.string() + "'"), 0);
  EXPECT_FALSE(SavedTrees(cfg / "ambrel").empty());
  EXPECT_TRUE(SavedTrees(prefix / "bin").empty());
  // The per-user folder the program made and its files are the user's alone.
  auto modeOf = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
  EXPECT_EQ(modeOf(cfg / "ambrel"), 0700u);
  for (const std::string& name : SavedTrees(cfg / "ambrel")) EXPECT_EQ(modeOf(cfg / "ambrel" / name), 0600u) << name;

  EXPECT_EQ(run(installed, ""), 0);  // no XDG_CONFIG_HOME: ~/.config/ambrel
  EXPECT_FALSE(SavedTrees(home / ".config" / "ambrel").empty());
  EXPECT_TRUE(SavedTrees(prefix / "bin").empty());

  fs::copy_file(installed, portable / "ambrel-scan");
  fs::remove_all(cfg);
  EXPECT_EQ(run(portable / "ambrel-scan", "XDG_CONFIG_HOME='" + cfg.string() + "'"), 0);
  EXPECT_FALSE(SavedTrees(portable).empty());
  EXPECT_FALSE(fs::exists(cfg));
  // A portable copy's files too; its folder, the user's, keeps its mode.
  for (const std::string& name : SavedTrees(portable)) EXPECT_EQ(modeOf(portable / name), 0600u) << name;
  EXPECT_EQ(modeOf(portable), portableMode);
}

}  // namespace
