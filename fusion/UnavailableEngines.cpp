// Builders for the GPU engines in a build that has none of them: their engines never
// initialise, so engine selection falls through to the CPU engine.
#include <string>

#include "DbgPrint.h"
#include "ExpoFusionEngine.h"
#include "ExpoFusionParam.h"

namespace {

// Like a GPU engine whose device is missing, it says so in its own trace line and fails Init.
class CUnavailableEngine {
 public:
  explicit CUnavailableEngine(std::string name) : m_name(std::move(name)) {}
  bool Init(int, int, int) {
    DbgPrint("ERROR: %s is not part of this build", m_name.c_str());
    return false;
  }
  void GetParam(double* parameters) { ExpoFusionParam().CopyTo(parameters); }
  void SetParam(const double*) {}
  int Process(unsigned char*, int, unsigned char*) { return 0; }

 private:
  std::string m_name;
};

}  // namespace

#ifndef LUMETRA_HAVE_DX11CS_ENGINE
std::shared_ptr<CExpoFusionEngine> CreateExpoFusionEngineDX11CS(const std::string& name) {
  return BindExpoFusionEngine(name, std::make_shared<CUnavailableEngine>(name));
}
#endif

#ifndef LUMETRA_HAVE_OPENCL_ENGINE
std::shared_ptr<CExpoFusionEngine> CreateExpoFusionEngineOpenCL(const std::string& name) {
  return BindExpoFusionEngine(name, std::make_shared<CUnavailableEngine>(name));
}
#endif
