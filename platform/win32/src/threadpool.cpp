#include "win32/threadpool.h"

#include "win32/errhandlingapi.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct WorkItem {
  LPTHREAD_START_ROUTINE function;
  PVOID context;
  bool isLong;
};

struct Pool {
  std::mutex mutex;
  std::condition_variable workArrived;
  // Long items have their own queue, served first: a thread started for one must not be
  // taken by an ordinary item queued behind a row of blocked ones.
  std::deque<WorkItem> longQueue;
  std::deque<WorkItem> queue;
  size_t threads = 0;   // alive, busy or idle
  size_t idle = 0;      // waiting for work
  size_t longBusy = 0;  // running a long item: these do not count against the default limit
  DWORD idleTimeoutMs = 2000;
  // Ordinary items are expected to be short; a few threads per core keep them moving without
  // letting a burst of them start hundreds of threads.
  const size_t defaultLimit = std::max<size_t>(4, 2 * std::thread::hardware_concurrency());

  size_t Pending() const { return longQueue.size() + queue.size(); }
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: idle threads may still wait on it at exit
  return *p;
}

void WorkerMain() {
  // A work item that overflows its stack must still reach the unhandled-exception filter.
  win32::EnsureThreadSignalStack();
  Pool& p = pool();
  std::unique_lock lock(p.mutex);
  for (;;) {
    if (p.Pending() == 0) {
      const auto idleSince = std::chrono::steady_clock::now();
      ++p.idle;
      // The deadline is recomputed after every wake so that a changed timeout applies at once.
      while (p.Pending() == 0 &&
             std::chrono::steady_clock::now() < idleSince + std::chrono::milliseconds(p.idleTimeoutMs)) {
        p.workArrived.wait_until(lock, idleSince + std::chrono::milliseconds(p.idleTimeoutMs));
      }
      --p.idle;
      if (p.Pending() == 0) {
        --p.threads;
        return;
      }
    }
    std::deque<WorkItem>& from = p.longQueue.empty() ? p.queue : p.longQueue;
    const WorkItem item = from.front();
    from.pop_front();
    if (item.isLong) ++p.longBusy;
    lock.unlock();
    // What the item throws is not caught: as with the system pool, it ends the process.
    item.function(item.context);
    lock.lock();
    if (item.isLong) --p.longBusy;
  }
}

// Called with the pool's lock held.
bool StartWorker(Pool& p) {
  try {
    std::thread(WorkerMain).detach();
  } catch (const std::system_error&) {
    return false;
  }
  ++p.threads;
  return true;
}

}  // namespace

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags) {
  if (function == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Pool& p = pool();
  const bool isLong = (flags & WT_EXECUTELONGFUNCTION) != 0;
  std::lock_guard lock(p.mutex);
  std::deque<WorkItem>& to = isLong ? p.longQueue : p.queue;
  to.push_back({function, context, isLong});
  // Idle threads that have not yet woken are already promised to the items ahead of this one.
  if (p.idle >= p.Pending()) {
    p.workArrived.notify_one();
    return TRUE;
  }
  if (isLong || p.threads - p.longBusy < p.defaultLimit) {
    if (!StartWorker(p)) {
      // An ordinary item can wait for a busy thread to come free, but not when there is none.
      if (isLong || p.threads == 0) {
        to.pop_back();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
      }
    }
  }
  return TRUE;
}

namespace win32 {

size_t ThreadPoolThreadCount() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.threads;
}

DWORD SetThreadPoolIdleTimeout(DWORD milliseconds) {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  const DWORD previous = p.idleTimeoutMs;
  p.idleTimeoutMs = milliseconds;
  p.workArrived.notify_all();  // idle threads re-read their deadline
  return previous;
}

}  // namespace win32
