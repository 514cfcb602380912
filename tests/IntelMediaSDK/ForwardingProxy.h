// The COM identity of the test proxies that stand in front of a real Direct3D 11 object: they
// answer for their own interface, pass every other query to the object behind them, and live on
// the test's stack, so their reference count never deletes them.
#pragma once
#include <unknwn.h>

#include <atomic>

template <class Interface>
class CForwardingProxy : public Interface {
 public:
  explicit CForwardingProxy(Interface* inner) : m_inner(inner) { m_inner->AddRef(); }
  ~CForwardingProxy() { m_inner->Release(); }
  CForwardingProxy(const CForwardingProxy&) = delete;
  CForwardingProxy& operator=(const CForwardingProxy&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == __uuidof(Interface)) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return m_inner->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }

 protected:
  Interface* m_inner;

 private:
  std::atomic<ULONG> m_refs{1};
};
