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

ULONGLONG g_testTicks = 0;
ULONGLONG TestTicks() { return g_testTicks; }

// Code paced by the tick count is tested by moving a source of the test's own; the low half
// wraps as the system's does, and removing the source gives the clock back.
TEST(TimeApiTest, InstalledTickSourceDrivesBothTickCounts) {
  g_testTicks = 0x1'7FFF'FFF0ull;
  EXPECT_EQ(win32::SetTickCountSource(&TestTicks), nullptr);
  EXPECT_EQ(GetTickCount64(), 0x1'7FFF'FFF0ull);
  EXPECT_EQ(GetTickCount(), 0x7FFF'FFF0u);
  g_testTicks += 0x8000'0020ull;
  EXPECT_EQ(GetTickCount(), 0x10u);
  EXPECT_EQ(win32::SetTickCountSource(nullptr), &TestTicks);
  const ULONGLONG clock = GetTickCount64();
  EXPECT_NE(clock, g_testTicks);
  LARGE_INTEGER counter{};
  ASSERT_TRUE(QueryPerformanceCounter(&counter));
  EXPECT_LE(static_cast<ULONGLONG>(counter.QuadPart / 1000000) - clock, 1000u);
}

}  // namespace
