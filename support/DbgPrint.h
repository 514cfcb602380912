// Trace printers: printf-style lines to the debugger output, each with a newline added.
// They format on their own stack, allocate nothing and never throw, so they serve inside the
// crash handler and the out-of-memory handler too.
#pragma once
#include <cstdint>

void DbgPrintShort(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// DbgPrintIf guards the per-frame step trace, so with its switch at 0 it must cost one test
// and nothing else. A variadic call would cost the call and the saving of its argument
// registers; GCC inlines the test at every call site instead and forwards the arguments to
// DbgPrint only when the switch is on. The out-of-line DbgPrintIf serves everything else
// (other compilers, taking its address).
#if defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__) && !defined(LUMETRA_DBGPRINT_OUT_OF_LINE)
extern inline __attribute__((always_inline, gnu_inline, format(printf, 2, 3))) void DbgPrintIf(int32_t enabled,
                                                                                            const char* format, ...) {
  if (enabled != 0) DbgPrint(format, __builtin_va_arg_pack());
}
#else
void DbgPrintIf(int32_t enabled, const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif
