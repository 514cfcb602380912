// 2-D media buffers: one uncompressed video frame with an aligned pitch. The plain 1-D Lock
// hands out the frame in its contiguous form; when the pitch is wider than a row (or the image
// is bottom-up) that is a copy, written back at the last Unlock, as on the platform.
#include <mfapi.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace lumetra::mf {
namespace {

// The rows of one frame: up to two planes, each with its own row length.
struct FrameLayout {
  DWORD rows[2] = {0, 0};
  DWORD rowBytes[2] = {0, 0};
  int planes = 1;
  bool rgb = false;

  DWORD TotalRows() const { return rows[0] + rows[1]; }
  // Wider than a DWORD for large frames; the buffer refuses a frame whose length does not fit one.
  uint64_t ContiguousLength() const {
    return static_cast<uint64_t>(rows[0]) * rowBytes[0] + static_cast<uint64_t>(rows[1]) * rowBytes[1];
  }
};

bool DescribeFrame(DWORD width, DWORD height, DWORD fourCC, FrameLayout* out) {
  FrameLayout l;
  const DWORD pairs = (width + 1) / 2;
  if (fourCC == MFVideoFormat_YUY2.Data1 || fourCC == MFVideoFormat_UYVY.Data1) {
    l.rows[0] = height;
    l.rowBytes[0] = pairs * 4;
  } else if (fourCC == MFVideoFormat_NV12.Data1) {
    l.planes = 2;
    l.rows[0] = height;
    l.rowBytes[0] = width;
    l.rows[1] = (height + 1) / 2;
    l.rowBytes[1] = pairs * 2;
  } else if (fourCC == D3DFMT_X8R8G8B8 || fourCC == D3DFMT_A8R8G8B8) {
    l.rows[0] = height;
    l.rowBytes[0] = width * 4;
    l.rgb = true;
  } else if (fourCC == D3DFMT_R8G8B8) {
    l.rows[0] = height;
    l.rowBytes[0] = width * 3;
    l.rgb = true;
  } else {
    return false;
  }
  *out = l;
  return true;
}

class CMF2DBuffer final : public IMFMediaBuffer, public IMF2DBuffer {
 public:
  CMF2DBuffer(BYTE* memory, const FrameLayout& layout, DWORD pitch, bool bottomUp)
      : m_memory(memory), m_layout(layout), m_pitch(pitch), m_bottomUp(bottomUp),
        m_contiguousLength(static_cast<DWORD>(layout.ContiguousLength())), m_currentLength(m_contiguousLength) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
      *ppv = static_cast<IMFMediaBuffer*>(this);
    } else if (riid == IID_IMF2DBuffer) {
      *ppv = static_cast<IMF2DBuffer*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  // ---- IMFMediaBuffer ----
  STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
    if (!ppbBuffer) return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (m_locks2D > 0 && !IsContiguous()) return MF_E_INVALIDREQUEST;
    if (m_locks1D == 0 && !IsContiguous()) {
      m_shadow.resize(m_contiguousLength);
      CopyOut(m_shadow.data());
    }
    ++m_locks1D;
    *ppbBuffer = IsContiguous() ? m_memory : m_shadow.data();
    if (pcbMaxLength) *pcbMaxLength = m_contiguousLength;
    if (pcbCurrentLength) *pcbCurrentLength = m_currentLength;
    return S_OK;
  }
  STDMETHODIMP Unlock() override {
    std::lock_guard lock(m_mutex);
    if (m_locks1D == 0) return MF_E_INVALIDREQUEST;
    if (--m_locks1D == 0 && !IsContiguous()) {
      CopyIn(m_shadow.data());
      std::vector<BYTE>().swap(m_shadow);
    }
    return S_OK;
  }
  STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override {
    if (!pcbCurrentLength) return E_POINTER;
    std::lock_guard lock(m_mutex);
    *pcbCurrentLength = m_currentLength;
    return S_OK;
  }
  STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override {
    if (cbCurrentLength > m_contiguousLength) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    m_currentLength = cbCurrentLength;
    return S_OK;
  }
  STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override {
    if (!pcbMaxLength) return E_POINTER;
    *pcbMaxLength = m_contiguousLength;
    return S_OK;
  }

