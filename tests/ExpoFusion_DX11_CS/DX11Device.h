// What the Direct3D 11 engine suites share: the device they ran on, said once per suite, and
// frames to feed the engine.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ExpoFusionDX11CS.h"

inline const char* DriverTypeName(D3D_DRIVER_TYPE type) {
  switch (type) {
    case D3D_DRIVER_TYPE_HARDWARE:
      return "HARDWARE";
    case D3D_DRIVER_TYPE_WARP:
      return "WARP";
    case D3D_DRIVER_TYPE_REFERENCE:
      return "REFERENCE";
    default:
      return "none";
  }
}

// Records the device an initialised engine got, for the test's output.
inline void ReportDevice(const CExpoFusionDX11CS& engine) {
  const char* icd = std::getenv("VK_ICD_FILENAMES");
  ::testing::Test::RecordProperty("d3d11_driver_type", DriverTypeName(engine.m_driverType));
  std::printf("[ device   ] D3D11 driver type %s, Vulkan ICD %s\n", DriverTypeName(engine.m_driverType),
              icd ? icd : "(loader default)");
}

// A YUVA frame of pseudo-random video-range pixels with smooth regions (so that the blur and
// the tile tables see structure), plus bands of luma outside 16..235 in its first rows (which
// the tile histograms count) and its last rows (which a tile grid may leave out).
inline std::vector<uint8_t> TestFrame(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
      const int base = 16 + (x * 3 + y * 5) % 200;
      p[0] = static_cast<uint8_t>(std::clamp<int>(base + static_cast<int>(rng() % 41) - 20, 16, 235));
      p[1] = static_cast<uint8_t>(rng() % 256);
      p[2] = static_cast<uint8_t>(rng() % 256);
      p[3] = 0;
      if (y < 2 || y >= h - 2) p[0] = (x & 1) ? 3 : 250;
    }
  return f;
}
