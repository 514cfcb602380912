#include "win32/debugapi.h"

#include <unistd.h>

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
  std::lock_guard lock(receiverMutex());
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
