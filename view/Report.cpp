/*
 * Turns a RowList into report text. ReportCell takes each cell from CellText, except graph
 * columns, which it writes as a percentage, a text bar or category shares. FormatReport gathers
 * the header and every row's cells and passes each one through TsvField or TerminalText. It then
 * either joins the fields with tabs or pads every column to its widest DisplayWidth. NextChar is
 * the one UTF-8 decoder that the width, terminal and TSV passes share, so all three agree on which
 * bytes are invalid.
 */
#include "view/Report.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ambrel {
namespace {

// Decodes one UTF-8 character at s[i]; returns its code point and advances i, or returns
// -1 and advances by one byte for a byte that does not begin a valid character.
int32_t NextChar(std::string_view s, std::size_t& i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length. For example, 0xE3 >> 4 is 0xE, which means 3 bytes.
  // Continuation bytes 0x80..0xBF and bytes from 0xF8 up give 0.
  const int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 1) {
    ++i;
    return b;
  }
  // A sequence cut off by the end of the text is invalid; only its lead byte is consumed.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return -1;
  }
  // 0x7F >> len keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
  int32_t cp = b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is examined again as a
      // start.
      ++i;
      return -1;
    }
    cp = (cp << 6) | (t & 0x3F);
  }
  static constexpr int32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // This rejects overlong forms (C0 80 decodes to 0, below the 2-byte minimum 0x80), values above
  // U+10FFFF and surrogates.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

bool IsWide(int32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

// These take no cells: combining marks, the kana voicing marks U+3099 and U+309A, and the
// zero-width space and joiners.
bool IsCombining(int32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x3099 || c == 0x309A || c == 0x200B ||
         c == 0x200C || c == 0x200D;
}

// Covers C0, DEL and C1.
bool IsControl(int32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void AppendPadded(std::string& out, const std::string& text, int width, HAlign align) {
  // Text already at or past the width gets no padding. Centred text puts the smaller half on the
  // left: a pad of 5 gives 2 before and 3 after.
  const int pad = std::max(0, width - DisplayWidth(text));
  const int left = align == HAlign::Right ? pad : align == HAlign::Center ? pad / 2 : 0;
  out.append(static_cast<std::size_t>(left), ' ');
  out += text;
  out.append(static_cast<std::size_t>(pad - left), ' ');
}

}  // namespace

int DisplayWidth(std::string_view text) {
  int w = 0;
  for (std::size_t i = 0; i < text.size();) {
    const int32_t c = NextChar(text, i);
    // An invalid byte counts one cell, matching the single U+FFFD that TerminalText writes for it.
    if (c < 0) {
      ++w;
    } else if (IsCombining(c)) {
    } else {
      w += IsWide(c) ? 2 : 1;
    }
  }
  return w;
}

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const int32_t c = NextChar(text, i);
    if (c < 0) {
      // Since NextChar advances one byte on failure, each invalid byte becomes its own U+FFFD.
      out += "\xEF\xBF\xBD";
    } else if (IsControl(c)) {
      out += '?';
    } else {
      // Valid characters are copied as their original bytes.
      out.append(text.substr(at, i - at));
    }
  }
  return out;
}

std::string TsvField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const int32_t c = NextChar(text, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0 || IsControl(c)) {
      // An invalid byte alone; a C1 control with all of its bytes.
      for (std::size_t k = at; k < i; ++k) {
        // For example, the lone byte 0x85 becomes \x85, while the C1 control U+0085 (bytes C2 85)
        // becomes \xc2\x85.
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[k]));
        out += hex;
      }
    } else {
      out.append(text.substr(at, i - at));
    }
  }
  return out;
}

std::string TextBar(int32_t value) {
  // Each whole tenth gives one '#'. For example, 2599 gives 2 '#' and 8 blanks, negatives give
  // none, and 10000 gives all 10.
  const int filled = std::clamp<int32_t>(value, 0, 10000) / 1000;
  std::string bar = "[";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(10 - filled), ' ');
  bar += ']';
  return bar;
}

