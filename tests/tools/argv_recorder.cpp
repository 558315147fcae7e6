// A program for the tests that start other programs: writes its arguments (argv[1] on)
// to the file named by AMBREL_ARGV_RECORD, each as its length in decimal, a newline and
// its bytes, written to a temporary name first so that a reader never sees half a record.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("AMBREL_ARGV_RECORD");
  if (out == nullptr) return 2;
  std::string tmp = std::string(out) + ".part";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return 3;
  std::fprintf(f, "%d\n", argc - 1);
  for (int i = 1; i < argc; ++i) {
    std::fprintf(f, "%zu\n", std::strlen(argv[i]));
    std::fwrite(argv[i], 1, std::strlen(argv[i]), f);
    std::fputc('\n', f);
  }
  if (std::fclose(f) != 0) return 4;
  return std::rename(tmp.c_str(), out) == 0 ? 0 : 5;
}
