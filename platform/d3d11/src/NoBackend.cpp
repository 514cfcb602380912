// The layer without Vulkan: the build goes on, and every caller finds no Direct3D 11 device
// and no DXGI adapter, as on a Windows machine whose graphics stack is missing.
#include <d3d11.h>

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL*, ID3D11DeviceContext** ppImmediateContext) {
  if (ppDevice) *ppDevice = nullptr;
  if (ppImmediateContext) *ppImmediateContext = nullptr;
  return DXGI_ERROR_UNSUPPORTED;
}

HRESULT WINAPI CreateDXGIFactory(REFIID, void** ppFactory) {
  if (ppFactory) *ppFactory = nullptr;
  return DXGI_ERROR_UNSUPPORTED;
}

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory) { return CreateDXGIFactory(riid, ppFactory); }
