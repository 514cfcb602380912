#include "Views.h"

namespace d3d11vk {
namespace {

HRESULT MakeImageView(Device* device, Texture2D* t, UINT mip, UINT mips, VkImageView* out) {
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = t->Image();
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = t->Format().vk;
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, mip, mips, 0, 1};
  if (vkCreateImageView(device->Vk(), &info, nullptr, out) != VK_SUCCESS) return E_OUTOFMEMORY;
  CountVulkanObject();
  return S_OK;
}

// The range a structured-buffer view covers, from its first element and count.
HRESULT BufferRange(Buffer* b, UINT first, UINT count, ViewTarget* t) {
  const D3D11_BUFFER_DESC& d = b->Desc();
  if (!(d.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED)) return E_INVALIDARG;  // typed and raw views are not served
  UINT elements = d.ByteWidth / d.StructureByteStride;
  if (count == 0 || first >= elements || count > elements - first) return E_INVALIDARG;
  t->buffer = b;
  t->offset = VkDeviceSize(first) * d.StructureByteStride;
  t->range = VkDeviceSize(count) * d.StructureByteStride;
  return S_OK;
}

// A texture a view can reach: a Vulkan image of one array slice with the bind the view needs.
bool ViewableTexture(Texture2D* t, UINT bind, DXGI_FORMAT viewFormat) {
  const D3D11_TEXTURE2D_DESC& d = t->Desc();
  return (d.BindFlags & bind) && t->StorageKind() == Texture2D::Kind::Image && d.ArraySize == 1 &&
         (viewFormat == DXGI_FORMAT_UNKNOWN || viewFormat == d.Format);
}

template <class V>
HRESULT Finish(V* view, HRESULT hr, V** out) {
  if (FAILED(hr)) {
    view->Release();
    return hr;
  }
  *out = view;
  return S_OK;
}

}  // namespace

void HoldResource(ID3D11Resource* resource, bool hold) {
  auto apply = [hold](auto* child) { hold ? child->AddInternalRef() : child->ReleaseInternalRef(); };
  if (Buffer* b = AsBuffer(resource)) apply(b);
  else if (Texture2D* t = AsTexture(resource)) apply(t);
}

template <class Base, class Desc>
bool View<Base, Desc>::Answers(REFIID riid) {
  return riid == IID_ID3D11View || riid == InterfaceId<Base>::value;
}

