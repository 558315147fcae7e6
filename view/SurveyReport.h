// The largest files and the kinds of files below a folder (core/FileSurvey.h) as text:
// the cells the windows show, and a table aligned by display width for a terminal or
// tab-separated values for scripts (ambrel-scan --largest, --types). Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/FileSurvey.h"
#include "settings/Settings.h"

namespace ambrel {

// What a type row shows for names without an extension.
constexpr std::string_view kNoExtensionText = "(拡張子なし)";
// The category of a file in no category list.
constexpr std::string_view kOtherCategoryText = "その他";

// The names of the categories whose lists hold the extension (bits of `categories`),
// joined by ","; kOtherCategoryText for none.
std::string SurveyCategoryText(uint32_t categories, const Settings& settings);
// The extension as a row shows it: ".mp4", kNoExtensionText for "".
std::string SurveyTypeText(std::string_view extension);
// part of whole as "%d.%d%%" with one decimal, truncated; "0.0%" when whole is 0.
std::string SurveyShareText(uint64_t part, uint64_t whole);
// The file's path relative to the surveyed folder ("sub/dir/name", or "name").
std::string SurveyRelativePath(const SurveyFile& f);

// The largest list: size, occupied size, modification date, category, relative path,
// largest first. Sizes as the grid shows them (unitForm) or, in tsv, in bytes.
std::string LargestReport(const SurveyResult& r, const Settings& settings, bool unitForm, bool tsv);
// The types: extension, total size, share of the whole, files, category.
std::string TypesReport(const SurveyResult& r, const Settings& settings, bool unitForm, bool tsv);

}  // namespace ambrel
