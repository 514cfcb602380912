// The COM library: initialisation, task memory, GUID text, and class lookup by CLSID through
// the registry (HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose default value names the
// module file that is loaded and asked for its class object).
#pragma once
#include <windows.h>

#include <string>

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPCLSID = CLSID*;
using LPIID = IID*;

struct IUnknown;

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

constexpr HRESULT NOERROR = 0;
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151u);
constexpr HRESULT REGDB_E_KEYMISSING = static_cast<HRESULT>(0x80040152u);
constexpr HRESULT REGDB_E_IIDNOTREG = static_cast<HRESULT>(0x80040155u);

// Initialisation is per thread and counted: the first call on a thread gives S_OK, later ones
// S_FALSE; nothing else depends on it (every thread is free-threaded here).
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case. StringFromGUID2 gives the characters
// written including the terminator (39), or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);  // free with CoTaskMemFree
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Braced GUID text in either case; CLSIDFromString also takes a ProgID registered under
// HKEY_CLASSES_ROOT\<ProgID>\CLSID. Bad text: CO_E_CLASSSTRING (IIDFromString: E_INVALIDARG).
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

// Only in-process servers exist; other contexts give REGDB_E_CLASSNOTREG. A CLSID without the
// registry key gives REGDB_E_CLASSNOTREG, a module that cannot be loaded CO_E_DLLNOTFOUND, one
// without DllGetClassObject CO_E_ERRORINDLL. A loaded module stays loaded until
// CoFreeUnusedLibraries finds that its DllCanUnloadNow answers S_OK.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);

namespace com {
// The registry form of a GUID, "{...}" in upper case, and its parse (either case, braces required).
std::string GuidToString(REFGUID guid);
bool GuidFromString(const char* text, GUID* guid);
// Wide strings of the platform's APIs to and from UTF-8 (the registry's and the file system's).
std::string ToUtf8(LPCOLESTR text);
std::u16string FromUtf8(const char* text);
}  // namespace com
