// The read-ahead's job keys: their order is the lexicographic order of their numbers,
// their heads never contradict it, and keys deeper than the cut share their ancestor's.
#include "core/JobKey.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace ambrel {
namespace {

void Make(JobKey& k, const std::vector<uint32_t>& v) {
  std::vector<uint32_t> prefix(v.begin(), v.end() - 1);
  k.Assign(prefix, v.back());
}

TEST(JobKey, OrderAndHeadsFollowTheNumbersLexicographically) {
  // Numbers of every encoded width, shared prefixes, keys that are prefixes of others,
  // and keys beyond the inline room.
  const uint32_t values[] = {0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000, 0xFFFFFFF, 0x10000000, 0xFFFFFFFF};
  std::mt19937 rng(7);
  std::vector<std::vector<uint32_t>> keys;
  for (int i = 0; i < 250; ++i) {
    std::vector<uint32_t> v;
    const std::size_t length = 1 + rng() % (i < 180 ? 8 : JobKey::kMaxLength);
    for (std::size_t j = 0; j < length; ++j) v.push_back(rng() % 3 == 0 ? values[rng() % 11] : rng() % 4);
    keys.push_back(v);
    keys.push_back(std::vector<uint32_t>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(1 + rng() % length)));
  }
  std::vector<JobKey> made(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Make(made[i], keys[i]);
    ASSERT_EQ(made[i].size(), keys[i].size());
    for (std::size_t j = 0; j < keys[i].size(); ++j) ASSERT_EQ(made[i].Get(j), keys[i][j]);
  }
  for (std::size_t a = 0; a < keys.size(); ++a)
    for (std::size_t b = 0; b < keys.size(); ++b) {
      ASSERT_EQ(made[a] < made[b], keys[a] < keys[b]) << a << " " << b;
      for (bool fa : {false, true})
        for (bool fb : {false, true}) {
          const JobKey::HeadBytes ha = made[a].Head(fa), hb = made[b].Head(fb);
          if (ha == hb) continue;  // undecided: the full comparison orders them
          const bool less = fa != fb ? fa : keys[a] < keys[b];
          ASSERT_EQ(ha < hb, less) << a << " " << b << " first " << fa << fb;
        }
    }
}

TEST(JobKey, KeysBeyondTheCutTakeTheirAncestorsKey) {
  std::vector<uint32_t> path;
  for (uint32_t i = 0; i < JobKey::kMaxLength + 40; ++i) path.push_back(i % 5 + 1);
  JobKey deep, deeper, ancestor;
  deep.Assign(path.data(), path.size() - 1, path.back());
  deeper.Assign(deep, 3);
  ancestor.Assign(path.data(), JobKey::kMaxLength - 1, path[JobKey::kMaxLength - 1]);
  EXPECT_EQ(deep.size(), JobKey::kMaxLength);
  EXPECT_EQ(deeper.size(), JobKey::kMaxLength);
  for (const JobKey* k : {&deep, &deeper}) {
    EXPECT_FALSE(*k < ancestor);
    EXPECT_FALSE(ancestor < *k);
  }
  // A later sibling of a folder above the cut still comes after all of them.
  JobKey sibling;
  sibling.Assign(path.data(), 10, path[10] + 1);
  EXPECT_TRUE(deeper < sibling);
  // Setting the first number (the pass) moves a deep key as a whole.
  deeper.Set(0, 0);
  EXPECT_TRUE(deeper < ancestor);
  EXPECT_EQ(deeper.Get(0), 0u);
  EXPECT_EQ(deeper.Get(JobKey::kMaxLength - 1), path[JobKey::kMaxLength - 1]);
}

}  // namespace
}  // namespace ambrel
