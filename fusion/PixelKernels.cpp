// Fast paths of the overlay colour conversions and pixel kernels: 16-byte SIMD steps with 32-bit
// lanes for the arithmetic (AVX2 doubles the colour conversions, ProcAmp and the plane sum,
// whose work is arithmetic rather than moving memory), rows in parallel. Pixels left over after
// the last whole step go through the scalar formulas on the same row, so both paths share one
// tail rule.
#include "PixelKernels.h"

#include <immintrin.h>
#include <tbb/combinable.h>
#include <tbb/info.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "ImageRows.h"
#include "KernelIsa.h"
#include "ProcAmpFactors.h"
#include "SimdTarget.h"

using fusion_rows::ForEachRow;
using fusion_rows::ForEachRowBlock;
using fusion_rows::Row;

namespace {

// ---- RGB32 -> YUY2 ---------------------------------------------------------------------------
// Four pixels B G R X widened to 16 bits; pmaddwd + phaddd form the exact 32-bit sums of the
// BT.601 rows, chroma from the left pixel of each pair. Result: 8 int16 Y0 Y1 Y2 Y3 U0 U2 V0 V2.

FUSION_SSE41 inline __m128i YuvOfFourPixels(__m128i bgrx) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i cy = _mm_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0);
  const __m128i cu = _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0);
  const __m128i cv = _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0);
  const __m128i round = _mm_set1_epi32(128);
  const __m128i p01 = _mm_unpacklo_epi8(bgrx, zero);
  const __m128i p23 = _mm_unpackhi_epi8(bgrx, zero);
  const __m128i ySum = _mm_hadd_epi32(_mm_madd_epi16(p01, cy), _mm_madd_epi16(p23, cy));
  const __m128i left = _mm_unpacklo_epi64(p01, p23);  // pixels 0 and 2
  const __m128i uvSum = _mm_hadd_epi32(_mm_madd_epi16(left, cu), _mm_madd_epi16(left, cv));
  const __m128i y = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(ySum, round), 8), _mm_set1_epi32(16));
  const __m128i uv = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(uvSum, round), 8), _mm_set1_epi32(128));
  return _mm_packs_epi32(y, uv);
}

FUSION_AVX2 inline __m256i YuvOfFourPixels2(__m256i bgrx) {
  // The same as YuvOfFourPixels on each 128-bit lane.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cy = _mm256_setr_epi16(25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0, 25, 129, 66, 0);
  const __m256i cu = _mm256_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
  const __m256i cv = _mm256_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
  const __m256i round = _mm256_set1_epi32(128);
  const __m256i p01 = _mm256_unpacklo_epi8(bgrx, zero);
  const __m256i p23 = _mm256_unpackhi_epi8(bgrx, zero);
  const __m256i ySum = _mm256_hadd_epi32(_mm256_madd_epi16(p01, cy), _mm256_madd_epi16(p23, cy));
  const __m256i left = _mm256_unpacklo_epi64(p01, p23);
  const __m256i uvSum = _mm256_hadd_epi32(_mm256_madd_epi16(left, cu), _mm256_madd_epi16(left, cv));
  const __m256i y = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(ySum, round), 8), _mm256_set1_epi32(16));
  const __m256i uv = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(uvSum, round), 8), _mm256_set1_epi32(128));
  return _mm256_packs_epi32(y, uv);
}

// Y0 Y1 Y2 Y3 U0 U2 V0 V2 (per 8 bytes) -> Y0 U0 Y1 V0 Y2 U2 Y3 V2.
#define YUY2_ORDER 0, 4, 1, 6, 2, 5, 3, 7, 8, 12, 9, 14, 10, 13, 11, 15

FUSION_SSE41 void RowRGB32ToYUY2_SSE41(const uint8_t* s, uint8_t* d, int32_t width) {
  const __m128i order = _mm_setr_epi8(YUY2_ORDER);
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i a = YuvOfFourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x)));
    const __m128i b = YuvOfFourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * x), _mm_shuffle_epi8(_mm_packus_epi16(a, b), order));
  }
  if (x + 4 <= width) {
    const __m128i a = YuvOfFourPixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * x), _mm_shuffle_epi8(_mm_packus_epi16(a, a), order));
    x += 4;
  }
  if (x < width) ConvertRGB32ToYUY2_C(s + 4 * x, 0, d + 2 * x, 0, width - x, 1);
}

