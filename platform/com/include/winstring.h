// Windows Runtime strings: immutable, counted UTF-16 strings. The empty string is the null HSTRING.
#pragma once
#include <hstring.h>

using PCNZWCH = const WCHAR*;
using PCWSTR = const WCHAR*;

// length 0 gives a null HSTRING and S_OK; a null source with a non-zero length E_POINTER; a
// null out-pointer E_INVALIDARG.
HRESULT WindowsCreateString(PCNZWCH sourceString, UINT32 length, HSTRING* string);
HRESULT WindowsDeleteString(HSTRING string);
// The characters, terminated; "" with length 0 for the null HSTRING. length may be null.
PCWSTR WindowsGetStringRawBuffer(HSTRING string, UINT32* length);
UINT32 WindowsGetStringLen(HSTRING string);
