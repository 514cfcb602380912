// The lumetra command.
//
//   lumetra run --out DIR [--input IMAGE] [--preset NAME] [--runs N]
//
// run: enhances one picture with the CPU fusion engine the way the transform does a camera
// frame (RGB -> YUY2 -> working frame -> engine -> YUY2 -> RGB), writes DIR/before_after.png
// (input left, output right) and prints the engine's time per frame. The default picture is the
// photograph kept with the tests; the default preset is BackLight.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ExpoFusionFast.h"
#include "ExpoFusionParam.h"
#include "FrameConvert.h"
#include "PixelKernels.h"

namespace {

struct RunOptions {
  std::string out;
  std::string input = LUMETRA_DEFAULT_IMAGE;
  std::string preset = "BackLight";
  int runs = 20;
};

int Usage() {
  std::fprintf(stderr,
               "usage: lumetra run --out DIR [--input IMAGE] [--preset NAME] [--runs N]\n"
               "  presets: Default, DimLight, BackLight, StrongLight, Normal\n");
  return 2;
}

bool PresetByName(const std::string& name, ExpoFusionParam& p) {
  const std::pair<const char*, std::function<ExpoFusionParam()>> presets[] = {
      {"default", [] { return ExpoFusionParam(); }},
      {"dimlight", ExpoFusionParam::DimLight},
      {"backlight", ExpoFusionParam::BackLight},
      {"stronglight", ExpoFusionParam::StrongLight},
      {"normal", ExpoFusionParam::Normal},
  };
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [key, make] : presets)
    if (lower == key) {
      p = make();
      return true;
    }
  return false;
}

// BGR picture -> YUY2 -> working frame, as the camera road delivers it.
cv::Mat ToWorkingFrame(const cv::Mat& bgr) {
  const int w = bgr.cols, h = bgr.rows;
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  std::vector<uint8_t> yuy2(static_cast<size_t>(w) * h * 2);
  ConvertRGB32ToYUY2(bgra.data, w * 4, yuy2.data(), w * 2, w, h);
  cv::Mat yuva(h, w, CV_8UC4);
  ConvertYUY2ToYUVA(yuy2.data(), w * 2, yuva.data, w * 4, w, h);
  return yuva;
}

cv::Mat ToBgr(const cv::Mat& yuva) {
  const int w = yuva.cols, h = yuva.rows;
  std::vector<uint8_t> yuy2(static_cast<size_t>(w) * h * 2);
  ConvertYUVAToYUY2(yuva.data, w * 4, yuy2.data(), w * 2, w, h);
  cv::Mat bgra(h, w, CV_8UC4), bgr;
  ConvertYUY2ToRGB32(yuy2.data(), w * 2, bgra.data, w * 4, w, h);
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

int Run(const RunOptions& o) {
  ExpoFusionParam preset;
  if (!PresetByName(o.preset, preset)) {
    std::fprintf(stderr, "lumetra run: unknown preset '%s'\n", o.preset.c_str());
    return Usage();
  }
  cv::Mat picture = cv::imread(o.input, cv::IMREAD_COLOR);
  if (picture.empty()) {
    std::fprintf(stderr, "lumetra run: cannot read '%s'\n", o.input.c_str());
    return 1;
  }
  // The converters step 8 pixels a row; frames are even in both directions.
  picture = picture(cv::Rect(0, 0, picture.cols & ~7, picture.rows & ~1)).clone();
  const int w = picture.cols, h = picture.rows;
  if (w < 16 || h < 16) {
    std::fprintf(stderr, "lumetra run: '%s' is too small (%dx%d)\n", o.input.c_str(), w, h);
    return 1;
  }

  const cv::Mat input = ToWorkingFrame(picture);
  CExpoFusionFast engine;
  engine.Init(w, h, 0);
  double values[ExpoFusionParam::kCount];
  preset.CopyTo(values);

  cv::Mat frame;
  std::vector<double> ms;
  for (int i = 0; i < std::max(1, o.runs); ++i) {
    input.copyTo(frame);
    const auto t0 = std::chrono::steady_clock::now();
    engine.SetParam(values);
    engine.Process(frame.data, w * 4, frame.data);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }

  std::error_code error;
  std::filesystem::create_directories(o.out, error);
  cv::Mat pair;
  cv::hconcat(ToBgr(input), ToBgr(frame), pair);
  const std::string path = (std::filesystem::path(o.out) / "before_after.png").string();
  if (!cv::imwrite(path, pair)) {
    std::fprintf(stderr, "lumetra run: cannot write '%s'\n", path.c_str());
    return 1;
  }

  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::printf("input   %s (%dx%d)\n", o.input.c_str(), w, h);
  std::printf("engine  ExpoFusion (CPU), %s\n", preset.name.c_str());
  std::printf("time    %zu frames: first %.2f ms, median %.2f ms, best %.2f ms per frame\n", ms.size(), ms.front(),
              sorted[sorted.size() / 2], sorted.front());
  std::printf("wrote   %s\n", path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "run") != 0) return Usage();
  RunOptions o;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--out")
      o.out = value;
    else if (arg == "--input")
      o.input = value;
    else if (arg == "--preset")
      o.preset = value;
    else if (arg == "--runs")
      o.runs = std::atoi(value.c_str());
    else
      return Usage();
  }
  if (o.out.empty()) return Usage();
  return Run(o);
}
