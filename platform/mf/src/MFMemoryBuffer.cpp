// 1-D media buffers over aligned heap memory.
#include <mfapi.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace lumetra::mf {
namespace {

class CMFMemoryBuffer final : public IMFMediaBuffer {
 public:
  CMFMemoryBuffer(BYTE* data, DWORD maxLength) : m_data(data), m_maxLength(maxLength) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
      *ppv = static_cast<IMFMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  // Locks nest; the memory does not move, so every lock sees the same address.
  STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
    if (!ppbBuffer) return E_POINTER;
    std::lock_guard lock(m_mutex);
    ++m_locks;
    *ppbBuffer = m_data;
    if (pcbMaxLength) *pcbMaxLength = m_maxLength;
    if (pcbCurrentLength) *pcbCurrentLength = m_currentLength;
    return S_OK;
  }
  STDMETHODIMP Unlock() override {
    std::lock_guard lock(m_mutex);
    if (m_locks == 0) return MF_E_INVALIDREQUEST;
    --m_locks;
    return S_OK;
  }
  STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override {
    if (!pcbCurrentLength) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *pcbCurrentLength = m_currentLength;
    return S_OK;
  }
  STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override {
    if (cbCurrentLength > m_maxLength) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    m_currentLength = cbCurrentLength;
    return S_OK;
  }
  STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override {
    if (!pcbMaxLength) return E_POINTER;
    *pcbMaxLength = m_maxLength;
    return S_OK;
  }

 private:
  ~CMFMemoryBuffer() { std::free(m_data); }

  std::atomic<ULONG> m_refs{1};
  std::mutex m_mutex;
  BYTE* const m_data;
  const DWORD m_maxLength;
  DWORD m_currentLength = 0;
  DWORD m_locks = 0;
};

}  // namespace
}  // namespace lumetra::mf

HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD fAlignmentFlags, IMFMediaBuffer** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  const size_t alignment = static_cast<size_t>(fAlignmentFlags) + 1;
  if ((alignment & (alignment - 1)) != 0) return E_INVALIDARG;
  // Exactly cbMaxLength bytes, so that the address sanitizer sees any access past the end.
  const size_t align = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  void* memory = nullptr;
  if (posix_memalign(&memory, align, cbMaxLength ? cbMaxLength : 1) != 0) return E_OUTOFMEMORY;
  auto* data = static_cast<BYTE*>(memory);
  auto* buffer = new (std::nothrow) lumetra::mf::CMFMemoryBuffer(data, cbMaxLength);
  if (!buffer) {
    std::free(data);
    return E_OUTOFMEMORY;
  }
  *ppBuffer = buffer;
  return S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
  return MFCreateAlignedMemoryBuffer(cbMaxLength, MF_16_BYTE_ALIGNMENT, ppBuffer);
}
