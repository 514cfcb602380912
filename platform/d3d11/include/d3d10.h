// The part of Direct3D 10 that Direct3D 11 devices still answer: ID3D10Multithread, the switch
// that serialises the calls made on a device context from several threads.
#pragma once
#include <d3dcommon.h>

// {9B7E4E00-342C-4106-A19F-4F2704F689F0}
DEFINE_GUID(IID_ID3D10Multithread, 0x9b7e4e00, 0x342c, 0x4106, 0xa1, 0x9f, 0x4f, 0x27, 0x04, 0xf6, 0x89, 0xf0);

struct ID3D10Multithread : public IUnknown {
  STDMETHOD_(void, Enter)() PURE;
  STDMETHOD_(void, Leave)() PURE;
  STDMETHOD_(BOOL, SetMultithreadProtected)(BOOL bMTProtect) PURE;
  STDMETHOD_(BOOL, GetMultithreadProtected)() PURE;

 protected:
  ~ID3D10Multithread() = default;
};
LUMETRA_DECLARE_IID(ID3D10Multithread, IID_ID3D10Multithread);
