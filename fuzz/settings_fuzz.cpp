// Fuzz target for the settings reader: any bytes give a model whose file reads back to
// the same file (after one round that drops what cannot be written).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/Settings.h"

using namespace ambrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WindowBounds bounds{10, 20, 640, 480};
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Settings a;
  MainWindowLayout layout = ParseSettings(a, text, bounds);
  if (layout.columnWidths.empty() || layout.columnWidths.size() > static_cast<size_t>(kColumnCount)) std::abort();
  if (a.ColumnOrder[0] != 0) std::abort();
  std::string t1 = FormatSettings(a);
  Settings b;
  ParseSettings(b, t1, bounds);
  std::string t2 = FormatSettings(b);
  Settings c;
  ParseSettings(c, t2, bounds);
  if (FormatSettings(c) != t2) std::abort();
  return 0;
}
