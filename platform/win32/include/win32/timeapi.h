// Counters and clocks. The performance counter is CLOCK_MONOTONIC in nanoseconds, so its
// frequency is 1 000 000 000 and it never goes back, whichever processor the thread runs on.
// The tick counts are milliseconds of the same clock, unless a tick source has been installed:
// then they come from it, so that a test can move time for code paced by GetTickCount without
// sleeping.
#pragma once
#include "win32/types.h"

BOOL QueryPerformanceCounter(LARGE_INTEGER* performanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

namespace win32 {
// Milliseconds, as GetTickCount64 would give them.
using TickCountSource = ULONGLONG (*)();
// Makes GetTickCount and GetTickCount64 read `source` (nullptr: the monotonic clock again).
// Returns the previous source. The performance counter is not affected.
TickCountSource SetTickCountSource(TickCountSource source);
}  // namespace win32
