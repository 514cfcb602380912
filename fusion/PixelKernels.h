// Overlay colour conversions (YUY2 <-> RGB32, BT.601 video range, integer) and the pixel
// kernels ProcAmp, plane mean and the colour-key merge. Fast paths under the public names,
// scalar references with the suffix _C; strides signed as in FrameConvert.h.
#pragma once
#include <cstdint>

void ConvertRGB32ToYUY2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                        int32_t height);
void ConvertYUY2ToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                        int32_t height);
// Brightness, contrast and saturation on a YUVA frame; src and dst may be the same buffer.
void ProcAmpYUVA(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t height,
                 float contrast, float saturation, int brightness);
int MeanOfPlane(const uint8_t* plane, int32_t stride, int32_t width, int32_t height);
// Overlay pixels (32-bit) that are not all zero replace the frame pixel. Both buffers 16-byte
// aligned.
void OverlayColorKey32(uint8_t* frame, const uint8_t* overlay, int length);

void ConvertRGB32ToYUY2_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                          int32_t height);
void ConvertYUY2ToRGB32_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                          int32_t height);
void ProcAmpYUVA_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height, float contrast, float saturation, int brightness);
int MeanOfPlane_C(const uint8_t* plane, int32_t stride, int32_t width, int32_t height);
void OverlayColorKey32_C(uint8_t* frame, const uint8_t* overlay, int length);
