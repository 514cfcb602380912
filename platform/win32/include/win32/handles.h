// Kernel-object handles. Every HANDLE the platform gives out (files, folders, events, threads,
// file mappings) names an object in one process-wide table. Handle values are never reused, so
// a stale handle can only fail, never reach another object. CloseHandle removes the entry and
// tells the object (OnClose, e.g. to wake a thread blocked on it); the object itself lives until
// the last user that looked it up lets go of it.
#pragma once
#include <memory>

#include "win32/types.h"

namespace win32 {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called once, by CloseHandle, after the handle has left the table.
  virtual void OnClose() {}
};

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// How many handles are open; lets tests show that start/stop cycles leak none.
size_t OpenHandleCount();

}  // namespace win32

BOOL CloseHandle(HANDLE handle);
