// Trace printers: printf-style lines to the debugger output, each with a newline added.
// They format on their own stack, allocate nothing and never throw, so they serve inside the
// crash handler and the out-of-memory handler too.
#pragma once
#include <cstdint>

void DbgPrintShort(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DbgPrintIf(int32_t enabled, const char* format, ...) __attribute__((format(printf, 2, 3)));
