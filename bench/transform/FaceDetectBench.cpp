// One CFaceDetection::Detect on a photographed face, beside the frame road of the same run: a
// detection run (due and the picture moved) and a gated call (within the interval), at the two
// sizes a video call uses most, in the module's thread budget as in the frame road.
#include <benchmark/benchmark.h>
#include <pipeline/FrameEncoding.h>
#include <windows.h>

#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "AlignedBuffer.h"
#include "FaceDetection.h"
#include "FrameConvert.h"
#include "ThreadBudget.h"

namespace {

ULONGLONG g_ticks = 1000;
ULONGLONG BenchTicks() { return g_ticks; }

// The snapshot and working frame of the photograph at a size, shifted by `shift` columns so
// that two of them differ enough for the still-scene rule to let a run through.
struct Frame {
  Frame(int width, int height, int shift) {
    cv::Mat photo = cv::imread(LUMETRA_TEST_DATA_DIR "/face_astronaut.jpg", cv::IMREAD_COLOR);
    cv::Mat sized, moved;
    cv::resize(photo, sized, cv::Size(width, height));
    cv::copyMakeBorder(sized(cv::Rect(shift, 0, width - shift, height)), moved, 0, 0, 0, shift, cv::BORDER_REPLICATE);
    yuy2.resize(static_cast<size_t>(width) * height * 2);
    lumetra::pipeline::BgrToYuy2(moved, yuy2.data(), width * 2);
    work.Allocate(static_cast<uint32_t>(width) * height * 4);
    ConvertYUY2ToYUVA(yuy2.data(), width * 2, work.pointer, width * 4, width, height);
  }
  std::vector<uint8_t> yuy2;
  AlignedBuffer work;
};

void BM_DetectFace(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const bool gated = state.range(2) != 0;
  win32::SetTickCountSource(&BenchTicks);
  Frame frames[2] = {Frame(width, height, 0), Frame(width, height, 24)};
  CFaceDetection detector(width, height, 40, 40, 20, 27, LUMETRA_FACE_CASCADE);
  if (!detector.IsLoaded() || detector.Detect(frames[0].yuy2.data(), frames[0].work.pointer) == -1) {
    state.SkipWithError("no face found in the photograph");
    win32::SetTickCountSource(nullptr);
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    if (!gated) g_ticks += 99;
    Frame& f = frames[++i % 2];
    // A run's parallel loops work within the module's thread budget, as in the frame road; the
    // gated call does no parallel work, and entering the arena would be most of its time.
    if (gated)
      benchmark::DoNotOptimize(detector.Detect(f.yuy2.data(), f.work.pointer));
    else
      benchmark::DoNotOptimize(RunInModuleArena([&] { return detector.Detect(f.yuy2.data(), f.work.pointer); }));
  }
  if (!gated && detector.GetFaceLuma() == -1) state.SkipWithError("the face was lost");
  win32::SetTickCountSource(nullptr);
}

// width, height, gated
BENCHMARK(BM_DetectFace)->Args({1280, 720, 0})->Args({1920, 1080, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectFace)->Args({1280, 720, 1})->Args({1920, 1080, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
