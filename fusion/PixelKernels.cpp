// Fast paths of the pixel kernels (first cut: the scalar references).
#include "PixelKernels.h"

void ConvertRGB32ToYUY2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                        int32_t height) {
  ConvertRGB32ToYUY2_C(src, srcStride, dst, dstStride, width, height);
}
void ConvertYUY2ToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                        int32_t height) {
  ConvertYUY2ToRGB32_C(src, srcStride, dst, dstStride, width, height);
}
void ProcAmpYUVA(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t height,
                 float contrast, float saturation, int brightness) {
  ProcAmpYUVA_C(src, srcStride, dst, dstStride, width, height, contrast, saturation, brightness);
}
int MeanOfPlane(const uint8_t* plane, int32_t stride, int32_t width, int32_t height) {
  return MeanOfPlane_C(plane, stride, width, height);
}
void OverlayColorKey32(uint8_t* frame, const uint8_t* overlay, int length) { OverlayColorKey32_C(frame, overlay, length); }
