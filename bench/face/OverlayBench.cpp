// The debug overlay's work on one frame (clear the last drawing, queue and draw seven status
// lines, merge the drawn part into the YUY2 frame), beside a memcpy of the frame and beside the
// whole-frame path a merge through an RGB32 copy of the frame takes (both conversions, a
// cleared canvas and the colour key over every pixel).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ImagePrint.h"
#include "PixelKernels.h"

namespace {

uint8_t* Aligned(std::vector<uint8_t>& v) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(v.data()) + 63) & ~uintptr_t{63});
}

void BM_MemcpyYUY2(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 2;
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
  }
}

void BM_DebugOverlayStep(benchmark::State& state) {
  const auto width = static_cast<int>(state.range(0));
  const auto height = static_cast<int>(state.range(1));
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 2, 100);
  CImagePrint canvas(width, height);
  canvas.SetEnabled(true);
  int frameNumber = 0;
  for (auto _ : state) {
    // The lines of the auto-scene road, the timing one different every frame.
    canvas.BeginDrawing();
    canvas.AddLine("MSDK Init Failed or Not Activate");
    canvas.AddLine("*****AutoScene Detection*****");
    canvas.AddLine("ExpoFusionParam: BackLight");
    canvas.AddLine("Test Pocedure:Image Process = " + std::to_string(10.0 + (frameNumber++ % 97) * 0.013) +
                   " ms, FPS = 91.2  \n");
    canvas.AddLine("FPS=29.970030");
    canvas.AddLine("Current version: Lumetra V 1.0.0.136");
    canvas.AddLine("Impl version:ExpoFusion");
    canvas.DrawLines(1);
    canvas.MergeInto(frame.data(), width * 2);
    benchmark::ClobberMemory();
  }
}

void BM_WholeFrameOverlayRoundTrip(benchmark::State& state) {
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<uint8_t> frame(pixels * 2, 100), rgb(pixels * 4 + 64), canvas(pixels * 4 + 64);
  uint8_t* r = Aligned(rgb);
  uint8_t* c = Aligned(canvas);
  for (auto _ : state) {
    ConvertYUY2ToRGB32(frame.data() + (height - 1) * width * 2, -width * 2, r, width * 4, width, height);
    std::memset(c, 0, pixels * 4);
    OverlayColorKey32(r, c, static_cast<int>(pixels * 4));
    ConvertRGB32ToYUY2(r + (height - 1) * width * 4, -width * 4, frame.data(), width * 2, width, height);
    benchmark::ClobberMemory();
  }
}

void Sizes(benchmark::internal::Benchmark* b) { b->Args({1280, 720})->Args({1920, 1080}); }

BENCHMARK(BM_MemcpyYUY2)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DebugOverlayStep)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeFrameOverlayRoundTrip)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
