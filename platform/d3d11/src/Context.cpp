#include "Context.h"

#include <algorithm>
#include <cstring>

namespace d3d11vk {

using Lock = std::lock_guard<std::recursive_mutex>;

Context::~Context() = default;

void Context::ReleaseBindings() {
  Lock lock(m_device->QueueLock());
  ClearState();
}

void Context::DestroyPipelines() {
  for (auto& [key, p] : m_pipelines) {
    vkDestroyPipeline(m_device->Vk(), p.pipeline, nullptr);
    vkDestroyPipelineLayout(m_device->Vk(), p.layout, nullptr);
    vkDestroyDescriptorSetLayout(m_device->Vk(), p.setLayout, nullptr);
  }
  m_pipelines.clear();
}

STDMETHODIMP Context::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11DeviceContext) {
    AddRef();
    *ppv = static_cast<ID3D11DeviceContext*>(this);
    return S_OK;
  }
  if (riid == IID_ID3D10Multithread) {
    AddRef();
    *ppv = static_cast<ID3D10Multithread*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// ---- State ------------------------------------------------------------------------------------

template <class Slot, class Ptr>
static void SetRange(Slot* slots, UINT capacity, UINT start, UINT count, Ptr* const* pp) {
  if (start >= capacity) return;
  count = std::min(count, capacity - start);
  for (UINT i = 0; i < count; ++i) slots[start + i].Set(pp ? pp[i] : nullptr);
}

void Context::SetBuffers(Stage& stage, UINT start, UINT count, ID3D11Buffer* const* pp) {
  Lock lock(m_device->QueueLock());
  std::vector<Buffer*> ours(count);
  for (UINT i = 0; i < count; ++i) ours[i] = pp ? AsBuffer(pp[i]) : nullptr;
  SetRange(stage.constantBuffers, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT, start, count, ours.data());
}

void Context::SetViews(Stage& stage, UINT start, UINT count, ID3D11ShaderResourceView* const* pp) {
  Lock lock(m_device->QueueLock());
  std::vector<ShaderResourceView*> ours(count);
  for (UINT i = 0; i < count; ++i) ours[i] = pp ? static_cast<ShaderResourceView*>(pp[i]) : nullptr;
  SetRange(stage.views, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT, start, count, ours.data());
}

void Context::SetSamplers(Stage& stage, UINT start, UINT count, ID3D11SamplerState* const* pp) {
  Lock lock(m_device->QueueLock());
  std::vector<SamplerState*> ours(count);
  for (UINT i = 0; i < count; ++i) ours[i] = pp ? static_cast<SamplerState*>(pp[i]) : nullptr;
  SetRange(stage.samplers, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT, start, count, ours.data());
}

STDMETHODIMP_(void) Context::VSSetShader(ID3D11VertexShader* pShader, ID3D11ClassInstance* const*, UINT) {
  Lock lock(m_device->QueueLock());
  m_vertexShader.Set(static_cast<VertexShader*>(pShader));
}
STDMETHODIMP_(void) Context::PSSetShader(ID3D11PixelShader* pShader, ID3D11ClassInstance* const*, UINT) {
  Lock lock(m_device->QueueLock());
  m_pixelShader.Set(static_cast<PixelShader*>(pShader));
}
STDMETHODIMP_(void) Context::CSSetShader(ID3D11ComputeShader* pShader, ID3D11ClassInstance* const*, UINT) {
  Lock lock(m_device->QueueLock());
  m_computeShader.Set(static_cast<ComputeShader*>(pShader));
}

STDMETHODIMP_(void) Context::CSSetUnorderedAccessViews(UINT StartSlot, UINT NumUAVs, ID3D11UnorderedAccessView* const* pp, const UINT*) {
  Lock lock(m_device->QueueLock());
  std::vector<UnorderedAccessView*> ours(NumUAVs);
  for (UINT i = 0; i < NumUAVs; ++i) ours[i] = pp ? static_cast<UnorderedAccessView*>(pp[i]) : nullptr;
  SetRange(m_csUavs, D3D11_1_UAV_SLOT_COUNT, StartSlot, NumUAVs, ours.data());
}

STDMETHODIMP_(void) Context::IASetInputLayout(ID3D11InputLayout* pInputLayout) {
  Lock lock(m_device->QueueLock());
  m_inputLayout.Set(static_cast<InputLayout*>(pInputLayout));
}

STDMETHODIMP_(void) Context::IASetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* pp, const UINT* pStrides, const UINT* pOffsets) {
  Lock lock(m_device->QueueLock());
  for (UINT i = 0; i < NumBuffers && StartSlot + i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT; ++i) {
    VertexBufferSlot& slot = m_vertexBuffers[StartSlot + i];
    slot.buffer.Set(pp ? AsBuffer(pp[i]) : nullptr);
    slot.stride = pStrides ? pStrides[i] : 0;
    slot.offset = pOffsets ? pOffsets[i] : 0;
  }
}

