// Task memory is the C heap, so memory from any part of the platform can be freed by any other.
#include <combaseapi.h>

#include <cstdlib>

LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}
void CoTaskMemFree(LPVOID pv) { std::free(pv); }
