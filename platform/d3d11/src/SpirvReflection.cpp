// A reader of just enough SPIR-V to bind a shader: the entry point, the resource variables
// with their descriptor kind and binding, and the vertex inputs.
#include <cstring>
#include <map>
#include <set>

#include "Shaders.h"

namespace d3d11vk {
namespace {

constexpr uint32_t kMagic = 0x07230203;
enum Op : uint32_t {
  OpEntryPoint = 15,
  OpTypeImage = 25,
  OpTypeSampler = 26,
  OpTypeSampledImage = 27,
  OpTypeArray = 28,
  OpTypeRuntimeArray = 29,
  OpTypeStruct = 30,
  OpTypePointer = 32,
  OpVariable = 59,
  OpDecorate = 71,
};
enum Decoration : uint32_t { Block = 2, BufferBlock = 3, BuiltIn = 11, Location = 30, Binding = 33, DescriptorSet = 34 };
enum StorageClass : uint32_t { UniformConstant = 0, Input = 1, Uniform = 2, StorageBuffer = 12 };
enum ExecutionModel : uint32_t { Vertex = 0, Fragment = 4, GLCompute = 5 };

struct Decorations {
  bool block = false, bufferBlock = false, builtIn = false;
  int64_t binding = -1, set = -1, location = -1;
};

}  // namespace

bool ReflectSpirv(const void* code, size_t bytes, VkShaderStageFlagBits stage, ShaderInfo* out, std::string* error) {
  if (!code || bytes < 20 || bytes % 4) {
    *error = "not SPIR-V (empty or not whole words)";
    return false;
  }
  std::vector<uint32_t> words(bytes / 4);
  std::memcpy(words.data(), code, bytes);
  if (words[0] != kMagic) {
    *error = "not SPIR-V (no magic number)";
    return false;
  }
  uint32_t wantModel = stage == VK_SHADER_STAGE_VERTEX_BIT ? Vertex : stage == VK_SHADER_STAGE_FRAGMENT_BIT ? Fragment : GLCompute;
  std::map<uint32_t, Decorations> decorations;
  std::map<uint32_t, std::vector<uint32_t>> types;  // id -> the instruction's words
  std::vector<std::pair<uint32_t, uint32_t>> variables;  // (id, pointer type)
  std::set<uint32_t> interface;
  bool foundEntry = false;
  for (size_t i = 5; i < words.size();) {
    uint32_t op = words[i] & 0xFFFF, count = words[i] >> 16;
    if (count == 0 || i + count > words.size()) {
      *error = "truncated SPIR-V";
      return false;
    }
    const uint32_t* w = &words[i];
    switch (op) {
      case OpEntryPoint:
        if (!foundEntry && w[1] == wantModel) {
          foundEntry = true;
          const char* name = reinterpret_cast<const char*>(w + 3);
          size_t maxLen = (count - 3) * 4;
          out->entry.assign(name, strnlen(name, maxLen));
          size_t nameWords = out->entry.size() / 4 + 1;
          for (size_t k = 3 + nameWords; k < count; ++k) interface.insert(w[k]);
        }
        break;
      case OpDecorate: {
        Decorations& d = decorations[w[1]];
        switch (w[2]) {
          case Block: d.block = true; break;
          case BufferBlock: d.bufferBlock = true; break;
          case BuiltIn: d.builtIn = true; break;
          case Location: d.location = w[3]; break;
          case Binding: d.binding = w[3]; break;
          case DescriptorSet: d.set = w[3]; break;
          default: break;
        }
        break;
      }
      case OpTypeImage:
      case OpTypeSampler:
      case OpTypeSampledImage:
      case OpTypeArray:
      case OpTypeRuntimeArray:
      case OpTypeStruct:
      case OpTypePointer:
        types[w[1]].assign(w, w + count);
        break;
      case OpVariable:
        variables.emplace_back(w[2], w[1]);
        break;
      default:
        break;
    }
    i += count;
  }
  if (!foundEntry) {
    *error = "no entry point of the shader's stage";
    return false;
  }
  out->stage = stage;
  uint32_t offset = stage == VK_SHADER_STAGE_VERTEX_BIT ? kVertexStageOffset : 0;
  for (auto [id, pointerType] : variables) {
    auto pt = types.find(pointerType);
    if (pt == types.end() || pt->second[0] >> 16 != 4) continue;
    uint32_t storage = pt->second[2];
    uint32_t pointee = pt->second[3];
    const Decorations& d = decorations[id];
    if (storage == Input) {
      if (interface.count(id) && !d.builtIn && d.location >= 0)
        out->vertexInputs = std::max(out->vertexInputs, static_cast<uint32_t>(d.location) + 1);
      continue;
    }
    if (storage != UniformConstant && storage != Uniform && storage != StorageBuffer) continue;
    if (d.binding < 0) continue;
    if (d.set > 0) {
      *error = "resources outside descriptor set 0";
      return false;
    }
    auto ty = types.find(pointee);
    if (ty == types.end()) continue;
    if ((ty->second[0] & 0xFFFF) == OpTypeArray) {
      *error = "arrays of resources are not supported";
      return false;
    }
    VkDescriptorType type;
    uint32_t tyOp = ty->second[0] & 0xFFFF;
    if (storage == StorageBuffer) {
      type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    } else if (storage == Uniform) {
      const Decorations& sd = decorations[pointee];
      type = sd.bufferBlock ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    } else if (tyOp == OpTypeSampler) {
      type = VK_DESCRIPTOR_TYPE_SAMPLER;
    } else if (tyOp == OpTypeImage) {
      uint32_t dim = ty->second[3], sampled = ty->second[7];
      if (dim == 5 /* Buffer */) {
        *error = "typed buffers are not supported";
        return false;
      }
      type = sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    } else {
      *error = "combined image samplers are not produced by HLSL and not supported";
      return false;
    }
    uint32_t binding = static_cast<uint32_t>(d.binding);
    Register reg;
    if (binding < offset || !RegisterOfBinding(binding - offset, &reg)) {
      *error = "binding " + std::to_string(binding) + " lies outside the register ranges of its stage";
      return false;
    }
    out->bindings.push_back({binding, type, reg});
  }
  return true;
}

}  // namespace d3d11vk
