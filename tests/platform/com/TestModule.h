// The interface and identifiers of the small in-process server the COM tests load.
#pragma once
#include <unknwn.h>

// {5D2A7C10-4B3E-4F61-9A8D-0E1F2A3B4C5D}
DEFINE_GUID(CLSID_TestObject, 0x5D2A7C10, 0x4B3E, 0x4F61, 0x9A, 0x8D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D);
// {5D2A7C11-4B3E-4F61-9A8D-0E1F2A3B4C5D}
DEFINE_GUID(IID_ITestValue, 0x5D2A7C11, 0x4B3E, 0x4F61, 0x9A, 0x8D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D);

struct ITestValue : public IUnknown {
  STDMETHOD(GetValue)(int* value) PURE;

 protected:
  ~ITestValue() = default;
};
LUMETRA_DECLARE_IID(ITestValue, IID_ITestValue);
