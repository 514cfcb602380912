// DXGI: the factory and the adapters it enumerates, with the Windows vtable layouts and IIDs.
// Adapters are the Vulkan physical devices: the GPUs first, the software device (which plays
// the part of the "Microsoft Basic Render Driver") last.
#pragma once
#include <dxgitype.h>
#include <unknwn.h>

// The DXGI result codes (winerror.h on Windows).
constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001u);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002u);
constexpr HRESULT DXGI_ERROR_MORE_DATA = static_cast<HRESULT>(0x887A0003u);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004u);
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005u);
constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = static_cast<HRESULT>(0x887A0006u);
constexpr HRESULT DXGI_ERROR_DEVICE_RESET = static_cast<HRESULT>(0x887A0007u);
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = static_cast<HRESULT>(0x887A000Au);
constexpr HRESULT DXGI_ERROR_DRIVER_INTERNAL_ERROR = static_cast<HRESULT>(0x887A0020u);
constexpr HRESULT DXGI_ERROR_SDK_COMPONENT_MISSING = static_cast<HRESULT>(0x887A002Du);

#ifndef LUMETRA_LUID_DEFINED
#define LUMETRA_LUID_DEFINED
struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
#endif

struct DXGI_ADAPTER_DESC {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
};

enum DXGI_ADAPTER_FLAG {
  DXGI_ADAPTER_FLAG_NONE = 0,
  DXGI_ADAPTER_FLAG_REMOTE = 1,
  DXGI_ADAPTER_FLAG_SOFTWARE = 2
};

struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
};

// Declared for the vtable layout only; no such objects exist on this platform.
struct IDXGIOutput;
struct IDXGISwapChain;
struct DXGI_SWAP_CHAIN_DESC;

// {AEC22FB8-76F3-4639-9BE0-28EB43A67A2E}
DEFINE_GUID(IID_IDXGIObject, 0xaec22fb8, 0x76f3, 0x4639, 0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e);
// {2411E7E1-12AC-4CCF-BD14-9798E8534DC0}
DEFINE_GUID(IID_IDXGIAdapter, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0);
// {29038F61-3839-4626-91FD-086879011A05}
DEFINE_GUID(IID_IDXGIAdapter1, 0x29038f61, 0x3839, 0x4626, 0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05);
// {7B7166EC-21C7-44AE-B21A-C9AE321AE369}
DEFINE_GUID(IID_IDXGIFactory, 0x7b7166ec, 0x21c7, 0x44ae, 0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69);
// {770AAE78-F26F-4DBA-A829-253C83D1B387}
DEFINE_GUID(IID_IDXGIFactory1, 0x770aae78, 0xf26f, 0x4dba, 0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87);

struct IDXGIObject : public IUnknown {
  STDMETHOD(SetPrivateData)(REFGUID Name, UINT DataSize, const void* pData) PURE;
  STDMETHOD(SetPrivateDataInterface)(REFGUID Name, const IUnknown* pUnknown) PURE;
  STDMETHOD(GetPrivateData)(REFGUID Name, UINT* pDataSize, void* pData) PURE;
  STDMETHOD(GetParent)(REFIID riid, void** ppParent) PURE;

 protected:
  ~IDXGIObject() = default;
};

struct IDXGIAdapter : public IDXGIObject {
  STDMETHOD(EnumOutputs)(UINT Output, IDXGIOutput** ppOutput) PURE;
  STDMETHOD(GetDesc)(DXGI_ADAPTER_DESC* pDesc) PURE;
  STDMETHOD(CheckInterfaceSupport)(REFGUID InterfaceName, LARGE_INTEGER* pUMDVersion) PURE;

 protected:
  ~IDXGIAdapter() = default;
};

struct IDXGIAdapter1 : public IDXGIAdapter {
  STDMETHOD(GetDesc1)(DXGI_ADAPTER_DESC1* pDesc) PURE;

 protected:
  ~IDXGIAdapter1() = default;
};

struct IDXGIFactory : public IDXGIObject {
  STDMETHOD(EnumAdapters)(UINT Adapter, IDXGIAdapter** ppAdapter) PURE;
  STDMETHOD(MakeWindowAssociation)(HWND WindowHandle, UINT Flags) PURE;
  STDMETHOD(GetWindowAssociation)(HWND* pWindowHandle) PURE;
  STDMETHOD(CreateSwapChain)(IUnknown* pDevice, DXGI_SWAP_CHAIN_DESC* pDesc, IDXGISwapChain** ppSwapChain) PURE;
  STDMETHOD(CreateSoftwareAdapter)(HMODULE Module, IDXGIAdapter** ppAdapter) PURE;

 protected:
  ~IDXGIFactory() = default;
};

struct IDXGIFactory1 : public IDXGIFactory {
  STDMETHOD(EnumAdapters1)(UINT Adapter, IDXGIAdapter1** ppAdapter) PURE;
  STDMETHOD_(BOOL, IsCurrent)() PURE;

 protected:
  ~IDXGIFactory1() = default;
};

LUMETRA_DECLARE_IID(IDXGIObject, IID_IDXGIObject);
LUMETRA_DECLARE_IID(IDXGIAdapter, IID_IDXGIAdapter);
LUMETRA_DECLARE_IID(IDXGIAdapter1, IID_IDXGIAdapter1);
LUMETRA_DECLARE_IID(IDXGIFactory, IID_IDXGIFactory);
LUMETRA_DECLARE_IID(IDXGIFactory1, IID_IDXGIFactory1);

// Creates a factory answering riid (IDXGIFactory, IDXGIFactory1 or IDXGIFactory2).
HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** ppFactory);
HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);
