// PROPVARIANT, the tagged value that IMFAttributes::GetItem/SetItem exchange, with the
// Windows layout for the variant types that attribute stores hold.
#pragma once
#include <windows.h>

#include <combaseapi.h>  // CoTaskMemAlloc/CoTaskMemFree: what PROPVARIANT values own

struct IUnknown;

using VARTYPE = USHORT;
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_UNKNOWN = 13,
  VT_UI1 = 17,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_LPWSTR = 31,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
};

struct CAUB {
  ULONG cElems;
  UCHAR* pElems;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    LONG lVal;
    ULONG ulVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    double dblVal;
    CLSID* puuid;
    LPWSTR pwszVal;
    IUnknown* punkVal;
    CAUB caub;
  };
};
using REFPROPVARIANT = const PROPVARIANT&;

inline void PropVariantInit(PROPVARIANT* pv) { std::memset(pv, 0, sizeof(PROPVARIANT)); }
// Frees what the value owns (string, GUID, byte vector, interface reference) and empties it.
HRESULT PropVariantClear(PROPVARIANT* pv);
// Deep copy: strings, GUIDs and vectors are duplicated, interfaces get a reference.
HRESULT PropVariantCopy(PROPVARIANT* pDest, const PROPVARIANT* pSrc);
