#include <mfapi.h>

#include <cstdlib>
#include <cstring>

HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines) {
  if (dwLines == 0 || dwWidthInBytes == 0) return S_OK;
  if (pDest == nullptr || pSrc == nullptr) return E_POINTER;
  if (static_cast<int64_t>(std::llabs(lDestStride)) < dwWidthInBytes ||
      static_cast<int64_t>(std::llabs(lSrcStride)) < dwWidthInBytes)
    return E_INVALIDARG;
  if (lDestStride == lSrcStride && lDestStride == static_cast<LONG>(dwWidthInBytes)) {
    std::memcpy(pDest, pSrc, static_cast<size_t>(dwWidthInBytes) * dwLines);
    return S_OK;
  }
  for (DWORD y = 0; y < dwLines; ++y) {
    std::memcpy(pDest, pSrc, dwWidthInBytes);
    pDest += lDestStride;
    pSrc += lSrcStride;
  }
  return S_OK;
}
