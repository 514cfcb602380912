// Counters and clocks. The performance counter is CLOCK_MONOTONIC in nanoseconds, so its
// frequency is 1 000 000 000 and it never goes back, whichever processor the thread runs on.
// The tick counts are milliseconds of the same clock.
#pragma once
#include "win32/types.h"

BOOL QueryPerformanceCounter(LARGE_INTEGER* performanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
