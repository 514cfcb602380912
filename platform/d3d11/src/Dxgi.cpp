#include "Dxgi.h"

#include <atomic>
#include <cstring>

#include "ComObject.h"

namespace d3d11vk {
namespace {

// Reference counting and the IDXGIObject methods of the factory and the adapters.
template <class Base>
class DxgiObject : public Base {
 public:
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP SetPrivateData(REFGUID guid, UINT size, const void* data) override { return m_private.Set(guid, size, data); }
  STDMETHODIMP SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPrivateData(REFGUID guid, UINT* size, void* data) override { return m_private.Get(guid, size, data); }

 protected:
  virtual ~DxgiObject() = default;

 private:
  std::atomic<ULONG> m_refs{1};
  PrivateData m_private;
};

class Factory;

class Adapter final : public DxgiObject<IDXGIAdapter1> {
 public:
  Adapter(IDXGIFactory* factory, const PhysicalDevice& device) : m_factory(factory), m_device(device) {
    m_factory->AddRef();
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IidIn(riid, {&IID_IUnknown, &IID_IDXGIObject, &IID_IDXGIAdapter, &IID_IDXGIAdapter1})) {
      AddRef();
      *ppv = static_cast<IDXGIAdapter1*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP GetParent(REFIID riid, void** ppParent) override { return m_factory->QueryInterface(riid, ppParent); }
  // No display outputs: the layer renders off screen only.
  STDMETHODIMP EnumOutputs(UINT, IDXGIOutput** ppOutput) override {
    if (ppOutput) *ppOutput = nullptr;
    return DXGI_ERROR_NOT_FOUND;
  }
  STDMETHODIMP GetDesc(DXGI_ADAPTER_DESC* pDesc) override {
    if (!pDesc) return E_INVALIDARG;
    DXGI_ADAPTER_DESC1 d1;
    GetDesc1(&d1);
    std::memcpy(pDesc, &d1, sizeof(*pDesc));
    return S_OK;
  }
  STDMETHODIMP GetDesc1(DXGI_ADAPTER_DESC1* pDesc) override {
    if (!pDesc) return E_INVALIDARG;
    *pDesc = {};
    const VkPhysicalDeviceProperties& p = m_device.properties;
    for (size_t i = 0; i < 127 && p.deviceName[i]; ++i) pDesc->Description[i] = static_cast<WCHAR>(p.deviceName[i]);
    pDesc->VendorId = p.vendorID;
    pDesc->DeviceId = p.deviceID;
    VkPhysicalDeviceMemoryProperties memory;
    vkGetPhysicalDeviceMemoryProperties(m_device.handle, &memory);
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
      SIZE_T size = static_cast<SIZE_T>(memory.memoryHeaps[i].size);
      if (m_device.software) pDesc->SharedSystemMemory += size;
      else if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) pDesc->DedicatedVideoMemory += size;
      else pDesc->SharedSystemMemory += size;
    }
    pDesc->Flags = m_device.software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
    return S_OK;
  }
  STDMETHODIMP CheckInterfaceSupport(REFGUID, LARGE_INTEGER*) override { return DXGI_ERROR_UNSUPPORTED; }

  const PhysicalDevice& Device() const { return m_device; }

 private:
  ~Adapter() override { m_factory->Release(); }
  IDXGIFactory* m_factory;
  PhysicalDevice m_device;
};

class Factory final : public DxgiObject<IDXGIFactory2> {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IidIn(riid, {&IID_IUnknown, &IID_IDXGIObject, &IID_IDXGIFactory, &IID_IDXGIFactory1, &IID_IDXGIFactory2})) {
      AddRef();
      *ppv = static_cast<IDXGIFactory2*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP GetParent(REFIID, void** ppParent) override {
    if (ppParent) *ppParent = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP EnumAdapters(UINT index, IDXGIAdapter** ppAdapter) override {
    return EnumAdapters1(index, reinterpret_cast<IDXGIAdapter1**>(ppAdapter));
  }
  STDMETHODIMP EnumAdapters1(UINT index, IDXGIAdapter1** ppAdapter) override {
    if (!ppAdapter) return E_INVALIDARG;
    *ppAdapter = nullptr;
    std::vector<PhysicalDevice> adapters = Adapters();
    if (index >= adapters.size()) return DXGI_ERROR_NOT_FOUND;
    *ppAdapter = new Adapter(this, adapters[index]);
    return S_OK;
  }
  STDMETHODIMP_(BOOL) IsCurrent() override { return TRUE; }
  STDMETHODIMP MakeWindowAssociation(HWND, UINT) override { return S_OK; }
  STDMETHODIMP GetWindowAssociation(HWND* pWindowHandle) override {
    if (!pWindowHandle) return E_INVALIDARG;
    *pWindowHandle = nullptr;
    return S_OK;
  }
  STDMETHODIMP CreateSwapChain(IUnknown*, DXGI_SWAP_CHAIN_DESC*, IDXGISwapChain**) override { return DXGI_ERROR_UNSUPPORTED; }
  STDMETHODIMP CreateSoftwareAdapter(HMODULE, IDXGIAdapter**) override { return DXGI_ERROR_UNSUPPORTED; }
  STDMETHODIMP_(BOOL) IsWindowedStereoEnabled() override { return FALSE; }
  STDMETHODIMP CreateSwapChainForHwnd(IUnknown*, HWND, const DXGI_SWAP_CHAIN_DESC1*, const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*,
                                      IDXGIOutput*, IDXGISwapChain1**) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  STDMETHODIMP CreateSwapChainForCoreWindow(IUnknown*, IUnknown*, const DXGI_SWAP_CHAIN_DESC1*, IDXGIOutput*,
                                            IDXGISwapChain1**) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  STDMETHODIMP GetSharedResourceAdapterLuid(HANDLE, LUID*) override { return DXGI_ERROR_UNSUPPORTED; }
  STDMETHODIMP RegisterStereoStatusWindow(HWND, UINT, DWORD*) override { return DXGI_ERROR_UNSUPPORTED; }
  STDMETHODIMP RegisterStereoStatusEvent(HANDLE, DWORD*) override { return DXGI_ERROR_UNSUPPORTED; }
  STDMETHODIMP_(void) UnregisterStereoStatus(DWORD) override {}
  STDMETHODIMP RegisterOcclusionStatusWindow(HWND, UINT, DWORD*) override { return DXGI_ERROR_UNSUPPORTED; }
  STDMETHODIMP RegisterOcclusionStatusEvent(HANDLE, DWORD*) override { return DXGI_ERROR_UNSUPPORTED; }
  STDMETHODIMP_(void) UnregisterOcclusionStatus(DWORD) override {}
  STDMETHODIMP CreateSwapChainForComposition(IUnknown*, const DXGI_SWAP_CHAIN_DESC1*, IDXGIOutput*,
                                             IDXGISwapChain1**) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
};

}  // namespace

bool AdapterDevice(IDXGIAdapter* adapter, PhysicalDevice* out) {
  // Only our own adapters reach here in practice; a foreign object answers no Adapter.
  auto* ours = dynamic_cast<Adapter*>(adapter);
  if (!ours) return false;
  *out = ours->Device();
  return true;
}

}  // namespace d3d11vk

HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** ppFactory) {
  if (!ppFactory) return E_INVALIDARG;
  *ppFactory = nullptr;
  auto* factory = new d3d11vk::Factory();
  HRESULT hr = factory->QueryInterface(riid, ppFactory);
  factory->Release();
  return hr;
}

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory) { return CreateDXGIFactory(riid, ppFactory); }
