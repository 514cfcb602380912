// What a UVC camera puts on the wire: BT.601 video-range YUY2 and NV12, and JFIF (full-range)
// MJPG, from an 8-bit BGR frame.
#pragma once
#include <windows.h>

#include <vector>

#include <opencv2/core.hpp>

namespace lumetra::pipeline {

// BT.601 video-range luma (16..235) of one 8-bit BGR pixel, in the integer form the encoders use.
inline int Bt601Luma(int b, int g, int r) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }

// Pixel pairs share their averaged chroma; an odd last pixel pairs with itself.
void BgrToYuy2(const cv::Mat& bgr, BYTE* dst, LONG pitch);
// Luma rows at dst, then the interleaved U/V rows at dst + height * pitch, each chroma
// sample the average of its 2x2 block (the last row or column repeated for odd sizes).
void BgrToNv12(const cv::Mat& bgr, BYTE* dst, LONG pitch);

// Baseline JPEG with 4:2:2 chroma, as UVC cameras send MJPG.
class CJpegEncoder {
 public:
  explicit CJpegEncoder(int quality = 85);
  ~CJpegEncoder();
  CJpegEncoder(const CJpegEncoder&) = delete;
  CJpegEncoder& operator=(const CJpegEncoder&) = delete;
  HRESULT Encode(const cv::Mat& bgr, std::vector<BYTE>* jpeg);

 private:
  void* m_handle = nullptr;
  int m_quality;
};

}  // namespace lumetra::pipeline
