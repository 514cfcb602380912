// The performance counter and the tick counts run on the monotonic clock.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(TimeApiTest, CountersAreMonotonicAndAgree) {
  LARGE_INTEGER frequency{}, before{}, after{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1000000000LL);
  const ULONGLONG ticksBefore = GetTickCount64();
  ASSERT_TRUE(QueryPerformanceCounter(&before));
  Sleep(20);
  ASSERT_TRUE(QueryPerformanceCounter(&after));
  const ULONGLONG ticksAfter = GetTickCount64();
  EXPECT_GE(after.QuadPart - before.QuadPart, 20LL * 1000000);
  EXPECT_GE(ticksAfter - ticksBefore, 20u);
  EXPECT_LE(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(ticksAfter)), 1000u);  // the low half
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
}

}  // namespace
