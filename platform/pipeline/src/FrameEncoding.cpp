#include <mferror.h>
#include <pipeline/FrameEncoding.h>

#include <turbojpeg.h>

#include <cstring>

#include <opencv2/core/utility.hpp>

namespace lumetra::pipeline {
namespace {

// BT.601 video range in 8-bit integer form: U and V 16..240 (luma: Bt601Luma).
inline int UOf(int b, int g, int r) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; }
inline int VOf(int b, int g, int r) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; }

}  // namespace

void BgrToYuy2(const cv::Mat& bgr, BYTE* dst, LONG pitch) {
  cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const BYTE* in = bgr.ptr<BYTE>(y);
      BYTE* out = dst + static_cast<ptrdiff_t>(y) * pitch;
      for (int x = 0; x < bgr.cols; x += 2) {
        const BYTE* p0 = in + x * 3;
        const BYTE* p1 = x + 1 < bgr.cols ? p0 + 3 : p0;
        // Chroma of the averaged pair (rounded), as a camera's 4:2:2 subsampler does.
        const int b = (p0[0] + p1[0] + 1) >> 1, g = (p0[1] + p1[1] + 1) >> 1, r = (p0[2] + p1[2] + 1) >> 1;
        out[x * 2 + 0] = static_cast<BYTE>(Bt601Luma(p0[0], p0[1], p0[2]));
        out[x * 2 + 1] = static_cast<BYTE>(UOf(b, g, r));
        out[x * 2 + 2] = static_cast<BYTE>(Bt601Luma(p1[0], p1[1], p1[2]));
        out[x * 2 + 3] = static_cast<BYTE>(VOf(b, g, r));
      }
    }
  });
}

void BgrToNv12(const cv::Mat& bgr, BYTE* dst, LONG pitch) {
  BYTE* chroma = dst + static_cast<ptrdiff_t>(bgr.rows) * pitch;
  const int chromaRows = (bgr.rows + 1) / 2;
  cv::parallel_for_(cv::Range(0, chromaRows), [&](const cv::Range& rows) {
    for (int cy = rows.start; cy < rows.end; ++cy) {
      for (int y = cy * 2; y < cy * 2 + 2 && y < bgr.rows; ++y) {
        const BYTE* in = bgr.ptr<BYTE>(y);
        BYTE* out = dst + static_cast<ptrdiff_t>(y) * pitch;
        for (int x = 0; x < bgr.cols; ++x) out[x] = static_cast<BYTE>(Bt601Luma(in[x * 3], in[x * 3 + 1], in[x * 3 + 2]));
      }
      const BYTE* r0 = bgr.ptr<BYTE>(cy * 2);
      const BYTE* r1 = cy * 2 + 1 < bgr.rows ? bgr.ptr<BYTE>(cy * 2 + 1) : r0;
      BYTE* out = chroma + static_cast<ptrdiff_t>(cy) * pitch;
      for (int x = 0; x < bgr.cols; x += 2) {
        const int x1 = x + 1 < bgr.cols ? x + 1 : x;
        int sum[3];
        for (int c = 0; c < 3; ++c) sum[c] = (r0[x * 3 + c] + r0[x1 * 3 + c] + r1[x * 3 + c] + r1[x1 * 3 + c] + 2) >> 2;
        out[x] = static_cast<BYTE>(UOf(sum[0], sum[1], sum[2]));
        out[x + 1] = static_cast<BYTE>(VOf(sum[0], sum[1], sum[2]));
      }
    }
  });
}

CJpegEncoder::CJpegEncoder(int quality) : m_handle(tjInitCompress()), m_quality(quality) {}

CJpegEncoder::~CJpegEncoder() {
  if (m_handle) tjDestroy(static_cast<tjhandle>(m_handle));
}

HRESULT CJpegEncoder::Encode(const cv::Mat& bgr, std::vector<BYTE>* jpeg) {
  if (!m_handle) return E_OUTOFMEMORY;
  if (bgr.type() != CV_8UC3 || bgr.empty()) return E_INVALIDARG;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(static_cast<tjhandle>(m_handle), bgr.data, bgr.cols, static_cast<int>(bgr.step), bgr.rows, TJPF_BGR,
                  &out, &size, TJSAMP_422, m_quality, TJFLAG_FASTDCT) != 0) {
    if (out) tjFree(out);
    return E_FAIL;
  }
  jpeg->assign(out, out + size);
  tjFree(out);
  return S_OK;
}

}  // namespace lumetra::pipeline
