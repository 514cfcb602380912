// Shader-resource, unordered-access and render-target views.
#pragma once
#include "Resources.h"

namespace d3d11vk {

// A view keeps its resource alive with an internal reference, so that, as in Direct3D, the
// application's own count on the resource does not include its views.
void HoldResource(ID3D11Resource* resource, bool hold);

// What a view lets a shader reach: a range of a buffer or an image view of a texture. The
// view keeps its resource alive.
struct ViewTarget {
  Buffer* buffer = nullptr;
  VkDeviceSize offset = 0;
  VkDeviceSize range = 0;
  Texture2D* texture = nullptr;
  VkImageView imageView = VK_NULL_HANDLE;
  UINT mip = 0;
};

template <class Base, class Desc>
class View : public DeviceChild<Base> {
 public:
  STDMETHODIMP_(void) GetResource(ID3D11Resource** ppResource) override {
    if (!ppResource) return;
    m_resource->AddRef();
    *ppResource = m_resource;
  }
  STDMETHODIMP_(void) GetDesc(Desc* pDesc) override {
    if (pDesc) *pDesc = m_desc;
  }
  const ViewTarget& Target() const { return m_target; }
  ResourceUse* Use() const { return UseOf(m_resource); }

 protected:
  View(Device* device, ID3D11Resource* resource, const Desc& desc, const ViewTarget& target)
      : DeviceChild<Base>(device), m_resource(resource), m_desc(desc), m_target(target) {
    HoldResource(resource, true);
  }
  ~View() override {
    if (m_target.imageView) {
      VkImageView v = m_target.imageView;
      uint64_t serial = Use()->LastUse();
      this->OwnerDevice()->Defer(serial, [v](VkDevice d) { vkDestroyImageView(d, v, nullptr); });
    }
    HoldResource(m_resource, false);
  }
  bool Answers(REFIID riid) override;

  ID3D11Resource* m_resource;
  Desc m_desc;
  ViewTarget m_target;
};

class ShaderResourceView final : public View<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC> {
 public:
  static HRESULT Create(Device* device, ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc, ShaderResourceView** out);

 private:
  using View::View;
};

class UnorderedAccessView final : public View<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC> {
 public:
  static HRESULT Create(Device* device, ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc, UnorderedAccessView** out);

 private:
  using View::View;
};

class RenderTargetView final : public View<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC> {
 public:
  static HRESULT Create(Device* device, ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc, RenderTargetView** out);
  // The framebuffer of this view, made at its first draw and kept with it.
  VkFramebuffer Framebuffer(VkRenderPass pass);
  UINT Width() const { return m_target.texture->MipWidth(m_target.mip); }
  UINT Height() const { return m_target.texture->MipHeight(m_target.mip); }
  VkFormat Format() const { return m_target.texture->Format().vk; }

 private:
  using View::View;
  ~RenderTargetView() override;
  VkFramebuffer m_framebuffer = VK_NULL_HANDLE;
};

}  // namespace d3d11vk
