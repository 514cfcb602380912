// Process status: the executable of a process.
#pragma once
#include "win32/types.h"

// The executable of a process (only the current one is known here; hModule null).
DWORD K32GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize);
