#include "ExpoFusionEngine.h"

#include <cmath>

#include "ExpoFusionFast.h"
#include "ExpoFusionParam.h"

std::shared_ptr<CExpoFusionEngine> CreateExpoFusionEngine(int kind) {
  switch (kind) {
    case kExpoFusionCPU:
      return CreateExpoFusionEngineCPU("ExpoFusion");
    case kExpoFusionDX11CS:
      return CreateExpoFusionEngineDX11CS("ExpoFusionDX11CS");
    case kExpoFusionOpenCL:
      return CreateExpoFusionEngineOpenCL("ExpoFusionOpenCL");
    default:
      return nullptr;
  }
}

int SelectExpoFusionEngine(std::shared_ptr<CExpoFusionEngine>& holder, int width, int height) {
  for (int kind : {kExpoFusionOpenCL, kExpoFusionDX11CS, kExpoFusionCPU}) {
    holder = CreateExpoFusionEngine(kind);
    if (holder->Init(width, height, 0) != 0) return kind;
  }
  return -1;
}

std::shared_ptr<CExpoFusionEngine> CreateExpoFusionEngineCPU(const std::string& name) {
  return BindExpoFusionEngine(name, std::make_shared<CExpoFusionFast>());
}

int GuardFusionParam(double parameters[15]) {
  double defaults[ExpoFusionParam::kCount];
  ExpoFusionParam().CopyTo(defaults);
  constexpr int kTileSize = 6;
  constexpr int kGamma = 12;
  int replaced = 0;
  for (int i = 0; i < ExpoFusionParam::kCount; ++i) {
    const double v = parameters[i];
    const bool bad = !std::isfinite(v) || (i == kTileSize && v < 1.0) || (i == kGamma && v <= 0.0);
    if (bad) {
      parameters[i] = defaults[i];
      ++replaced;
    }
  }
  return replaced;
}
