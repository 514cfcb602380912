#include "win32/threadapi.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "win32/handles.h"
#include "win32/synchapi.h"

namespace win32 {
namespace {

// The thread as a kernel object: its APC queue and, once its routine returned, the signal.
class ThreadObject final : public WaitableObject {
 public:
  ThreadObject() : WaitableObject(true) {}

  bool Queue(PAPCFUNC function, ULONG_PTR parameter) {
    std::lock_guard lock(m_mutex);
    if (m_ended) return false;
    m_apcs.emplace_back(function, parameter);
    m_wake.notify_all();
    return true;
  }

  // Waits up to the time, ending early when an APC arrives; runs the queued APCs outside the
  // lock. True when at least one ran.
  bool AlertableSleep(DWORD milliseconds) {
    std::deque<std::pair<PAPCFUNC, ULONG_PTR>> ready;
    {
      std::unique_lock lock(m_mutex);
      auto pending = [&] { return !m_apcs.empty(); };
      if (milliseconds == INFINITE)
        m_wake.wait(lock, pending);
      else
        m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), pending);
      ready.swap(m_apcs);
    }
    for (auto& [function, parameter] : ready) function(parameter);
    return !ready.empty();
  }

  void Finish(DWORD code) {
    {
      std::lock_guard lock(m_mutex);
      m_ended = true;
      m_exitCode = code;
      m_apcs.clear();
    }
    Signal();
  }

  DWORD ExitCode() {
    std::lock_guard lock(m_mutex);
    return m_ended ? m_exitCode : STILL_ACTIVE;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> m_apcs;
  bool m_ended = false;
  DWORD m_exitCode = STILL_ACTIVE;
};

thread_local ThreadObject* t_self = nullptr;

}  // namespace
}  // namespace win32

uintptr_t _beginthreadex(void*, unsigned, _beginthreadex_proc_type start, void* argument, unsigned initFlag,
                         unsigned* threadId) {
  if (start == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((initFlag & CREATE_SUSPENDED) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  auto object = std::make_shared<win32::ThreadObject>();
  HANDLE handle = win32::RegisterHandle(object);
  struct Started {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned id = 0;
    bool ready = false;
  };
  auto started = std::make_shared<Started>();
  try {
    std::thread([object, start, argument, started] {
      win32::t_self = object.get();
      {
        std::lock_guard lock(started->mutex);
        started->id = static_cast<unsigned>(syscall(SYS_gettid));
        started->ready = true;
      }
      started->cv.notify_all();
      const unsigned code = start(argument);
      win32::t_self = nullptr;
      object->Finish(code);
    }).detach();
  } catch (...) {
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (threadId != nullptr) {
    std::unique_lock lock(started->mutex);
    started->cv.wait(lock, [&] { return started->ready; });
    *threadId = started->id;
  }
  return reinterpret_cast<uintptr_t>(handle);
}

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR parameter) {
  auto object = win32::LookupHandleAs<win32::ThreadObject>(thread);
  if (!object || function == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!object->Queue(function, parameter)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (alertable != FALSE && win32::t_self != nullptr)
    return win32::t_self->AlertableSleep(milliseconds) ? WAIT_IO_COMPLETION : 0;
  Sleep(milliseconds);
  return 0;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = win32::LookupHandleAs<win32::ThreadObject>(thread);
  if (!object || exitCode == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}
