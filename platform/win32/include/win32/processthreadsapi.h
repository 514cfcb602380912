// Identities of the current process and thread. Thread ids are the kernel's thread ids, the
// same numbers /proc/self/task lists, so a minidump's thread list and its exception stream
// agree with them. All of these are async-signal-safe.
#pragma once
#include "win32/types.h"

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
// A pseudo handle (-2) that names the calling thread.
HANDLE GetCurrentThread();
