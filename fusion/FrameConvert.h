// The working frame YUVA and the converters between it, YUY2, a bare luma plane and NV12.
//
// YUVA: 4 bytes per pixel (Y, U, V, 0); U and V are those of the pixel's horizontal pair.
// Strides are signed: row y starts at base + y * stride, so a negative stride walks upward.
// Every YUVA row a converter writes must start on a 16-byte boundary.
//
// The public names are the fast paths (SIMD, rows in parallel). Each has a scalar reference
// with the suffix _C that does the same arithmetic one pixel at a time on the calling thread;
// the two must agree byte for byte on every input.
#pragma once
#include <cstdint>

void ConvertYUY2ToYUVA(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                       int32_t height);
void ConvertYUVAToYUY2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                       int32_t height);
// Both tight: source pitch width * 4, plane pitch width.
void ExtractYPlaneFromYUVA(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
void CombineYPlaneToYUVA(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
// In place: luma a -> ((55a + 32) >> 6) + 16, chroma b -> (7b + 132) >> 3.
void ConvertYUY2FullToVideoRange(uint8_t* buf, int32_t stride, int32_t width, int32_t height);
void ConvertNV12ToYUY2(uint8_t* dst, int32_t dstStride, const uint8_t* srcY, const uint8_t* srcUV, int32_t srcStride,
                       int32_t width, int32_t height);

void ConvertYUY2ToYUVA_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                         int32_t height);
void ConvertYUVAToYUY2_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                         int32_t height);
void ExtractYPlaneFromYUVA_C(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
void CombineYPlaneToYUVA_C(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height);
void ConvertYUY2FullToVideoRange_C(uint8_t* buf, int32_t stride, int32_t width, int32_t height);
void ConvertNV12ToYUY2_C(uint8_t* dst, int32_t dstStride, const uint8_t* srcY, const uint8_t* srcUV,
                         int32_t srcStride, int32_t width, int32_t height);
