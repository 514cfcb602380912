// Media Foundation platform functions used by the module.
#pragma once
#include <windows.h>

// Copies dwLines rows of dwWidthInBytes bytes between two strided images. A negative stride
// walks upward from the given first row. Fails with E_POINTER for a missing image and with
// E_INVALIDARG when a stride is shorter than the row, so rows would overlap.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines);
