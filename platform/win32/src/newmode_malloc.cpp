// Linked into a binary together with ld's --wrap for malloc, calloc and realloc (target
// win32_newmode): that binary's own calls then come here, and a failed one goes to the new
// handler when the new mode is 1, as the Windows runtime does for its module.
#include <cstddef>
#include <cstdint>

#include "win32/crthandlers.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);

void* __wrap_malloc(size_t size) {
  void* p = __real_malloc(size);
  while (p == nullptr && win32::CallNewHandlerForMalloc(size)) p = __real_malloc(size);
  return p;
}

void* __wrap_calloc(size_t count, size_t size) {
  void* p = __real_calloc(count, size);
  // An overflowing count * size is refused by calloc itself; the handler cannot help there.
  while (p == nullptr && (size == 0 || count <= SIZE_MAX / size) && win32::CallNewHandlerForMalloc(count * size))
    p = __real_calloc(count, size);
  return p;
}

void* __wrap_realloc(void* block, size_t size) {
  void* p = __real_realloc(block, size);
  // realloc(block, 0) may free and return null: that is not a failure.
  while (p == nullptr && size != 0 && win32::CallNewHandlerForMalloc(size)) p = __real_realloc(block, size);
  return p;
}
}
