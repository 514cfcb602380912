// Start-up and shut-down: the platform keeps no global state that needs them, but callers pair
// them as on Windows, and a caller built for another version is refused.
#include <mfapi.h>

HRESULT MFStartup(ULONG Version, DWORD) {
  return (Version >> 16) == MF_SDK_VERSION ? S_OK : MF_E_BAD_STARTUP_VERSION;
}

HRESULT MFShutdown() { return S_OK; }
