#include "KernelIsa.h"

#include <algorithm>
#include <atomic>

namespace {

KernelIsa Detect() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return KernelIsa::Avx2;
  if (__builtin_cpu_supports("sse4.1")) return KernelIsa::Sse41;
#endif
  return KernelIsa::Scalar;
}

std::atomic<int> g_limit{static_cast<int>(KernelIsa::Avx2)};

}  // namespace

KernelIsa DetectedKernelIsa() {
  static const KernelIsa detected = Detect();
  return detected;
}

KernelIsa ActiveKernelIsa() {
  return static_cast<KernelIsa>(
      std::min(static_cast<int>(DetectedKernelIsa()), g_limit.load(std::memory_order_relaxed)));
}

void SetKernelIsaLimit(KernelIsa limit) { g_limit.store(static_cast<int>(limit), std::memory_order_relaxed); }
