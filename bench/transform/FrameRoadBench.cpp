// One ProcessOutput of the module (the whole frame road with the CPU engine, Auto mode), with
// the module loaded by CLSID behind the simulated camera, beside a memcpy of the YUY2 frame.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <mferror.h>
#include <objbase.h>
#include <pipeline/CapturePipeline.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "IMft0.h"

namespace {

namespace fs = std::filesystem;
using lumetra::ComRef;
using namespace lumetra::pipeline;

// A private machine for the run: platform root, temporary folder and the module registered
// with this program as a supported host.
struct Machine {
  Machine() {
    char pattern[] = "/tmp/lumetra-bench-XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "platform");
    fs::create_directories(root / "temp");
    setenv("LUMETRA_PLATFORM_ROOT", (root / "platform").c_str(), 1);
    setenv("TMPDIR", (root / "temp").c_str(), 1);
    module = dlopen(LUMETRA_MODULE_PATH, RTLD_NOW);
    if (module == nullptr) return;
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    ok = reg != nullptr && reg() == S_OK;
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string name(exe, n > 0 ? static_cast<size_t>(n) : 0);
    name = name.substr(name.find_last_of('/') + 1);
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Zorv\\Lumetra", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    RegSetValueExA(key, "DesktopApps", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>(name.size() + 1));
    RegSetValueExA(key, "MetroApps", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    RegCloseKey(key);
  }
  ~Machine() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  void* module = nullptr;
  bool ok = false;
};

Machine& machine() {
  static Machine m;
  return m;
}

// range(2): the module's thread budget for the stream, 0 for its default. The module reads
// LUMETRA_THREADS when a stream starts.
void BM_ProcessOutput(benchmark::State& state) {
  const auto width = static_cast<UINT32>(state.range(0));
  const auto height = static_cast<UINT32>(state.range(1));
  if (state.range(2) > 0)
    setenv("LUMETRA_THREADS", std::to_string(state.range(2)).c_str(), 1);
  else
    unsetenv("LUMETRA_THREADS");
  if (!machine().ok) {
    state.SkipWithError("module not registered");
    return;
  }
  CCapturePipeline pipeline;
  SimulatedCameraConfig camera4k;  // the usual list, and the 4K size webcams now offer
  camera4k.formats.push_back({MFVideoFormat_YUY2, 3840, 2160});
  if (pipeline.OpenSimulatedCamera(camera4k) != S_OK || pipeline.CreateTransform(CLSID_Mft0) != S_OK ||
      pipeline.SelectType({MFVideoFormat_YUY2, width, height}) != S_OK || pipeline.Start() != S_OK) {
    state.SkipWithError("pipeline set-up failed");
    return;
  }
  IMFTransform* transform = pipeline.Transform();
  ComRef<IMft0> control;
  transform->QueryInterface(IID_PPV_ARGS(control.ReleaseAndGetAddressOf()));
  control->Enable();

  // One camera frame, kept aside; each iteration processes a fresh copy of it in place.
  std::vector<uint8_t> camera;
  StreamResult result;
  ComRef<IMFTransform> source(pipeline.Source());
  MFT_OUTPUT_DATA_BUFFER out{};
  DWORD status = 0;
  if (source->ProcessOutput(0, 1, &out, &status) != S_OK || out.pSample == nullptr) {
    state.SkipWithError("camera gave no frame");
    return;
  }
  ComRef<IMFSample> sample = ComRef<IMFSample>::Attach(out.pSample);
  ComRef<IMFMediaBuffer> buffer;
  sample->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf());
  BYTE* data = nullptr;
  DWORD length = 0;
  buffer->Lock(&data, nullptr, &length);
  camera.assign(data, data + length);
  buffer->Unlock();

  for (auto _ : state) {
    state.PauseTiming();
    buffer->Lock(&data, nullptr, nullptr);
    std::memcpy(data, camera.data(), camera.size());
    buffer->Unlock();
    transform->ProcessInput(0, sample.Get(), 0);
    MFT_OUTPUT_DATA_BUFFER output{};
    state.ResumeTiming();
    const HRESULT hr = transform->ProcessOutput(0, 1, &output, &status);
    state.PauseTiming();
    if (hr != S_OK) {
      state.SkipWithError("ProcessOutput failed");
      break;
    }
    if (output.pSample != nullptr) output.pSample->Release();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 2);
  pipeline.Stop([](const OutputFrame&) { return S_OK; }, &result);
}

void BM_MemcpyYUY2(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 2;
  std::vector<uint8_t> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void Sizes(benchmark::internal::Benchmark* b) { b->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160}); }
// Each size at the module's default thread budget and at one thread.
void SizesAndThreads(benchmark::internal::Benchmark* b) {
  for (int threads : {0, 1}) b->Args({1280, 720, threads})->Args({1920, 1080, threads})->Args({3840, 2160, threads});
}

BENCHMARK(BM_MemcpyYUY2)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
// Wall time beside the CPU time of the whole process per frame (the module's workers included).
BENCHMARK(BM_ProcessOutput)
    ->Apply(SizesAndThreads)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
