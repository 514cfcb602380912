// Events, waits on kernel objects and Sleep. Any kernel object that a thread can wait for
// derives from win32::WaitableObject, so WaitForSingleObject serves events, threads and
// whatever else signals.
#pragma once
#include <condition_variable>
#include <mutex>

#include "win32/handles.h"
#include "win32/types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
VOID Sleep(DWORD milliseconds);

namespace win32 {

// A kernel object with a signalled state. Manual-reset objects stay signalled until reset;
// auto-reset ones let exactly one waiter through per Signal.
class WaitableObject : public KernelObject {
 public:
  explicit WaitableObject(bool manualReset, bool initiallySignalled = false)
      : m_manualReset(manualReset), m_signalled(initiallySignalled) {}

  void Signal();
  void Reset();
  // WAIT_OBJECT_0 or WAIT_TIMEOUT; INFINITE waits for ever.
  DWORD Wait(DWORD milliseconds);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  const bool m_manualReset;
  bool m_signalled;
};

}  // namespace win32
