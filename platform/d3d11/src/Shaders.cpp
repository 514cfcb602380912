#include "Shaders.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Formats.h"

namespace d3d11vk {

uint64_t NextObjectId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

HRESULT CreateBindingLayout(Device* device, const std::vector<ShaderBinding>& bindings, VkShaderStageFlags stages,
                            VkDescriptorSetLayout* setLayout, VkPipelineLayout* layout) {
  std::vector<VkDescriptorSetLayoutBinding> vk;
  for (const ShaderBinding& b : bindings) {
    VkShaderStageFlags s = stages;
    if (stages != VK_SHADER_STAGE_COMPUTE_BIT)
      s = b.binding >= kVertexStageOffset ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
    vk.push_back({b.binding, b.type, 1, s, nullptr});
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // Push descriptors: a draw's bindings go into its command buffer, so a frame allocates no
  // descriptor sets.
  info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  info.bindingCount = static_cast<uint32_t>(vk.size());
  info.pBindings = vk.data();
  if (vkCreateDescriptorSetLayout(device->Vk(), &info, nullptr, setLayout) != VK_SUCCESS) return E_OUTOFMEMORY;
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = setLayout;
  if (vkCreatePipelineLayout(device->Vk(), &pl, nullptr, layout) != VK_SUCCESS) {
    vkDestroyDescriptorSetLayout(device->Vk(), *setLayout, nullptr);
    return E_OUTOFMEMORY;
  }
  CountVulkanObject();
  return S_OK;
}

template <class Base>
HRESULT Shader<Base>::Create(Device* device, const void* code, SIZE_T bytes, VkShaderStageFlagBits stage, Shader** out) {
  ShaderInfo info;
  std::string error;
  if (!ReflectSpirv(code, bytes, stage, &info, &error)) {
    std::fprintf(stderr, "d3d11: shader refused: %s\n", error.c_str());
    return E_INVALIDARG;
  }
  if (!out) return S_FALSE;
  auto* s = new Shader(device);
  s->m_info = std::move(info);
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = bytes;
  mi.pCode = static_cast<const uint32_t*>(code);
  std::vector<uint32_t> aligned;
  if (reinterpret_cast<uintptr_t>(code) % 4) {
    aligned.resize(bytes / 4);
    std::memcpy(aligned.data(), code, bytes);
    mi.pCode = aligned.data();
  }
  if (vkCreateShaderModule(device->Vk(), &mi, nullptr, &s->m_module) != VK_SUCCESS) {
    s->Release();
    return E_INVALIDARG;
  }
  CountVulkanObject();
  if (stage == VK_SHADER_STAGE_COMPUTE_BIT) {
    HRESULT hr = CreateBindingLayout(device, s->m_info.bindings, VK_SHADER_STAGE_COMPUTE_BIT, &s->m_setLayout, &s->m_layout);
    if (FAILED(hr)) {
      s->Release();
      return hr;
    }
    VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    ci.stage.module = s->m_module;
    ci.stage.pName = s->m_info.entry.c_str();
    ci.layout = s->m_layout;
    if (vkCreateComputePipelines(device->Vk(), VK_NULL_HANDLE, 1, &ci, nullptr, &s->m_pipeline) != VK_SUCCESS) {
      s->Release();
      return E_INVALIDARG;
    }
    CountVulkanObject();
  }
  *out = s;
  return S_OK;
}

template <class Base>
Shader<Base>::~Shader() {
  VkShaderModule module = m_module;
  VkDescriptorSetLayout setLayout = m_setLayout;
  VkPipelineLayout layout = m_layout;
  VkPipeline pipeline = m_pipeline;
  this->OwnerDevice()->Defer(lastUse, [=](VkDevice d) {
    if (pipeline) vkDestroyPipeline(d, pipeline, nullptr);
    if (layout) vkDestroyPipelineLayout(d, layout, nullptr);
    if (setLayout) vkDestroyDescriptorSetLayout(d, setLayout, nullptr);
    if (module) vkDestroyShaderModule(d, module, nullptr);
  });
}

template <class Base>
bool Shader<Base>::Answers(REFIID riid) {
  return riid == InterfaceId<Base>::value;
}

template class Shader<ID3D11VertexShader>;
template class Shader<ID3D11PixelShader>;
template class Shader<ID3D11ComputeShader>;

// ---- Input layout -------------------------------------------------------------------------------

HRESULT InputLayout::Create(Device* device, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                            SIZE_T bytes, InputLayout** out) {
  if (count > D3D11_IA_VERTEX_INPUT_STRUCTURE_ELEMENT_COUNT || (count && !elements)) return E_INVALIDARG;
  ShaderInfo info;
  std::string error;
  if (!ReflectSpirv(code, bytes, VK_SHADER_STAGE_VERTEX_BIT, &info, &error)) {
    std::fprintf(stderr, "d3d11: input layout refused: %s\n", error.c_str());
    return E_INVALIDARG;
  }
  // The shader's inputs are matched by position, element i to location i; fewer elements than
  // the shader reads cannot feed it.
  if (count < info.vertexInputs) return E_INVALIDARG;
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::vector<VkVertexInputRate> rates(D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT, VK_VERTEX_INPUT_RATE_VERTEX);
  std::vector<UINT> nextOffset(D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT, 0);
  for (UINT i = 0; i < count; ++i) {
    const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
    uint32_t size = 0;
    VkFormat format = VertexFormat(e.Format, &size);
    if (!e.SemanticName || format == VK_FORMAT_UNDEFINED || e.InputSlot >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT)
      return E_INVALIDARG;
    if (e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA) {
      if (e.InstanceDataStepRate != 1) return E_INVALIDARG;  // divisors need an extension
      rates[e.InputSlot] = VK_VERTEX_INPUT_RATE_INSTANCE;
    } else if (e.InputSlotClass != D3D11_INPUT_PER_VERTEX_DATA || e.InstanceDataStepRate != 0) {
      return E_INVALIDARG;
    }
    UINT offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? nextOffset[e.InputSlot] : e.AlignedByteOffset;
    nextOffset[e.InputSlot] = offset + size;
    attributes.push_back({i, e.InputSlot, format, offset});
  }
  if (!out) return S_FALSE;
  auto* l = new InputLayout(device);
  l->m_attributes = std::move(attributes);
  l->m_slotRates = std::move(rates);
  *out = l;
  return S_OK;
}

// ---- Sampler --------------------------------------------------------------------------------

D3D11_SAMPLER_DESC SamplerState::DefaultDesc() {
  D3D11_SAMPLER_DESC d{};
  d.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  d.AddressU = d.AddressV = d.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  d.MaxAnisotropy = 1;
  d.ComparisonFunc = D3D11_COMPARISON_NEVER;
  d.BorderColor[0] = d.BorderColor[1] = d.BorderColor[2] = d.BorderColor[3] = 1.0f;
  d.MinLOD = -D3D11_FLOAT32_MAX;
  d.MaxLOD = D3D11_FLOAT32_MAX;
  return d;
}

namespace {

bool AddressMode(D3D11_TEXTURE_ADDRESS_MODE m, VkSamplerAddressMode* out) {
  switch (m) {
    case D3D11_TEXTURE_ADDRESS_WRAP: *out = VK_SAMPLER_ADDRESS_MODE_REPEAT; return true;
    case D3D11_TEXTURE_ADDRESS_MIRROR: *out = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT; return true;
    case D3D11_TEXTURE_ADDRESS_CLAMP: *out = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE; return true;
    case D3D11_TEXTURE_ADDRESS_BORDER: *out = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER; return true;
    case D3D11_TEXTURE_ADDRESS_MIRROR_ONCE: *out = VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE; return true;
    default: return false;
  }
}

}  // namespace

HRESULT SamplerState::CreateVk(Device* device, const D3D11_SAMPLER_DESC& d, VkSampler* out) {
  UINT f = d.Filter;
  bool anisotropic = (f & 0x7f) == 0x55;
  bool comparison = f & 0x80;
  if ((f & ~0xd5u) != 0) return E_INVALIDARG;  // min/max reductions are not served
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.minFilter = (f & 0x10) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.magFilter = (f & 0x04) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  info.mipmapMode = (f & 0x01) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  if (!AddressMode(d.AddressU, &info.addressModeU) || !AddressMode(d.AddressV, &info.addressModeV) ||
      !AddressMode(d.AddressW, &info.addressModeW))
    return E_INVALIDARG;
  if (info.addressModeU == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE ||
      info.addressModeV == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE ||
      info.addressModeW == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE)
    return E_INVALIDARG;  // an extension in Vulkan 1.1; nothing here mirrors once
  if (anisotropic) {
    if (d.MaxAnisotropy < 1 || d.MaxAnisotropy > 16) return E_INVALIDARG;
    info.anisotropyEnable = VK_TRUE;
    info.maxAnisotropy = static_cast<float>(d.MaxAnisotropy);
  }
  if (comparison) {
    if (d.ComparisonFunc < D3D11_COMPARISON_NEVER || d.ComparisonFunc > D3D11_COMPARISON_ALWAYS) return E_INVALIDARG;
    info.compareEnable = VK_TRUE;
    info.compareOp = static_cast<VkCompareOp>(d.ComparisonFunc - 1);
  }
  if (std::isnan(d.MinLOD) || std::isnan(d.MaxLOD) || d.MaxLOD < d.MinLOD) return E_INVALIDARG;
  info.mipLodBias = std::clamp(d.MipLODBias, -16.0f, 15.99f);
  // MaxLOD is honoured: a pass that samples a texture with an unwritten mip chain at MaxLOD 0
  // must read level 0 whatever the derivatives say. Vulkan wants the bounds in [0, 1000].
  info.minLod = std::clamp(d.MinLOD, 0.0f, VK_LOD_CLAMP_NONE);
  info.maxLod = std::clamp(d.MaxLOD, 0.0f, VK_LOD_CLAMP_NONE);
  // Vulkan has three fixed border colours; Direct3D's any colour maps to the nearest of them.
  const float* b = d.BorderColor;
  info.borderColor = b[3] < 0.5f ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
                     : (b[0] + b[1] + b[2]) < 1.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                                                  : VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
  if (vkCreateSampler(device->Vk(), &info, nullptr, out) != VK_SUCCESS) return E_OUTOFMEMORY;
  CountVulkanObject();
  return S_OK;
}

HRESULT SamplerState::Create(Device* device, const D3D11_SAMPLER_DESC& desc, SamplerState** out) {
  if (!out) {
    // Validation only: make the Vulkan sampler to know it would be accepted.
    VkSampler probe = VK_NULL_HANDLE;
    HRESULT hr = CreateVk(device, desc, &probe);
    if (probe) vkDestroySampler(device->Vk(), probe, nullptr);
    return FAILED(hr) ? hr : S_FALSE;
  }
  VkSampler vk = VK_NULL_HANDLE;
  HRESULT hr = CreateVk(device, desc, &vk);
  if (FAILED(hr)) return hr;
  auto* s = new SamplerState(device);
  s->m_desc = desc;
  s->m_sampler = vk;
  *out = s;
  return S_OK;
}

SamplerState::~SamplerState() {
  VkSampler s = m_sampler;
  OwnerDevice()->Defer(lastUse, [s](VkDevice d) { vkDestroySampler(d, s, nullptr); });
}

}  // namespace d3d11vk
