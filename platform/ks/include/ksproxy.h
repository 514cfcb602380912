// IKsControl: property, method and event requests to a kernel-streaming filter, here the
// camera's device source. BytesReturned receives the reply's length.
#pragma once
#include <ks.h>
#include <unknwn.h>

DEFINE_GUID(IID_IKsControl, 0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

struct IKsControl : public IUnknown {
  STDMETHOD(KsProperty)(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                        ULONG* BytesReturned) PURE;
  STDMETHOD(KsMethod)(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                      ULONG* BytesReturned) PURE;
  STDMETHOD(KsEvent)(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                     ULONG* BytesReturned) PURE;

 protected:
  ~IKsControl() = default;
};
LUMETRA_DECLARE_IID(IKsControl, IID_IKsControl);
