// Row addressing and the row-parallel loop shared by the converters and pixel kernels.
#pragma once
#include <cstddef>
#include <cstdint>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace fusion_rows {

// Row y of a strided image. Strides are signed, so a negative one walks upward from base; the
// product is formed in the pointer's width so that no intermediate 32-bit product can overflow.
inline const uint8_t* Row(const uint8_t* base, int32_t stride, int32_t y) {
  return base + static_cast<ptrdiff_t>(y) * stride;
}
inline uint8_t* Row(uint8_t* base, int32_t stride, int32_t y) {
  return base + static_cast<ptrdiff_t>(y) * stride;
}

// Runs body(y) for every row 0..height-1. A single row stays on the calling thread (a frame of
// one row is the common case of the tests and of tiny overlays; handing it to the pool would
// only add latency); more rows go to the parallel loop, which returns when all rows are done.
// Nothing happens for a height of 0 or less.
template <class RowBody>
void ForEachRow(int32_t height, const RowBody& body) {
  if (height <= 0) return;
  if (height == 1) {
    body(0);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int32_t>(0, height), [&](const tbb::blocked_range<int32_t>& r) {
    for (int32_t y = r.begin(); y != r.end(); ++y) body(y);
  });
}

// The same, but body(begin, end) is called once per block of rows, so that a body can finish a
// block with one store fence after non-temporal stores.
template <class BlockBody>
void ForEachRowBlock(int32_t height, const BlockBody& body) {
  if (height <= 0) return;
  if (height == 1) {
    body(0, 1);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int32_t>(0, height),
                    [&](const tbb::blocked_range<int32_t>& r) { body(r.begin(), r.end()); });
}

}  // namespace fusion_rows
