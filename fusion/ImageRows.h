// Row addressing and the row-parallel loop shared by the converters and pixel kernels.
#pragma once
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <cstdint>

namespace fusion_rows {

// Row y of a strided image. Strides are signed, so a negative one walks upward from base; the
// product is formed in the pointer's width so that no intermediate 32-bit product can overflow.
inline const uint8_t* Row(const uint8_t* base, int32_t stride, int32_t y) {
  return base + static_cast<ptrdiff_t>(y) * stride;
}
inline uint8_t* Row(uint8_t* base, int32_t stride, int32_t y) { return base + static_cast<ptrdiff_t>(y) * stride; }

// The row walk of the scalar references of the pair-wise formats: pair(s, d) for every whole
// pixel pair of every row, s and d stepping by a pair's bytes in source and destination. A lone
// last pixel of an odd width is not visited.
template <int kSrcPairBytes, int kDstPairBytes, class PairBody>
inline void ForEachPixelPair(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                             int32_t height, const PairBody& pair) {
  const int32_t pairs = width / 2;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = Row(src, srcStride, y);
    uint8_t* d = Row(dst, dstStride, y);
    for (int32_t k = 0; k < pairs; ++k, s += kSrcPairBytes, d += kDstPairBytes) pair(s, d);
  }
}

// Rows of a parallel task come in blocks of at least this many bytes: below it waking a worker
// costs more than the block's work (a 640-pixel luma row is done in well under a microsecond).
constexpr ptrdiff_t kMinBytesPerTask = 64 * 1024;

inline int32_t RowGrain(ptrdiff_t rowBytes) {
  if (rowBytes <= 0) return 1;
  const ptrdiff_t rows = kMinBytesPerTask / rowBytes;
  return rows < 1 ? 1 : static_cast<int32_t>(rows);
}

// Runs body(begin, end) over blocks of rows that together cover 0..height-1 once. A single row
// stays on the calling thread; more rows go to the parallel loop, which returns when all rows
// are done. rowBytes (the bytes a row reads and writes) sets the smallest block. Nothing happens
// for a height of 0 or less. A body that streams with non-temporal stores ends its block with
// a store fence.
template <class BlockBody>
void ForEachRowBlock(int32_t height, ptrdiff_t rowBytes, const BlockBody& body) {
  if (height <= 0) return;
  if (height == 1) {
    body(0, 1);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int32_t>(0, height, RowGrain(rowBytes)),
                    [&](const tbb::blocked_range<int32_t>& r) { body(r.begin(), r.end()); });
}

// The same with body(y) called for every row.
template <class RowBody>
void ForEachRow(int32_t height, ptrdiff_t rowBytes, const RowBody& body) {
  ForEachRowBlock(height, rowBytes, [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) body(y);
  });
}

}  // namespace fusion_rows