STDMETHODIMP_(void) Context::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) {
  Lock lock(m_device->QueueLock());
  m_topology = Topology;
}

STDMETHODIMP_(void) Context::OMSetRenderTargets(UINT NumViews, ID3D11RenderTargetView* const* pp, ID3D11DepthStencilView*) {
  Lock lock(m_device->QueueLock());
  for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i)
    m_renderTargets[i].Set(i < NumViews && pp ? static_cast<RenderTargetView*>(pp[i]) : nullptr);
}

STDMETHODIMP_(void) Context::RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) {
  Lock lock(m_device->QueueLock());
  if (NumViewports > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (NumViewports && !pViewports)) return;
  m_viewportCount = NumViewports;
  for (UINT i = 0; i < NumViewports; ++i) m_viewports[i] = pViewports[i];
}

STDMETHODIMP_(void) Context::RSGetViewports(UINT* pNumViewports, D3D11_VIEWPORT* pViewports) {
  Lock lock(m_device->QueueLock());
  if (!pNumViewports) return;
  if (pViewports)
    for (UINT i = 0; i < std::min(*pNumViewports, m_viewportCount); ++i) pViewports[i] = m_viewports[i];
  *pNumViewports = m_viewportCount;
}

STDMETHODIMP_(void) Context::ClearState() {
  Lock lock(m_device->QueueLock());
  for (Stage* s : {&m_vs, &m_ps, &m_cs}) {
    for (auto& b : s->constantBuffers) b.Set(nullptr);
    for (auto& v : s->views) v.Set(nullptr);
    for (auto& x : s->samplers) x.Set(nullptr);
  }
  m_vertexShader.Set(nullptr);
  m_pixelShader.Set(nullptr);
  m_computeShader.Set(nullptr);
  for (auto& u : m_csUavs) u.Set(nullptr);
  m_inputLayout.Set(nullptr);
  for (auto& vb : m_vertexBuffers) {
    vb.buffer.Set(nullptr);
    vb.stride = vb.offset = 0;
  }
  m_topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  for (auto& rt : m_renderTargets) rt.Set(nullptr);
  m_viewportCount = 0;
}

STDMETHODIMP_(void) Context::Flush() {
  Lock lock(m_device->QueueLock());
  m_device->Submit();
}

// ---- Draw and dispatch ------------------------------------------------------------------------

// Finds what a binding of the shader reads or writes in the bound state; an empty slot, or a
// view of the wrong kind, gets a zero stand-in (Direct3D reads 0 from an unbound slot).
void Context::Resolve(const ShaderBinding& b, Stage& stage, bool compute, uint64_t serial, Writes& w) {
  VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstBinding = b.binding;
  write.descriptorCount = 1;
  write.descriptorType = b.type;
  const Allocation& zero = m_device->ZeroBuffer();
  auto buffer = [&](VkBuffer buf, VkDeviceSize offset, VkDeviceSize range) {
    w.buffers.push_back({buf, offset, range});
    write.pBufferInfo = &w.buffers.back();
  };
  auto image = [&](VkImageView view, VkSampler sampler) {
    w.images.push_back({sampler, view, VK_IMAGE_LAYOUT_GENERAL});
    write.pImageInfo = &w.images.back();
  };
  const ViewTarget* target = nullptr;
  ResourceUse* use = nullptr;
  if (b.reg.cls == RegisterClass::ShaderResource && b.reg.slot < D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT) {
    if (ShaderResourceView* v = stage.views[b.reg.slot].Get()) {
      target = &v->Target();
      use = v->Use();
    }
  } else if (b.reg.cls == RegisterClass::UnorderedAccess && compute && b.reg.slot < D3D11_1_UAV_SLOT_COUNT) {
    if (UnorderedAccessView* v = m_csUavs[b.reg.slot].Get()) {
      target = &v->Target();
      use = v->Use();
    }
  }
  switch (b.type) {
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER: {
      Buffer* cb = b.reg.cls == RegisterClass::ConstantBuffer && b.reg.slot < D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT
                       ? stage.constantBuffers[b.reg.slot].Get()
                       : nullptr;
      if (cb) {
        cb->Touch(serial);
        buffer(cb->Current().buffer, 0, cb->Desc().ByteWidth);
      } else {
        buffer(zero.buffer, 0, zero.size);
      }
      break;
    }
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
      if (target && target->buffer) {
        use->Touch(serial);
        buffer(target->buffer->Current().buffer, target->offset, target->range);
      } else {
        buffer(zero.buffer, 0, zero.size);
      }
      break;
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
      if (target && target->imageView) {
        use->Touch(serial);
        image(target->imageView, VK_NULL_HANDLE);
      } else {
        image(m_device->ZeroImageView(), VK_NULL_HANDLE);
      }
      break;
    case VK_DESCRIPTOR_TYPE_SAMPLER: {
      SamplerState* s = b.reg.cls == RegisterClass::Sampler && b.reg.slot < D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT
                            ? stage.samplers[b.reg.slot].Get()
                            : nullptr;
      if (s) s->lastUse = serial;
      image(VK_NULL_HANDLE, s ? s->Vk() : m_device->DefaultSampler());
      break;
    }
    default:
      return;  // reflection admits no other kind
  }
  w.writes.push_back(write);
}

