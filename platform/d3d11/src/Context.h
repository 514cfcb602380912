// The immediate context: the pipeline state Direct3D 11 keeps between calls, and the calls that
// turn it into Vulkan commands.
#pragma once
#include <d3d10.h>
#include <d3d11.h>

#include <map>
#include <tuple>
#include <vector>

#include "Device.h"
#include "Resources.h"
#include "Shaders.h"
#include "Views.h"

namespace d3d11vk {

class Context final : public ID3D11DeviceContext, public ID3D10Multithread {
 public:
  explicit Context(Device* device) : m_device(device) {}
  ~Context();
  // The device going away: drop every binding (the resources they keep alive go with them).
  void ReleaseBindings();
  void DestroyPipelines();
  // UpdateSubresource's work without its usage checks: also fills immutable resources at
  // creation. Caller holds the queue lock.
  void UpdateBuffer(Buffer* dst, const D3D11_BOX* box, const void* src);
  void UpdateTexture(Texture2D* dst, UINT sub, const D3D11_BOX* box, const void* src, UINT rowPitch);

  // IUnknown (the context's count is the device's, as the context lives as long as it)
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return m_device->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return m_device->Release(); }

  // ID3D10Multithread. The context serialises its calls whatever the flag says; the flag is
  // kept so that callers read back what they set.
  STDMETHODIMP_(void) Enter() override { m_device->QueueLock().lock(); }
  STDMETHODIMP_(void) Leave() override { m_device->QueueLock().unlock(); }
  STDMETHODIMP_(BOOL) SetMultithreadProtected(BOOL on) override {
    BOOL was = m_protected;
    m_protected = on;
    return was;
  }
  STDMETHODIMP_(BOOL) GetMultithreadProtected() override { return m_protected; }

  // ID3D11DeviceChild
  STDMETHODIMP_(void) GetDevice(ID3D11Device** ppDevice) override {
    if (!ppDevice) return;
    m_device->AddRef();
    *ppDevice = m_device;
  }
  STDMETHODIMP GetPrivateData(REFGUID guid, UINT* size, void* data) override { return m_private.Get(guid, size, data); }
  STDMETHODIMP SetPrivateData(REFGUID guid, UINT size, const void* data) override { return m_private.Set(guid, size, data); }
  STDMETHODIMP SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

