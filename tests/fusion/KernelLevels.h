// Runs a check once per kernel instruction-set level that the processor offers.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "KernelIsa.h"

inline const char* IsaName(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::Scalar:
      return "scalar";
    case KernelIsa::Sse41:
      return "sse4.1";
    case KernelIsa::Avx2:
      return "avx2";
  }
  return "?";
}

// The SIMD levels available here (the fast paths), or with withScalar also the references.
inline std::vector<KernelIsa> KernelLevels(bool withScalar) {
  std::vector<KernelIsa> levels;
  for (KernelIsa isa : {KernelIsa::Scalar, KernelIsa::Sse41, KernelIsa::Avx2}) {
    if (isa == KernelIsa::Scalar && !withScalar) continue;
    if (static_cast<int>(isa) <= static_cast<int>(DetectedKernelIsa())) levels.push_back(isa);
  }
  return levels;
}

// Caps the kernels at one level for its lifetime.
class IsaScope {
 public:
  explicit IsaScope(KernelIsa isa) : trace_(__FILE__, __LINE__, IsaName(isa)) { SetKernelIsaLimit(isa); }
  ~IsaScope() { SetKernelIsaLimit(KernelIsa::Avx2); }

 private:
  testing::ScopedTrace trace_;
};
