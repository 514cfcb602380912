#include <propidl.h>
#include <unknwn.h>

#include <cstring>

HRESULT PropVariantClear(PROPVARIANT* pv) {
  if (pv == nullptr) return E_INVALIDARG;
  switch (pv->vt) {
    case VT_LPWSTR:
      CoTaskMemFree(pv->pwszVal);
      break;
    case VT_CLSID:
      CoTaskMemFree(pv->puuid);
      break;
    case VT_VECTOR | VT_UI1:
      CoTaskMemFree(pv->caub.pElems);
      break;
    case VT_UNKNOWN:
      if (pv->punkVal) pv->punkVal->Release();
      break;
    default:
      break;
  }
  PropVariantInit(pv);
  return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* pDest, const PROPVARIANT* pSrc) {
  if (pDest == nullptr || pSrc == nullptr) return E_INVALIDARG;
  PROPVARIANT copy = *pSrc;
  switch (pSrc->vt) {
    case VT_LPWSTR: {
      if (pSrc->pwszVal) {
        size_t n = 0;
        while (pSrc->pwszVal[n] != 0) ++n;
        auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
        if (!p) return E_OUTOFMEMORY;
        std::memcpy(p, pSrc->pwszVal, (n + 1) * sizeof(WCHAR));
        copy.pwszVal = p;
      }
      break;
    }
    case VT_CLSID: {
      if (pSrc->puuid) {
        auto* p = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        if (!p) return E_OUTOFMEMORY;
        *p = *pSrc->puuid;
        copy.puuid = p;
      }
      break;
    }
    case VT_VECTOR | VT_UI1: {
      copy.caub.pElems = nullptr;
      if (pSrc->caub.cElems) {
        auto* p = static_cast<UCHAR*>(CoTaskMemAlloc(pSrc->caub.cElems));
        if (!p) return E_OUTOFMEMORY;
        std::memcpy(p, pSrc->caub.pElems, pSrc->caub.cElems);
        copy.caub.pElems = p;
      }
      break;
    }
    case VT_UNKNOWN:
      if (pSrc->punkVal) pSrc->punkVal->AddRef();
      break;
    default:
      break;
  }
  *pDest = copy;
  return S_OK;
}
