// Fast paths of the frame converters (first cut: the scalar references).
#include "FrameConvert.h"

void ConvertYUY2ToYUVA(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                       int32_t height) {
  ConvertYUY2ToYUVA_C(src, srcStride, dst, dstStride, width, height);
}
void ConvertYUVAToYUY2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                       int32_t height) {
  ConvertYUVAToYUY2_C(src, srcStride, dst, dstStride, width, height);
}
void ExtractYPlaneFromYUVA(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  ExtractYPlaneFromYUVA_C(src, dst, width, height);
}
void CombineYPlaneToYUVA(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  CombineYPlaneToYUVA_C(src, dst, width, height);
}
void ConvertYUY2FullToVideoRange(uint8_t* buf, int32_t stride, int32_t width, int32_t height) {
  ConvertYUY2FullToVideoRange_C(buf, stride, width, height);
}
void ConvertNV12ToYUY2(uint8_t* dst, int32_t dstStride, const uint8_t* srcY, const uint8_t* srcUV, int32_t srcStride,
                       int32_t width, int32_t height) {
  ConvertNV12ToYUY2_C(dst, dstStride, srcY, srcUV, srcStride, width, height);
}
