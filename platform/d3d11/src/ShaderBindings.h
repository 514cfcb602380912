// Where the HLSL registers of a shader land among the Vulkan bindings of descriptor set 0, as
// cmake/LumetraHlsl.cmake has glslangValidator place them: one range per register class, the
// vertex stage's ranges one stage offset higher. The two must agree.
#pragma once
#include <cstdint>

namespace d3d11vk {

enum class RegisterClass { ConstantBuffer, Sampler, ShaderResource, UnorderedAccess };

constexpr uint32_t kConstantBufferBase = 0;   // b0..b13
constexpr uint32_t kSamplerBase = 16;         // s0..s15
constexpr uint32_t kShaderResourceBase = 32;  // t0..t127
constexpr uint32_t kUnorderedAccessBase = 160;  // u0..u63
constexpr uint32_t kRegisterRangeEnd = 224;
constexpr uint32_t kVertexStageOffset = 256;

struct Register {
  RegisterClass cls;
  uint32_t slot;
};

// The register a binding stands for, within one stage's ranges (the stage offset removed).
inline bool RegisterOfBinding(uint32_t localBinding, Register* out) {
  if (localBinding < kSamplerBase) {
    *out = {RegisterClass::ConstantBuffer, localBinding - kConstantBufferBase};
  } else if (localBinding < kShaderResourceBase) {
    *out = {RegisterClass::Sampler, localBinding - kSamplerBase};
  } else if (localBinding < kUnorderedAccessBase) {
    *out = {RegisterClass::ShaderResource, localBinding - kShaderResourceBase};
  } else if (localBinding < kRegisterRangeEnd) {
    *out = {RegisterClass::UnorderedAccess, localBinding - kUnorderedAccessBase};
  } else {
    return false;
  }
  return true;
}

}  // namespace d3d11vk
