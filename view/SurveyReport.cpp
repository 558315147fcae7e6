/*
 * Turns a file survey's results into text: category names, extension labels, one-decimal shares
 * and relative paths for single cells, plus two reports (largest files, file types) built as lines
 * of cells and passed through Table. Table either joins the cells with tabs, or pads each column
 * to its widest cell by display width with two spaces between columns. In tsv mode sizes are exact
 * byte counts and names go through TsvField; otherwise sizes use SizeText and names TerminalText.
 */
#include "view/SurveyReport.h"

#include <algorithm>
#include <vector>

#include "view/Columns.h"
#include "view/Report.h"

namespace ambrel {

namespace {

// Lines of cells as a table: columns padded to their widest cell by display width,
// right-aligned where asked, two spaces apart; or tab-separated fields.
std::string Table(const std::vector<std::vector<std::string>>& lines, const std::vector<bool>& right, bool tsv) {
  std::string out;
  if (tsv) {
    for (const auto& cells : lines) {
      for (std::size_t c = 0; c < cells.size(); ++c) {
        if (c > 0) out += '\t';
        out += cells[c];
      }
      out += '\n';
    }
    return out;
  }
  // Widths are indexed by column, so no line may have more cells than `right` has flags; every
  // line built here has five.
  std::vector<int> width(right.size(), 0);
  for (const auto& cells : lines)
    for (std::size_t c = 0; c < cells.size(); ++c) width[c] = std::max(width[c], DisplayWidth(cells[c]));
  for (const auto& cells : lines) {
    std::string line;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const int pad = width[c] - DisplayWidth(cells[c]);
      const bool last = c + 1 == cells.size();
      if (c > 0) line += "  ";
      if (right[c]) line.append(static_cast<std::size_t>(pad), ' ');
      line += cells[c];
      // The last column gets no padding after it, so left-aligned lines carry no trailing spaces.
      if (!right[c] && !last) line.append(static_cast<std::size_t>(pad), ' ');
    }
    out += line;
    out += '\n';
  }
  return out;
}

std::string Bytes(uint64_t v, bool unitForm, bool tsv) {
  return tsv ? std::to_string(v) : SizeText(Size48::Saturated(v), unitForm);
}

std::string Name(std::string_view text, bool tsv) { return tsv ? TsvField(text) : TerminalText(text); }

}  // namespace

std::string SurveyCategoryText(uint32_t categories, const Settings& settings) {
  std::string out;
  for (int j = 0; j < kCategoryCount; ++j) {
    // Bit j selects category j: categories 0b101 gives the names of categories 0 and 2 joined as
    // "first,third".
    if (!(categories & (1u << j))) continue;
    if (!out.empty()) out += ',';
    out += settings.CategoryNames[static_cast<std::size_t>(j)];
  }
  return out.empty() ? std::string(kOtherCategoryText) : out;
}

std::string SurveyTypeText(std::string_view extension) {
  return extension.empty() ? std::string(kNoExtensionText) : "." + std::string(extension);
}

std::string SurveyShareText(uint64_t part, uint64_t whole) {
  if (whole == 0) return "0.0%";
  // Both at most kSize48Max, so part x 1000 fits in 64 bits.
  const uint64_t v = std::min(part, whole) * 1000 / whole;
  return std::to_string(v / 10) + "." + std::to_string(v % 10) + "%";
}

std::string SurveyRelativePath(const SurveyFile& f) { return f.folder.empty() ? f.name : f.folder + "/" + f.name; }

std::string LargestReport(const SurveyResult& r, const Settings& settings, bool unitForm, bool tsv) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back({"サイズ", "占有サイズ", "最終更新", "分類", "パス"});
  for (const SurveyFile& f : r.largest)
    lines.push_back({Bytes(f.size, unitForm, tsv), Bytes(f.occupied, unitForm, tsv), DateText(f.modified),
                     SurveyCategoryText(f.categories, settings), Name(SurveyRelativePath(f), tsv)});
  return Table(lines, {true, true, false, false, false}, tsv);
}

std::string TypesReport(const SurveyResult& r, const Settings& settings, bool unitForm, bool tsv) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back({"拡張子", "サイズ", "割合", "ファイル数", "分類"});
  for (const SurveyType& t : r.types)
    lines.push_back({tsv ? TsvField(t.extension) : TerminalText(SurveyTypeText(t.extension)),
                     Bytes(t.size, unitForm, tsv), SurveyShareText(t.size, r.size), std::to_string(t.files),
                     SurveyCategoryText(t.categories, settings)});
  return Table(lines, {false, true, true, true, false}, tsv);
}

}  // namespace ambrel
