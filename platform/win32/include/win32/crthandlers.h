// The C runtime's failure handlers, mapped to what Linux offers.
//
// _set_new_handler: the C++ runtime's new handler (std::set_new_handler, process-wide here).
//   When operator new fails, the handler is called; a non-zero result retries the allocation,
//   zero lets it fail with std::bad_alloc. The C++ runtime does not tell its new handler the
//   size, so a failed operator new reports size 0.
// _set_new_mode(1): failed malloc, calloc and realloc calls go to the new handler too, with the
//   requested size. glibc has no hook for this, so a binary that wants it links the target
//   win32_newmode, which routes its own malloc/calloc/realloc through the handler at link time
//   (ld --wrap): like the Windows runtime's mode, it covers that module's own calls only.
// _set_invalid_parameter_handler: there is no such runtime check on Linux; the platform's own
//   runtime helpers call _invalid_parameter when they meet an invalid argument. With no handler
//   installed it ends the process (abort), as the Windows runtime does.
// Handlers for SIGABRT are installed with the C library's own signal().
#pragma once
#include <cstddef>
#include <cstdint>

using _PNH = int (*)(size_t);
_PNH _set_new_handler(_PNH pNewHandler);
_PNH _query_new_handler();
int _set_new_mode(int newhandlermode);
int _query_new_mode();

using _invalid_parameter_handler = void (*)(const wchar_t* expression, const wchar_t* function,
                                            const wchar_t* file, unsigned int line, uintptr_t pReserved);
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler pNew);
_invalid_parameter_handler _get_invalid_parameter_handler();
void _invalid_parameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file, unsigned int line,
                        uintptr_t pReserved);
// The form a release runtime uses: no text, no line.
void _invalid_parameter_noinfo();

namespace win32 {
// Calls the new handler for a failed allocation of `size` bytes when the new mode is 1; true
// means the handler made room and the allocation should be tried again.
bool CallNewHandlerForMalloc(size_t size);
}  // namespace win32
