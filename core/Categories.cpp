/*
 * Matches extensions against category lists and converts between bytes and category shares in
 * 1/50000 of a folder's size. Each conversion goes through doubles: multiplying by 0.00002 turns a
 * share into a fraction, and multiplying by 50000 turns one back. ClampShare bounds each share
 * that comes out. EstimateCompressed weights a size by per-category ratios.
 */
#include "core/Categories.h"

#include <cmath>

#include "platform/Mbcs.h"

namespace ambrel {
namespace {

uint16_t ClampShare(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= kShareWhole) return kShareWhole;
  return static_cast<uint16_t>(v);
}

double AsDouble(Size48 s) { return static_cast<double>(s.value()); }

}  // namespace

bool MatchExtension(const char* extension, std::string_view list) {
  if (extension == nullptr) return false;
  // extension points at the dot, so one past it is the bare extension that is compared with each
  // token.
  std::string_view ext(extension + 1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = list.find_first_of(";,", start);
    std::string_view token = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (EqualNoCase(ext, token)) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

uint16_t ShareOf(Size48 total, Size48 part) {
  if (total.IsZero()) return 0;
  // For part 300 of total 1200, 300 * 50000 / 1200 gives 12500.
  return ClampShare(std::trunc(AsDouble(part) * 50000.0 / AsDouble(total)));
}

std::array<Size48, kCategoryCount> CategoryBytes(const FolderNode& folder) {
  std::array<Size48, kCategoryCount> a{};
  double s = AsDouble(folder.size());
  for (int i = 0; i < kCategoryCount; ++i) {
    double x = folder.share(i) * s * 0.00002;
    // x is split into a Size48: the part above 2^32 goes into high and the remainder into low.
    a[i].high = static_cast<uint16_t>(static_cast<uint64_t>(std::trunc(x / 4294967296.0)));
    a[i].low = static_cast<uint32_t>(std::fmod(x, 4294967296.0));
  }
  return a;
}

void RemoveCategoryBytes(const FolderNode& p, const std::array<Size48, kCategoryCount>& amounts, Size48 sizeBefore) {
  double sNew = AsDouble(p.size());
  if (sNew == 0) return;
  double sOld = AsDouble(sizeBefore);
  for (int i = 0; i < kCategoryCount; ++i) {
    // Takes the bytes the category held before (share * old size / 50000), less the amount
    // removed, as a share of the new size. Share 25000 of 1000 with 200 removed and a new size of
    // 800 gives 300 * 50000 / 800 = 18750.
    double v = std::trunc((p.share(i) * sOld * 0.00002 - AsDouble(amounts[i])) * 50000.0 / sNew);
    p.setShare(i, ClampShare(v));
  }
}

void MergeChildShares(const FolderTree& tree, NodeRef f) {
  FolderNode fn = tree.node(f);
  double s = AsDouble(fn.size());
  if (!(s > 0)) return;
  double b[kCategoryCount];
  for (int i = 0; i < kCategoryCount; ++i) b[i] = fn.share(i) * s;
  // Each child replaces the folder's own share by its share over the child's bytes. Size 100 at
  // 10000 with a child of 40 at 50000 gives (1,000,000 + 40 * 40,000) / 100 = 26000.
  tree.ForEachChild(f, [&](NodeRef c) {
    FolderNode cn = tree.node(c);
    double cs = AsDouble(cn.size());
    for (int i = 0; i < kCategoryCount; ++i)
      b[i] += static_cast<double>(static_cast<int32_t>(cn.share(i)) - static_cast<int32_t>(fn.share(i))) * cs;
  });
  for (int i = 0; i < kCategoryCount; ++i) fn.setShare(i, ClampShare(std::trunc(b[i] / s)));
}

Size48 EstimateCompressed(const uint16_t shares[kCategoryCount], Size48 size, const int32_t pratio[7]) {
  auto ratio = [&](int i) -> int64_t { return pratio[i] < 0 ? 0 : pratio[i] > 100 ? 100 : pratio[i]; };
  // Other's ratio starts over all 50000 parts, then each category's share swaps Other's ratio for
  // its own.
  int64_t sum = ratio(6) * 50000;
  for (int i = 0; i < kCategoryCount; ++i) sum += static_cast<int64_t>(shares[i]) * (ratio(i) - ratio(6));
  uint32_t d = static_cast<uint32_t>(sum);
  double x = static_cast<double>(d) * AsDouble(size);
  long double lx = x;
  uint64_t hi = static_cast<uint64_t>(std::trunc(lx * 3.0517578125e-12L)) & 0xFFFFFFFFu;
  uint64_t lo = static_cast<uint64_t>(std::fmod(std::trunc(lx * 0.0000002L), 65536.0L));
  return Size48::Saturated((hi << 16) | lo);
}

Size48 EstimateCompressed(const FolderNode& folder, const int32_t pratio[7]) {
  uint16_t shares[kCategoryCount];
  for (int i = 0; i < kCategoryCount; ++i) shares[i] = folder.share(i);
  return EstimateCompressed(shares, folder.size(), pratio);
}

}  // namespace ambrel
