#include "win32/timeapi.h"

#include <time.h>

namespace {
int64_t MonotonicNanoseconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* performanceCount) {
  if (performanceCount == nullptr) return FALSE;
  performanceCount->QuadPart = MonotonicNanoseconds();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = 1000000000LL;
  return TRUE;
}

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(MonotonicNanoseconds() / 1000000LL); }

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }
