// The process's thread pool (the legacy QueueUserWorkItem interface). Ordinary items share a
// bounded set of worker threads; an item flagged WT_EXECUTELONGFUNCTION may block for as long
// as it likes, so it is never left waiting behind other items: it gets an idle thread or a new
// one. Threads that stay idle for a while leave, so a pool that has finished its work holds no
// threads.
#pragma once
#include "win32/types.h"

using PTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID);
using LPTHREAD_START_ROUTINE = PTHREAD_START_ROUTINE;

#define WT_EXECUTEDEFAULT 0x00000000u
#define WT_EXECUTELONGFUNCTION 0x00000010u

// Queues function(context) on the pool. FALSE with ERROR_INVALID_PARAMETER for a null
// function, ERROR_NOT_ENOUGH_MEMORY when no thread can be had for a long item.
BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags);

namespace win32 {
// Threads the pool holds right now, busy or idle.
size_t ThreadPoolThreadCount();
// How long an idle thread waits for work before it leaves (2000 ms by default); tests shorten
// it to see the pool drain. Returns the previous value.
DWORD SetThreadPoolIdleTimeout(DWORD milliseconds);
}  // namespace win32
