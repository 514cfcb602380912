// A Direct3D 11 device for the allocator's tests: every call goes to a real device, except that
// texture and buffer creation fail once a budget of successful creations is spent, so that a
// request can fail part-way at a chosen resource.
#pragma once
#include <d3d11.h>

#include "ForwardingProxy.h"

class CFailingDevice : public CForwardingProxy<ID3D11Device> {
 public:
  CFailingDevice(ID3D11Device* inner, int budget) : CForwardingProxy(inner), m_budget(budget) {}

  int Created() const { return m_created; }

  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                            ID3D11Texture2D** ppTexture2D) override {
    if (!Spend()) return E_OUTOFMEMORY;
    return m_inner->CreateTexture2D(pDesc, pInitialData, ppTexture2D);
  }
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                         ID3D11Buffer** ppBuffer) override {
    if (!Spend()) return E_OUTOFMEMORY;
    return m_inner->CreateBuffer(pDesc, pInitialData, ppBuffer);
  }

  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* pDesc,
                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                            ID3D11Texture1D** ppTexture1D) override {
    return m_inner->CreateTexture1D(pDesc, pInitialData, ppTexture1D);
  }
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* pDesc,
                                            const D3D11_SUBRESOURCE_DATA* pInitialData,
                                            ID3D11Texture3D** ppTexture3D) override {
    return m_inner->CreateTexture3D(pDesc, pInitialData, ppTexture3D);
  }
  HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource* pResource,
                                                     const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                                     ID3D11ShaderResourceView** ppSRView) override {
    return m_inner->CreateShaderResourceView(pResource, pDesc, ppSRView);
  }
  HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource* pResource,
                                                      const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                                      ID3D11UnorderedAccessView** ppUAView) override {
    return m_inner->CreateUnorderedAccessView(pResource, pDesc, ppUAView);
  }
  HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource* pResource,
                                                   const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                                   ID3D11RenderTargetView** ppRTView) override {
    return m_inner->CreateRenderTargetView(pResource, pDesc, ppRTView);
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource* pResource,
                                                   const D3D11_DEPTH_STENCIL_VIEW_DESC* pDesc,
                                                   ID3D11DepthStencilView** ppDepthStencilView) override {
    return m_inner->CreateDepthStencilView(pResource, pDesc, ppDepthStencilView);
  }
  HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* pInputElementDescs, UINT NumElements,
                                              const void* pShaderBytecodeWithInputSignature, SIZE_T BytecodeLength,
                                              ID3D11InputLayout** ppInputLayout) override {
    return m_inner->CreateInputLayout(pInputElementDescs, NumElements, pShaderBytecodeWithInputSignature,
                                      BytecodeLength, ppInputLayout);
  }
  HRESULT STDMETHODCALLTYPE CreateVertexShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                               ID3D11ClassLinkage* pClassLinkage,
                                               ID3D11VertexShader** ppVertexShader) override {
    return m_inner->CreateVertexShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppVertexShader);
  }
  HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                 ID3D11ClassLinkage* pClassLinkage,
                                                 ID3D11GeometryShader** ppGeometryShader) override {
    return m_inner->CreateGeometryShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppGeometryShader);
  }
  HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                                 const D3D11_SO_DECLARATION_ENTRY* pSODeclaration,
                                                                 UINT NumEntries, const UINT* pBufferStrides,
                                                                 UINT NumStrides, UINT RasterizedStream,
                                                                 ID3D11ClassLinkage* pClassLinkage,
                                                                 ID3D11GeometryShader** ppGeometryShader) override {
    return m_inner->CreateGeometryShaderWithStreamOutput(pShaderBytecode, BytecodeLength, pSODeclaration, NumEntries,
                                                         pBufferStrides, NumStrides, RasterizedStream, pClassLinkage,
                                                         ppGeometryShader);
  }
  HRESULT STDMETHODCALLTYPE CreatePixelShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                              ID3D11ClassLinkage* pClassLinkage,
                                              ID3D11PixelShader** ppPixelShader) override {
    return m_inner->CreatePixelShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppPixelShader);
  }
  HRESULT STDMETHODCALLTYPE CreateHullShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                             ID3D11ClassLinkage* pClassLinkage,
                                             ID3D11HullShader** ppHullShader) override {
    return m_inner->CreateHullShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppHullShader);
  }
  HRESULT STDMETHODCALLTYPE CreateDomainShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                               ID3D11ClassLinkage* pClassLinkage,
                                               ID3D11DomainShader** ppDomainShader) override {
    return m_inner->CreateDomainShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppDomainShader);
  }
  HRESULT STDMETHODCALLTYPE CreateComputeShader(const void* pShaderBytecode, SIZE_T BytecodeLength,
                                                ID3D11ClassLinkage* pClassLinkage,
                                                ID3D11ComputeShader** ppComputeShader) override {
    return m_inner->CreateComputeShader(pShaderBytecode, BytecodeLength, pClassLinkage, ppComputeShader);
  }
  HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage** ppLinkage) override {
    return m_inner->CreateClassLinkage(ppLinkage);
  }
  HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC* pBlendStateDesc,
                                             ID3D11BlendState** ppBlendState) override {
    return m_inner->CreateBlendState(pBlendStateDesc, ppBlendState);
  }
  HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* pDepthStencilDesc,
                                                    ID3D11DepthStencilState** ppDepthStencilState) override {
    return m_inner->CreateDepthStencilState(pDepthStencilDesc, ppDepthStencilState);
  }
  HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC* pRasterizerDesc,
                                                  ID3D11RasterizerState** ppRasterizerState) override {
    return m_inner->CreateRasterizerState(pRasterizerDesc, ppRasterizerState);
  }
  HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC* pSamplerDesc,
                                               ID3D11SamplerState** ppSamplerState) override {
    return m_inner->CreateSamplerState(pSamplerDesc, ppSamplerState);
  }
  HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC* pQueryDesc, ID3D11Query** ppQuery) override {
    return m_inner->CreateQuery(pQueryDesc, ppQuery);
  }
  HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC* pPredicateDesc,
                                            ID3D11Predicate** ppPredicate) override {
    return m_inner->CreatePredicate(pPredicateDesc, ppPredicate);
  }
  HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC* pCounterDesc, ID3D11Counter** ppCounter) override {
    return m_inner->CreateCounter(pCounterDesc, ppCounter);
  }
  HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT ContextFlags, ID3D11DeviceContext** ppDeferredContext) override {
    return m_inner->CreateDeferredContext(ContextFlags, ppDeferredContext);
  }
  HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface, void** ppResource) override {
    return m_inner->OpenSharedResource(hResource, ReturnedInterface, ppResource);
  }
  HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) override {
    return m_inner->CheckFormatSupport(Format, pFormatSupport);
  }
  HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT Format, UINT SampleCount,
                                                          UINT* pNumQualityLevels) override {
    return m_inner->CheckMultisampleQualityLevels(Format, SampleCount, pNumQualityLevels);
  }
  void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO* pCounterInfo) override {
    m_inner->CheckCounterInfo(pCounterInfo);
  }
  HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC* pDesc, D3D11_COUNTER_TYPE* pType,
                                         UINT* pActiveCounters, LPSTR szName, UINT* pNameLength, LPSTR szUnits,
                                         UINT* pUnitsLength, LPSTR szDescription, UINT* pDescriptionLength) override {
    return m_inner->CheckCounter(pDesc, pType, pActiveCounters, szName, pNameLength, szUnits, pUnitsLength,
                                 szDescription, pDescriptionLength);
  }
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE Feature, void* pFeatureSupportData,
                                                UINT FeatureSupportDataSize) override {
    return m_inner->CheckFeatureSupport(Feature, pFeatureSupportData, FeatureSupportDataSize);
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {
    return m_inner->GetPrivateData(guid, pDataSize, pData);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override {
    return m_inner->SetPrivateData(guid, DataSize, pData);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {
    return m_inner->SetPrivateDataInterface(guid, pData);
  }
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return m_inner->GetFeatureLevel(); }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return m_inner->GetCreationFlags(); }
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return m_inner->GetDeviceRemovedReason(); }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override {
    m_inner->GetImmediateContext(ppImmediateContext);
  }
  HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT RaiseFlags) override { return m_inner->SetExceptionMode(RaiseFlags); }
  UINT STDMETHODCALLTYPE GetExceptionMode() override { return m_inner->GetExceptionMode(); }

 private:
  bool Spend() {
    if (m_created >= m_budget) return false;
    ++m_created;
    return true;
  }
  int m_budget;
  int m_created = 0;
};
