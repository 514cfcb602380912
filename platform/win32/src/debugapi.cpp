#include "win32/debugapi.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex& receiverMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
win32::DebugOutputReceiver& receiver() {
  static auto* r = new win32::DebugOutputReceiver;
  return *r;
}

// The thread inside the receiver (0: none). A crash handler that interrupts that very thread
// (a fault inside the receiver, an abort while it runs) must not wait for the lock its own
// thread holds: its strings then go to standard error only.
std::atomic<long> g_receiverOwner{0};

long CurrentThreadId() { return syscall(SYS_gettid); }

bool toStderr() {
  static const bool on = [] {
    const char* v = std::getenv("LUMETRA_DEBUG_STDERR");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
  }();
  return on;
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  if (toStderr()) {
    // One write call per string keeps lines of different threads apart.
    ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
  }
  const long self = CurrentThreadId();
  if (g_receiverOwner.load(std::memory_order_relaxed) == self) return;
  std::lock_guard lock(receiverMutex());
  struct OwnerMark {
    explicit OwnerMark(long id) { g_receiverOwner.store(id, std::memory_order_relaxed); }
    ~OwnerMark() { g_receiverOwner.store(0, std::memory_order_relaxed); }
  } mark(self);
  if (receiver()) receiver()(text);
}

namespace win32 {
DebugOutputReceiver SetDebugOutputReceiver(DebugOutputReceiver r) {
  std::lock_guard lock(receiverMutex());
  DebugOutputReceiver previous = std::move(receiver());
  receiver() = std::move(r);
  return previous;
}
}  // namespace win32
