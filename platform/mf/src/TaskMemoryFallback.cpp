// Task memory for the attribute stores until the COM library provides CoTaskMemAlloc: weak
// definitions, so the COM library's own ones take their place once it is linked in. Both sides
// use the C heap, so memory allocated by either may be freed by the other.
#include <propidl.h>

#include <cstdlib>

__attribute__((weak)) LPVOID CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
__attribute__((weak)) void CoTaskMemFree(LPVOID pv) { std::free(pv); }
