// A Direct3D 11 immediate context for the allocator's tests: every call goes to a real context,
// except that Map answers DXGI_ERROR_WAS_STILL_DRAWING a chosen number of times first, as while
// the GPU still works on the resource.
#pragma once
#include <d3d11.h>

#include "ForwardingProxy.h"

class CBusyContext : public CForwardingProxy<ID3D11DeviceContext> {
 public:
  CBusyContext(ID3D11DeviceContext* inner, int busyMaps) : CForwardingProxy(inner), m_busy(busyMaps) {}

  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                D3D11_MAPPED_SUBRESOURCE* pMappedResource) override {
    if (m_busy > 0 && (MapFlags & D3D11_MAP_FLAG_DO_NOT_WAIT)) {
      --m_busy;
      return DXGI_ERROR_WAS_STILL_DRAWING;
    }
    return m_inner->Map(pResource, Subresource, MapType, MapFlags, pMappedResource);
  }

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override { m_inner->GetDevice(ppDevice); }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
    return m_inner->GetPrivateData(guid, pDataSize, pData);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
    return m_inner->SetPrivateData(guid, DataSize, pData);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
    return m_inner->SetPrivateDataInterface(guid, pData);
  }
  void STDMETHODCALLTYPE VSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override {
    m_inner->VSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE PSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
    m_inner->PSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE PSSetShader(ID3D11PixelShader* pPixelShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override {
    m_inner->PSSetShader(pPixelShader, ppClassInstances, NumClassInstances);
  }
  void STDMETHODCALLTYPE PSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                       ID3D11SamplerState* const* ppSamplers) override {
    m_inner->PSSetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE VSSetShader(ID3D11VertexShader* pVertexShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override {
    m_inner->VSSetShader(pVertexShader, ppClassInstances, NumClassInstances);
  }
  void STDMETHODCALLTYPE DrawIndexed(UINT IndexCount, UINT StartIndexLocation, INT BaseVertexLocation) override {
    m_inner->DrawIndexed(IndexCount, StartIndexLocation, BaseVertexLocation);
  }
  void STDMETHODCALLTYPE Draw(UINT VertexCount, UINT StartVertexLocation) override {
    m_inner->Draw(VertexCount, StartVertexLocation);
  }
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override {
    m_inner->Unmap(pResource, Subresource);
  }
  void STDMETHODCALLTYPE PSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override {
    m_inner->PSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE IASetInputLayout(ID3D11InputLayout* pInputLayout) override {
    m_inner->IASetInputLayout(pInputLayout);
  }
  void STDMETHODCALLTYPE IASetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppVertexBuffers,
                                            const UINT* pStrides, const UINT* pOffsets) override {
    m_inner->IASetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
  }
  void STDMETHODCALLTYPE IASetIndexBuffer(ID3D11Buffer* pIndexBuffer, DXGI_FORMAT Format, UINT Offset) override {
    m_inner->IASetIndexBuffer(pIndexBuffer, Format, Offset);
  }
  void STDMETHODCALLTYPE DrawIndexedInstanced(UINT IndexCountPerInstance, UINT InstanceCount, UINT StartIndexLocation,
                                              INT BaseVertexLocation, UINT StartInstanceLocation) override {
    m_inner->DrawIndexedInstanced(IndexCountPerInstance, InstanceCount, StartIndexLocation, BaseVertexLocation,
                                  StartInstanceLocation);
  }
  void STDMETHODCALLTYPE DrawInstanced(UINT VertexCountPerInstance, UINT InstanceCount, UINT StartVertexLocation,
                                       UINT StartInstanceLocation) override {
    m_inner->DrawInstanced(VertexCountPerInstance, InstanceCount, StartVertexLocation, StartInstanceLocation);
  }
  void STDMETHODCALLTYPE GSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override {
    m_inner->GSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE GSSetShader(ID3D11GeometryShader* pShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override {
    m_inner->GSSetShader(pShader, ppClassInstances, NumClassInstances);
  }
  void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY Topology) override {
    m_inner->IASetPrimitiveTopology(Topology);
  }
  void STDMETHODCALLTYPE VSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
    m_inner->VSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE VSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                       ID3D11SamplerState* const* ppSamplers) override {
    m_inner->VSSetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE Begin(ID3D11Asynchronous* pAsync) override { m_inner->Begin(pAsync); }
  void STDMETHODCALLTYPE End(ID3D11Asynchronous* pAsync) override { m_inner->End(pAsync); }
  HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous* pAsync, void* pData, UINT DataSize,
                                    UINT GetDataFlags) override {
    return m_inner->GetData(pAsync, pData, DataSize, GetDataFlags);
  }
  void STDMETHODCALLTYPE SetPredication(ID3D11Predicate* pPredicate, BOOL PredicateValue) override {
    m_inner->SetPredication(pPredicate, PredicateValue);
  }
  void STDMETHODCALLTYPE GSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
    m_inner->GSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE GSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                       ID3D11SamplerState* const* ppSamplers) override {
    m_inner->GSSetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE OMSetRenderTargets(UINT NumViews, ID3D11RenderTargetView* const* ppRenderTargetViews,
                                            ID3D11DepthStencilView* pDepthStencilView) override {
    m_inner->OMSetRenderTargets(NumViews, ppRenderTargetViews, pDepthStencilView);
  }
  void STDMETHODCALLTYPE OMSetRenderTargetsAndUnorderedAccessViews(
      UINT NumRTVs, ID3D11RenderTargetView* const* ppRenderTargetViews, ID3D11DepthStencilView* pDepthStencilView,
      UINT UAVStartSlot, UINT NumUAVs, ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
      const UINT* pUAVInitialCounts) override {
    m_inner->OMSetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, pDepthStencilView, UAVStartSlot,
                                                       NumUAVs, ppUnorderedAccessViews, pUAVInitialCounts);
  }
  void STDMETHODCALLTYPE OMSetBlendState(ID3D11BlendState* pBlendState, const FLOAT BlendFactor[4],
                                         UINT SampleMask) override {
    m_inner->OMSetBlendState(pBlendState, BlendFactor, SampleMask);
  }
  void STDMETHODCALLTYPE OMSetDepthStencilState(ID3D11DepthStencilState* pDepthStencilState, UINT StencilRef) override {
    m_inner->OMSetDepthStencilState(pDepthStencilState, StencilRef);
  }
  void STDMETHODCALLTYPE SOSetTargets(UINT NumBuffers, ID3D11Buffer* const* ppSOTargets,
                                      const UINT* pOffsets) override {
    m_inner->SOSetTargets(NumBuffers, ppSOTargets, pOffsets);
  }
  void STDMETHODCALLTYPE DrawAuto() override { m_inner->DrawAuto(); }
  void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer* pBufferForArgs,
                                                      UINT AlignedByteOffsetForArgs) override {
    m_inner->DrawIndexedInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
  }
  void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer* pBufferForArgs, UINT AlignedByteOffsetForArgs) override {
    m_inner->DrawInstancedIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
  }
  void STDMETHODCALLTYPE Dispatch(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) override {
    m_inner->Dispatch(ThreadGroupCountX, ThreadGroupCountY, ThreadGroupCountZ);
  }
  void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer* pBufferForArgs, UINT AlignedByteOffsetForArgs) override {
    m_inner->DispatchIndirect(pBufferForArgs, AlignedByteOffsetForArgs);
  }
  void STDMETHODCALLTYPE RSSetState(ID3D11RasterizerState* pRasterizerState) override {
    m_inner->RSSetState(pRasterizerState);
  }
  void STDMETHODCALLTYPE RSSetViewports(UINT NumViewports, const D3D11_VIEWPORT* pViewports) override {
    m_inner->RSSetViewports(NumViewports, pViewports);
  }
  void STDMETHODCALLTYPE RSSetScissorRects(UINT NumRects, const D3D11_RECT* pRects) override {
    m_inner->RSSetScissorRects(NumRects, pRects);
  }
  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY,
                                               UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                               const D3D11_BOX* pSrcBox) override {
    m_inner->CopySubresourceRegion(pDstResource, DstSubresource, DstX, DstY, DstZ, pSrcResource, SrcSubresource,
                                   pSrcBox);
  }
  void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override {
    m_inner->CopyResource(pDstResource, pSrcResource);
  }
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
                                           const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) override {
    m_inner->UpdateSubresource(pDstResource, DstSubresource, pDstBox, pSrcData, SrcRowPitch, SrcDepthPitch);
  }
  void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer* pDstBuffer, UINT DstAlignedByteOffset,
                                            ID3D11UnorderedAccessView* pSrcView) override {
    m_inner->CopyStructureCount(pDstBuffer, DstAlignedByteOffset, pSrcView);
  }
  void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* pRenderTargetView,
                                               const FLOAT ColorRGBA[4]) override {
    m_inner->ClearRenderTargetView(pRenderTargetView, ColorRGBA);
  }
  void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                      const UINT Values[4]) override {
    m_inner->ClearUnorderedAccessViewUint(pUnorderedAccessView, Values);
  }
  void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView* pUnorderedAccessView,
                                                       const FLOAT Values[4]) override {
    m_inner->ClearUnorderedAccessViewFloat(pUnorderedAccessView, Values);
  }
  void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* pDepthStencilView, UINT ClearFlags, FLOAT Depth,
                                               UINT8 Stencil) override {
    m_inner->ClearDepthStencilView(pDepthStencilView, ClearFlags, Depth, Stencil);
  }
  void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView* pShaderResourceView) override {
    m_inner->GenerateMips(pShaderResourceView);
  }
  void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource* pResource, FLOAT MinLOD) override {
    m_inner->SetResourceMinLOD(pResource, MinLOD);
  }
  FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource* pResource) override {
    return m_inner->GetResourceMinLOD(pResource);
  }
  void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                            ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                            DXGI_FORMAT Format) override {
    m_inner->ResolveSubresource(pDstResource, DstSubresource, pSrcResource, SrcSubresource, Format);
  }
  void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList* pCommandList, BOOL RestoreContextState) override {
    m_inner->ExecuteCommandList(pCommandList, RestoreContextState);
  }
  void STDMETHODCALLTYPE HSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
    m_inner->HSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE HSSetShader(ID3D11HullShader* pHullShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override {
    m_inner->HSSetShader(pHullShader, ppClassInstances, NumClassInstances);
  }
  void STDMETHODCALLTYPE HSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                       ID3D11SamplerState* const* ppSamplers) override {
    m_inner->HSSetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE HSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override {
    m_inner->HSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE DSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
    m_inner->DSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE DSSetShader(ID3D11DomainShader* pDomainShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override {
    m_inner->DSSetShader(pDomainShader, ppClassInstances, NumClassInstances);
  }
  void STDMETHODCALLTYPE DSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                       ID3D11SamplerState* const* ppSamplers) override {
    m_inner->DSSetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE DSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override {
    m_inner->DSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE CSSetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView* const* ppShaderResourceViews) override {
    m_inner->CSSetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT StartSlot, UINT NumUAVs,
                                                   ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
                                                   const UINT* pUAVInitialCounts) override {
    m_inner->CSSetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews, pUAVInitialCounts);
  }
  void STDMETHODCALLTYPE CSSetShader(ID3D11ComputeShader* pComputeShader, ID3D11ClassInstance* const* ppClassInstances,
                                     UINT NumClassInstances) override {
    m_inner->CSSetShader(pComputeShader, ppClassInstances, NumClassInstances);
  }
  void STDMETHODCALLTYPE CSSetSamplers(UINT StartSlot, UINT NumSamplers,
                                       ID3D11SamplerState* const* ppSamplers) override {
    m_inner->CSSetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE CSSetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer* const* ppConstantBuffers) override {
    m_inner->CSSetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE VSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer** ppConstantBuffers) override {
    m_inner->VSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE PSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override {
    m_inner->PSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE PSGetShader(ID3D11PixelShader** ppPixelShader, ID3D11ClassInstance** ppClassInstances,
                                     UINT* pNumClassInstances) override {
    m_inner->PSGetShader(ppPixelShader, ppClassInstances, pNumClassInstances);
  }
  void STDMETHODCALLTYPE PSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
    m_inner->PSGetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE VSGetShader(ID3D11VertexShader** ppVertexShader, ID3D11ClassInstance** ppClassInstances,
                                     UINT* pNumClassInstances) override {
    m_inner->VSGetShader(ppVertexShader, ppClassInstances, pNumClassInstances);
  }
  void STDMETHODCALLTYPE PSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer** ppConstantBuffers) override {
    m_inner->PSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE IAGetInputLayout(ID3D11InputLayout** ppInputLayout) override {
    m_inner->IAGetInputLayout(ppInputLayout);
  }
  void STDMETHODCALLTYPE IAGetVertexBuffers(UINT StartSlot, UINT NumBuffers, ID3D11Buffer** ppVertexBuffers,
                                            UINT* pStrides, UINT* pOffsets) override {
    m_inner->IAGetVertexBuffers(StartSlot, NumBuffers, ppVertexBuffers, pStrides, pOffsets);
  }
  void STDMETHODCALLTYPE IAGetIndexBuffer(ID3D11Buffer** pIndexBuffer, DXGI_FORMAT* Format, UINT* Offset) override {
    m_inner->IAGetIndexBuffer(pIndexBuffer, Format, Offset);
  }
  void STDMETHODCALLTYPE GSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer** ppConstantBuffers) override {
    m_inner->GSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE GSGetShader(ID3D11GeometryShader** ppGeometryShader, ID3D11ClassInstance** ppClassInstances,
                                     UINT* pNumClassInstances) override {
    m_inner->GSGetShader(ppGeometryShader, ppClassInstances, pNumClassInstances);
  }
  void STDMETHODCALLTYPE IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* pTopology) override {
    m_inner->IAGetPrimitiveTopology(pTopology);
  }
  void STDMETHODCALLTYPE VSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override {
    m_inner->VSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE VSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
    m_inner->VSGetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE GetPredication(ID3D11Predicate** ppPredicate, BOOL* pPredicateValue) override {
    m_inner->GetPredication(ppPredicate, pPredicateValue);
  }
  void STDMETHODCALLTYPE GSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override {
    m_inner->GSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE GSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
    m_inner->GSGetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE OMGetRenderTargets(UINT NumViews, ID3D11RenderTargetView** ppRenderTargetViews,
                                            ID3D11DepthStencilView** ppDepthStencilView) override {
    m_inner->OMGetRenderTargets(NumViews, ppRenderTargetViews, ppDepthStencilView);
  }
  void STDMETHODCALLTYPE OMGetRenderTargetsAndUnorderedAccessViews(
      UINT NumRTVs, ID3D11RenderTargetView** ppRenderTargetViews, ID3D11DepthStencilView** ppDepthStencilView,
      UINT UAVStartSlot, UINT NumUAVs, ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
    m_inner->OMGetRenderTargetsAndUnorderedAccessViews(NumRTVs, ppRenderTargetViews, ppDepthStencilView, UAVStartSlot,
                                                       NumUAVs, ppUnorderedAccessViews);
  }
  void STDMETHODCALLTYPE OMGetBlendState(ID3D11BlendState** ppBlendState, FLOAT BlendFactor[4],
                                         UINT* pSampleMask) override {
    m_inner->OMGetBlendState(ppBlendState, BlendFactor, pSampleMask);
  }
  void STDMETHODCALLTYPE OMGetDepthStencilState(ID3D11DepthStencilState** ppDepthStencilState,
                                                UINT* pStencilRef) override {
    m_inner->OMGetDepthStencilState(ppDepthStencilState, pStencilRef);
  }
  void STDMETHODCALLTYPE SOGetTargets(UINT NumBuffers, ID3D11Buffer** ppSOTargets) override {
    m_inner->SOGetTargets(NumBuffers, ppSOTargets);
  }
  void STDMETHODCALLTYPE RSGetState(ID3D11RasterizerState** ppRasterizerState) override {
    m_inner->RSGetState(ppRasterizerState);
  }
  void STDMETHODCALLTYPE RSGetViewports(UINT* pNumViewports, D3D11_VIEWPORT* pViewports) override {
    m_inner->RSGetViewports(pNumViewports, pViewports);
  }
  void STDMETHODCALLTYPE RSGetScissorRects(UINT* pNumRects, D3D11_RECT* pRects) override {
    m_inner->RSGetScissorRects(pNumRects, pRects);
  }
  void STDMETHODCALLTYPE HSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override {
    m_inner->HSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE HSGetShader(ID3D11HullShader** ppHullShader, ID3D11ClassInstance** ppClassInstances,
                                     UINT* pNumClassInstances) override {
    m_inner->HSGetShader(ppHullShader, ppClassInstances, pNumClassInstances);
  }
  void STDMETHODCALLTYPE HSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
    m_inner->HSGetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE HSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer** ppConstantBuffers) override {
    m_inner->HSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE DSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override {
    m_inner->DSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE DSGetShader(ID3D11DomainShader** ppDomainShader, ID3D11ClassInstance** ppClassInstances,
                                     UINT* pNumClassInstances) override {
    m_inner->DSGetShader(ppDomainShader, ppClassInstances, pNumClassInstances);
  }
  void STDMETHODCALLTYPE DSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
    m_inner->DSGetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE DSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer** ppConstantBuffers) override {
    m_inner->DSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE CSGetShaderResources(UINT StartSlot, UINT NumViews,
                                              ID3D11ShaderResourceView** ppShaderResourceViews) override {
    m_inner->CSGetShaderResources(StartSlot, NumViews, ppShaderResourceViews);
  }
  void STDMETHODCALLTYPE CSGetUnorderedAccessViews(UINT StartSlot, UINT NumUAVs,
                                                   ID3D11UnorderedAccessView** ppUnorderedAccessViews) override {
    m_inner->CSGetUnorderedAccessViews(StartSlot, NumUAVs, ppUnorderedAccessViews);
  }
  void STDMETHODCALLTYPE CSGetShader(ID3D11ComputeShader** ppComputeShader, ID3D11ClassInstance** ppClassInstances,
                                     UINT* pNumClassInstances) override {
    m_inner->CSGetShader(ppComputeShader, ppClassInstances, pNumClassInstances);
  }
  void STDMETHODCALLTYPE CSGetSamplers(UINT StartSlot, UINT NumSamplers, ID3D11SamplerState** ppSamplers) override {
    m_inner->CSGetSamplers(StartSlot, NumSamplers, ppSamplers);
  }
  void STDMETHODCALLTYPE CSGetConstantBuffers(UINT StartSlot, UINT NumBuffers,
                                              ID3D11Buffer** ppConstantBuffers) override {
    m_inner->CSGetConstantBuffers(StartSlot, NumBuffers, ppConstantBuffers);
  }
  void STDMETHODCALLTYPE ClearState() override { m_inner->ClearState(); }
  void STDMETHODCALLTYPE Flush() override { m_inner->Flush(); }
  D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override { return m_inner->GetType(); }
  UINT STDMETHODCALLTYPE GetContextFlags() override { return m_inner->GetContextFlags(); }
  HRESULT STDMETHODCALLTYPE FinishCommandList(BOOL RestoreDeferredContextState,
                                              ID3D11CommandList** ppCommandList) override {
    return m_inner->FinishCommandList(RestoreDeferredContextState, ppCommandList);
  }

 private:
  int m_busy;
};
