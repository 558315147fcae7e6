// The "←Back" ring of the folders shown last.
#include "session/BackRing.h"

#include <gtest/gtest.h>

#include <string>

namespace ambrel {
namespace {

TEST(BackRingWalk, TenEntriesAndBounds) {
  BackRing ring;
  EXPECT_FALSE(ring.StepBack());
  for (int i = 0; i < 12; ++i) ring.Record("/f" + std::to_string(i));
  ring.Record("/f11");  // the folder shown again: no new entry
  int steps = 0;
  while (ring.StepBack()) ++steps;
  EXPECT_EQ(steps, 9);  // ten entries kept: /f2 ... /f11
  EXPECT_EQ(ring.Current(), "/f2");
  EXPECT_FALSE(ring.StepBack());
  while (ring.StepForward()) {
  }
  EXPECT_EQ(ring.Current(), "/f11");
}

TEST(BackRingWalk, ARecordAfterSteppingBackDropsTheNewerEntries) {
  BackRing ring;
  for (const char* p : {"/a", "/b", "/c"}) ring.Record(p);
  ASSERT_TRUE(ring.StepBack());  // at /b
  ring.Record("/x");
  EXPECT_FALSE(ring.StepForward());
  ASSERT_TRUE(ring.StepBack());
  EXPECT_EQ(ring.Current(), "/b");
  ASSERT_TRUE(ring.StepBack());
  EXPECT_EQ(ring.Current(), "/a");
  EXPECT_FALSE(ring.StepBack());
}

}  // namespace
}  // namespace ambrel
