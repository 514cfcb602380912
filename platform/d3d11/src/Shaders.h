// Shaders (SPIR-V "bytecode"), their reflected bindings, input layouts and samplers.
#pragma once
#include <string>
#include <vector>

#include "Device.h"
#include "ShaderBindings.h"

namespace d3d11vk {

struct ShaderBinding {
  uint32_t binding;        // in descriptor set 0
  VkDescriptorType type;
  Register reg;            // the HLSL register it was compiled from
};

// What the layer needs to know of a SPIR-V module: its entry point, the bindings it uses and,
// for a vertex shader, how many vertex inputs it reads.
struct ShaderInfo {
  VkShaderStageFlagBits stage;
  std::string entry;
  std::vector<ShaderBinding> bindings;
  uint32_t vertexInputs = 0;
};

// Reads a SPIR-V module; false (with the reason) when it is none, or not of the stage wanted.
bool ReflectSpirv(const void* code, size_t bytes, VkShaderStageFlagBits stage, ShaderInfo* out, std::string* error);

uint64_t NextObjectId();

template <class Base>
class Shader final : public DeviceChild<Base> {
 public:
  static HRESULT Create(Device* device, const void* code, SIZE_T bytes, VkShaderStageFlagBits stage, Shader** out);

  const ShaderInfo& Info() const { return m_info; }
  VkShaderModule Module() const { return m_module; }
  uint64_t Id() const { return m_id; }
  // Compute shaders only: their pipeline is made with the shader.
  VkPipeline ComputePipeline() const { return m_pipeline; }
  VkPipelineLayout ComputeLayout() const { return m_layout; }
  uint64_t lastUse = 0;

 private:
  explicit Shader(Device* device) : DeviceChild<Base>(device), m_id(NextObjectId()) {}
  ~Shader() override;
  bool Answers(REFIID riid) override;

  uint64_t m_id;
  ShaderInfo m_info;
  VkShaderModule m_module = VK_NULL_HANDLE;
  VkDescriptorSetLayout m_setLayout = VK_NULL_HANDLE;
  VkPipelineLayout m_layout = VK_NULL_HANDLE;
  VkPipeline m_pipeline = VK_NULL_HANDLE;
};

using VertexShader = Shader<ID3D11VertexShader>;
using PixelShader = Shader<ID3D11PixelShader>;
using ComputeShader = Shader<ID3D11ComputeShader>;

// Creates the push-descriptor set layout and pipeline layout for a list of bindings.
HRESULT CreateBindingLayout(Device* device, const std::vector<ShaderBinding>& bindings, VkShaderStageFlags stages,
                            VkDescriptorSetLayout* setLayout, VkPipelineLayout* layout);

class InputLayout final : public DeviceChild<ID3D11InputLayout> {
 public:
  static HRESULT Create(Device* device, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                        SIZE_T bytes, InputLayout** out);
  // One attribute per element, at the location of its position in the list.
  const std::vector<VkVertexInputAttributeDescription>& Attributes() const { return m_attributes; }
  const std::vector<VkVertexInputRate>& SlotRates() const { return m_slotRates; }  // by input slot
  uint64_t Id() const { return m_id; }

 private:
  explicit InputLayout(Device* device) : DeviceChild(device), m_id(NextObjectId()) {}
  bool Answers(REFIID riid) override { return riid == IID_ID3D11InputLayout; }
  uint64_t m_id;
  std::vector<VkVertexInputAttributeDescription> m_attributes;
  std::vector<VkVertexInputRate> m_slotRates;
};

class SamplerState final : public DeviceChild<ID3D11SamplerState> {
 public:
  static HRESULT Create(Device* device, const D3D11_SAMPLER_DESC& desc, SamplerState** out);
  // Direct3D's sampler for an empty slot (and ClearState's).
  static D3D11_SAMPLER_DESC DefaultDesc();
  static HRESULT CreateVk(Device* device, const D3D11_SAMPLER_DESC& desc, VkSampler* out);

  STDMETHODIMP_(void) GetDesc(D3D11_SAMPLER_DESC* pDesc) override {
    if (pDesc) *pDesc = m_desc;
  }
  VkSampler Vk() const { return m_sampler; }
  uint64_t lastUse = 0;

 private:
  explicit SamplerState(Device* device) : DeviceChild(device) {}
  ~SamplerState() override;
  bool Answers(REFIID riid) override { return riid == IID_ID3D11SamplerState; }
  D3D11_SAMPLER_DESC m_desc{};
  VkSampler m_sampler = VK_NULL_HANDLE;
};

}  // namespace d3d11vk
