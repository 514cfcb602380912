// The plain attribute store of MFCreateAttributes.
#include <mfapi.h>

#include <new>

#include "AttributeStore.h"

namespace lumetra::mf {
namespace {

class CMFAttributes final : public TMFAttributesImpl<IMFAttributes> {
 public:
  using TMFAttributesImpl::TMFAttributesImpl;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFAttributes) {
      *ppv = static_cast<IMFAttributes*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
};

}  // namespace
}  // namespace lumetra::mf

HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize) {
  if (!ppMFAttributes) return E_POINTER;
  *ppMFAttributes = new (std::nothrow) lumetra::mf::CMFAttributes(cInitialSize);
  return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}
