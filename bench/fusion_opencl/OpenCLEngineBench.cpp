// The OpenCL engine (CCL_HDR_1_0, BackLight preset) on the chosen OpenCL device, beside the CPU
// engine and a memcpy of the frame measured in the same run:
//   - one Process in steady state at 640x480, 1280x720 and 1920x1080;
//   - a start: Init plus the first frame, cold (the first in this process, with an empty PoCL
//     cache) and warm (again after Release);
//   - a SetParam that changes the preset (tables rebuilt and uploaded);
//   - host allocations per Process (this program counts the C allocator's calls).
// PoCL's cache goes to a fresh folder of this run unless POCL_CACHE_DIR is set; the platform and
// device type come from LUMETRA_OPENCL_PLATFORM and LUMETRA_OPENCL_DEVICE_TYPE (PoCL's CPU when
// unset). A summary prints the ratios and the runtime's thread count after the runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CL_HDR_1_0.h"
#include "ExpoFusionFast.h"
#include "ExpoFusionParam.h"
#include "PhotoFrame.h"
#include "SummaryReporter.h"
#include "FrameConvert.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void CountAllocation() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  CountAllocation();
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  CountAllocation();
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  CountAllocation();
  return __libc_realloc(p, n);
}
}

namespace {

struct FrameSize {
  int w, h;
};
constexpr FrameSize kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};

