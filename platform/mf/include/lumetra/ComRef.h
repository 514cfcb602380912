// ComRef<T>: an owning COM interface pointer (one reference, released on reset and at
// destruction), for platform code and tests that hold interfaces across calls.
#pragma once
#include <unknwn.h>

#include <utility>

namespace lumetra {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit ComRef(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComRef(const ComRef& o) : ComRef(o.m_p) {}
  ComRef(ComRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ~ComRef() { Reset(); }
  ComRef& operator=(const ComRef& o) {
    if (this != &o) {
      T* p = o.m_p;
      if (p) p->AddRef();
      Reset();
      m_p = p;
    }
    return *this;
  }
  ComRef& operator=(ComRef&& o) noexcept {
    if (this != &o) {
      Reset();
      m_p = std::exchange(o.m_p, nullptr);
    }
    return *this;
  }
  // Adopts a reference that the caller already owns (an out-parameter's result).
  static ComRef Attach(T* p) {
    ComRef r;
    r.m_p = p;
    return r;
  }
  T* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // For out-parameters: releases what is held and hands out the slot.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &m_p;
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Hands out a new reference (for a COM out-parameter).
  T* CopyOut() const {
    if (m_p) m_p->AddRef();
    return m_p;
  }
  template <class U>
  HRESULT As(ComRef<U>* out) const {
    if (!m_p) return E_POINTER;
    return m_p->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
  }

 private:
  T* m_p = nullptr;
};

}  // namespace lumetra
