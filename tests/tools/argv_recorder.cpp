// A program for the tests that start other programs: writes its arguments (argv[1] on)
// to the file named by AMBREL_ARGV_RECORD, each as its length in decimal, a newline and
// its bytes, written to a temporary name first so that a reader never sees half a record.
// Windows: the arguments as the C runtime splits the wide command line, written in UTF-8,
// so that a character the code page cannot hold is recorded as it was given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace {

// 0, or the status telling what failed.
int Write(std::FILE* f, const std::vector<std::string>& args) {
  if (f == nullptr) return 3;
  std::fprintf(f, "%zu\n", args.size());
  for (const std::string& a : args) {
    std::fprintf(f, "%zu\n", a.size());
    std::fwrite(a.data(), 1, a.size(), f);
    std::fputc('\n', f);
  }
  return std::fclose(f) == 0 ? 0 : 4;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  const wchar_t* out = _wgetenv(L"AMBREL_ARGV_RECORD");
  if (out == nullptr) return 2;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const int n = static_cast<int>(std::wcslen(argv[i]));
    std::string a(static_cast<std::size_t>(n) * 4, '\0');
    a.resize(static_cast<std::size_t>(
        n == 0 ? 0
               : WideCharToMultiByte(CP_UTF8, 0, argv[i], n, a.data(), static_cast<int>(a.size()), nullptr, nullptr)));
    args.push_back(std::move(a));
  }
  const std::wstring tmp = std::wstring(out) + L".part";
  if (const int failed = Write(_wfopen(tmp.c_str(), L"wb"), args)) return failed;
  return _wrename(tmp.c_str(), out) == 0 ? 0 : 5;
}
#else
int main(int argc, char** argv) {
  const char* out = std::getenv("AMBREL_ARGV_RECORD");
  if (out == nullptr) return 2;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string tmp = std::string(out) + ".part";
  if (const int failed = Write(std::fopen(tmp.c_str(), "wb"), args)) return failed;
  return std::rename(tmp.c_str(), out) == 0 ? 0 : 5;
}
#endif
