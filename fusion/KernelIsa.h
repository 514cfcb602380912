// Which instruction set the fast paths of the converters and pixel kernels use. The best one the
// processor offers is chosen at run time; tests and benchmarks can cap it to compare the levels.
#pragma once

enum class KernelIsa : int {
  Scalar = 0,  // the _C references
  Sse41 = 1,   // 16-byte SSE2/SSSE3/SSE4.1 steps
  Avx2 = 2,    // 32-byte AVX2 steps where they pay, 16-byte steps elsewhere
};

// The best level the processor supports.
KernelIsa DetectedKernelIsa();
// The level the fast paths use now: the detected one, capped by SetKernelIsaLimit.
KernelIsa ActiveKernelIsa();
// Caps the level; a cap above the detected level has no effect.
void SetKernelIsaLimit(KernelIsa limit);
