// The Media SDK denoise step on a 1920x1080 YUY2 frame against the test Media SDK (copy in,
// the test processor's pass-through on the textures, copy out), beside two memcpy of the
// frame, the least a step that sends a frame out and takes it back can cost.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MSDK_VPP.h"
#include "SummaryReporter.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 2;

void BM_TwoFrameCopies(benchmark::State& state) {
  std::vector<unsigned char> frame(kFrameBytes, 0x80), away(kFrameBytes), back(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(away.data(), frame.data(), kFrameBytes);
    std::memcpy(back.data(), away.data(), kFrameBytes);
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_TwoFrameCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MSDKProcess(benchmark::State& state) {
  CMSDK_VPP vpp;
  if (vpp.Init(kWidth, kHeight) != 0) {
    state.SkipWithError("the Media SDK session did not open");
    return;
  }
  std::vector<unsigned char> frame(kFrameBytes);
  for (size_t i = 0; i < kFrameBytes; ++i) frame[i] = static_cast<unsigned char>(i * 7);
  for (auto _ : state) {
    if (vpp.Process(frame.data(), kWidth * 2) != 0) {
      state.SkipWithError("a frame failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MSDKProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The software Vulkan device unless the caller chose one.
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double base = reporter.Time("BM_TwoFrameCopies"), step = reporter.Time("BM_MSDKProcess");
  if (base > 0 && step > 0)
    std::printf("\nMedia SDK step at 1920x1080: %.2f x two memcpy of the frame\n", step / base);
  benchmark::Shutdown();
  return 0;
}
