// The lumetra command: registers the module and runs the main job, the way a camera pipeline
// and a companion application use it.
//
//   lumetra register [--module PATH]     registers the module and this program as a host
//   lumetra unregister [--module PATH]
//   lumetra run [--out DIR] [--frames N] [--size WxH] [--input IMAGE...] [--raw FILE]
//               [--no-enable] [--module PATH]
//
// run streams N frames of the simulated camera (its built-in back-lit scene by default; image
// files, or raw YUY2 frames of the given size, with --input / --raw) through the module as the
// capture pipeline would, switches processing on through IMft0 as a companion application does,
// and writes the enhanced frames (DIR/enhanced.yuy2), one before/after picture
// (DIR/before_after.png) and the per-frame times.
#include <dlfcn.h>
#include <mferror.h>
#include <objbase.h>
#include <pipeline/CapturePipeline.h>
#include <pipeline/FrameEncoding.h>
#include <pipeline/FrameScene.h>
#include <pipeline/SensorReadout.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "IMft0.h"
#include "PixelKernels.h"
#include "TimingTransform.h"

namespace {

namespace fs = std::filesystem;
using lumetra::ComRef;
using namespace lumetra::pipeline;
using Clock = std::chrono::steady_clock;

constexpr char kPolicyKey[] = "SOFTWARE\\Wow6432Node\\Zorv\\Lumetra";

struct Options {
  std::string command;
  std::string module = LUMETRA_MODULE_PATH;
  std::string out = "out";
  UINT64 frames = 90;
  UINT32 width = 1280, height = 720;
  std::vector<std::string> images;
  std::string raw;
  bool enable = true;
};

int Usage() {
  std::fprintf(stderr,
               "usage: lumetra register|unregister [--module PATH]\n"
               "       lumetra run [--out DIR] [--frames N] [--size WxH] [--input IMAGE...] [--raw FILE]\n"
               "                   [--no-enable] [--module PATH]\n");
  return 2;
}

bool ParseSize(const std::string& text, UINT32* w, UINT32* h) {
  unsigned a = 0, b = 0;
  char x = 0;
  if (std::sscanf(text.c_str(), "%u%c%u", &a, &x, &b) != 3 || (x != 'x' && x != 'X') || a == 0 || b == 0 ||
      a > 8192 || b > 8192)
    return false;
  *w = a;
  *h = b;
  return true;
}

bool Parse(int argc, char** argv, Options* o) {
  if (argc < 2) return false;
  o->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--module") {
      if (!value(&o->module)) return false;
    } else if (arg == "--out") {
      if (!value(&o->out)) return false;
    } else if (arg == "--frames") {
      if (!value(&v)) return false;
      char* end = nullptr;
      o->frames = std::strtoull(v.c_str(), &end, 10);
      if (*end != '\0' || o->frames == 0) return false;
    } else if (arg == "--size") {
      if (!value(&v) || !ParseSize(v, &o->width, &o->height)) return false;
    } else if (arg == "--input") {
      while (i + 1 < argc && argv[i + 1][0] != '-') o->images.push_back(argv[++i]);
      if (o->images.empty()) return false;
    } else if (arg == "--raw") {
      if (!value(&o->raw)) return false;
    } else if (arg == "--no-enable") {
      o->enable = false;
    } else {
      return false;
    }
  }
  return true;
}

std::string ExecutableName() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(p.find_last_of('/') + 1);
}

std::string ReadString(HKEY key, const char* name) {
  char buffer[1024] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS) return {};
  return std::string(buffer);
}

// Adds this program to the desktop host list the module checks, keeping the entries there.
bool AddSelfAsHost() {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPolicyKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  std::string desktop = ReadString(key, "DesktopApps");
  const std::string self = ExecutableName();
  std::string lowered = desktop;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
  if (("," + lowered + ",").find("," + self + ",") == std::string::npos)
    desktop = desktop.empty() ? self : desktop + "," + self;
  const std::string metro = ReadString(key, "MetroApps");
  bool ok = RegSetValueExA(key, "DesktopApps", 0, REG_SZ, reinterpret_cast<const BYTE*>(desktop.c_str()),
                           static_cast<DWORD>(desktop.size() + 1)) == ERROR_SUCCESS;
  ok = ok && RegSetValueExA(key, "MetroApps", 0, REG_SZ, reinterpret_cast<const BYTE*>(metro.c_str()),
                            static_cast<DWORD>(metro.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

HRESULT CallModule(const std::string& module, const char* exportName) {
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "lumetra: cannot load %s: %s\n", module.c_str(), dlerror());
    return E_FAIL;
  }
  auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(handle, exportName));
  const HRESULT hr = fn != nullptr ? fn() : E_FAIL;
  dlclose(handle);
  return hr;
}

// The module path the registry names for the class, empty when it is not registered.
std::string RegisteredModule() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{3C1E7A52-9B0D-4F6E-A2C8-5D7140B9E3F1}\\InprocServer32", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return {};
  std::string path = ReadString(key, nullptr);
  RegCloseKey(key);
  return path;
}

