// The tests' temporary folder: a new empty folder made with mkdtemp, removed with all it
// holds when the object ends. Folders a test made unreadable or unwritable are opened up
// first, so they go too; the removal stays on the folder's own volume (a mount left
// below it is not emptied).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace ambrel::testing {

class TempDir {
 public:
  // A folder named base/ambrel-<prefix>-XXXXXX; path is empty when it could not be made.
  explicit TempDir(const std::string& base = "/tmp", const std::string& prefix = "test")
      : path(Make(base + "/ambrel-" + prefix + "-XXXXXX")) {}
  ~TempDir() {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return;
    Remove(path, st.st_dev);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  const std::string path;

 private:
  static std::string Make(std::string pattern) {
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  // Removes p and everything below it that lies on device dev.
  static void Remove(const std::string& p, dev_t dev) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || st.st_dev != dev) return;
    if (S_ISDIR(st.st_mode)) {
      ::chmod(p.c_str(), 0700);
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(p, ec)) Remove(e.path().string(), dev);
      ::rmdir(p.c_str());
    } else {
      ::unlink(p.c_str());
    }
  }
};

}  // namespace ambrel::testing
