// Shared pieces of the OpenCL engine suites: test frames, device read-back and the device the
// suite ran on. ctest points the engine at PoCL's CPU device and gives every test a PoCL cache
// of its own (cmake/LumetraHelpers.cmake).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CL_HDR_1_0.h"
#include "FusionReference.h"

namespace cltest {

inline std::string DeviceName(cl_device_id device) {
  char name[256] = {};
  if (device != nullptr) clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name - 1, name, nullptr);
  return name;
}

// Every test says where it ran; a build without an OpenCL device has no program to test.
inline void RecordDevice(const CCL_HDR_1_0& engine) {
  const std::string name = DeviceName(engine.Device());
  std::printf("OpenCL device: %s\n", name.c_str());
  ::testing::Test::RecordProperty("opencl_device", name);
}

#define SKIP_WITHOUT_PROGRAM_IMAGE()                                                              \
  do {                                                                                            \
    if (CCL_HDR_1_0::ModuleProgramImage().empty()) GTEST_SKIP() << "the build had no OpenCL device"; \
  } while (0)

// A photograph of tests/data scaled to width x height, as a tight YUVA frame.
inline cv::Mat Photo(const char* name, int width, int height) {
  const char* dir = std::getenv("LUMETRA_TEST_DATA");
  const std::string path = std::string(dir != nullptr ? dir : LUMETRA_TEST_DATA_DIR) + "/" + name;
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) throw std::runtime_error("cannot read " + path);
  cv::Mat sized;
  cv::resize(bgr, sized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return YuvaFromBgr(sized);
}

// Odd values only, rising along both axes and wrapping, from 1 to 255: luma outside video range
// included, so that the clamps are exercised.
inline cv::Mat OddRamp(int width, int height) {
  cv::Mat yuva(height, width, CV_8UC4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* c = yuva.ptr<uint8_t>(y) + 4 * x;
      c[0] = static_cast<uint8_t>(1 + 2 * ((x + 3 * y) % 128));
      c[1] = static_cast<uint8_t>(1 + 2 * ((5 * x + y) % 128));
      c[2] = static_cast<uint8_t>(255 - 2 * ((x + 7 * y) % 128));
      c[3] = 0;
    }
  return yuva;
}

template <class T>
std::vector<T> ReadBack(const CCL_HDR_1_0& engine, cl_mem buffer, size_t count) {
  std::vector<T> out(count);
  const cl_int error = clEnqueueReadBuffer(engine.m_commandQueue, buffer, CL_TRUE, 0, count * sizeof(T), out.data(), 0,
                                           nullptr, nullptr);
  EXPECT_EQ(error, CL_SUCCESS);
  return out;
}

// Captures the debug output for the life of the object.
class TraceCapture {
 public:
  TraceCapture() {
    m_previous = win32::SetDebugOutputReceiver([this](const char* text) { m_lines.emplace_back(text); });
  }
  ~TraceCapture() { win32::SetDebugOutputReceiver(m_previous); }
  bool Has(const std::string& text) const {
    for (const auto& l : m_lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  std::vector<std::string> m_lines;
  win32::DebugOutputReceiver m_previous;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    m_had = old != nullptr;
    if (m_had) m_old = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name.c_str(), m_old.c_str(), 1);
    else
      unsetenv(m_name.c_str());
  }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

}  // namespace cltest
