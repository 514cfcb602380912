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
