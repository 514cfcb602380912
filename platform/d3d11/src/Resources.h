// Buffers and 2-D textures.
#pragma once
#include <vector>

#include "Device.h"
#include "Formats.h"

namespace d3d11vk {

// The resources' common side: which batch used them last.
class ResourceUse {
 public:
  virtual ~ResourceUse() = default;
  // Marks the resource as used by the batch being recorded.
  virtual void Touch(uint64_t serial) = 0;
  // The last batch that used it (0: none).
  virtual uint64_t LastUse() const = 0;
};

class Buffer final : public DeviceChild<ID3D11Buffer>, public ResourceUse {
 public:
  static HRESULT Create(Device* device, const D3D11_BUFFER_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial, Buffer** out);
  static HRESULT Validate(const D3D11_BUFFER_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial);

  STDMETHODIMP_(void) GetType(D3D11_RESOURCE_DIMENSION* d) override {
    if (d) *d = D3D11_RESOURCE_DIMENSION_BUFFER;
  }
  STDMETHODIMP_(void) SetEvictionPriority(UINT p) override { m_eviction = p; }
  STDMETHODIMP_(UINT) GetEvictionPriority() override { return m_eviction; }
  STDMETHODIMP_(void) GetDesc(D3D11_BUFFER_DESC* pDesc) override {
    if (pDesc) *pDesc = m_desc;
  }

  void Touch(uint64_t serial) override { Current().lastUse = serial; }
  uint64_t LastUse() const override { return m_backings[m_current].lastUse; }

  const D3D11_BUFFER_DESC& Desc() const { return m_desc; }
  Allocation& Current() { return m_backings[m_current]; }
  // WRITE_DISCARD: a backing the GPU no longer reads, made anew only while every earlier one
  // is still in flight (so a steady stream of discards settles on a fixed ring).
  HRESULT Rename();
  bool mapped = false;

 private:
  explicit Buffer(Device* device) : DeviceChild(device) {}
  ~Buffer() override;
  bool Answers(REFIID riid) override { return IidIn(riid, {&IID_ID3D11Resource, &IID_ID3D11Buffer}); }

  D3D11_BUFFER_DESC m_desc{};
  std::vector<Allocation> m_backings;
  size_t m_current = 0;
  UINT m_eviction = 0;
};

// Where one subresource of a texture lies in linear memory.
struct SubresourceLayout {
  VkDeviceSize offset;
  UINT rowPitch;
  UINT depthPitch;  // bytes of the whole subresource, all planes
  UINT width, height;
};

class Texture2D final : public DeviceChild<ID3D11Texture2D>, public ResourceUse {
 public:
  // How the texels are kept: a Vulkan image (sampled, rendered to, copied by the GPU), a
  // host-visible Vulkan buffer in rows (staging textures of image formats), or memory of the
  // layer's own (the video formats).
  enum class Kind { Image, LinearBuffer, HostPlanes };

  static HRESULT Create(Device* device, const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial, Texture2D** out);
  static HRESULT Validate(Device* device, D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial);

  STDMETHODIMP_(void) GetType(D3D11_RESOURCE_DIMENSION* d) override {
    if (d) *d = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  }
  STDMETHODIMP_(void) SetEvictionPriority(UINT p) override { m_eviction = p; }
  STDMETHODIMP_(UINT) GetEvictionPriority() override { return m_eviction; }
  STDMETHODIMP_(void) GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override {
    if (pDesc) *pDesc = m_desc;
  }

  void Touch(uint64_t serial) override { m_alloc.lastUse = serial; }
  uint64_t LastUse() const override { return m_alloc.lastUse; }

  const D3D11_TEXTURE2D_DESC& Desc() const { return m_desc; }
  Kind StorageKind() const { return m_kind; }
  const FormatInfo& Format() const { return m_format; }
  VkImage Image() const { return m_alloc.image; }
  VkBuffer LinearBuffer() const { return m_alloc.buffer; }
  // The texels as the CPU sees them: the layer's memory, a staging buffer, or a linear image in
  // mapped memory (null for an image the CPU cannot reach); Layout() describes them.
  uint8_t* LinearData() { return m_kind == Kind::HostPlanes ? m_host.data() : m_alloc.mapped; }
  UINT SubresourceCount() const { return m_desc.MipLevels * m_desc.ArraySize; }
  const SubresourceLayout& Layout(UINT subresource) const { return m_layout[subresource]; }
  UINT MipOf(UINT subresource) const { return subresource % m_desc.MipLevels; }
  UINT SliceOf(UINT subresource) const { return subresource / m_desc.MipLevels; }
  // Size in texels of one mip level.
  UINT MipWidth(UINT mip) const { return std::max(1u, m_desc.Width >> mip); }
  UINT MipHeight(UINT mip) const { return std::max(1u, m_desc.Height >> mip); }
  std::vector<bool> mapped;

 private:
  explicit Texture2D(Device* device) : DeviceChild(device) {}
  ~Texture2D() override;
  bool Answers(REFIID riid) override { return IidIn(riid, {&IID_ID3D11Resource, &IID_ID3D11Texture2D}); }
  void BuildLinearLayout();
  void TakeImageLayout();

  D3D11_TEXTURE2D_DESC m_desc{};
  FormatInfo m_format{};
  Kind m_kind = Kind::Image;
  Allocation m_alloc;
  std::vector<uint8_t> m_host;
  std::vector<SubresourceLayout> m_layout;
  UINT m_eviction = 0;
};

// The layer's own object behind a resource interface, or null for a foreign one.
ResourceUse* UseOf(ID3D11Resource* resource);
Buffer* AsBuffer(ID3D11Resource* resource);
Texture2D* AsTexture(ID3D11Resource* resource);

UINT FullMipCount(UINT width, UINT height);

}  // namespace d3d11vk
