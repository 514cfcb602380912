// The platform's MJPG video decoder transform (what MFTEnumEx finds for MJPG to YUY2): one
// compressed frame in, one full-range YUY2 frame out, into the caller's sample.
#pragma once
#include <mftransform.h>

namespace lumetra::mf {

HRESULT CreateMJPGDecoder(REFIID riid, void** ppv);

}  // namespace lumetra::mf