int Register(const Options& o) {
  const HRESULT hr = CallModule(o.module, "DllRegisterServer");
  if (FAILED(hr)) {
    std::fprintf(stderr, "lumetra: registering %s failed: 0x%08x\n", o.module.c_str(), static_cast<unsigned>(hr));
    return 1;
  }
  if (!AddSelfAsHost()) {
    std::fprintf(stderr, "lumetra: cannot write the host list\n");
    return 1;
  }
  std::printf("registered %s\n", o.module.c_str());
  return 0;
}

int Unregister(const Options& o) {
  const HRESULT hr = CallModule(o.module, "DllUnregisterServer");
  if (FAILED(hr)) {
    std::fprintf(stderr, "lumetra: unregistering failed: 0x%08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::printf("unregistered %s\n", o.module.c_str());
  return 0;
}

// Raw YUY2 frames of the run's size from a file, shown in turn and cycling. The camera's tone
// curve is undone, so that its readout gives the stored picture back.
class RawYuy2Scene final : public IFrameScene {
 public:
  RawYuy2Scene(std::vector<std::vector<uint8_t>> frames, int width, int height)
      : m_frames(std::move(frames)), m_width(width), m_height(height) {}
  void Render(UINT64 index, int width, int height, cv::Mat& radiance) override {
    const auto& yuy2 = m_frames[index % m_frames.size()];
    cv::Mat bgra(m_height, m_width, CV_8UC4);
    ConvertYUY2ToRGB32(yuy2.data(), m_width * 2, bgra.data, static_cast<int32_t>(bgra.step), m_width, m_height);
    cv::Mat bgr, sized;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    if (width != m_width || height != m_height)
      cv::resize(bgr, sized, cv::Size(width, height));
    else
      sized = bgr;
    radiance.create(height, width, CV_32FC3);
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = sized.ptr<uint8_t>(y);
      float* d = radiance.ptr<float>(y);
      for (int x = 0; x < width * 3; ++x) d[x] = CSensorReadout::Decode(s[x]);
    }
  }

 private:
  std::vector<std::vector<uint8_t>> m_frames;
  int m_width, m_height;
};

HRESULT OpenScene(const Options& o, SimulatedCameraConfig* config) {
  if (!o.images.empty()) return CreateImageFileScene(o.images, 30, &config->scene);
  if (o.raw.empty()) return S_OK;  // the built-in back-lit scene
  std::ifstream in(o.raw, std::ios::binary);
  if (!in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const size_t frameBytes = static_cast<size_t>(o.width) * o.height * 2;
  std::vector<std::vector<uint8_t>> frames;
  for (std::vector<uint8_t> frame(frameBytes); in.read(reinterpret_cast<char*>(frame.data()), frameBytes);)
    frames.push_back(frame);
  if (frames.empty()) {
    std::fprintf(stderr, "lumetra: %s holds no whole %ux%u YUY2 frame\n", o.raw.c_str(), o.width, o.height);
    return MF_E_INVALID_FILE_FORMAT;
  }
  config->scene = std::make_shared<RawYuy2Scene>(std::move(frames), static_cast<int>(o.width), static_cast<int>(o.height));
  return S_OK;
}

cv::Mat ToBgr(const std::vector<uint8_t>& yuy2, int width, int height) {
  cv::Mat bgra(height, width, CV_8UC4);
  ConvertYUY2ToRGB32(yuy2.data(), width * 2, bgra.data, static_cast<int32_t>(bgra.step), width, height);
  cv::Mat bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

std::vector<uint8_t> TightCopy(const OutputFrame& f) {
  std::vector<uint8_t> bytes(static_cast<size_t>(f.width) * f.height * 2);
  for (UINT32 y = 0; y < f.height; ++y)
    std::memcpy(bytes.data() + static_cast<size_t>(y) * f.width * 2, f.data + static_cast<ptrdiff_t>(y) * f.pitch,
                f.width * 2);
  return bytes;
}

// The Name of the fusion engine that served the stream, as the module publishes it.
std::string EngineName(IMFTransform* module) {
  ComRef<IMFAttributes> attributes;
  WCHAR* name = nullptr;
  UINT32 length = 0;
  if (FAILED(module->GetAttributes(attributes.ReleaseAndGetAddressOf())) ||
      FAILED(attributes->GetAllocatedString(MFT0_ATTRIBUTE_ENGINE_NAME, &name, &length)))
    return "unknown";
  std::string text(name, name + length);  // engine names are ASCII
  CoTaskMemFree(name);
  return text;
}

int Run(const Options& o) {
  // PoCL compiles into a kernel cache; a run keeps its own beside its output instead of the
  // user's home.
  if (std::getenv("POCL_CACHE_DIR") == nullptr)
    setenv("POCL_CACHE_DIR", (fs::absolute(o.out) / "pocl-cache").c_str(), 1);
  if (RegisteredModule() != fs::absolute(o.module).string()) {
    if (Register(o) != 0) return 1;
  } else if (!AddSelfAsHost()) {
    return 1;
  }
  SimulatedCameraConfig config;
  HRESULT hr = OpenScene(o, &config);
  if (FAILED(hr)) {
    std::fprintf(stderr, "lumetra: cannot open the input: 0x%08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  std::error_code ec;
  fs::create_directories(o.out, ec);
  std::ofstream enhanced(fs::path(o.out) / "enhanced.yuy2", std::ios::binary);
  if (!enhanced) {
    std::fprintf(stderr, "lumetra: cannot write into %s\n", o.out.c_str());
    return 1;
  }

  CCapturePipeline pipeline;
  ComRef<IMFTransform> module;
  hr = pipeline.OpenSimulatedCamera(config);
  if (SUCCEEDED(hr)) hr = CoCreateInstance(CLSID_Mft0, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(module.ReleaseAndGetAddressOf()));
  ComRef<CTimingTransform> timed;
  if (SUCCEEDED(hr)) {
    timed = ComRef<CTimingTransform>::Attach(new CTimingTransform(module.Get()));
    hr = pipeline.SetTransform(timed.Get());
  }
  if (SUCCEEDED(hr)) hr = pipeline.SelectType({MFVideoFormat_YUY2, o.width, o.height});
  if (SUCCEEDED(hr)) hr = pipeline.Start();
  if (FAILED(hr)) {
    std::fprintf(stderr, "lumetra: the pipeline did not start: 0x%08x\n", static_cast<unsigned>(hr));
    return 1;
  }
  ComRef<IMft0> control;
  module->QueryInterface(IID_PPV_ARGS(control.ReleaseAndGetAddressOf()));
  if (o.enable && control) control->Enable();

  std::printf("streaming %llu frames of %ux%u YUY2 through the module%s\n", static_cast<unsigned long long>(o.frames),
              o.width, o.height, o.enable ? ", processing on" : ", processing off");
  std::vector<uint8_t> last;
  const auto start = Clock::now();
  StreamResult result;
  auto onFrame = [&](const OutputFrame& f) {
    last = TightCopy(f);
    enhanced.write(reinterpret_cast<const char*>(last.data()), static_cast<std::streamsize>(last.size()));
    if ((f.index + 1) % 30 == 0 || f.index + 1 == o.frames)
      std::printf("  frame %llu/%llu\n", static_cast<unsigned long long>(f.index + 1),
                  static_cast<unsigned long long>(o.frames));
    std::fflush(stdout);
    return S_OK;
  };
  hr = pipeline.Stream(o.frames, onFrame, &result);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  pipeline.Stop([](const OutputFrame&) { return S_OK; }, &result);
  if (FAILED(hr) || last.empty()) {
    std::fprintf(stderr, "lumetra: streaming failed: 0x%08x\n", static_cast<unsigned>(hr));
    return 1;
  }

  // The same frame from the camera alone, for the picture's left half.
  CCapturePipeline plain;
  std::vector<uint8_t> before;
  if (SUCCEEDED(plain.OpenSimulatedCamera(config)) &&
      SUCCEEDED(plain.SelectType({MFVideoFormat_YUY2, o.width, o.height})) && SUCCEEDED(plain.Start())) {
    StreamResult r;
    plain.Stream(result.framesOut, [&](const OutputFrame& f) {
      if (f.index + 1 == result.framesOut) before = TightCopy(f);
      return S_OK;
    }, &r);
    plain.Stop([](const OutputFrame&) { return S_OK; }, &r);
  }
  cv::Mat picture;
  const cv::Mat after = ToBgr(last, static_cast<int>(o.width), static_cast<int>(o.height));
  cv::hconcat(before.empty() ? after : ToBgr(before, static_cast<int>(o.width), static_cast<int>(o.height)), after,
              picture);
  const std::string picturePath = (fs::path(o.out) / "before_after.png").string();
  if (!cv::imwrite(picturePath, picture)) std::fprintf(stderr, "lumetra: cannot write %s\n", picturePath.c_str());

  const auto times = timed->ProcessOutputTimes();
  std::vector<double> sorted(times.begin(), times.end());
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
  std::printf("engine: %s\n", EngineName(module.Get()).c_str());
  std::printf("frames processed: %llu (dropped %llu)\n", static_cast<unsigned long long>(result.framesOut),
              static_cast<unsigned long long>(result.framesDropped));
  std::printf("frame rate: %.1f frames/s over %.2f s (camera simulation included)\n",
              static_cast<double>(result.framesOut) / seconds, seconds);
  std::printf("transform per frame (ProcessOutput, frame road with the engine step): median %.2f ms, max %.2f ms\n",
              median, sorted.empty() ? 0.0 : sorted.back());
  std::printf("wrote %s and %s\n", (fs::path(o.out) / "enhanced.yuy2").c_str(), picturePath.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) return Usage();
  if (options.command == "register") return Register(options);
  if (options.command == "unregister") return Unregister(options);
  if (options.command == "run") return Run(options);
  return Usage();
}
