// Version information of a module file. GetFileVersionInfoSizeA / GetFileVersionInfoA read the
// RT_VERSION resource of a module that is loaded in this process (found by its file, so any
// path that names the same file will do); other files have no version information here
// (ERROR_RESOURCE_TYPE_NOT_FOUND, or ERROR_FILE_NOT_FOUND when the file does not exist).
// VerQueryValueA gives the fixed part for "\", the translation array for
// "\VarFileInfo\Translation" and string values such as "\StringFileInfo\040904B0\FileVersion",
// converted to the ANSI code page in the caller's block; its length for strings counts the
// terminator. Keys compare without regard to case.
#pragma once
#include "win32/types.h"

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000u;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003Fu;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004u;
constexpr DWORD VFT_APP = 1;
constexpr DWORD VFT_DLL = 2;
#define VS_VERSION_INFO 1

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);
