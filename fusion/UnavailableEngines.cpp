// Builders for the GPU engines in a build that has none of them: their engines never
// initialise, so engine selection falls through to the CPU engine.
#include <cstring>

#include "ExpoFusionEngine.h"
#include "ExpoFusionParam.h"

namespace {

class CUnavailableEngine {
 public:
  bool Init(int, int, int) { return false; }
  void GetParam(double* parameters) { ExpoFusionParam().CopyTo(parameters); }
  void SetParam(const double*) {}
  int Process(unsigned char*, int, unsigned char*) { return 0; }
};

}  // namespace

#ifndef LUMETRA_HAVE_DX11CS_ENGINE
std::shared_ptr<CExpoFusionEngine> CreateExpoFusionEngineDX11CS(const std::string& name) {
  return BindExpoFusionEngine(name, std::make_shared<CUnavailableEngine>());
}
#endif

#ifndef LUMETRA_HAVE_OPENCL_ENGINE
std::shared_ptr<CExpoFusionEngine> CreateExpoFusionEngineOpenCL(const std::string& name) {
  return BindExpoFusionEngine(name, std::make_shared<CUnavailableEngine>());
}
#endif
