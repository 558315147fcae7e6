#include "platform/Platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/mbcs.h"

namespace ambrel {

void InitPlatform() { SetSystemCodePage(CodePage::Utf8); }

std::string ToSystemText(std::string_view utf8) { return std::string(utf8); }
std::string FromSystemText(std::string_view system) { return std::string(system); }

std::string ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

bool LocalTime(int64_t unixSeconds, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  return ::localtime_r(&t, &out) != nullptr;
}

std::string SystemErrorText(int error) {
  char buf[256];
  return ::strerror_r(error, buf, sizeof buf);
}

bool ErrorStreamIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

FolderResolution ResolveFolder(const std::string& folder, std::string& path, std::string& detail) {
  path.clear();
  detail.clear();
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  if (!real) {
    detail = std::strerror(errno);
    return FolderResolution::CannotOpen;
  }
  path = real.get();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    detail = std::strerror(errno);
    return FolderResolution::CannotOpen;
  }
  return S_ISDIR(st.st_mode) ? FolderResolution::Folder : FolderResolution::NotFolder;
}

bool OnSameFileSystem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return true;
  return sa.st_dev == sb.st_dev;
}

}  // namespace ambrel
