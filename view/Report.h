// The rows of the folder view as text: a table aligned by display width for a terminal,
// or tab-separated values for scripts. Used by the command-line report (ambrel-scan).
// Pure functions of their inputs apart from the records they read; the caller holds the
// tree's lock or knows that no scan runs.
#pragma once

#include <string>
#include <string_view>

#include "view/Columns.h"
#include "view/Rows.h"

namespace ambrel {

// The number of terminal cells UTF-8 text takes: 2 for East Asian wide and full-width
// characters (漢字, かな, "Ｐ"), 1 for half-width katakana ("ﾌｫﾙﾀﾞ") and other
// characters, 0 for combining marks; a byte that is not valid UTF-8 takes 1 (it is shown
// as a replacement character).
int DisplayWidth(std::string_view text);

// Text that is safe to write to a terminal: control characters (C0, DEL, C1) become '?',
// bytes that are not valid UTF-8 become U+FFFD, so that no name can send escape
// sequences to the terminal or break a line.
std::string TerminalText(std::string_view text);
// A field of tab-separated values that keeps every byte recoverable: backslash, tab, LF
// and CR as \\, \t, \n, \r; other control bytes and bytes that are not valid UTF-8 as
// \xHH (two lower-case hex digits); everything else as it is.
std::string TsvField(std::string_view text);

// The text bar of a value 0 .. 10000: "[" + 10 cells, one '#' per whole tenth, "]".
std::string TextBar(int32_t value);

// The report text of one cell of entry i: the grid's cell text; a graph column (modes 0
// to 12) as its percentage and, when its display type asks for a bar, the text bar
// (type 0 number and bar, 1 number, 2 bar; tsv: always the number alone); mode 13 as the
// categories' names with their shares, the categories of no share left out. With the
// cell's alignment.
CellContent ReportCell(const RowList& rows, int32_t i, int columnId, const ColumnContext& ctx, bool tsv);

// The whole report of the rows: a header line with the shown columns' headers, then one
// line per row, every line ending in '\n'. Terminal form: columns two spaces apart, each
// as wide as its widest text, aligned as the grid aligns it (headers as their column);
// no trailing blanks. TSV form: fields separated by tabs (TsvField).
std::string FormatReport(const RowList& rows, const ColumnContext& ctx, bool tsv);

}  // namespace ambrel
