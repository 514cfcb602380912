// The folder that holds the platform's machine-wide state (registry hives, the locks and
// bookkeeping of named shared memory). LUMETRA_PLATFORM_ROOT moves it, so that every test can
// run against a machine of its own; without it the root is $XDG_RUNTIME_DIR/lumetra-platform
// when that variable names an absolute folder, else /tmp/lumetra-platform-<uid>.
//
// The root and the folders under it are created private to the current user (0700). An existing
// root that is not a real folder owned by the current user, or that others may write, is refused:
// whoever can write there decides which module file a class lookup loads.
#pragma once
#include <string>

#include "win32/types.h"

namespace win32 {

// The root as configured, not yet checked. Read from the environment at every call.
std::string PlatformRootPath();

// Makes sure <root>/<sub> exists and is private; gives its path. On failure: a trace line,
// false and a Win32 error code in *error (ERROR_ACCESS_DENIED for a foreign or open folder).
bool PlatformStateDir(const char* sub, std::string& path, DWORD* error);

}  // namespace win32
