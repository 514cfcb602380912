// Profile (INI) files read the Windows way: "[section]" lines, then "key=value" lines; section
// and key names compare without regard to case, keys and values lose the blanks around them,
// one pair of quotes around a value is removed, and lines starting with ';' are comments. The
// file name may use backslashes as separators, as module code writes them.
#pragma once
#include "win32/types.h"

// Copies the value of key in section (or the default when the file, the section or the key is
// missing) into buffer, cut to size - 1 characters. Returns the characters copied, without the
// terminator. A null section or key is not offered here: the default is returned.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName);