CellContent ReportCell(const RowList& rows, int32_t i, int id, const ColumnContext& ctx, bool tsv) {
  // i indexes the row list itself, not a grid row.
  const RowRef r = rows.rows[i];
  const RowKind kind = rows.KindOf(i);
  if (id == kColGraph1 || id == kColGraph2) {
    const Settings& s = ctx.settings;
    const int mode = id == kColGraph1 ? s.GMode1 : s.GMode2;
    const int type = id == kColGraph1 ? s.GType1 : s.GType2;
    CellContent c;
    c.align = HAlign::Right;
    // An unknown mode, or a folder-only mode on a file row, gives empty right-aligned text.
    if (mode < 0 || mode > kGraphModeShareBar || (mode >= 7 && kind == RowKind::File)) return c;
    if (mode == kGraphModeShareBar) {
      std::string out;
      FolderNode n = RowNode(r);
      for (int k = 0; k < kCategoryCount; ++k) {
        // Categories without a share are left out; the ones shown are separated by single spaces.
        if (n.share(k) == 0) continue;
        if (!out.empty()) out += ' ';
        out += s.CategoryNames[k];
        out += ' ';
        out += ShareText(n.share(k));
      }
      c.text = std::move(out);
      c.align = HAlign::Left;
      return c;
    }
    const int32_t v = GraphValue(r, mode, ctx);
    // TSV always gets the plain number, whatever the display type.
    if (tsv || type == 1) {
      c.text = PercentText(v);
    } else if (type == 2) {
      c.text = TextBar(v);
      c.align = HAlign::Left;
    } else {
      // Type 0, and any type other than 1 or 2, gives the number, a space and the bar.
      c.text = PercentText(v) + " " + TextBar(v);
    }
    return c;
  }
  // Every other column reads exactly as the grid shows it.
  return CellText(r, kind, id, ctx);
}

std::string FormatReport(const RowList& rows, const ColumnContext& ctx, bool tsv) {
  int ids[kColumnCount];
  // n is the number of shown columns; ids holds them in display order.
  const int n = ShownColumns(ctx.settings.ColumnOrder, ids);
  // table[0] is the header line; every cell already made safe for the output form.
  std::vector<std::vector<std::string>> table(static_cast<std::size_t>(rows.rowCount) + 1);
  std::vector<std::vector<HAlign>> align(table.size());
  for (std::size_t line = 0; line < table.size(); ++line) {
    for (int c = 0; c < n; ++c) {
      const int id = ids[c];
      std::string text;
      // Header cells keep the column's own alignment; row cells take the alignment their content
      // asks for.
      HAlign a = ColumnAlignment(id);
      if (line == 0) {
        text = HeaderText(id, ctx.settings);
      } else {
        CellContent cell = ReportCell(rows, static_cast<int32_t>(line) - 1, id, ctx, tsv);
        // Names are in the system code page; the report is UTF-8 program text.
        text = id == kColName ? FromSystemText(cell.text) : std::move(cell.text);
        a = cell.align;
      }
      // Cells are made safe before widths are measured, so the padding matches what is printed.
      table[line].push_back(tsv ? TsvField(text) : TerminalText(text));
      align[line].push_back(a);
    }
  }
  std::string out;
  if (tsv) {
    for (const auto& line : table) {
      for (int c = 0; c < n; ++c) {
        if (c > 0) out += '\t';
        out += line[c];
      }
      out += '\n';
    }
    return out;
  }
  std::vector<int> width(static_cast<std::size_t>(n), 0);
  // Widths include the header line.
  for (const auto& line : table)
    for (int c = 0; c < n; ++c) width[c] = std::max(width[c], DisplayWidth(line[c]));
  for (std::size_t l = 0; l < table.size(); ++l) {
    // The line is built with two-space separators and padding, then its trailing blanks are
    // removed before it is appended.
    std::string text;
    for (int c = 0; c < n; ++c) {
      if (c > 0) text += "  ";
      AppendPadded(text, table[l][c], width[c], align[l][c]);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  }
  return out;
}

}  // namespace ambrel
