#include "platform/Platform.h"

#include <unistd.h>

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

}  // namespace ambrel
