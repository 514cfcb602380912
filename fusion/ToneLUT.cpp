#include "ToneLUT.h"

#include <tbb/parallel_for.h>
#include <xmmintrin.h>
#include <emmintrin.h>

#include <cmath>

// This file must be compiled without floating-point contraction: a fused multiply-add would
// round once where the table's definition rounds twice.

namespace {

constexpr float kInv255 = 0.003921569f;  // nearest single to 1/255
constexpr float kSoftGain = 0.8591f;
constexpr float kBlackLevel = 16.5f;
constexpr float kLow = 16.0f;
constexpr float kHigh = 235.0f;

// The step between the base values of neighbouring columns. The difference wraps in 32 bits
// like the processor's subtraction, so extreme settings cannot overflow.
float ColumnStep(int32_t nBVmin, int32_t nBVmax) {
  const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(nBVmax) - static_cast<uint32_t>(nBVmin));
  return static_cast<float>(diff) * kInv255;
}

// Reciprocal estimate plus one Newton-Raphson step: r = (r0 + r0) - (r0 * r0) * x. For x = 0 the
// estimate is infinite and the step gives NaN, which the row fill turns into 16.
inline __m128 RcpNewton(__m128 x) {
  const __m128 r0 = _mm_rcp_ps(x);
  return _mm_sub_ps(_mm_add_ps(r0, r0), _mm_mul_ps(_mm_mul_ps(r0, r0), x));
}

inline float RcpNewton(float x) {
  const float r0 = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
  return (r0 + r0) - (r0 * r0) * x;
}

inline __m128 Tanh4(__m128 x) {
  alignas(16) float lane[4];
  _mm_store_ps(lane, x);
  for (float& v : lane) v = tanhf(v);
  return _mm_load_ps(lane);
}

inline int32_t ClampEntry(float v) {
  if (!(v >= kLow)) return 16;  // also NaN
  if (v > kHigh) return 235;
  return static_cast<int32_t>(v);
}

}  // namespace

void ComputeToneLUTColumns(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, ToneLUTColumns& cols) {
  const __m128 step = _mm_set1_ps(ColumnStep(nBVmin, nBVmax));
  const __m128 bvMin = _mm_set1_ps(static_cast<float>(nBVmin));
  const __m128 k255 = _mm_set1_ps(255.0f);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 soft = _mm_set1_ps(kSoftGain);
  const __m128 alpha = _mm_set1_ps(fAlpha);
  const __m128 oneMinusAlpha = _mm_set1_ps(1.0f - fAlpha);
  const __m128 st = _mm_set1_ps(fSt);
  const __m128 oneMinusSt = _mm_set1_ps(1.0f - fSt);
  const __m128 offsetScale = _mm_set1_ps((fSt * fAlpha) * kBlackLevel);
  for (int j = 0; j < kToneLUTSize; j += 4) {
    const __m128i idx = _mm_setr_epi32(j, j + 1, j + 2, j + 3);
    const __m128 jf = _mm_cvtepi32_ps(idx);
    const __m128 jPlus1 = _mm_cvtepi32_ps(_mm_add_epi32(idx, _mm_set1_epi32(1)));
    const __m128 bv = _mm_add_ps(_mm_mul_ps(jf, step), bvMin);
    const __m128 rBV = RcpNewton(bv);
    const __m128 tMax = Tanh4(_mm_mul_ps(rBV, k255));
    const __m128 q = _mm_mul_ps(rBV, jf);
    const __m128 s = _mm_mul_ps(RcpNewton(tMax), k255);
    const __m128 g = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(s, Tanh4(q)), one), RcpNewton(jPlus1));
    const __m128 e = _mm_sub_ps(g, one);
    const __m128 softened = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(soft, e), one), oneMinusAlpha);
    const __m128 a = _mm_add_ps(_mm_mul_ps(_mm_add_ps(softened, _mm_mul_ps(alpha, g)), st), oneMinusSt);
    _mm_store_ps(cols.A + j, a);
    _mm_store_ps(cols.D + j, _mm_mul_ps(offsetScale, e));
  }
}

void FillToneLUTRow(int i, const ToneLUTColumns& cols, int32_t* row) {
  const __m128 fi = _mm_set1_ps(static_cast<float>(i));
  const __m128 low = _mm_set1_ps(kLow);
  const __m128 high = _mm_set1_ps(kHigh);
  const __m128i low16 = _mm_set1_epi32(16);
  const __m128i high235 = _mm_set1_epi32(235);
  for (int j = 0; j < kToneLUTSize; j += 4) {
    const __m128 v = _mm_sub_ps(_mm_mul_ps(fi, _mm_load_ps(cols.A + j)), _mm_load_ps(cols.D + j));
    const __m128i inRange = _mm_castps_si128(_mm_cmpge_ps(v, low));  // false for NaN
    const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(v, high));
    const __m128i t = _mm_cvttps_epi32(v);
    const __m128i upper = _mm_or_si128(_mm_and_si128(above, high235), _mm_andnot_si128(above, t));
    const __m128i entry = _mm_or_si128(_mm_and_si128(inRange, upper), _mm_andnot_si128(inRange, low16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + j), entry);
  }
}

void BuildToneLUT(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, int32_t* const* rows) {
  ToneLUTColumns cols;
  ComputeToneLUTColumns(fSt, fAlpha, nBVmin, nBVmax, cols);
  tbb::parallel_for(0, kToneLUTSize, [&](int i) { FillToneLUTRow(i, cols, rows[i]); });
}

void BuildToneLUTBlock(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, int32_t* block) {
  int32_t* rows[kToneLUTSize];
  for (int i = 0; i < kToneLUTSize; ++i) rows[i] = block + i * kToneLUTSize;
  BuildToneLUT(fSt, fAlpha, nBVmin, nBVmax, rows);
}

void ComputeToneLUTColumns_C(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, ToneLUTColumns& cols) {
  const float step = ColumnStep(nBVmin, nBVmax);
  for (int j = 0; j < kToneLUTSize; ++j) {
    const float jf = static_cast<float>(j);
    const float bv = jf * step + static_cast<float>(nBVmin);
    const float rBV = RcpNewton(bv);
    const float tMax = tanhf(rBV * 255.0f);
    const float q = rBV * jf;
    const float s = RcpNewton(tMax) * 255.0f;
    const float g = (s * tanhf(q) + 1.0f) * RcpNewton(static_cast<float>(j + 1));
    const float e = g - 1.0f;
    cols.A[j] = (((kSoftGain * e) + 1.0f) * (1.0f - fAlpha) + fAlpha * g) * fSt + (1.0f - fSt);
    cols.D[j] = ((fSt * fAlpha) * kBlackLevel) * e;
  }
}

void FillToneLUTRow_C(int i, const ToneLUTColumns& cols, int32_t* row) {
  const float fi = static_cast<float>(i);
  for (int j = 0; j < kToneLUTSize; ++j) row[j] = ClampEntry(fi * cols.A[j] - cols.D[j]);
}

void BuildToneLUT_C(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, int32_t* const* rows) {
  ToneLUTColumns cols;
  ComputeToneLUTColumns_C(fSt, fAlpha, nBVmin, nBVmax, cols);
  for (int i = 0; i < kToneLUTSize; ++i) FillToneLUTRow_C(i, cols, rows[i]);
}
