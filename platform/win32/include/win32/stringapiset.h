// Code-page conversions. The system's ANSI code page here is UTF-8 (GetACP gives CP_UTF8), so
// CP_ACP, CP_OEMCP, CP_THREAD_ACP and CP_UTF8 all convert between UTF-8 and UTF-16.
//
// As on the system: a length of -1 converts up to and including the terminator (which the
// count then includes); an output size of 0 asks for the count without converting; too small an
// output fails with ERROR_INSUFFICIENT_BUFFER; an input length of 0 fails with
// ERROR_INVALID_PARAMETER. Ill-formed input becomes U+FFFD, or fails with
// ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS.
#pragma once
#include "win32/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008u;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080u;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

UINT GetACP();
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int multiByteLength, LPWSTR wideCharStr,
                        int wideCharLength);
// defaultChar and usedDefaultChar must be null for UTF-8, as the system requires.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int wideCharLength, LPSTR multiByteStr,
                        int multiByteLength, LPCSTR defaultChar, BOOL* usedDefaultChar);
