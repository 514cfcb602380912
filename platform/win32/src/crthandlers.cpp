#include "win32/crthandlers.h"
#include <malloc.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

std::atomic<_PNH> g_newHandler{nullptr};
std::atomic<int> g_newMode{0};
std::atomic<_invalid_parameter_handler> g_invalidParameterHandler{nullptr};

std::mutex g_newHandlerMutex;
bool g_stdHandlerTaken = false;
std::new_handler g_previousStdHandler = nullptr;

// What operator new calls when it finds no memory. The runtime does not say how much was
// asked for, so the handler is told 0.
void NewHandlerTrampoline() {
  _PNH handler = g_newHandler.load(std::memory_order_acquire);
  if (handler != nullptr && handler(0) != 0) return;  // the handler made room: try again
  throw std::bad_alloc();
}

}  // namespace

_PNH _set_new_handler(_PNH handler) {
  std::lock_guard lock(g_newHandlerMutex);
  _PNH previous = g_newHandler.exchange(handler, std::memory_order_acq_rel);
  if (handler != nullptr && !g_stdHandlerTaken) {
    g_previousStdHandler = std::set_new_handler(NewHandlerTrampoline);
    g_stdHandlerTaken = true;
  } else if (handler == nullptr && g_stdHandlerTaken) {
    // Give operator new back its own behaviour, unless someone replaced ours since.
    std::new_handler current = std::set_new_handler(g_previousStdHandler);
    if (current != NewHandlerTrampoline) std::set_new_handler(current);
    g_stdHandlerTaken = false;
  }
  return previous;
}

_PNH _query_new_handler() { return g_newHandler.load(std::memory_order_acquire); }

int _set_new_mode(int mode) {
  if (mode != 0 && mode != 1) {
    _invalid_parameter_noinfo();
    return -1;
  }
  return g_newMode.exchange(mode);
}

int _query_new_mode() { return g_newMode.load(); }

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler) {
  return g_invalidParameterHandler.exchange(handler, std::memory_order_acq_rel);
}

_invalid_parameter_handler _get_invalid_parameter_handler() {
  return g_invalidParameterHandler.load(std::memory_order_acquire);
}

void _invalid_parameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned int line,
                        uintptr_t reserved) {
  _invalid_parameter_handler handler = g_invalidParameterHandler.load(std::memory_order_acquire);
  if (handler != nullptr) {
    handler(expression, function, file, line, reserved);
    return;
  }
  static const char kMessage[] = "invalid parameter passed to a runtime function\n";
  ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  std::abort();
}

void _invalid_parameter_noinfo() { _invalid_parameter(nullptr, nullptr, nullptr, 0, 0); }

namespace win32 {
bool CallNewHandlerForMalloc(size_t size) {
  if (g_newMode.load(std::memory_order_relaxed) != 1) return false;
  _PNH handler = g_newHandler.load(std::memory_order_acquire);
  return handler != nullptr && handler(size) != 0;
}
}  // namespace win32

void* _aligned_malloc(size_t size, size_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  void* block = nullptr;
  // posix_memalign wants at least a pointer's alignment; a stricter one is still honoured.
  const int error = posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size == 0 ? 1 : size);
  if (error != 0) {
    errno = error;
    return nullptr;
  }
  return block;
}

void _aligned_free(void* block) { free(block); }
