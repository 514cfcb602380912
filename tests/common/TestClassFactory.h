// A class factory over a function, for registering a test's own object (a local transform,
// say) where the platform asks a factory for it.
#pragma once
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace lumetra_test {

class CTestClassFactory final : public IClassFactory {
 public:
  using Create = std::function<HRESULT(REFIID riid, void** ppv)>;
  explicit CTestClassFactory(Create create) : m_create(std::move(create)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return m_create(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  ~CTestClassFactory() = default;
  std::atomic<ULONG> m_refs{1};
  Create m_create;
};

}  // namespace lumetra_test