FUSION_AVX2 void RowRGB32ToYUY2_AVX2(const uint8_t* s, uint8_t* d, int32_t width) {
  const __m256i order = _mm256_setr_epi8(YUY2_ORDER, YUY2_ORDER);
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i a = YuvOfFourPixels2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x)));
    const __m256i b = YuvOfFourPixels2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x + 32)));
    // Lanes hold pixels [0-3 | 4-7] of a and [8-11 | 12-15] of b; after the pack the 64-bit
    // groups are a0-3, b8-11, a4-7, b12-15 and need the middle two swapped.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * x), _mm256_shuffle_epi8(packed, order));
  }
  if (x < width) RowRGB32ToYUY2_SSE41(s + 4 * x, d + 2 * x, width - x);
}

// ---- YUY2 -> RGB32 ---------------------------------------------------------------------------
// Per pair the chroma terms (516u, -100u - 208v, 409v) come from one pmaddwd, per pixel the luma
// term 298y + 128 is broadcast and added; the X lane carries a large negative bias so that the
// saturating packs write it as 0.

#define RGB_CHROMA_OF_PAIR0 2, 3, -1, -1, 2, 3, 6, 7, 6, 7, -1, -1, -1, -1, -1, -1
#define RGB_CHROMA_OF_PAIR1 10, 11, -1, -1, 10, 11, 14, 15, 14, 15, -1, -1, -1, -1, -1, -1

FUSION_SSE41 inline __m128i RgbOfFourPixels(__m128i yuy2) {  // 8 bytes in the low half
  const __m128i centre = _mm_setr_epi16(16, 128, 16, 128, 16, 128, 16, 128);
  const __m128i lumaCoef = _mm_setr_epi16(298, 0, 298, 0, 298, 0, 298, 0);
  const __m128i chromaCoef = _mm_setr_epi16(516, 0, -100, -208, 409, 0, 0, 0);
  const __m128i bias = _mm_setr_epi32(0, 0, 0, -(1 << 24));
  const __m128i c = _mm_sub_epi16(_mm_cvtepu8_epi16(yuy2), centre);  // y0 u y1 v y2 u' y3 v'
  const __m128i luma = _mm_add_epi32(_mm_madd_epi16(c, lumaCoef), _mm_set1_epi32(128));
  const __m128i pair0 =
      _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(c, _mm_setr_epi8(RGB_CHROMA_OF_PAIR0)), chromaCoef), bias);
  const __m128i pair1 =
      _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi8(c, _mm_setr_epi8(RGB_CHROMA_OF_PAIR1)), chromaCoef), bias);
  const __m128i px0 = _mm_srai_epi32(_mm_add_epi32(_mm_shuffle_epi32(luma, 0x00), pair0), 8);
  const __m128i px1 = _mm_srai_epi32(_mm_add_epi32(_mm_shuffle_epi32(luma, 0x55), pair0), 8);
  const __m128i px2 = _mm_srai_epi32(_mm_add_epi32(_mm_shuffle_epi32(luma, 0xAA), pair1), 8);
  const __m128i px3 = _mm_srai_epi32(_mm_add_epi32(_mm_shuffle_epi32(luma, 0xFF), pair1), 8);
  return _mm_packus_epi16(_mm_packs_epi32(px0, px1), _mm_packs_epi32(px2, px3));
}