HRESULT ShaderResourceView::Create(Device* device, ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
                                   ShaderResourceView** out) {
  D3D11_SHADER_RESOURCE_VIEW_DESC desc{};
  ViewTarget target;
  if (Buffer* b = AsBuffer(resource)) {
    if (!(b->Desc().BindFlags & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
    UINT stride = b->Desc().StructureByteStride;
    if (pDesc) {
      desc = *pDesc;
      if (desc.ViewDimension != D3D11_SRV_DIMENSION_BUFFER || desc.Format != DXGI_FORMAT_UNKNOWN) return E_INVALIDARG;
    } else {
      desc.Format = DXGI_FORMAT_UNKNOWN;
      desc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
      desc.Buffer.FirstElement = 0;
      desc.Buffer.NumElements = stride ? b->Desc().ByteWidth / stride : 0;
    }
    HRESULT hr = BufferRange(b, desc.Buffer.FirstElement, desc.Buffer.NumElements, &target);
    if (FAILED(hr)) return hr;
  } else if (Texture2D* t = AsTexture(resource)) {
    UINT mips = t->Desc().MipLevels;
    if (pDesc) {
      desc = *pDesc;
      if (desc.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D) return E_INVALIDARG;
      UINT first = desc.Texture2D.MostDetailedMip;
      UINT count = desc.Texture2D.MipLevels == UINT(-1) ? mips - std::min(first, mips) : desc.Texture2D.MipLevels;
      if (first >= mips || count == 0 || count > mips - first) return E_INVALIDARG;
      desc.Texture2D.MipLevels = count;
    } else {
      desc.Format = t->Desc().Format;
      desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      desc.Texture2D = {0, mips};
    }
    if (!ViewableTexture(t, D3D11_BIND_SHADER_RESOURCE, desc.Format)) return E_INVALIDARG;
    desc.Format = t->Desc().Format;
    target.texture = t;
    target.mip = desc.Texture2D.MostDetailedMip;
    if (!out) return S_FALSE;
    auto* v = new ShaderResourceView(device, resource, desc, target);
    return Finish(v, MakeImageView(device, t, desc.Texture2D.MostDetailedMip, desc.Texture2D.MipLevels, &v->m_target.imageView), out);
  } else {
    return E_INVALIDARG;
  }
  if (!out) return S_FALSE;
  *out = new ShaderResourceView(device, resource, desc, target);
  return S_OK;
}

HRESULT UnorderedAccessView::Create(Device* device, ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
                                    UnorderedAccessView** out) {
  D3D11_UNORDERED_ACCESS_VIEW_DESC desc{};
  ViewTarget target;
  if (Buffer* b = AsBuffer(resource)) {
    if (!(b->Desc().BindFlags & D3D11_BIND_UNORDERED_ACCESS)) return E_INVALIDARG;
    UINT stride = b->Desc().StructureByteStride;
    if (pDesc) {
      desc = *pDesc;
      // No append/consume counters and no raw views: nothing here uses them.
      if (desc.ViewDimension != D3D11_UAV_DIMENSION_BUFFER || desc.Format != DXGI_FORMAT_UNKNOWN || desc.Buffer.Flags)
        return E_INVALIDARG;
    } else {
      desc.Format = DXGI_FORMAT_UNKNOWN;
      desc.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
      desc.Buffer = {0, stride ? b->Desc().ByteWidth / stride : 0, 0};
    }
    HRESULT hr = BufferRange(b, desc.Buffer.FirstElement, desc.Buffer.NumElements, &target);
    if (FAILED(hr)) return hr;
  } else if (Texture2D* t = AsTexture(resource)) {
    if (pDesc) {
      desc = *pDesc;
      if (desc.ViewDimension != D3D11_UAV_DIMENSION_TEXTURE2D || desc.Texture2D.MipSlice >= t->Desc().MipLevels) return E_INVALIDARG;
    } else {
      desc.Format = t->Desc().Format;
      desc.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
      desc.Texture2D.MipSlice = 0;
    }
    if (!ViewableTexture(t, D3D11_BIND_UNORDERED_ACCESS, desc.Format)) return E_INVALIDARG;
    desc.Format = t->Desc().Format;
    target.texture = t;
    target.mip = desc.Texture2D.MipSlice;
    if (!out) return S_FALSE;
    auto* v = new UnorderedAccessView(device, resource, desc, target);
    return Finish(v, MakeImageView(device, t, target.mip, 1, &v->m_target.imageView), out);
  } else {
    return E_INVALIDARG;
  }
  if (!out) return S_FALSE;
  *out = new UnorderedAccessView(device, resource, desc, target);
  return S_OK;
}

HRESULT RenderTargetView::Create(Device* device, ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* pDesc,
                                 RenderTargetView** out) {
  Texture2D* t = AsTexture(resource);
  if (!t) return E_INVALIDARG;  // no buffer render targets
  D3D11_RENDER_TARGET_VIEW_DESC desc{};
  if (pDesc) {
    desc = *pDesc;
    if (desc.ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2D || desc.Texture2D.MipSlice >= t->Desc().MipLevels) return E_INVALIDARG;
  } else {
    desc.Format = t->Desc().Format;
    desc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipSlice = 0;
  }
  if (!ViewableTexture(t, D3D11_BIND_RENDER_TARGET, desc.Format)) return E_INVALIDARG;
  desc.Format = t->Desc().Format;
  if (!out) return S_FALSE;
  ViewTarget target;
  target.texture = t;
  target.mip = desc.Texture2D.MipSlice;
  auto* v = new RenderTargetView(device, resource, desc, target);
  return Finish(v, MakeImageView(device, t, target.mip, 1, &v->m_target.imageView), out);
}

VkFramebuffer RenderTargetView::Framebuffer(VkRenderPass pass) {
  if (m_framebuffer) return m_framebuffer;
  VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  info.renderPass = pass;
  info.attachmentCount = 1;
  info.pAttachments = &m_target.imageView;
  info.width = Width();
  info.height = Height();
  info.layers = 1;
  if (vkCreateFramebuffer(OwnerDevice()->Vk(), &info, nullptr, &m_framebuffer) != VK_SUCCESS) return VK_NULL_HANDLE;
  CountVulkanObject();
  return m_framebuffer;
}

RenderTargetView::~RenderTargetView() {
  if (m_framebuffer) {
    VkFramebuffer fb = m_framebuffer;
    OwnerDevice()->Defer(Use()->LastUse(), [fb](VkDevice d) { vkDestroyFramebuffer(d, fb, nullptr); });
  }
}

template class View<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
template class View<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC>;
template class View<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>;

}  // namespace d3d11vk