STDMETHODIMP_(void) Context::Dispatch(UINT X, UINT Y, UINT Z) {
  Lock lock(m_device->QueueLock());
  ComputeShader* cs = m_computeShader.Get();
  const UINT limit = D3D11_CS_DISPATCH_MAX_THREAD_GROUPS_PER_DIMENSION;
  if (!cs || X == 0 || Y == 0 || Z == 0 || X > limit || Y > limit || Z > limit) return;
  uint64_t serial = m_device->RecordingSerial();
  const auto& bindings = cs->Info().bindings;
  Writes w;
  w.buffers.reserve(bindings.size());
  w.images.reserve(bindings.size());
  for (const ShaderBinding& b : bindings) Resolve(b, m_cs, true, serial, w);
  VkCommandBuffer cmd = m_device->BeginCommand();
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cs->ComputePipeline());
  if (!w.writes.empty())
    m_device->PushDescriptors()(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cs->ComputeLayout(), 0,
                                static_cast<uint32_t>(w.writes.size()), w.writes.data());
  vkCmdDispatch(cmd, X, Y, Z);
  cs->lastUse = serial;
}

static VkPrimitiveTopology VkTopology(D3D11_PRIMITIVE_TOPOLOGY t) {
  switch (t) {
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST: return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST: return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP: return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP: return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    default: return VK_PRIMITIVE_TOPOLOGY_MAX_ENUM;
  }
}

Context::GraphicsPipeline* Context::Pipeline() {
  VertexShader* vs = m_vertexShader.Get();
  PixelShader* ps = m_pixelShader.Get();
  InputLayout* il = m_inputLayout.Get();
  RenderTargetView* rt = m_renderTargets[0].Get();
  GraphicsKey key{vs->Id(), ps ? ps->Id() : 0, il ? il->Id() : 0, m_topology, rt->Format(), {}};
  if (il)
    for (const auto& a : il->Attributes()) {
      if (key.strides.size() <= a.binding) key.strides.resize(a.binding + 1, 0);
      key.strides[a.binding] = m_vertexBuffers[a.binding].stride;
    }
  auto it = m_pipelines.find(key);
  if (it != m_pipelines.end()) return &it->second;

  std::vector<ShaderBinding> bindings = vs->Info().bindings;
  if (ps) bindings.insert(bindings.end(), ps->Info().bindings.begin(), ps->Info().bindings.end());
  GraphicsPipeline p;
  if (FAILED(CreateBindingLayout(m_device, bindings, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                                 &p.setLayout, &p.layout)))
    return nullptr;

  VkPipelineShaderStageCreateInfo stages[2]{};
  uint32_t stageCount = 0;
  for (auto [module, stage, entry] :
       {std::tuple{vs->Module(), VK_SHADER_STAGE_VERTEX_BIT, vs->Info().entry.c_str()},
        std::tuple{ps ? ps->Module() : VK_NULL_HANDLE, VK_SHADER_STAGE_FRAGMENT_BIT, ps ? ps->Info().entry.c_str() : ""}}) {
    if (!module) continue;
    auto& s = stages[stageCount++];
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    s.stage = stage;
    s.module = module;
    s.pName = entry;
  }

  // Vertex input by element order: element i feeds the shader's input at location i.
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::vector<VkVertexInputBindingDescription> vbindings;
  if (il) {
    for (const auto& a : il->Attributes())
      if (a.location < vs->Info().vertexInputs) attributes.push_back(a);
    for (const auto& a : attributes) {
      bool have = false;
      for (auto& b : vbindings) have |= b.binding == a.binding;
      if (!have) vbindings.push_back({a.binding, m_vertexBuffers[a.binding].stride, il->SlotRates()[a.binding]});
    }
  }
  VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(vbindings.size());
  vertexInput.pVertexBindingDescriptions = vbindings.data();
  vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
  vertexInput.pVertexAttributeDescriptions = attributes.data();
  VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  assembly.topology = VkTopology(m_topology);
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  // Direct3D 11's default rasterizer state: solid, back faces culled, clockwise triangles in
  // front. Screen positions match Direct3D's through the flipped viewport of Draw, and Vulkan
  // measures the winding in those (y-down) framebuffer coordinates, so clockwise stays
  // clockwise.
  VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_BACK_BIT;
  raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blendAttachment{};
  blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  blend.attachmentCount = 1;
  blend.pAttachments = &blendAttachment;
  VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamics;
  VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  info.stageCount = stageCount;
  info.pStages = stages;
  info.pVertexInputState = &vertexInput;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = p.layout;
  info.renderPass = m_device->RenderPass(rt->Format());
  if (!info.renderPass ||
      vkCreateGraphicsPipelines(m_device->Vk(), VK_NULL_HANDLE, 1, &info, nullptr, &p.pipeline) != VK_SUCCESS) {
    vkDestroyPipelineLayout(m_device->Vk(), p.layout, nullptr);
    vkDestroyDescriptorSetLayout(m_device->Vk(), p.setLayout, nullptr);
    return nullptr;
  }
  CountVulkanObject();
  return &m_pipelines.emplace(key, p).first->second;
}

