// The debugger output. OutputDebugStringA hands each string whole to the process-wide sink: a
// test can capture what the module traces, and LUMETRA_DEBUG_STDERR=1 copies it to standard
// error for a person at a terminal.
#pragma once
#include <functional>
#include <string>

#include "win32/types.h"

void OutputDebugStringA(LPCSTR text);

namespace win32 {
// Installs a receiver of every debug string (nullptr removes it). Returns the previous one.
using DebugOutputReceiver = std::function<void(const char*)>;
DebugOutputReceiver SetDebugOutputReceiver(DebugOutputReceiver receiver);
}  // namespace win32
