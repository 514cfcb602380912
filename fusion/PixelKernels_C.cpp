// Scalar references of the overlay colour conversions and pixel kernels, one pixel at a time on
// the calling thread. The fast paths in PixelKernels.cpp must match them byte for byte.
#include <algorithm>
#include <cstring>

#include "ImageRows.h"
#include "PixelKernels.h"
#include "ProcAmpFactors.h"

using fusion_rows::ForEachPixelPair;
using fusion_rows::Row;

namespace {

// BT.601 video range, coefficients scaled by 256; >> on negative sums rounds toward -infinity.
inline int LumaOf(int r, int g, int b) { return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16; }
inline int CbOf(int r, int g, int b) { return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128; }
inline int CrOf(int r, int g, int b) { return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128; }

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// One RGB32 pixel (B, G, R, 0) from a luma and the pair's chroma.
inline void PixelFromYuv(int y, int u, int v, uint8_t* bgrx) {
  const int yc = y - 16, uc = u - 128, vc = v - 128;
  bgrx[0] = Clamp255((298 * yc + 516 * uc + 128) >> 8);
  bgrx[1] = Clamp255((298 * yc - 100 * uc - 208 * vc + 128) >> 8);
  bgrx[2] = Clamp255((298 * yc + 409 * vc + 128) >> 8);
  bgrx[3] = 0;
}

}  // namespace

void ConvertRGB32ToYUY2_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                          int32_t height) {
  if (width <= 0) return;
  ForEachPixelPair<8, 4>(src, srcStride, dst, dstStride, width, height, [](const uint8_t* s, uint8_t* d) {
    // Chroma from the left pixel alone.
    d[0] = static_cast<uint8_t>(LumaOf(s[2], s[1], s[0]));
    d[1] = static_cast<uint8_t>(CbOf(s[2], s[1], s[0]));
    d[2] = static_cast<uint8_t>(LumaOf(s[6], s[5], s[4]));
    d[3] = static_cast<uint8_t>(CrOf(s[2], s[1], s[0]));
  });
}

void ConvertYUY2ToRGB32_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                          int32_t height) {
  if (width <= 0) return;
  ForEachPixelPair<4, 8>(src, srcStride, dst, dstStride, width, height, [](const uint8_t* s, uint8_t* d) {
    PixelFromYuv(s[0], s[1], s[3], d);
    PixelFromYuv(s[2], s[1], s[3], d + 4);
  });
}

void ProcAmpYUVA_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height, float contrast, float saturation, int brightness) {
  if (width <= 0) return;
  const fusion_procamp::Factors f = fusion_procamp::MakeFactors(contrast, saturation, brightness);
  const int32_t fixedCells = width - width % 4;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = Row(src, srcStride, y);
    uint8_t* d = Row(dst, dstStride, y);
    for (int32_t x = 0; x < fixedCells; ++x) fusion_procamp::CellFixed(s + 4 * x, d + 4 * x, f);
    for (int32_t x = fixedCells; x < width; ++x) fusion_procamp::CellFloat(s + 4 * x, d + 4 * x, f);
  }
}

int MeanOfPlane_C(const uint8_t* plane, int32_t stride, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  int64_t total = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = Row(plane, stride, y);
    for (int32_t x = 0; x < width; ++x) total += p[x];
  }
  return static_cast<int>(total / (static_cast<int64_t>(width) * height));
}

void OverlayColorKey32_C(uint8_t* frame, const uint8_t* overlay, int length) {
  if (length <= 0) return;
  // Whole 32-bit pixels only; a partial pixel at the end is left as it is.
  for (int i = 0; length - i >= 4; i += 4) {
    uint32_t o;
    std::memcpy(&o, overlay + i, 4);
    if (o != 0) std::memcpy(frame + i, &o, 4);
  }
}

void MergeOverlayYUY2(const uint8_t* overlay, int32_t overlayStride, uint8_t* frame, int32_t frameStride,
                      int32_t width, int32_t height) {
  if (width <= 0) return;
  ForEachPixelPair<8, 4>(overlay, overlayStride, frame, frameStride, width, height, [](const uint8_t* o, uint8_t* d) {
    uint32_t left, right;
    std::memcpy(&left, o, 4);
    std::memcpy(&right, o + 4, 4);
    if (left != 0) {
      d[0] = static_cast<uint8_t>(LumaOf(o[2], o[1], o[0]));
      d[1] = static_cast<uint8_t>(CbOf(o[2], o[1], o[0]));
      d[3] = static_cast<uint8_t>(CrOf(o[2], o[1], o[0]));
    }
    if (right != 0) d[2] = static_cast<uint8_t>(LumaOf(o[6], o[5], o[4]));
  });
}
