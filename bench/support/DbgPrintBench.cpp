// What a trace line costs: DbgPrintIf with its switch at 0 (the per-frame step trace when
// "DbgLog" is 0) beside an empty loop, and a printed line with a receiver that discards it.
#include <benchmark/benchmark.h>
#include <windows.h>

#include "DbgPrint.h"

namespace {

// Read through a volatile so the switch is a run-time value, as m_iDbgLog is.
volatile int32_t g_dbgLog = 0;

void BM_EmptyLoop(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(i);
    ++i;
  }
}
BENCHMARK(BM_EmptyLoop);

void BM_DbgPrintIfOff(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    DbgPrintIf(g_dbgLog, "Zorv : D_Y2_Y4_OK frame %d, %s", i, "YUY2");
    benchmark::DoNotOptimize(i);
    ++i;
  }
}
BENCHMARK(BM_DbgPrintIfOff);

void BM_DbgPrintDiscarded(benchmark::State& state) {
  auto previous = win32::SetDebugOutputReceiver([](const char* text) { benchmark::DoNotOptimize(text); });
  int i = 0;
  for (auto _ : state) {
    DbgPrint("Zorv : D_Y2_Y4_OK frame %d, %s", i, "YUY2");
    ++i;
  }
  win32::SetDebugOutputReceiver(std::move(previous));
}
BENCHMARK(BM_DbgPrintDiscarded);

}  // namespace

BENCHMARK_MAIN();
