// The presets and the photographs that the engine suites run over.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "ExpoFusionParam.h"

// A photograph kept with the tests, as BGR; a failure of the test when it cannot be read.
inline cv::Mat LoadPhoto(const char* name) {
  const char* dir = std::getenv("LUMETRA_TEST_DATA");
  const std::string path = std::string(dir ? dir : LUMETRA_TEST_DATA_DIR) + "/" + name;
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) ADD_FAILURE() << "cannot read " << path;
  return bgr;
}

struct Preset {
  const char* name;
  std::function<ExpoFusionParam()> make;
};
inline const Preset kPresets[] = {
    {"Default", [] { return ExpoFusionParam(); }},
    {"DimLight", [] { return ExpoFusionParam::DimLight(); }},
    {"BackLight", [] { return ExpoFusionParam::BackLight(); }},
    {"StrongLight", [] { return ExpoFusionParam::StrongLight(); }},
    {"Normal", [] { return ExpoFusionParam::Normal(); }},
};

inline void PrintTo(const Preset& p, std::ostream* os) { *os << p.name; }
