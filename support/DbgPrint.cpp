// The out-of-line definitions, DbgPrintIf among them.
#define LUMETRA_DBGPRINT_OUT_OF_LINE
#include "DbgPrint.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Formats at most `bound` characters into buffer. Like the platform's bounded formatter it
// reports a text longer than the bound (or a formatting error) as a negative result.
int FormatBounded(char* buffer, size_t bound, const char* format, va_list args) {
  const int n = std::vsnprintf(buffer, bound + 1, format, args);
  if (n < 0 || static_cast<size_t>(n) > bound) return -1;
  return n;
}

// Appends the newline inside a buffer of `size` bytes. A text that fills the buffer up to its
// last byte but one has no room for both newline and terminator: it loses its last character
// to the newline, so that every printed line ends in one and lines never run together.
void AppendNewline(char* buffer, size_t size) {
  size_t len = std::strlen(buffer);
  if (len + 2 > size) len = size - 2;
  buffer[len] = '\n';
  buffer[len + 1] = '\0';
}

void PrintLong(const char* format, va_list args) {
  char buffer[1024];
  const int n = FormatBounded(buffer, 1023, format, args);
  if (n < 0 || n == 1023) buffer[1023] = '\0';  // a longer text is cut, never dropped
  AppendNewline(buffer, sizeof buffer);
  OutputDebugStringA(buffer);
}

}  // namespace

void DbgPrintShort(const char* format, ...) {
  char buffer[260];
  va_list args;
  va_start(args, format);
  const int n = FormatBounded(buffer, 259, format, args);
  va_end(args);
  if (n < 0) return;  // too long for this printer: dropped
  buffer[n] = '\0';
  AppendNewline(buffer, sizeof buffer);
  OutputDebugStringA(buffer);
}

void DbgPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintLong(format, args);
  va_end(args);
}

void DbgPrintIf(int32_t enabled, const char* format, ...) {
  if (enabled == 0) return;
  va_list args;
  va_start(args, format);
  PrintLong(format, args);
  va_end(args);
}