FUSION_AVX2 inline __m256i RgbOfFourPixels2(__m128i yuy2) {  // 16 bytes: pixels 0-3 | 4-7
  const __m256i centre = _mm256_setr_epi16(16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128);
  const __m256i lumaCoef = _mm256_setr_epi16(298, 0, 298, 0, 298, 0, 298, 0, 298, 0, 298, 0, 298, 0, 298, 0);
  const __m256i chromaCoef = _mm256_setr_epi16(516, 0, -100, -208, 409, 0, 0, 0, 516, 0, -100, -208, 409, 0, 0, 0);
  const __m256i bias = _mm256_setr_epi32(0, 0, 0, -(1 << 24), 0, 0, 0, -(1 << 24));
  const __m256i c = _mm256_sub_epi16(_mm256_cvtepu8_epi16(yuy2), centre);
  const __m256i luma = _mm256_add_epi32(_mm256_madd_epi16(c, lumaCoef), _mm256_set1_epi32(128));
  const __m256i pair0 = _mm256_add_epi32(
      _mm256_madd_epi16(_mm256_shuffle_epi8(c, _mm256_setr_epi8(RGB_CHROMA_OF_PAIR0, RGB_CHROMA_OF_PAIR0)), chromaCoef),
      bias);
  const __m256i pair1 = _mm256_add_epi32(
      _mm256_madd_epi16(_mm256_shuffle_epi8(c, _mm256_setr_epi8(RGB_CHROMA_OF_PAIR1, RGB_CHROMA_OF_PAIR1)), chromaCoef),
      bias);
  const __m256i px0 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_shuffle_epi32(luma, 0x00), pair0), 8);
  const __m256i px1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_shuffle_epi32(luma, 0x55), pair0), 8);
  const __m256i px2 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_shuffle_epi32(luma, 0xAA), pair1), 8);
  const __m256i px3 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_shuffle_epi32(luma, 0xFF), pair1), 8);
  return _mm256_packus_epi16(_mm256_packs_epi32(px0, px1), _mm256_packs_epi32(px2, px3));
}

FUSION_SSE41 void RowYUY2ToRGB32_SSE41(const uint8_t* s, uint8_t* d, int32_t width) {
  int32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i in = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), RgbOfFourPixels(in));
  }
  if (x < width) ConvertYUY2ToRGB32_C(s + 2 * x, 0, d + 4 * x, 0, width - x, 1);
}

FUSION_AVX2 void RowYUY2ToRGB32_AVX2(const uint8_t* s, uint8_t* d, int32_t width) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), RgbOfFourPixels2(in));
  }
  if (x < width) RowYUY2ToRGB32_SSE41(s + 2 * x, d + 4 * x, width - x);
}

// ---- ProcAmp ---------------------------------------------------------------------------------
// Each cell Y U V X in four 32-bit lanes: (c - centre) * k >> 9 + offset, then the saturating
// packs and a per-byte clamp to 16..235 / 0..255 / 0..0 (which also writes X as 0).

FUSION_SSE41 inline __m128i ProcAmpCell(__m128i cell32, __m128i centre, __m128i k, __m128i offset) {
  return _mm_add_epi32(_mm_srai_epi32(_mm_mullo_epi32(_mm_sub_epi32(cell32, centre), k), 9), offset);
}

FUSION_SSE41 void RowProcAmp_SSE41(const uint8_t* s, uint8_t* d, int32_t width, const fusion_procamp::Factors& f) {
  const __m128i centre = _mm_setr_epi32(16, 128, 128, 0);
  const __m128i k = _mm_setr_epi32(f.kY, f.kC, f.kC, 0);
  const __m128i offset = _mm_setr_epi32(f.brightness + 16, 128, 128, 0);
  const __m128i lo = _mm_set1_epi32(16);
  const __m128i hi = _mm_set1_epi32(0x00FFFFEB);
  const int32_t fixedCells = width - width % 4;
  int32_t x = 0;
  for (; x < fixedCells; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
    const __m128i c0 = ProcAmpCell(_mm_cvtepu8_epi32(v), centre, k, offset);
    const __m128i c1 = ProcAmpCell(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4)), centre, k, offset);
    const __m128i c2 = ProcAmpCell(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8)), centre, k, offset);
    const __m128i c3 = ProcAmpCell(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12)), centre, k, offset);
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(c0, c1), _mm_packs_epi32(c2, c3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_min_epu8(_mm_max_epu8(packed, lo), hi));
  }
  for (; x < width; ++x) fusion_procamp::CellFloat(s + 4 * x, d + 4 * x, f);
}

// Two cells (the low 8 bytes of two) in eight 32-bit lanes.
FUSION_AVX2 inline __m256i ProcAmpTwoCells(__m128i two, __m256i centre, __m256i k, __m256i offset) {
  const __m256i c = _mm256_sub_epi32(_mm256_cvtepu8_epi32(two), centre);
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(c, k), 9), offset);
}

