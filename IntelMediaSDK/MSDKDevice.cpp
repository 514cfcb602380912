#include "MSDKDevice.h"

#include <d3d10.h>

#include "DbgPrint.h"

namespace {

template <class T>
void ReleaseAndClear(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// The SDK numbers its hardware implementations by adapter; the default one is the first.
UINT AdapterIndexOf(mfxIMPL impl) {
  switch (MFX_IMPL_BASETYPE(impl)) {
    case MFX_IMPL_HARDWARE2:
      return 1;
    case MFX_IMPL_HARDWARE3:
      return 2;
    case MFX_IMPL_HARDWARE4:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

CMSDKDevice::~CMSDKDevice() {
  ReleaseAndClear(m_pD3D11Device);
  ReleaseAndClear(m_pD3D11Ctx);
  ReleaseAndClear(m_pDXGIFactory);
  ReleaseAndClear(m_pAdapter);
}

HRESULT CMSDKDevice::GetIntelDeviceAdapterHandle(mfxSession session) {
  mfxIMPL impl = MFX_IMPL_UNSUPPORTED;
  // Without an answer there is no implementation to find the adapter of.
  if (MFXQueryIMPL(session, &impl) != MFX_ERR_NONE) return E_FAIL;
  const UINT index = AdapterIndexOf(impl);
  ReleaseAndClear(m_pDXGIFactory);
  ReleaseAndClear(m_pAdapter);
  if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(&m_pDXGIFactory)))) return E_FAIL;
  if (FAILED(m_pDXGIFactory->EnumAdapters(index, &m_pAdapter))) return E_FAIL;
  return S_OK;
}

mfxStatus CMSDKDevice::Create(mfxSession session, mfxHDL* deviceHandle) {
  HRESULT hr = GetIntelDeviceAdapterHandle(session);
  if (FAILED(hr)) {
    DbgPrint("GetIntelDeviceAdapterHandle Failed %x", static_cast<unsigned>(hr));
    return MFX_ERR_DEVICE_FAILED;
  }
  static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                              D3D_FEATURE_LEVEL_10_0};
  D3D_FEATURE_LEVEL level;
  ReleaseAndClear(m_pD3D11Device);
  ReleaseAndClear(m_pD3D11Ctx);
  hr = D3D11CreateDevice(m_pAdapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, kLevels, sizeof kLevels / sizeof kLevels[0],
                         D3D11_SDK_VERSION, &m_pD3D11Device, &level, &m_pD3D11Ctx);
  if (FAILED(hr)) {
    DbgPrint("D3D11CreateDevice Failed %x", static_cast<unsigned>(hr));
    return MFX_ERR_DEVICE_FAILED;
  }
  // The SDK's runtime calls the same immediate context from its own threads.
  ID3D10Multithread* multithread = nullptr;
  if (FAILED(m_pD3D11Ctx->QueryInterface(__uuidof(ID3D10Multithread), reinterpret_cast<void**>(&multithread))))
    return MFX_ERR_DEVICE_FAILED;
  multithread->SetMultithreadProtected(TRUE);
  multithread->Release();
  if (deviceHandle != nullptr) *deviceHandle = m_pD3D11Device;
  return MFX_ERR_NONE;
}

ID3D11Device* CMSDKDevice::GetDevice() {
  if (m_pD3D11Device != nullptr) m_pD3D11Device->AddRef();
  return m_pD3D11Device;
}

ID3D11DeviceContext* CMSDKDevice::GetContext() {
  if (m_pD3D11Ctx != nullptr) m_pD3D11Ctx->AddRef();
  return m_pD3D11Ctx;
}
