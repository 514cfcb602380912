// The thread pool: items run with their context, long items never wait behind blocked ones,
// ordinary items beyond the thread limit still run, and idle threads leave.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ProcessCounters.h"

namespace {

using namespace std::chrono_literals;

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  bool open = false;
  std::atomic<int> finished{0};
};

DWORD WINAPI HoldUntilOpen(LPVOID context) {
  auto* gate = static_cast<Gate*>(context);
  {
    std::unique_lock lock(gate->mutex);
    ++gate->running;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
  }
  // The last touch of the gate: the test may destroy it once every item has counted itself.
  gate->finished.fetch_add(1);
  return 0;
}

void Open(Gate& gate) {
  std::lock_guard lock(gate.mutex);
  gate.open = true;
  gate.changed.notify_all();
}

bool WaitRunning(Gate& gate, int count) {
  std::unique_lock lock(gate.mutex);
  return gate.changed.wait_for(lock, 10s, [&] { return gate.running >= count; });
}

TEST(ThreadPoolTest, LongItemsRunAtOnceEvenWhenEveryOtherThreadIsBlocked) {
  // More blocked long items than the pool allows ordinary threads: each must still get a
  // thread of its own, or the last ones would never start.
  const int count = static_cast<int>(2 * std::thread::hardware_concurrency()) + 8;
  Gate gate;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(QueueUserWorkItem(HoldUntilOpen, &gate, WT_EXECUTELONGFUNCTION));
  EXPECT_TRUE(WaitRunning(gate, count));
  Open(gate);
  EXPECT_TRUE(testing_counters::Eventually([&] { return gate.finished.load() == count; }));
}

TEST(ThreadPoolTest, OrdinaryItemsBeyondTheThreadLimitWaitTheirTurn) {
  const int count = static_cast<int>(4 * std::thread::hardware_concurrency()) + 16;
  Gate gate;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(QueueUserWorkItem(HoldUntilOpen, &gate, WT_EXECUTEDEFAULT));
  // Some run at once; the pool does not start a thread per item.
  EXPECT_TRUE(WaitRunning(gate, 1));
  EXPECT_LT(win32::ThreadPoolThreadCount(), static_cast<size_t>(count));
  // A long item is not held up by the queue of blocked ordinary items.
  Gate other;
  ASSERT_TRUE(QueueUserWorkItem(HoldUntilOpen, &other, WT_EXECUTELONGFUNCTION));
  EXPECT_TRUE(WaitRunning(other, 1));
  Open(other);
  Open(gate);
  EXPECT_TRUE(testing_counters::Eventually([&] { return gate.finished.load() == count && other.finished.load() == 1; }));
}

TEST(ThreadPoolTest, IdleThreadsLeave) {
  const DWORD previous = win32::SetThreadPoolIdleTimeout(20);
  ASSERT_TRUE(testing_counters::Eventually([] { return win32::ThreadPoolThreadCount() == 0; }));
  const size_t threads = testing_counters::SettledThreadCount();
  Gate gate;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(QueueUserWorkItem(HoldUntilOpen, &gate, WT_EXECUTELONGFUNCTION));
  ASSERT_TRUE(WaitRunning(gate, 8));
  EXPECT_GE(testing_counters::ThreadCount(), threads + 8);
  Open(gate);
  EXPECT_TRUE(testing_counters::Eventually([] { return win32::ThreadPoolThreadCount() == 0; }));
  EXPECT_TRUE(testing_counters::Eventually([&] { return testing_counters::ThreadCount() == threads; }));
  win32::SetThreadPoolIdleTimeout(previous);
}

TEST(ThreadPoolTest, ANullFunctionIsRefused) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(QueueUserWorkItem(nullptr, nullptr, WT_EXECUTEDEFAULT));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SynchApiTest, EventsSignalResetAndTimeOut) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  // An auto-reset event lets one wait through per signal.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  // A manual-reset one stays signalled until reset.
  ASSERT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 1), WAIT_TIMEOUT);

  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    SetEvent(automatic);
  });
  EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
  setter.join();

  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "Global\\named"), nullptr);
}

}  // namespace
