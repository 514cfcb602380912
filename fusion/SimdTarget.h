// Helpers for the SIMD fast paths: per-function instruction-set targets (the library itself is
// built for the x86-64 baseline and picks the level at run time) and alignment tests.
#pragma once
#include <cstdint>

#define FUSION_SSE41 __attribute__((target("sse4.1")))
#define FUSION_AVX2 __attribute__((target("avx2")))

namespace fusion_simd {

// True when every row base + y * stride is 16-byte aligned.
inline bool RowsAligned16(const void* base, int32_t stride) {
  return ((reinterpret_cast<uintptr_t>(base) | static_cast<uint32_t>(stride)) & 15u) == 0;
}

}  // namespace fusion_simd
