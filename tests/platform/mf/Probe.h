// A COM object that records its own destruction, to check who holds references and when the
// last one goes.
#pragma once
#include <unknwn.h>

#include <atomic>

class Probe final : public IUnknown {
 public:
  explicit Probe(bool* destroyed) : m_destroyed(destroyed) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_refs;
    if (n == 0) {
      *m_destroyed = true;
      delete this;
    }
    return n;
  }
  ULONG Refs() const { return m_refs; }

 private:
  ~Probe() = default;
  std::atomic<ULONG> m_refs{1};
  bool* m_destroyed;
};
