/*
 * Supplies the POSIX side of the platform layer: the system code page is set to UTF-8, so the two
 * text conversions only copy their input, and the other functions each wrap a few system calls.
 * ShiftJisTable builds a 64K-entry lookup through iconv, ExecutablePath reads /proc/self/exe, and
 * ResolveFolder canonicalises a folder with realpath before classifying it with stat.
 */
#include "platform/Platform.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Mbcs.h"

namespace ambrel {

void InitPlatform() { SetSystemCodePage(CodePage::Utf8); }

std::string ToSystemText(std::string_view utf8) { return std::string(utf8); }
std::string FromSystemText(std::string_view system) { return std::string(system); }

// Indexed by (lead << 8) | trail over leads 0x81–0x9F and 0xE0–0xFC and trails 0x40–0xFC except
// 0x7F: lead 0x82, trail 0xA0 fills index 0x82A0, and every unfilled slot stays 0.
std::vector<char16_t> ShiftJisTable() {
  iconv_t cd = ::iconv_open("UTF-16LE", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::vector<char16_t> table(0x10000, 0);
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      unsigned char out[8];
      char* inp = in;
      char* outp = reinterpret_cast<char*>(out);
      std::size_t inLeft = 2, outLeft = sizeof out;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // One UTF-16 unit from both bytes, or the pair is no character.
      if (::iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0 &&
          outLeft == sizeof out - 2)
        table[(lead << 8) | trail] = static_cast<char16_t>(out[0] | (out[1] << 8));
    }
  }
  ::iconv_close(cd);
  return table;
}

std::string ExecutablePath() {
  std::string buf(4096, '\0');
  // readlink writes no terminator and returns the byte count, so the string is cut to it; -1 or 0
  // gives an empty path.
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
  // realpath with a null buffer returns malloc'd memory, hence free as deleter; a path that does
  // not exist fails here as CannotOpen.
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
