// IUnknown and IClassFactory with the Windows vtable layout (a pure virtual interface whose
// first three slots are QueryInterface, AddRef, Release).
#pragma once
#include <windows.h>

#include <type_traits>

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define IFACEMETHODIMP STDMETHODIMP
#define IFACEMETHODIMP_(type) STDMETHODIMP_(type)
#define PURE = 0

// {00000000-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
// {00000001-0000-0000-C000-000000000046}
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void** ppvObject) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  ~IUnknown() = default;  // objects go away through Release only
};

struct IClassFactory : public IUnknown {
  STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;

 protected:
  ~IClassFactory() = default;
};

// Each interface type names its IID through a specialisation of this trait
// (LUMETRA_DECLARE_IID), which is what IID_PPV_ARGS and __uuidof stand on.
template <class T>
struct InterfaceId;
#define LUMETRA_DECLARE_IID(Interface, iid) \
  template <>                               \
  struct InterfaceId<Interface> {           \
    static constexpr const GUID& value = iid; \
  }
// The Windows headers' own form for an interface outside them: the IID given as its parts.
#define __CRT_UUID_DECL(Interface, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  template <>                                                                 \
  struct InterfaceId<Interface> {                                             \
    static constexpr GUID value{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
  }
#define __uuidof(Interface) (InterfaceId<Interface>::value)
#define IID_PPV_ARGS(pp) InterfaceId<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>::value, reinterpret_cast<void**>(pp)

LUMETRA_DECLARE_IID(IUnknown, IID_IUnknown);
LUMETRA_DECLARE_IID(IClassFactory, IID_IClassFactory);