FUSION_AVX2 void RowProcAmp_AVX2(const uint8_t* s, uint8_t* d, int32_t width, const fusion_procamp::Factors& f) {
  const __m256i centre = _mm256_setr_epi32(16, 128, 128, 0, 16, 128, 128, 0);
  const __m256i k = _mm256_setr_epi32(f.kY, f.kC, f.kC, 0, f.kY, f.kC, f.kC, 0);
  const __m256i offset = _mm256_setr_epi32(f.brightness + 16, 128, 128, 0, f.brightness + 16, 128, 128, 0);
  const __m256i lo = _mm256_set1_epi32(16);
  const __m256i hi = _mm256_set1_epi32(0x00FFFFEB);
  // The packs interleave the lanes: cells come out as 0 2 4 6 | 1 3 5 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x + 16));
    const __m256i c01 = ProcAmpTwoCells(v0, centre, k, offset);
    const __m256i c23 = ProcAmpTwoCells(_mm_srli_si128(v0, 8), centre, k, offset);
    const __m256i c45 = ProcAmpTwoCells(v1, centre, k, offset);
    const __m256i c67 = ProcAmpTwoCells(_mm_srli_si128(v1, 8), centre, k, offset);
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(c01, c23), _mm256_packs_epi32(c45, c67));
    const __m256i ordered = _mm256_permutevar8x32_epi32(packed, order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_min_epu8(_mm256_max_epu8(ordered, lo), hi));
  }
  // At most 7 cells remain and x is a multiple of 8, so the 4-cell step and the float tail fall
  // on the same cells as in the reference.
  if (x < width) RowProcAmp_SSE41(s + 4 * x, d + 4 * x, width - x, f);
}

// ---- Plane mean ------------------------------------------------------------------------------

FUSION_SSE41 int64_t RowSum_SSE41(const uint8_t* p, int32_t width) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  int32_t x = 0;
  for (; x + 16 <= width; x += 16)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), zero));
  int64_t sum = _mm_cvtsi128_si64(acc) + _mm_extract_epi64(acc, 1);
  for (; x < width; ++x) sum += p[x];
  return sum;
}

FUSION_AVX2 int64_t RowSum_AVX2(const uint8_t* p, int32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc = zero;
  int32_t x = 0;
  for (; x + 32 <= width; x += 32)
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x)), zero));
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1) + RowSum_SSE41(p + x, width - x);
}

// ---- Colour-key merge ------------------------------------------------------------------------

template <bool kStream>
FUSION_SSE41 inline void Merge16(uint8_t* frame, const uint8_t* overlay) {
  const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(overlay));
  __m128i* fp = reinterpret_cast<__m128i*>(frame);
  const __m128i f = kStream ? _mm_load_si128(fp) : _mm_loadu_si128(fp);
  // Pixels whose overlay is all zero keep the frame.
  const __m128i m = _mm_blendv_epi8(o, f, _mm_cmpeq_epi32(o, _mm_setzero_si128()));
  if constexpr (kStream) {
    _mm_stream_si128(fp, m);
  } else {
    _mm_storeu_si128(fp, m);
  }
}

template <bool kStream>
FUSION_SSE41 void MergeChunk_SSE41(uint8_t* frame, const uint8_t* overlay, int begin, int end) {
  int i = begin;
  // Compared as differences so that a length near INT_MAX cannot overflow.
  for (; end - i >= 64; i += 64) {
    Merge16<kStream>(frame + i, overlay + i);
    Merge16<kStream>(frame + i + 16, overlay + i + 16);
    Merge16<kStream>(frame + i + 32, overlay + i + 32);
    Merge16<kStream>(frame + i + 48, overlay + i + 48);
  }
  for (; end - i >= 16; i += 16) Merge16<kStream>(frame + i, overlay + i);
  if constexpr (kStream) _mm_sfence();
  if (i < end) OverlayColorKey32_C(frame + i, overlay + i, end - i);
}

}  // namespace

void ConvertRGB32ToYUY2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                        int32_t height) {
  if (width <= 0 || height <= 0) return;
  const KernelIsa isa = ActiveKernelIsa();
  if (isa == KernelIsa::Scalar) return ConvertRGB32ToYUY2_C(src, srcStride, dst, dstStride, width, height);
  ForEachRow(height, width * ptrdiff_t{6}, [&](int32_t y) {
    if (isa == KernelIsa::Avx2) {
      RowRGB32ToYUY2_AVX2(Row(src, srcStride, y), Row(dst, dstStride, y), width);
    } else {
      RowRGB32ToYUY2_SSE41(Row(src, srcStride, y), Row(dst, dstStride, y), width);
    }
  });
}