  // ID3D11DeviceContext: the calls the module makes
  STDMETHODIMP_(void) VSSetConstantBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* pp) override { SetBuffers(m_vs, StartSlot, NumBuffers, pp); }
  STDMETHODIMP_(void) PSSetConstantBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* pp) override { SetBuffers(m_ps, StartSlot, NumBuffers, pp); }
  STDMETHODIMP_(void) CSSetConstantBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* pp) override { SetBuffers(m_cs, StartSlot, NumBuffers, pp); }
  STDMETHODIMP_(void) VSSetShaderResources(UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* pp) override { SetViews(m_vs, StartSlot, NumViews, pp); }
  STDMETHODIMP_(void) PSSetShaderResources(UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* pp) override { SetViews(m_ps, StartSlot, NumViews, pp); }
  STDMETHODIMP_(void) CSSetShaderResources(UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* pp) override { SetViews(m_cs, StartSlot, NumViews, pp); }
  STDMETHODIMP_(void) VSSetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState* const* pp) override { SetSamplers(m_vs, StartSlot, NumSamplers, pp); }
  STDMETHODIMP_(void) PSSetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState* const* pp) override { SetSamplers(m_ps, StartSlot, NumSamplers, pp); }
  STDMETHODIMP_(void) CSSetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState* const* pp) override { SetSamplers(m_cs, StartSlot, NumSamplers, pp); }
  STDMETHODIMP_(void) VSSetShader(ID3D11VertexShader* pShader, ID3D11ClassInstance* const*, UINT) override;
  STDMETHODIMP_(void) PSSetShader(ID3D11PixelShader* pShader, ID3D11ClassInstance* const*, UINT) override;
  STDMETHODIMP_(void) CSSetShader(ID3D11ComputeShader* pShader, ID3D11ClassInstance* const*, UINT) override;
  STDMETHODIMP_(void) CSSetUnorderedAccessViews(UINT StartSlot, UINT NumUAVs, ID3D11UnorderedAccessView* const* pp, const UINT* pUAVInitialCounts) override;
  STDMETHODIMP_(void) IASetInputLayout(ID3D11InputLayout* pInputLayout) override;
  STDMETHODIMP_(void) IASetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* pp, const UINT* pStrides, const UINT* pOffsets) override;
  STDMETHODIMP_(void) IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) override;
  STDMETHODIMP_(void) OMSetRenderTargets(UINT NumViews, ID3D11RenderTargetView* const* pp, ID3D11DepthStencilView* pDepthStencilView) override;
  STDMETHODIMP_(void) RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) override;
  STDMETHODIMP_(void) Draw(UINT VertexCount, UINT StartVertexLocation) override;
  STDMETHODIMP_(void) Dispatch(UINT X, UINT Y, UINT Z) override;
  STDMETHODIMP Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* pMapped) override;
  STDMETHODIMP_(void) Unmap(ID3D11Resource* pResource, UINT Subresource) override;
  STDMETHODIMP_(void) CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource, const D3D11_BOX* pSrcBox) override;
  STDMETHODIMP_(void) CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override;
  STDMETHODIMP_(void) UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) override;
  STDMETHODIMP_(void) ClearState() override;
  STDMETHODIMP_(void) Flush() override;
  STDMETHODIMP_(D3D11_DEVICE_CONTEXT_TYPE) GetType() override { return D3D11_DEVICE_CONTEXT_IMMEDIATE; }
  STDMETHODIMP_(UINT) GetContextFlags() override { return 0; }

  // The rest of the interface: stages, states and queries that nothing here uses. Setting
  // them does nothing, getting them answers empty.
  STDMETHODIMP_(void) DrawIndexed(UINT, UINT, INT) override {}
  STDMETHODIMP_(void) IASetIndexBuffer(ID3D11Buffer*, DXGI_FORMAT, UINT) override {}
  STDMETHODIMP_(void) DrawIndexedInstanced(UINT, UINT, UINT, INT, UINT) override {}
  STDMETHODIMP_(void) DrawInstanced(UINT, UINT, UINT, UINT) override {}
  STDMETHODIMP_(void) GSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
  STDMETHODIMP_(void) GSSetShader(ID3D11GeometryShader*, ID3D11ClassInstance* const*, UINT) override {}
  STDMETHODIMP_(void) Begin(ID3D11Asynchronous*) override {}
  STDMETHODIMP_(void) End(ID3D11Asynchronous*) override {}
  STDMETHODIMP GetData(ID3D11Asynchronous*, void*, UINT, UINT) override { return E_NOTIMPL; }
  STDMETHODIMP_(void) SetPredication(ID3D11Predicate*, BOOL) override {}
  STDMETHODIMP_(void) GSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
  STDMETHODIMP_(void) GSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
  STDMETHODIMP_(void) OMSetRenderTargetsAndUnorderedAccessViews(UINT, ID3D11RenderTargetView* const*, ID3D11DepthStencilView*, UINT, UINT, ID3D11UnorderedAccessView* const*, const UINT*) override {}
  STDMETHODIMP_(void) OMSetBlendState(ID3D11BlendState*, const FLOAT[4], UINT) override {}
  STDMETHODIMP_(void) OMSetDepthStencilState(ID3D11DepthStencilState*, UINT) override {}
  STDMETHODIMP_(void) SOSetTargets(UINT, ID3D11Buffer* const*, const UINT*) override {}
  STDMETHODIMP_(void) DrawAuto() override {}
  STDMETHODIMP_(void) DrawIndexedInstancedIndirect(ID3D11Buffer*, UINT) override {}
  STDMETHODIMP_(void) DrawInstancedIndirect(ID3D11Buffer*, UINT) override {}
  STDMETHODIMP_(void) DispatchIndirect(ID3D11Buffer*, UINT) override {}
  STDMETHODIMP_(void) RSSetState(ID3D11RasterizerState*) override {}
  STDMETHODIMP_(void) RSSetScissorRects(UINT, const D3D11_RECT*) override {}
  STDMETHODIMP_(void) CopyStructureCount(ID3D11Buffer*, UINT, ID3D11UnorderedAccessView*) override {}
  STDMETHODIMP_(void) ClearRenderTargetView(ID3D11RenderTargetView*, const FLOAT[4]) override {}
  STDMETHODIMP_(void) ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView*, const UINT[4]) override {}
  STDMETHODIMP_(void) ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView*, const FLOAT[4]) override {}
  STDMETHODIMP_(void) ClearDepthStencilView(ID3D11DepthStencilView*, UINT, FLOAT, UINT8) override {}
  STDMETHODIMP_(void) GenerateMips(ID3D11ShaderResourceView*) override {}
  STDMETHODIMP_(void) SetResourceMinLOD(ID3D11Resource*, FLOAT) override {}
  STDMETHODIMP_(FLOAT) GetResourceMinLOD(ID3D11Resource*) override { return 0.0f; }
  STDMETHODIMP_(void) ResolveSubresource(ID3D11Resource*, UINT, ID3D11Resource*, UINT, DXGI_FORMAT) override {}
  STDMETHODIMP_(void) ExecuteCommandList(ID3D11CommandList*, BOOL) override {}
  STDMETHODIMP_(void) HSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
  STDMETHODIMP_(void) HSSetShader(ID3D11HullShader*, ID3D11ClassInstance* const*, UINT) override {}
  STDMETHODIMP_(void) HSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
  STDMETHODIMP_(void) HSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
  STDMETHODIMP_(void) DSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
  STDMETHODIMP_(void) DSSetShader(ID3D11DomainShader*, ID3D11ClassInstance* const*, UINT) override {}
  STDMETHODIMP_(void) DSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
  STDMETHODIMP_(void) DSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
  STDMETHODIMP_(void) VSGetConstantBuffers(UINT, UINT n, ID3D11Buffer** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) PSGetShaderResources(UINT, UINT n, ID3D11ShaderResourceView** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) PSGetShader(ID3D11PixelShader** pp, ID3D11ClassInstance**, UINT* n) override { EmptyShader(pp, n); }
  STDMETHODIMP_(void) PSGetSamplers(UINT, UINT n, ID3D11SamplerState** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) VSGetShader(ID3D11VertexShader** pp, ID3D11ClassInstance**, UINT* n) override { EmptyShader(pp, n); }
  STDMETHODIMP_(void) PSGetConstantBuffers(UINT, UINT n, ID3D11Buffer** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) IAGetInputLayout(ID3D11InputLayout** pp) override { Empty(1, pp); }
  STDMETHODIMP_(void) IAGetVertexBuffers(UINT, UINT n, ID3D11Buffer** pp, UINT*, UINT*) override { Empty(n, pp); }
  STDMETHODIMP_(void) IAGetIndexBuffer(ID3D11Buffer** pp, DXGI_FORMAT*, UINT*) override { Empty(1, pp); }
  STDMETHODIMP_(void) GSGetConstantBuffers(UINT, UINT n, ID3D11Buffer** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) GSGetShader(ID3D11GeometryShader** pp, ID3D11ClassInstance**, UINT* n) override { EmptyShader(pp, n); }
  STDMETHODIMP_(void) IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* p) override {
    if (p) *p = m_topology;
  }
  STDMETHODIMP_(void) VSGetShaderResources(UINT, UINT n, ID3D11ShaderResourceView** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) VSGetSamplers(UINT, UINT n, ID3D11SamplerState** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) GetPredication(ID3D11Predicate** pp, BOOL*) override { Empty(1, pp); }
  STDMETHODIMP_(void) GSGetShaderResources(UINT, UINT n, ID3D11ShaderResourceView** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) GSGetSamplers(UINT, UINT n, ID3D11SamplerState** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) OMGetRenderTargets(UINT n, ID3D11RenderTargetView** pp, ID3D11DepthStencilView** ds) override {
    Empty(n, pp);
    Empty(1, ds);
  }
  STDMETHODIMP_(void) OMGetRenderTargetsAndUnorderedAccessViews(UINT n, ID3D11RenderTargetView** pp, ID3D11DepthStencilView** ds, UINT, UINT nu, ID3D11UnorderedAccessView** pu) override {
    Empty(n, pp);
    Empty(1, ds);
    Empty(nu, pu);
  }
  STDMETHODIMP_(void) OMGetBlendState(ID3D11BlendState** pp, FLOAT[4], UINT*) override { Empty(1, pp); }
  STDMETHODIMP_(void) OMGetDepthStencilState(ID3D11DepthStencilState** pp, UINT*) override { Empty(1, pp); }
  STDMETHODIMP_(void) SOGetTargets(UINT n, ID3D11Buffer** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) RSGetState(ID3D11RasterizerState** pp) override { Empty(1, pp); }
  STDMETHODIMP_(void) RSGetViewports(UINT* pNumViewports, D3D11_VIEWPORT* pViewports) override;
  STDMETHODIMP_(void) RSGetScissorRects(UINT* n, D3D11_RECT*) override {
    if (n) *n = 0;
  }
  STDMETHODIMP_(void) HSGetShaderResources(UINT, UINT n, ID3D11ShaderResourceView** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) HSGetShader(ID3D11HullShader** pp, ID3D11ClassInstance**, UINT* n) override { EmptyShader(pp, n); }
  STDMETHODIMP_(void) HSGetSamplers(UINT, UINT n, ID3D11SamplerState** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) HSGetConstantBuffers(UINT, UINT n, ID3D11Buffer** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) DSGetShaderResources(UINT, UINT n, ID3D11ShaderResourceView** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) DSGetShader(ID3D11DomainShader** pp, ID3D11ClassInstance**, UINT* n) override { EmptyShader(pp, n); }
  STDMETHODIMP_(void) DSGetSamplers(UINT, UINT n, ID3D11SamplerState** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) DSGetConstantBuffers(UINT, UINT n, ID3D11Buffer** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) CSGetShaderResources(UINT, UINT n, ID3D11ShaderResourceView** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) CSGetUnorderedAccessViews(UINT, UINT n, ID3D11UnorderedAccessView** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) CSGetShader(ID3D11ComputeShader** pp, ID3D11ClassInstance**, UINT* n) override { EmptyShader(pp, n); }
  STDMETHODIMP_(void) CSGetSamplers(UINT, UINT n, ID3D11SamplerState** pp) override { Empty(n, pp); }
  STDMETHODIMP_(void) CSGetConstantBuffers(UINT, UINT n, ID3D11Buffer** pp) override { Empty(n, pp); }
  STDMETHODIMP FinishCommandList(BOOL, ID3D11CommandList**) override { return DXGI_ERROR_INVALID_CALL; }

 private:
  struct Stage {
    Bound<Buffer> constantBuffers[D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT];
    Bound<ShaderResourceView> views[D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT];
    Bound<SamplerState> samplers[D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT];
  };
  struct VertexBufferSlot {
    Bound<Buffer> buffer;
    UINT stride = 0;
    UINT offset = 0;
  };
  struct GraphicsKey {
    uint64_t vs, ps, layout;
    int topology;
    VkFormat format;
    std::vector<UINT> strides;
    bool operator<(const GraphicsKey& o) const {
      return std::tie(vs, ps, layout, topology, format, strides) <
             std::tie(o.vs, o.ps, o.layout, o.topology, o.format, o.strides);
    }
  };
  struct GraphicsPipeline {
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
  };
  // Descriptor writes of one draw or dispatch; the info arrays are sized up front so the
  // pointers the writes keep into them stay valid.
  struct Writes {
    std::vector<VkWriteDescriptorSet> writes;
    std::vector<VkDescriptorBufferInfo> buffers;
    std::vector<VkDescriptorImageInfo> images;
  };

  template <class T>
  static void Empty(UINT n, T** pp) {
    if (pp)
      for (UINT i = 0; i < n; ++i) pp[i] = nullptr;
  }
  template <class T>
  static void EmptyShader(T** pp, UINT* n) {
    if (pp) *pp = nullptr;
    if (n) *n = 0;
  }
  void SetBuffers(Stage& stage, UINT start, UINT count, ID3D11Buffer* const* pp);
  void SetViews(Stage& stage, UINT start, UINT count, ID3D11ShaderResourceView* const* pp);
  void SetSamplers(Stage& stage, UINT start, UINT count, ID3D11SamplerState* const* pp);
  void Resolve(const ShaderBinding& b, Stage& stage, bool compute, uint64_t serial, Writes& w);
  GraphicsPipeline* Pipeline();
  bool CpuReachable(Texture2D* t);
  void CopyBufferRegion(Buffer* dst, UINT dstX, Buffer* src, UINT srcLeft, UINT srcRight);
  void CopyTextureRegion(Texture2D* dst, UINT dstSub, UINT dstX, UINT dstY, Texture2D* src, UINT srcSub, const D3D11_BOX* box);

  Device* m_device;
  PrivateData m_private;
  BOOL m_protected = FALSE;

  Stage m_vs, m_ps, m_cs;
  Bound<VertexShader> m_vertexShader;
  Bound<PixelShader> m_pixelShader;
  Bound<ComputeShader> m_computeShader;
  Bound<UnorderedAccessView> m_csUavs[D3D11_1_UAV_SLOT_COUNT];
  Bound<InputLayout> m_inputLayout;
  VertexBufferSlot m_vertexBuffers[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
  D3D11_PRIMITIVE_TOPOLOGY m_topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  Bound<RenderTargetView> m_renderTargets[D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT];
  D3D11_VIEWPORT m_viewports[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE]{};
  UINT m_viewportCount = 0;
  std::map<GraphicsKey, GraphicsPipeline> m_pipelines;
};

}  // namespace d3d11vk