  // ---- IMF2DBuffer ----
  STDMETHODIMP Lock2D(BYTE** ppbScanline0, LONG* plPitch) override {
    if (!ppbScanline0 || !plPitch) return E_POINTER;
    std::lock_guard lock(m_mutex);
    // The contiguous copy of a 1-D lock would overwrite what is written through the 2-D lock.
    if (m_locks1D > 0 && !IsContiguous()) return MF_E_INVALIDREQUEST;
    ++m_locks2D;
    *ppbScanline0 = Scanline0();
    *plPitch = SignedPitch();
    return S_OK;
  }
  STDMETHODIMP Unlock2D() override {
    std::lock_guard lock(m_mutex);
    if (m_locks2D == 0) return MF_E_INVALIDREQUEST;
    --m_locks2D;
    return S_OK;
  }
  STDMETHODIMP GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) override {
    if (!pbScanline0 || !plPitch) return E_POINTER;
    std::lock_guard lock(m_mutex);
    if (m_locks2D == 0) return MF_E_INVALIDREQUEST;
    *pbScanline0 = Scanline0();
    *plPitch = SignedPitch();
    return S_OK;
  }
  STDMETHODIMP IsContiguousFormat(BOOL* pfIsContiguous) override {
    if (!pfIsContiguous) return E_POINTER;
    *pfIsContiguous = IsContiguous() ? TRUE : FALSE;
    return S_OK;
  }
  STDMETHODIMP GetContiguousLength(DWORD* pcbLength) override {
    if (!pcbLength) return E_POINTER;
    *pcbLength = m_contiguousLength;
    return S_OK;
  }
  STDMETHODIMP ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) override {
    if (!pbDestBuffer) return E_POINTER;
    if (cbDestBuffer < m_contiguousLength) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    CopyOut(pbDestBuffer);
    return S_OK;
  }
  STDMETHODIMP ContiguousCopyFrom(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) override {
    if (!pbSrcBuffer) return E_POINTER;
    if (cbSrcBuffer < m_contiguousLength) return E_INVALIDARG;
    std::lock_guard lock(m_mutex);
    CopyIn(pbSrcBuffer);
    return S_OK;
  }

 private:
  ~CMF2DBuffer() { std::free(m_memory); }

  bool IsContiguous() const {
    if (m_bottomUp) return false;
    for (int p = 0; p < m_layout.planes; ++p)
      if (m_layout.rowBytes[p] != m_pitch) return false;
    return true;
  }
  // The first image row: the last row in memory for a bottom-up image.
  BYTE* Scanline0() const {
    return m_bottomUp ? m_memory + static_cast<size_t>(m_layout.TotalRows() - 1) * m_pitch : m_memory;
  }
  LONG SignedPitch() const { return m_bottomUp ? -static_cast<LONG>(m_pitch) : static_cast<LONG>(m_pitch); }

  template <class F>
  void ForEachRow(F&& f) const {
    BYTE* row = Scanline0();
    const LONG pitch = SignedPitch();
    size_t offset = 0;
    for (int p = 0; p < m_layout.planes; ++p) {
      for (DWORD r = 0; r < m_layout.rows[p]; ++r) {
        f(row, offset, m_layout.rowBytes[p]);
        row += pitch;
        offset += m_layout.rowBytes[p];
      }
    }
  }
  void CopyOut(BYTE* dest) const {
    ForEachRow([&](BYTE* row, size_t offset, DWORD n) { std::memcpy(dest + offset, row, n); });
  }
  void CopyIn(const BYTE* src) {
    ForEachRow([&](BYTE* row, size_t offset, DWORD n) { std::memcpy(row, src + offset, n); });
  }

  std::atomic<ULONG> m_refs{1};
  std::mutex m_mutex;
  BYTE* const m_memory;
  const FrameLayout m_layout;
  const DWORD m_pitch;
  const bool m_bottomUp;
  const DWORD m_contiguousLength;
  DWORD m_currentLength;
  DWORD m_locks1D = 0;
  DWORD m_locks2D = 0;
  std::vector<BYTE> m_shadow;
};

}  // namespace
}  // namespace lumetra::mf

HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp,
                              IMFMediaBuffer** ppBuffer) {
  using namespace lumetra::mf;
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  FrameLayout layout;
  if (!DescribeFrame(dwWidth, dwHeight, dwFourCC, &layout)) return MF_E_INVALIDMEDIATYPE;
  if (dwWidth == 0 || dwHeight == 0 || (fBottomUp && !layout.rgb)) return E_INVALIDARG;
  if (dwWidth > 65536 || dwHeight > 65536) return E_INVALIDARG;
  // Every length the buffer reports is a DWORD: a frame of more bytes would wrap them and a
  // 1-D lock would then copy the whole frame into a too-short contiguous copy.
  if (layout.ContiguousLength() > UINT32_MAX) return E_INVALIDARG;
  DWORD widest = layout.rowBytes[0] > layout.rowBytes[1] ? layout.rowBytes[0] : layout.rowBytes[1];
  const DWORD pitch = (widest + MF_2D_BUFFER_PITCH_ALIGNMENT - 1) / MF_2D_BUFFER_PITCH_ALIGNMENT *
                      MF_2D_BUFFER_PITCH_ALIGNMENT;
  // Exactly the rows of the frame, so an access past the last row reaches unowned memory.
  const size_t size = static_cast<size_t>(pitch) * layout.TotalRows();
  void* memory = nullptr;
  if (posix_memalign(&memory, MF_2D_BUFFER_PITCH_ALIGNMENT, size) != 0) return E_OUTOFMEMORY;
  auto* buffer = new (std::nothrow) CMF2DBuffer(static_cast<BYTE*>(memory), layout, pitch, fBottomUp != 0);
  if (!buffer) {
    std::free(memory);
    return E_OUTOFMEMORY;
  }
  *ppBuffer = static_cast<IMFMediaBuffer*>(buffer);
  return S_OK;
}
