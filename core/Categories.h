// File categories by extension, category shares of a folder's size, and the estimate of
// a folder's compressed size.
//
// Shares are the part of a folder's real size that a category takes, in 1/50000. All
// arithmetic is in double precision and every conversion to an integer truncates toward
// zero; results that rounding pushes outside 0..50000 are clamped to that range.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/FolderTree.h"

namespace ambrel {

constexpr uint32_t kShareWhole = 50000;
enum Category { Packed = 0, Picture, Movie, Document, HTML, Execute, Other };

// Whether the extension (given as the position of a name's last dot, MbStrRChr; nullptr
// when the name has no dot) stands in the list of extensions separated by ';' or ','. Whole
// tokens, without regard to case, no trimming. The list is only read. Any thread.
bool MatchExtension(const char* extension, std::string_view list);

// part * 50000 / total, truncated; 0 when total is 0; at most 50000.
uint16_t ShareOf(Size48 total, Size48 part);

// The folder's byte amount in each category, from its shares and size.
std::array<Size48, kCategoryCount> CategoryBytes(const FolderNode& folder);

// Recomputes the shares of ancestor p after amounts left it and its size was reduced
// from sizeBefore to its present size. A present size of 0 leaves the shares as they are.
void RemoveCategoryBytes(const FolderNode& p, const std::array<Size48, kCategoryCount>& amounts, Size48 sizeBefore);

// Recomputes finished folder f's shares as the size-weighted mean of its own files (its
// present shares) and its children's shares. Nothing changes when f's size is 0.
void MergeChildShares(const FolderTree& tree, NodeRef f) REQUIRES(tree.Mutex());

// The folder's estimated compressed size: each category weighted by its share and its
// ratio, Other by the rest. pratio holds seven percentages, categories 0-5 then Other;
// values outside 0..100 are taken as 0 or 100.
Size48 EstimateCompressed(const FolderNode& folder, const int32_t pratio[7]);
// The same for a share set and a size (file rows carry no shares: all Other).
Size48 EstimateCompressed(const uint16_t shares[kCategoryCount], Size48 size, const int32_t pratio[7]);

}  // namespace ambrel
