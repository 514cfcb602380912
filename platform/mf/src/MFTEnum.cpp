// Transform enumeration: the transforms the platform itself provides, found by category,
// input and output type as MFTEnumEx finds registered transforms.
#include <lumetra/MFPlatform.h>
#include <mfapi.h>

#include <vector>

#include <lumetra/ComRef.h>

#include "MJPGDecoder.h"

namespace {

struct PlatformTransform {
  const GUID* category;
  MFT_REGISTER_TYPE_INFO input;
  MFT_REGISTER_TYPE_INFO output;
  const char16_t* friendlyName;
  HRESULT (*create)(REFIID riid, void** ppv);
};

const PlatformTransform kTransforms[] = {
    {&MFT_CATEGORY_VIDEO_DECODER, {MFMediaType_Video, MFVideoFormat_MJPG}, {MFMediaType_Video, MFVideoFormat_YUY2},
     u"MJPEG Video Decoder MFT", &lumetra::mf::CreateMJPGDecoder},
};

// A null filter, or one whose subtype is GUID_NULL, matches any subtype of its major type.
bool TypeMatches(const MFT_REGISTER_TYPE_INFO* filter, const MFT_REGISTER_TYPE_INFO& offered) {
  if (!filter) return true;
  if (filter->guidMajorType != offered.guidMajorType) return false;
  return filter->guidSubtype == GUID_NULL || filter->guidSubtype == offered.guidSubtype;
}

}  // namespace

HRESULT MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                  const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate, UINT32* pnumMFTActivate) {
  using lumetra::ComRef;
  if (!pppMFTActivate || !pnumMFTActivate) return E_POINTER;
  *pppMFTActivate = nullptr;
  *pnumMFTActivate = 0;
  // The platform's transforms are all synchronous software transforms.
  const bool wantSync = (Flags & (MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ALL)) != 0 ||
                        (Flags & (MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE)) == 0;
  if (!wantSync) return S_OK;

  std::vector<ComRef<IMFActivate>> found;
  for (const auto& t : kTransforms) {
    if (*t.category != guidCategory || !TypeMatches(pInputType, t.input) || !TypeMatches(pOutputType, t.output))
      continue;
    ComRef<IMFActivate> activate;
    HRESULT hr = lumetra::mf::CreateActivate(t.create, activate.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    activate->SetString(MFT_FRIENDLY_NAME_Attribute, t.friendlyName);
    activate->SetGUID(MF_TRANSFORM_CATEGORY_Attribute, *t.category);
    activate->SetUINT32(MF_TRANSFORM_FLAGS_Attribute, MFT_ENUM_FLAG_SYNCMFT);
    activate->SetBlob(MFT_INPUT_TYPES_Attributes, reinterpret_cast<const UINT8*>(&t.input), sizeof(t.input));
    activate->SetBlob(MFT_OUTPUT_TYPES_Attributes, reinterpret_cast<const UINT8*>(&t.output), sizeof(t.output));
    found.push_back(std::move(activate));
  }
  if (found.empty()) return S_OK;
  auto** array = static_cast<IMFActivate**>(CoTaskMemAlloc(found.size() * sizeof(IMFActivate*)));
  if (!array) return E_OUTOFMEMORY;
  for (size_t i = 0; i < found.size(); ++i) array[i] = found[i].Detach();
  *pppMFTActivate = array;
  *pnumMFTActivate = static_cast<UINT32>(found.size());
  return S_OK;
}
