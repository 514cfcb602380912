// How long CFolderWatcher::Stop takes: against a waiting worker, and right after Start while the
// worker is still queued or opening the folder. The baseline is the bare platform cost of the
// same wake-up: closing a folder handle and joining the thread that waited on it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "FolderWatcher.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TempFolder {
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lumetra-watch-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    std::filesystem::create_directories(path + "/a/b");
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  void Touch() const {
    if (FILE* f = std::fopen((path + "/prime.ini").c_str(), "wb")) {
      std::fputs("x", f);
      std::fclose(f);
    }
  }
  std::string path;
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Baseline: a thread blocked in the folder wait, woken by closing the handle.
double CloseWakeMicros(const TempFolder& folder) {
  HANDLE h = CreateFileA(folder.path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    alignas(DWORD) BYTE buffer[1024];
    DWORD bytes = 0;
    while (ReadDirectoryChangesW(h, buffer, sizeof buffer, TRUE, 0x51, &bytes, nullptr, nullptr)) waited = true;
  });
  while (!waited) {
    folder.Touch();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let it block again
  const auto begin = Clock::now();
  CloseHandle(h);
  waiter.join();
  return Micros(Clock::now() - begin);
}

double StopWaitingMicros(const TempFolder& folder) {
  CFolderWatcher watcher;
  std::atomic<bool> called{false};
  watcher.Start(folder.path, [&](std::string) { called = true; });
  while (!called) {
    folder.Touch();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto begin = Clock::now();
  watcher.Stop();
  return Micros(Clock::now() - begin);
}

double StopAfterStartMicros(const TempFolder& folder) {
  CFolderWatcher watcher;
  watcher.Start(folder.path, [](std::string) {});
  const auto begin = Clock::now();
  watcher.Stop();
  return Micros(Clock::now() - begin);
}

void BM_FolderWatcherStop(benchmark::State& state) {
  TempFolder folder;
  double wake = 0, waiting = 0, afterStart = 0, worst = 0;
  int64_t n = 0;
  for (auto _ : state) {
    wake += CloseWakeMicros(folder);
    const double w = StopWaitingMicros(folder);
    const double s = StopAfterStartMicros(folder);
    waiting += w;
    afterStart += s;
    worst = std::max({worst, w, s});
    ++n;
  }
  state.counters["close_wake_us"] = wake / n;
  state.counters["stop_waiting_us"] = waiting / n;
  state.counters["stop_after_start_us"] = afterStart / n;
  state.counters["stop_worst_us"] = worst;
  state.counters["stop_waiting_vs_close_wake"] = waiting / wake;
}
BENCHMARK(BM_FolderWatcherStop)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
