#include "Resources.h"

#include <algorithm>
#include <cstring>

#include "Context.h"

namespace d3d11vk {
namespace {

// Row pitches of linear textures: 256 bytes for those the GPU copies (any texel size divides
// it, as Vulkan's buffer-image copies need), 64 for the video formats kept by the layer.
constexpr UINT kLinearPitchAlignment = 256;
constexpr UINT kHostPitchAlignment = 64;
// Rename ring of a dynamic buffer: beyond this many backings in flight, discards wait.
constexpr size_t kRenameLimit = 8;

constexpr UINT kBufferBinds = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                              D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_STREAM_OUTPUT | D3D11_BIND_UNORDERED_ACCESS;
constexpr UINT kTextureBinds = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS |
                               D3D11_BIND_DECODER | D3D11_BIND_VIDEO_ENCODER;
constexpr UINT kCpuAccess = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;

UINT AlignUp(UINT v, UINT a) { return (v + a - 1) / a * a; }

bool LinearImageSupported(Device* device, const VkImageCreateInfo& info) {
  VkImageFormatProperties p;
  if (vkGetPhysicalDeviceImageFormatProperties(device->Physical().handle, info.format, info.imageType,
                                               VK_IMAGE_TILING_LINEAR, info.usage, 0, &p) != VK_SUCCESS)
    return false;
  return p.maxMipLevels >= info.mipLevels && p.maxArrayLayers >= info.arrayLayers;
}

// The usage rules common to buffers and textures.
HRESULT ValidateUsage(D3D11_USAGE usage, UINT binds, UINT cpu, bool hasInitialData) {
  if (cpu & ~kCpuAccess) return E_INVALIDARG;
  switch (usage) {
    case D3D11_USAGE_DEFAULT:
      return cpu == 0 ? S_OK : E_INVALIDARG;
    case D3D11_USAGE_IMMUTABLE:
      return cpu == 0 && hasInitialData ? S_OK : E_INVALIDARG;
    case D3D11_USAGE_DYNAMIC:
      return cpu == D3D11_CPU_ACCESS_WRITE && !(binds & (D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_STREAM_OUTPUT)) ? S_OK : E_INVALIDARG;
    case D3D11_USAGE_STAGING:
      return binds == 0 && cpu != 0 ? S_OK : E_INVALIDARG;
    default:
      return E_INVALIDARG;
  }
}

}  // namespace

UINT FullMipCount(UINT width, UINT height) {
  UINT n = 1;
  for (UINT s = std::max(width, height); s > 1; s >>= 1) ++n;
  return n;
}

ResourceUse* UseOf(ID3D11Resource* resource) {
  if (Buffer* b = AsBuffer(resource)) return b;
  return AsTexture(resource);
}
Buffer* AsBuffer(ID3D11Resource* resource) { return dynamic_cast<Buffer*>(resource); }
Texture2D* AsTexture(ID3D11Resource* resource) { return dynamic_cast<Texture2D*>(resource); }

// ---- Buffer -----------------------------------------------------------------------------------

HRESULT Buffer::Validate(const D3D11_BUFFER_DESC& d, const D3D11_SUBRESOURCE_DATA* initial) {
  if (d.ByteWidth == 0 || (d.BindFlags & ~kBufferBinds)) return E_INVALIDARG;
  if (initial && !initial->pSysMem) return E_INVALIDARG;
  HRESULT hr = ValidateUsage(d.Usage, d.BindFlags, d.CPUAccessFlags, initial != nullptr);
  if (FAILED(hr)) return hr;
  if (d.BindFlags & D3D11_BIND_CONSTANT_BUFFER) {
    // Constants are read in 16-byte registers, at most 4096 of them.
    if (d.ByteWidth % 16 || d.ByteWidth > 16 * D3D11_REQ_CONSTANT_BUFFER_ELEMENT_COUNT) return E_INVALIDARG;
    if (d.BindFlags != D3D11_BIND_CONSTANT_BUFFER) return E_INVALIDARG;
  }
  bool structured = d.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  bool raw = d.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS;
  if (structured && raw) return E_INVALIDARG;
  if (structured && (d.StructureByteStride == 0 || d.StructureByteStride > 2048 || d.StructureByteStride % 4 ||
                     d.ByteWidth % d.StructureByteStride))
    return E_INVALIDARG;
  if (raw && d.ByteWidth % 4) return E_INVALIDARG;
  return S_OK;
}

HRESULT Buffer::Create(Device* device, const D3D11_BUFFER_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial, Buffer** out) {
  std::lock_guard lock(device->QueueLock());
  Buffer* b = new Buffer(device);
  b->m_desc = desc;
  bool host = desc.Usage == D3D11_USAGE_DYNAMIC || desc.Usage == D3D11_USAGE_STAGING;
  b->m_backings.emplace_back();
  HRESULT hr = device->AllocateBuffer(desc.ByteWidth, host, &b->m_backings[0]);
  if (FAILED(hr)) {
    b->m_backings.clear();
    b->Release();
    return hr;
  }
  Allocation& a = b->m_backings[0];
  if (host) {
    // Reused memory must not show an earlier resource's contents.
    if (initial) std::memcpy(a.mapped, initial->pSysMem, desc.ByteWidth);
    else std::memset(a.mapped, 0, desc.ByteWidth);
  } else if (initial) {
    device->ImmediateContext()->UpdateBuffer(b, nullptr, initial->pSysMem);
  } else {
    VkCommandBuffer cmd = device->BeginCommand();
    vkCmdFillBuffer(cmd, a.buffer, 0, VK_WHOLE_SIZE, 0);
    a.lastUse = device->RecordingSerial();
  }
  *out = b;
  return S_OK;
}

HRESULT Buffer::Rename() {
  Device* device = OwnerDevice();
  for (size_t i = 0; i < m_backings.size(); ++i)
    if (i != m_current && device->Finished(m_backings[i].lastUse)) {
      m_current = i;
      return S_OK;
    }
  if (m_backings.size() >= kRenameLimit) {
    size_t oldest = m_current == 0 ? 1 : 0;
    for (size_t i = 0; i < m_backings.size(); ++i)
      if (i != m_current && m_backings[i].lastUse < m_backings[oldest].lastUse) oldest = i;
    device->WaitFor(m_backings[oldest].lastUse);
    m_current = oldest;
    return S_OK;
  }
  Allocation a;
  HRESULT hr = device->AllocateBuffer(m_desc.ByteWidth, true, &a);
  if (FAILED(hr)) return hr;
  m_backings.push_back(a);
  m_current = m_backings.size() - 1;
  return S_OK;
}

Buffer::~Buffer() {
  for (const Allocation& a : m_backings) OwnerDevice()->Retire(a);
}

// ---- Texture2D --------------------------------------------------------------------------------

HRESULT Texture2D::Validate(Device* device, D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA* initial) {
  const UINT maxSize = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
  if (d->Width == 0 || d->Height == 0 || d->Width > maxSize || d->Height > maxSize) return E_INVALIDARG;
  if (d->ArraySize == 0 || d->ArraySize > 2048) return E_INVALIDARG;
  if (d->SampleDesc.Count != 1 || d->SampleDesc.Quality != 0) return E_INVALIDARG;
  if (d->BindFlags & ~kTextureBinds) return E_INVALIDARG;
  if (d->MiscFlags & ~UINT(D3D11_RESOURCE_MISC_GENERATE_MIPS | D3D11_RESOURCE_MISC_SHARED)) return E_INVALIDARG;
  FormatInfo f = DescribeFormat(d->Format);
  if (f.storage == Storage::Unsupported) return E_INVALIDARG;
  if (d->Usage == D3D11_USAGE_DYNAMIC) return E_NOTIMPL;  // no caller maps textures for writing
  HRESULT hr = ValidateUsage(d->Usage, d->BindFlags, d->CPUAccessFlags, initial != nullptr);
  if (FAILED(hr)) return hr;
  UINT full = FullMipCount(d->Width, d->Height);
  if (d->MipLevels == 0) d->MipLevels = f.storage == Storage::HostPlanes ? 0 : full;
  if (d->MipLevels > full || d->MipLevels == 0) return E_INVALIDARG;
  if (f.storage == Storage::HostPlanes) {
    // Planar and packed YUV come in whole chroma blocks, and have no mip levels.
    if (d->MipLevels != 1) return E_INVALIDARG;
    if (d->Format == DXGI_FORMAT_NV12 && (d->Width % 2 || d->Height % 2)) return E_INVALIDARG;
    if (d->Format == DXGI_FORMAT_YUY2 && d->Width % 2) return E_INVALIDARG;
  } else {
    if ((d->BindFlags & D3D11_BIND_SHADER_RESOURCE) && !device->FormatSupports(f.vk, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)) return E_INVALIDARG;
    if ((d->BindFlags & D3D11_BIND_RENDER_TARGET) && !device->FormatSupports(f.vk, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) return E_INVALIDARG;
    if ((d->BindFlags & D3D11_BIND_UNORDERED_ACCESS) && !device->FormatSupports(f.vk, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)) return E_INVALIDARG;
  }
  if (initial) {
    UINT subresources = d->MipLevels * d->ArraySize;
    for (UINT i = 0; i < subresources; ++i) {
      UINT mip = i % d->MipLevels;
      UINT rowBytes = std::max(1u, d->Width >> mip) * f.bytesPerTexel;
      if (!initial[i].pSysMem || initial[i].SysMemPitch < rowBytes) return E_INVALIDARG;
    }
  }
  return S_OK;
}

void Texture2D::BuildLinearLayout() {
  UINT align = m_kind == Kind::HostPlanes ? kHostPitchAlignment : kLinearPitchAlignment;
  VkDeviceSize offset = 0;
  for (UINT slice = 0; slice < m_desc.ArraySize; ++slice)
    for (UINT mip = 0; mip < m_desc.MipLevels; ++mip) {
      SubresourceLayout l{};
      l.width = MipWidth(mip);
      l.height = MipHeight(mip);
      l.rowPitch = AlignUp(l.width * m_format.bytesPerTexel, align);
      UINT rows = m_desc.Format == DXGI_FORMAT_NV12 ? l.height + l.height / 2 : l.height;
      l.depthPitch = l.rowPitch * rows;
      l.offset = offset;
      offset += AlignUp(l.depthPitch, kLinearPitchAlignment);
      m_layout.push_back(l);
    }
}

HRESULT Texture2D::Create(Device* device, const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial, Texture2D** out) {
  std::lock_guard lock(device->QueueLock());
  Texture2D* t = new Texture2D(device);
  t->m_desc = desc;
  t->m_format = DescribeFormat(desc.Format);
  t->mapped.assign(desc.MipLevels * desc.ArraySize, false);
  t->m_kind = t->m_format.storage == Storage::HostPlanes ? Kind::HostPlanes
              : desc.Usage == D3D11_USAGE_STAGING     ? Kind::LinearBuffer
                                                      : Kind::Image;
  t->BuildLinearLayout();
  VkDeviceSize total = t->m_layout.back().offset + t->m_layout.back().depthPitch;
  HRESULT hr = S_OK;
  if (t->m_kind == Kind::HostPlanes) {
    t->m_host.assign(total, 0);
  } else if (t->m_kind == Kind::LinearBuffer) {
    hr = device->AllocateBuffer(total, true, &t->m_alloc);
    if (SUCCEEDED(hr)) std::memset(t->m_alloc.mapped, 0, total);
  } else {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = t->m_format.vk;
    info.extent = {desc.Width, desc.Height, 1};
    info.mipLevels = desc.MipLevels;
    info.arrayLayers = desc.ArraySize;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (desc.BindFlags & D3D11_BIND_SHADER_RESOURCE) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.BindFlags & D3D11_BIND_RENDER_TARGET) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (desc.BindFlags & D3D11_BIND_UNORDERED_ACCESS) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // On the software device every image lives in CPU memory anyway; made linear and mapped,
    // an idle image takes UpdateSubresource and copies by the CPU directly, sparing a copy
    // through upload memory and a trip through the device's queue per frame. GPUs keep
    // optimal tiling.
    bool direct = device->Physical().software && LinearImageSupported(device, info);
    if (direct) info.tiling = VK_IMAGE_TILING_LINEAR;
    hr = device->AllocateImage(info, &t->m_alloc, direct);
    if (SUCCEEDED(hr) && direct) t->TakeImageLayout();
  }
  if (FAILED(hr)) {
    t->m_alloc = {};
    t->Release();
    return hr;
  }
  if (initial)
    for (UINT i = 0; i < t->SubresourceCount(); ++i)
      device->ImmediateContext()->UpdateTexture(t, i, nullptr, initial[i].pSysMem, initial[i].SysMemPitch);
  *out = t;
  return S_OK;
}

void Texture2D::TakeImageLayout() {
  for (UINT sub = 0; sub < SubresourceCount(); ++sub) {
    VkImageSubresource s{VK_IMAGE_ASPECT_COLOR_BIT, MipOf(sub), SliceOf(sub)};
    VkSubresourceLayout l;
    vkGetImageSubresourceLayout(OwnerDevice()->Vk(), m_alloc.image, &s, &l);
    m_layout[sub].offset = l.offset;
    m_layout[sub].rowPitch = static_cast<UINT>(l.rowPitch);
    m_layout[sub].depthPitch = static_cast<UINT>(l.size);
  }
}

Texture2D::~Texture2D() {
  if (m_alloc.buffer || m_alloc.image) OwnerDevice()->Retire(m_alloc);
}

}  // namespace d3d11vk
