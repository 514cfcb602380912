#include "win32/timeapi.h"

#include <time.h>

#include <atomic>

namespace {
int64_t MonotonicNanoseconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Read on every tick query from any thread, so one atomic word rather than a callable.
std::atomic<win32::TickCountSource> g_tickSource{nullptr};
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

ULONGLONG GetTickCount64() {
  if (win32::TickCountSource source = g_tickSource.load(std::memory_order_acquire)) return source();
  return static_cast<ULONGLONG>(MonotonicNanoseconds() / 1000000LL);
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

win32::TickCountSource win32::SetTickCountSource(TickCountSource source) {
  return g_tickSource.exchange(source, std::memory_order_acq_rel);
}
