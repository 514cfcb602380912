// IInspectable, the base of Windows Runtime interfaces.
#pragma once
#include <hstring.h>
#include <unknwn.h>

// {AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90}
DEFINE_GUID(IID_IInspectable, 0xAF86E2E0, 0xB12D, 0x4C6A, 0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90);

enum TrustLevel { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

struct IInspectable : public IUnknown {
  STDMETHOD(GetIids)(ULONG* iidCount, IID** iids) PURE;
  STDMETHOD(GetRuntimeClassName)(HSTRING* className) PURE;
  STDMETHOD(GetTrustLevel)(TrustLevel* trustLevel) PURE;

 protected:
  ~IInspectable() = default;
};

LUMETRA_DECLARE_IID(IInspectable, IID_IInspectable);
