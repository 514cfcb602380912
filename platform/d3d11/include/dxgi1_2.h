// DXGI 1.2: IDXGIFactory2. Only the adapter enumeration it inherits is served; the swap-chain
// and stereo methods have no window system to work with here and answer DXGI_ERROR_UNSUPPORTED.
#pragma once
#include <dxgi.h>

// Declared for the vtable layout only.
struct IDXGISwapChain1;
struct DXGI_SWAP_CHAIN_DESC1;
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC;

// {50C83A1C-E072-4C48-87B0-3630FA36A6D0}
DEFINE_GUID(IID_IDXGIFactory2, 0x50c83a1c, 0xe072, 0x4c48, 0x87, 0xb0, 0x36, 0x30, 0xfa, 0x36, 0xa6, 0xd0);

struct IDXGIFactory2 : public IDXGIFactory1 {
  STDMETHOD_(BOOL, IsWindowedStereoEnabled)() PURE;
  STDMETHOD(CreateSwapChainForHwnd)(IUnknown* pDevice, HWND hWnd, const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                    const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* pFullscreenDesc,
                                    IDXGIOutput* pRestrictToOutput, IDXGISwapChain1** ppSwapChain) PURE;
  STDMETHOD(CreateSwapChainForCoreWindow)(IUnknown* pDevice, IUnknown* pWindow, const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                          IDXGIOutput* pRestrictToOutput, IDXGISwapChain1** ppSwapChain) PURE;
  STDMETHOD(GetSharedResourceAdapterLuid)(HANDLE hResource, LUID* pLuid) PURE;
  STDMETHOD(RegisterStereoStatusWindow)(HWND WindowHandle, UINT wMsg, DWORD* pdwCookie) PURE;
  STDMETHOD(RegisterStereoStatusEvent)(HANDLE hEvent, DWORD* pdwCookie) PURE;
  STDMETHOD_(void, UnregisterStereoStatus)(DWORD dwCookie) PURE;
  STDMETHOD(RegisterOcclusionStatusWindow)(HWND WindowHandle, UINT wMsg, DWORD* pdwCookie) PURE;
  STDMETHOD(RegisterOcclusionStatusEvent)(HANDLE hEvent, DWORD* pdwCookie) PURE;
  STDMETHOD_(void, UnregisterOcclusionStatus)(DWORD dwCookie) PURE;
  STDMETHOD(CreateSwapChainForComposition)(IUnknown* pDevice, const DXGI_SWAP_CHAIN_DESC1* pDesc,
                                           IDXGIOutput* pRestrictToOutput, IDXGISwapChain1** ppSwapChain) PURE;

 protected:
  ~IDXGIFactory2() = default;
};
LUMETRA_DECLARE_IID(IDXGIFactory2, IID_IDXGIFactory2);
