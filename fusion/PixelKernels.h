// Overlay colour conversions (YUY2 <-> RGB32, BT.601 video range, integer) and the pixel
// kernels ProcAmp, plane mean and the colour-key merge. Fast paths under the public names,
// scalar references with the suffix _C; strides signed as in FrameConvert.h, and the same rule
// for widths that are not a multiple of the step: the colour conversions convert the remaining
// whole pixel pairs by the same formulas (an odd last pixel is left unwritten), ProcAmp does
// the last width mod 4 cells in single precision. A width or height of 0 or less does nothing.
#pragma once
#include <cstdint>

void ConvertRGB32ToYUY2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                        int32_t height);
void ConvertYUY2ToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                        int32_t height);
// Brightness, contrast and saturation on a YUVA frame; src and dst may be the same buffer.
// Contrast and contrast x saturation are limited to +-8192 and brightness to +-2^24 before
// they are turned into integers (every cell already saturates there); NaN counts as 0, so a NaN
// contrast gives flat luma 16 + brightness and a NaN saturation neutral chroma.
void ProcAmpYUVA(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t height,
                 float contrast, float saturation, int brightness);
// Truncated mean of width bytes per row; 0 for an empty plane (width or height 0 or less).
// Sums are 64-bit, so any frame size is exact.
int MeanOfPlane(const uint8_t* plane, int32_t stride, int32_t width, int32_t height);
// Overlay pixels (32-bit) that are not all zero replace the frame pixel. Both buffers are meant
// to be 16-byte aligned (an unaligned frame gets ordinary stores). The buffer is cut into one
// chunk per processor, rounded down to whole 64-byte steps; when that rounds to 0 (a length
// below 64 x the processor count) the whole length is one chunk on the calling thread. Every
// whole pixel up to length is merged; the length mod 4 bytes after the last whole pixel are
// left as they are, and a length of 0 or less does nothing.
void OverlayColorKey32(uint8_t* frame, const uint8_t* overlay, int length);
// Merges an RGB32 overlay straight into a YUY2 frame, keyed like OverlayColorKey32: a pixel
// whose overlay is not all zero takes the overlay colour's luma, and a pair whose left pixel
// has overlay takes that colour's chroma, as the RGB32 round trip gives them. Everything else
// of the frame keeps its bytes exactly (the round trip would move about one value in ten). One
// form only: it runs over the part of the frame an overlay drew on, a few rows at most.
void MergeOverlayYUY2(const uint8_t* overlay, int32_t overlayStride, uint8_t* frame, int32_t frameStride,
                      int32_t width, int32_t height);

void ConvertRGB32ToYUY2_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                          int32_t height);
void ConvertYUY2ToRGB32_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                          int32_t height);
void ProcAmpYUVA_C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height, float contrast, float saturation, int brightness);
int MeanOfPlane_C(const uint8_t* plane, int32_t stride, int32_t width, int32_t height);
void OverlayColorKey32_C(uint8_t* frame, const uint8_t* overlay, int length);