std::string Label(FrameSize s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

double* BackLight() {
  static double p[ExpoFusionParam::kCount];
  ExpoFusionParam::BackLight().CopyTo(p);
  return p;
}

enum class Variant { Memcpy, Cpu, OpenCL };
const char* VariantName(Variant v) { return v == Variant::Memcpy ? "memcpy" : v == Variant::Cpu ? "cpu" : "opencl"; }

std::map<std::string, double> g_allocationsPerFrame;

// The frame is restored outside the timing: processing one frame over and over would drift.
void Process(benchmark::State& state, FrameSize s, Variant v) {
  const cv::Mat photo = PhotoFrame(LUMETRA_TEST_DATA_DIR "/fruits.jpg", s.w, s.h);
  cv::Mat frame = photo.clone();
  if (v == Variant::Memcpy) {
    cv::Mat copy = photo.clone();
    for (auto _ : state) {
      std::memcpy(copy.data, frame.data, frame.total() * 4);
      benchmark::ClobberMemory();
    }
    return;
  }
  CExpoFusionFast cpu;
  CCL_HDR_1_0 gpu;
  if (v == Variant::Cpu) {
    cpu.Init(s.w, s.h, 0);
    cpu.SetParam(BackLight());
  } else if (!gpu.Init(s.w, s.h, 0)) {
    state.SkipWithError("the OpenCL engine did not start");
    return;
  }
  gpu.SetParam(BackLight());
  auto once = [&] {
    return v == Variant::Cpu ? cpu.Process(frame.data, s.w * 4, frame.data) : gpu.Process(frame.data, s.w * 4, frame.data);
  };
  for (int i = 0; i < 3; ++i) once();  // first launches compile and size the runtime's pools
  long allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    photo.copyTo(frame);
    g_allocations = 0;
    g_counting = true;
    state.ResumeTiming();
    if (once() != 1) state.SkipWithError("Process failed");
    state.PauseTiming();
    g_counting = false;
    allocations += g_allocations;
    state.ResumeTiming();
  }
  state.counters["allocs/frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  g_allocationsPerFrame[std::string(VariantName(v)) + Label(s)] = state.counters["allocs/frame"];
}

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Threads of the process after the first OpenCL start, before any CPU engine ran: the runtime's.
size_t g_threadsAfterOpenCLStart = 0;

// Init and the first frame: the first call in the process is the cold start.
void Start(benchmark::State& state, FrameSize s) {
  const cv::Mat photo = PhotoFrame(LUMETRA_TEST_DATA_DIR "/fruits.jpg", s.w, s.h);
  cv::Mat frame = photo.clone();
  CCL_HDR_1_0 gpu;
  for (auto _ : state) {
    if (!gpu.Init(s.w, s.h, 0) || gpu.Process(frame.data, s.w * 4, frame.data) != 1) {
      state.SkipWithError("the OpenCL engine did not start");
      return;
    }
    state.PauseTiming();
    if (g_threadsAfterOpenCLStart == 0) g_threadsAfterOpenCLStart = ThreadCount();
    gpu.Release();
    state.ResumeTiming();
  }
}

void SetParamChange(benchmark::State& state, FrameSize s) {
  CCL_HDR_1_0 gpu;
  if (!gpu.Init(s.w, s.h, 0)) {
    state.SkipWithError("the OpenCL engine did not start");
    return;
  }
  double presets[2][ExpoFusionParam::kCount];
  ExpoFusionParam::BackLight().CopyTo(presets[0]);
  ExpoFusionParam::Normal().CopyTo(presets[1]);
  int i = 0;
  for (auto _ : state) gpu.SetParam(presets[++i % 2]);
}

void SetDefaultEnvironment() {
  setenv("LUMETRA_OPENCL_PLATFORM", "Portable Computing Language", 0);
  setenv("LUMETRA_OPENCL_DEVICE_TYPE", "CPU", 0);
  if (std::getenv("POCL_CACHE_DIR") == nullptr) {
    char folder[] = "/tmp/lumetra-bench-pocl-XXXXXX";
    if (mkdtemp(folder) != nullptr) setenv("POCL_CACHE_DIR", folder, 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  SetDefaultEnvironment();
  const FrameSize hd = kSizes[2];
  benchmark::RegisterBenchmark("OpenCL/start/1920x1080/cold", Start, hd)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("OpenCL/start/1920x1080/warm", Start, hd)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("OpenCL/setparam_change/1920x1080", SetParamChange, hd)->Unit(benchmark::kMillisecond)->UseRealTime();
  for (FrameSize s : kSizes)
    for (Variant v : {Variant::Memcpy, Variant::Cpu, Variant::OpenCL})
      benchmark::RegisterBenchmark(("Process/" + Label(s) + "/" + VariantName(v)).c_str(), Process, s, v)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const size_t threadsBefore = ThreadCount();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  CCL_HDR_1_0 probe;
  if (probe.Init(640, 480, 0)) {
    cl_uint units = 0;
    clGetDeviceInfo(probe.Device(), CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
    std::printf("\nOpenCL device: %s, %u compute units; threads of the process: %zu before the runtime started, %zu after "
                "the first OpenCL start, %zu at the end (the CPU engine's workers included)\n",
                [&] {
                  static char name[256];
                  clGetDeviceInfo(probe.Device(), CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
                  return name;
                }(),
                units, threadsBefore, g_threadsAfterOpenCLStart, ThreadCount());
  }
  std::printf("%-12s %10s %10s %10s %14s %14s %12s\n", "frame", "memcpy ms", "cpu ms", "opencl ms", "opencl/cpu",
              "opencl/memcpy", "allocs/frame");
  for (FrameSize s : kSizes) {
    const std::string base = "Process/" + Label(s) + "/";
    const double cpy = reporter.Time(base + "memcpy"), cpu = reporter.Time(base + "cpu"), cl = reporter.Time(base + "opencl");
    if (cl == 0 || cpu == 0) continue;
    std::printf("%-12s %10.3f %10.3f %10.3f %14.2f %14.1f %12.1f\n", Label(s).c_str(), cpy, cpu, cl, cl / cpu,
                cpy > 0 ? cl / cpy : 0.0, g_allocationsPerFrame["opencl" + Label(s)]);
  }
  const double cold = reporter.Time("OpenCL/start/1920x1080/cold"), warm = reporter.Time("OpenCL/start/1920x1080/warm");
  const double change = reporter.Time("OpenCL/setparam_change/1920x1080");
  const double frame = reporter.Time("Process/1920x1080/opencl");
  if (frame > 0)
    std::printf("1920x1080: cold start %.1f ms (%.1f frames), warm start %.1f ms (%.1f frames), SetParam change %.2f ms (%.2f frames)\n",
                cold, cold / frame, warm, warm / frame, change, change / frame);
  benchmark::Shutdown();
  return 0;
}