void ConvertYUY2ToRGB32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                        int32_t height) {
  if (width <= 0 || height <= 0) return;
  const KernelIsa isa = ActiveKernelIsa();
  if (isa == KernelIsa::Scalar) return ConvertYUY2ToRGB32_C(src, srcStride, dst, dstStride, width, height);
  ForEachRow(height, width * ptrdiff_t{6}, [&](int32_t y) {
    if (isa == KernelIsa::Avx2) {
      RowYUY2ToRGB32_AVX2(Row(src, srcStride, y), Row(dst, dstStride, y), width);
    } else {
      RowYUY2ToRGB32_SSE41(Row(src, srcStride, y), Row(dst, dstStride, y), width);
    }
  });
}

void ProcAmpYUVA(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t height,
                 float contrast, float saturation, int brightness) {
  if (width <= 0 || height <= 0) return;
  const KernelIsa isa = ActiveKernelIsa();
  if (isa == KernelIsa::Scalar)
    return ProcAmpYUVA_C(src, srcStride, dst, dstStride, width, height, contrast, saturation, brightness);
  const fusion_procamp::Factors f = fusion_procamp::MakeFactors(contrast, saturation, brightness);
  // Each cell is read before it is written, so src == dst works row by row.
  ForEachRow(height, width * ptrdiff_t{8}, [&](int32_t y) {
    if (isa == KernelIsa::Avx2) {
      RowProcAmp_AVX2(Row(src, srcStride, y), Row(dst, dstStride, y), width, f);
    } else {
      RowProcAmp_SSE41(Row(src, srcStride, y), Row(dst, dstStride, y), width, f);
    }
  });
}

int MeanOfPlane(const uint8_t* plane, int32_t stride, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const KernelIsa isa = ActiveKernelIsa();
  if (isa == KernelIsa::Scalar) return MeanOfPlane_C(plane, stride, width, height);
  // One partial sum per worker thread, added after the loop. 64-bit sums: a 32-bit total would
  // overflow from about 8.4 million white pixels on.
  tbb::combinable<int64_t> partial([] { return int64_t{0}; });
  ForEachRowBlock(height, width, [&](int32_t y0, int32_t y1) {
    int64_t sum = 0;
    for (int32_t y = y0; y < y1; ++y)
      sum += isa == KernelIsa::Avx2 ? RowSum_AVX2(Row(plane, stride, y), width)
                                    : RowSum_SSE41(Row(plane, stride, y), width);
    partial.local() += sum;
  });
  const int64_t total = partial.combine(std::plus<int64_t>());
  return static_cast<int>(total / (static_cast<int64_t>(width) * height));
}

void OverlayColorKey32(uint8_t* frame, const uint8_t* overlay, int length) {
  if (length <= 0) return;
  if (ActiveKernelIsa() == KernelIsa::Scalar) return OverlayColorKey32_C(frame, overlay, length);
  // One chunk per processor, rounded down to whole 64-byte steps so that every chunk but the
  // last starts on a 64-byte boundary of the buffer; a buffer too small for that is one chunk.
  const unsigned processors = static_cast<unsigned>(tbb::info::default_concurrency());
  const unsigned ulength = static_cast<unsigned>(length);
  unsigned chunk = ulength / (processors ? processors : 1);
  chunk -= chunk % 64;
  // Streaming stores need a 16-byte-aligned frame; a foreign buffer gets plain stores.
  const bool stream = (reinterpret_cast<uintptr_t>(frame) & 15u) == 0;
  auto run = [&](unsigned begin, unsigned end) {
    if (stream) {
      MergeChunk_SSE41<true>(frame, overlay, static_cast<int>(begin), static_cast<int>(end));
    } else {
      MergeChunk_SSE41<false>(frame, overlay, static_cast<int>(begin), static_cast<int>(end));
    }
  };
  if (chunk == 0 || ulength <= chunk) {
    run(0, ulength);
    return;
  }
  const unsigned chunks = (ulength + chunk - 1) / chunk;
  tbb::parallel_for(0u, chunks, [&](unsigned i) {
    const unsigned begin = i * chunk;
    run(begin, std::min(begin + chunk, ulength));
  });
}
