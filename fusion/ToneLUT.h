// The tone table of the local tone map: 256 x 256 entries, row = pixel luma, column = local
// mean (blurred luma), every entry 16..235 (readers use the low byte).
//
// Every engine builds its table with these functions, so all engines agree entry for entry on
// one processor. The arithmetic is single precision in a fixed order, and the reciprocals are
// the processor's estimate refined by one Newton step, not divisions: the refined value can lie
// just below the true reciprocal and the final truncation makes that visible, so the method is
// part of the table's definition.
//
// The engines keep the table in their own layout: 256 separately allocated rows behind row
// pointers (CPU, Direct3D 11) or one contiguous block where row i starts at entry 256 * i
// (OpenCL). Building has no failure and no state beyond the entries it writes.
#pragma once
#include <cstdint>

constexpr int kToneLUTSize = 256;

// Per-column slope A[j] and offset D[j]: entry (i, j) = clamp(trunc(i * A[j] - D[j])).
struct ToneLUTColumns {
  alignas(16) float A[kToneLUTSize];
  alignas(16) float D[kToneLUTSize];
};

// Column coefficients, four columns a step with packed single precision.
void ComputeToneLUTColumns(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, ToneLUTColumns& cols);
// Row i of the table (256 entries), four entries a step.
void FillToneLUTRow(int i, const ToneLUTColumns& cols, int32_t* row);

// The whole table into 256 row pointers; rows are filled in parallel.
void BuildToneLUT(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, int32_t* const* rows);
// The whole table into one contiguous block of 256 * 256 entries.
void BuildToneLUTBlock(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, int32_t* block);

// Scalar references of the same arithmetic, one column or entry at a time on the calling thread
// (the scalar reciprocal estimate gives the same bits as the packed one).
void ComputeToneLUTColumns_C(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, ToneLUTColumns& cols);
void FillToneLUTRow_C(int i, const ToneLUTColumns& cols, int32_t* row);
void BuildToneLUT_C(float fSt, float fAlpha, int32_t nBVmin, int32_t nBVmax, int32_t* const* rows);
