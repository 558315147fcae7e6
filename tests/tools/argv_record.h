// Reads what tests/tools/argv_recorder wrote (see there), waiting for it to appear.
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ambrel::testing {

// The arguments recorded in file, or nothing when no record appeared within timeout.
inline bool ReadArgvRecord(const std::string& file, std::vector<std::string>& args,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (::access(file.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  std::size_t pos = 0;
  auto number = [&](std::size_t& n) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return false;
    n = std::stoul(text.substr(pos, nl - pos));
    pos = nl + 1;
    return true;
  };
  std::size_t count = 0;
  if (!number(count)) return false;
  args.clear();
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t len = 0;
    if (!number(len) || pos + len > text.size()) return false;
    args.push_back(text.substr(pos, len));
    pos += len + 1;
  }
  return true;
}

}  // namespace ambrel::testing
