// The whole Direct3D 11 engine against the CPU engine on the presets and the photographs kept
// with the tests, 640 x 480, with a stated tolerance.
//
// The two engines compute the same pipeline with deliberately different building blocks, so
// they are compared by statistics of the differences, the border band apart:
//   - half size: the device averages each 2 x 2 block, the CPU keeps every other pixel;
//   - blur: the device sums taps out to 3 sigma with weights that are not normalised (their sum
//     is about 0.997 of one per direction) and mirrors at the edges; the CPU's kernel is
//     normalised and reflects without repeating the edge pixel. The device's local mean is
//     therefore a little darker, and different within 3 sigma of half-size pixels of an edge;
//   - CLAHE: the device blends the tile tables in float, the CPU in fixed point with a
//     truncated reciprocal (up to one level lower);
//   - blend, ProcAmp and gamma: float with truncation on the device, 16.16 fixed point with
//     rounding on the CPU (the device's luma is about half a level lower); the device's gamma
//     curve adds 0.00001 to its exponent, so at gamma 1 its table gives the entry below for
//     most luma where the CPU's gives the identity (Default and Normal: about one level more).
// Chroma goes through the same contrast and saturation on both, and differs by rounding only.
//
// Measured on lavapipe over the six photographs and five presets: inner |dY| mean 0.24..1.38,
// p99 1..3, bias -1.38..+0.09; |dUV| mean at most 0.08, max 1; band |dY| mean at most 1.37.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "DX11Device.h"
#include "ExpoFusionDX11CS.h"
#include "ExpoFusionFast.h"
#include "ExpoFusionParam.h"
#include "FusionReference.h"
#include "PresetPhotos.h"

namespace {

constexpr int kW = 640, kH = 480;
// Pixels this close to an edge form the border band: 3 sigma of the half-size blur at sigma 8.
constexpr int kBand = 48;

// The bounds, over the inner pixels of every photograph and preset.
constexpr double kMaxMeanAbsY = 1.6;
constexpr int kMaxP99AbsY = 3;
constexpr double kMaxBiasY = 1.5;
constexpr double kMaxMeanAbsUV = 0.15;
constexpr int kMaxAbsUV = 1;
// The band, where the blur's edge handling differs by design.
constexpr double kMaxBandMeanAbsY = 1.6;

cv::Mat Photo(const char* name) {
  cv::Mat bgr = LoadPhoto(name);
  if (bgr.empty()) return cv::Mat::zeros(kH, kW, CV_8UC4);
  cv::resize(bgr, bgr, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
  return YuvaFromBgr(bgr);
}

struct Stats {
  double meanAbsY = 0, biasY = 0, meanAbsUV = 0, bandMeanAbsY = 0;
  int p99AbsY = 0, maxAbsUV = 0;
};

Stats Compare(const cv::Mat& gpu, const cv::Mat& cpu) {
  std::vector<int> hist(256, 0);
  Stats s;
  long inner = 0, band = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* g = gpu.ptr<uint8_t>(y) + 4 * x;
      const uint8_t* c = cpu.ptr<uint8_t>(y) + 4 * x;
      const int dY = g[0] - c[0];
      if (x < kBand || y < kBand || x >= kW - kBand || y >= kH - kBand) {
        s.bandMeanAbsY += std::abs(dY);
        ++band;
        continue;
      }
      ++inner;
      ++hist[std::abs(dY)];
      s.meanAbsY += std::abs(dY);
      s.biasY += dY;
      for (int k : {1, 2}) {
        s.meanAbsUV += std::abs(g[k] - c[k]) / 2.0;
        s.maxAbsUV = std::max(s.maxAbsUV, std::abs(g[k] - c[k]));
      }
    }
  s.meanAbsY /= inner;
  s.biasY /= inner;
  s.meanAbsUV /= inner;
  s.bandMeanAbsY /= band;
  long seen = 0;
  for (int d = 0; d < 256; ++d) {
    seen += hist[d];
    if (seen >= inner * 0.99) {
      s.p99AbsY = d;
      break;
    }
  }
  return s;
}

class DX11VersusCpu : public testing::TestWithParam<Preset> {};

TEST_P(DX11VersusCpu, PhotographsAgreeWithinTheStatedTolerance) {
  double p[15];
  GetParam().make().CopyTo(p);
  CExpoFusionDX11CS gpu;
  ASSERT_TRUE(gpu.Init(kW, kH, 0));
  ReportDevice(gpu);
  CExpoFusionFast cpu;
  ASSERT_EQ(cpu.Init(kW, kH, 0), 1);
  for (const char* name : {"fruits.jpg", "home.jpg", "scene_backlit_lightbox.jpg", "scene_dim_notebook.jpg",
                           "scene_normal_aerial.jpg", "scene_bright_smarties.png"}) {
    SCOPED_TRACE(name);
    const cv::Mat in = Photo(name);
    cv::Mat onGpu = in.clone(), onCpu = in.clone();
    gpu.SetParam(p);
    cpu.SetParam(p);
    ASSERT_EQ(gpu.Process(onGpu.data, kW * 4, onGpu.data), 1);
    ASSERT_EQ(cpu.Process(onCpu.data, kW * 4, onCpu.data), 1);
    const Stats s = Compare(onGpu, onCpu);
    std::printf("[ compare  ] %-12s %-28s |dY| mean %.2f p99 %d bias %+.2f  |dUV| mean %.2f max %d  band |dY| %.2f\n",
                GetParam().name, name, s.meanAbsY, s.p99AbsY, s.biasY, s.meanAbsUV, s.maxAbsUV, s.bandMeanAbsY);
    EXPECT_LE(s.meanAbsY, kMaxMeanAbsY);
    EXPECT_LE(s.p99AbsY, kMaxP99AbsY);
    EXPECT_LE(std::abs(s.biasY), kMaxBiasY);
    EXPECT_LE(s.meanAbsUV, kMaxMeanAbsUV);
    EXPECT_LE(s.maxAbsUV, kMaxAbsUV);
    EXPECT_LE(s.bandMeanAbsY, kMaxBandMeanAbsY);
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, DX11VersusCpu, testing::ValuesIn(kPresets),
                         [](const testing::TestParamInfo<Preset>& i) { return std::string(i.param.name); });

}  // namespace
