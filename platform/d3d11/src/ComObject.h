// The COM plumbing shared by every object of the layer.
//
// Device children count two kinds of references: public ones (the application's, through
// AddRef/Release) and internal ones (the immediate context's bindings). Public references keep
// the device alive, as in Direct3D 11 where a child holds its device; internal ones do not, so
// that a resource still bound to the context does not keep its device from going away. The
// object is deleted when both counts are zero.
#pragma once
#include <d3d11.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace d3d11vk {

class Device;
void DeviceAddRef(Device* device);
void DeviceRelease(Device* device);
ID3D11Device* DeviceInterface(Device* device);

inline bool IidIn(REFIID riid, std::initializer_list<const GUID*> iids) {
  for (const GUID* g : iids)
    if (*g == riid) return true;
  return false;
}

// SetPrivateData/GetPrivateData storage, with Windows' results for a missing entry and a
// buffer too small.
class PrivateData {
 public:
  HRESULT Get(REFGUID guid, UINT* size, void* data) {
    if (!size) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(Key(guid));
    if (it == m_entries.end()) {
      *size = 0;
      return DXGI_ERROR_NOT_FOUND;
    }
    UINT have = static_cast<UINT>(it->second.size());
    if (!data) {
      *size = have;
      return S_OK;
    }
    if (*size < have) {
      *size = have;
      return DXGI_ERROR_MORE_DATA;
    }
    std::memcpy(data, it->second.data(), have);
    *size = have;
    return S_OK;
  }
  HRESULT Set(REFGUID guid, UINT size, const void* data) {
    std::lock_guard lock(m_mutex);
    if (!data || size == 0) {
      m_entries.erase(Key(guid));
      return S_OK;
    }
    auto* bytes = static_cast<const uint8_t*>(data);
    m_entries[Key(guid)].assign(bytes, bytes + size);
    return S_OK;
  }

 private:
  static std::vector<uint8_t> Key(REFGUID guid) {
    auto* p = reinterpret_cast<const uint8_t*>(&guid);
    return std::vector<uint8_t>(p, p + sizeof(GUID));
  }
  std::mutex m_mutex;
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> m_entries;
};

// Implements IUnknown and ID3D11DeviceChild for an interface Base deriving from it.
template <class Base>
class DeviceChild : public Base {
 public:
  explicit DeviceChild(Device* device) : m_device(device) { DeviceAddRef(device); }
  DeviceChild(const DeviceChild&) = delete;
  DeviceChild& operator=(const DeviceChild&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || Answers(riid)) {
      AddRef();
      *ppv = static_cast<Base*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    m_total.fetch_add(1);
    if (m_public.fetch_add(1) == 0 && m_deviceReleased) {
      m_deviceReleased = false;
      DeviceAddRef(m_device);
    }
    return m_public.load();
  }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = m_public.fetch_sub(1) - 1;
    Device* device = m_device;
    bool releaseDevice = left == 0;
    if (releaseDevice) m_deviceReleased = true;
    if (m_total.fetch_sub(1) == 1) delete this;
    if (releaseDevice) DeviceRelease(device);
    return left;
  }
  void AddInternalRef() { m_total.fetch_add(1); }
  void ReleaseInternalRef() {
    if (m_total.fetch_sub(1) == 1) delete this;
  }

  STDMETHODIMP_(void) GetDevice(ID3D11Device** ppDevice) override {
    if (!ppDevice) return;
    DeviceAddRef(m_device);
    *ppDevice = DeviceInterface(m_device);
  }
  STDMETHODIMP GetPrivateData(REFGUID guid, UINT* size, void* data) override { return m_private.Get(guid, size, data); }
  STDMETHODIMP SetPrivateData(REFGUID guid, UINT size, const void* data) override { return m_private.Set(guid, size, data); }
  STDMETHODIMP SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

  Device* OwnerDevice() const { return m_device; }
  ULONG PublicRefs() const { return m_public.load(); }

 protected:
  virtual ~DeviceChild() = default;
  // The interfaces beyond IUnknown and ID3D11DeviceChild that the object answers.
  virtual bool Answers(REFIID riid) = 0;

 private:
  Device* m_device;
  std::atomic<ULONG> m_public{1};
  std::atomic<ULONG> m_total{1};
  bool m_deviceReleased = false;
  PrivateData m_private;
};

// An internal reference to a device child (a binding of the immediate context).
template <class T>
class Bound {
 public:
  Bound() = default;
  Bound(const Bound& o) : Bound(o.m_p) {}
  explicit Bound(T* p) : m_p(p) {
    if (m_p) m_p->AddInternalRef();
  }
  Bound& operator=(const Bound& o) {
    Set(o.m_p);
    return *this;
  }
  ~Bound() { Set(nullptr); }
  void Set(T* p) {
    if (p == m_p) return;
    if (p) p->AddInternalRef();
    T* old = std::exchange(m_p, p);
    if (old) old->ReleaseInternalRef();
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace d3d11vk