STDMETHODIMP_(void) Context::Draw(UINT VertexCount, UINT StartVertexLocation) {
  Lock lock(m_device->QueueLock());
  VertexShader* vs = m_vertexShader.Get();
  RenderTargetView* rt = m_renderTargets[0].Get();
  // Nothing to draw into or with: Direct3D draws nothing either.
  if (!vs || !rt || m_viewportCount == 0 || VertexCount == 0 || VkTopology(m_topology) == VK_PRIMITIVE_TOPOLOGY_MAX_ENUM)
    return;
  if (m_inputLayout && m_inputLayout->Attributes().size() < vs->Info().vertexInputs) return;
  if (!m_inputLayout && vs->Info().vertexInputs > 0) return;
  GraphicsPipeline* p = Pipeline();
  if (!p) return;
  VkRenderPass pass = m_device->RenderPass(rt->Format());
  VkFramebuffer fb = rt->Framebuffer(pass);
  if (!fb) return;

  uint64_t serial = m_device->RecordingSerial();
  Writes w;
  size_t total = vs->Info().bindings.size() + (m_pixelShader ? m_pixelShader->Info().bindings.size() : 0);
  w.buffers.reserve(total);
  w.images.reserve(total);
  for (const ShaderBinding& b : vs->Info().bindings) Resolve(b, m_vs, false, serial, w);
  if (m_pixelShader)
    for (const ShaderBinding& b : m_pixelShader->Info().bindings) Resolve(b, m_ps, false, serial, w);

  VkCommandBuffer cmd = m_device->BeginCommand();
  VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  begin.renderPass = pass;
  begin.framebuffer = fb;
  begin.renderArea = {{0, 0}, {rt->Width(), rt->Height()}};
  vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
  // Direct3D's clip space has y up and its viewport origin top-left; a viewport of negative
  // height (Vulkan 1.1) maps y = +1 to the top row, so pictures come out the right way up.
  const D3D11_VIEWPORT& v = m_viewports[0];
  VkViewport vp{v.TopLeftX, v.TopLeftY + v.Height, v.Width, -v.Height, v.MinDepth, v.MaxDepth};
  vkCmdSetViewport(cmd, 0, 1, &vp);
  VkRect2D scissor = begin.renderArea;
  vkCmdSetScissor(cmd, 0, 1, &scissor);
  if (m_inputLayout) {
    for (const auto& a : m_inputLayout->Attributes()) {
      if (a.location >= vs->Info().vertexInputs) continue;
      VertexBufferSlot& slot = m_vertexBuffers[a.binding];
      VkBuffer buf = m_device->ZeroBuffer().buffer;
      VkDeviceSize offset = 0;
      if (Buffer* b = slot.buffer.Get()) {
        b->Touch(serial);
        buf = b->Current().buffer;
        offset = slot.offset;
      }
      vkCmdBindVertexBuffers(cmd, a.binding, 1, &buf, &offset);
    }
  }
  if (!w.writes.empty())
    m_device->PushDescriptors()(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, p->layout, 0,
                                static_cast<uint32_t>(w.writes.size()), w.writes.data());
  vkCmdDraw(cmd, VertexCount, 1, StartVertexLocation, 0);
  vkCmdEndRenderPass(cmd);
  rt->Use()->Touch(serial);
  vs->lastUse = serial;
  if (m_pixelShader) m_pixelShader->lastUse = serial;
}

}  // namespace d3d11vk
