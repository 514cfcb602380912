// The immediate context's transfers: UpdateSubresource, Map/Unmap and the copies.
#include <algorithm>
#include <cstring>

#include "Context.h"

namespace d3d11vk {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A region of one subresource in texels.
struct Region {
  UINT left, top, right, bottom;
};

bool RegionOf(const Texture2D* t, UINT sub, const D3D11_BOX* box, Region* out) {
  UINT w = t->MipWidth(t->MipOf(sub)), h = t->MipHeight(t->MipOf(sub));
  if (!box) {
    *out = {0, 0, w, h};
    return true;
  }
  if (box->left >= box->right || box->top >= box->bottom || box->front >= box->back) return false;
  if (box->right > w || box->bottom > h || box->front != 0 || box->back != 1) return false;
  *out = {box->left, box->top, box->right, box->bottom};
  return true;
}

// The planes of a subresource kept in linear memory: rows of each plane and their byte width
// for a region, in Direct3D's layout (NV12: the interleaved UV plane of half height right
// below the Y plane, at the same pitch).
struct PlaneRows {
  VkDeviceSize offset;  // of the region's first row
  UINT bytes;           // per row
  UINT rows;
};

int PlaneRowsOf(const Texture2D* t, UINT sub, const Region& r, PlaneRows out[2]) {
  const SubresourceLayout& l = t->Layout(sub);
  UINT bpp = t->Format().bytesPerTexel;
  out[0] = {l.offset + VkDeviceSize(r.top) * l.rowPitch + VkDeviceSize(r.left) * bpp, (r.right - r.left) * bpp, r.bottom - r.top};
  if (t->Desc().Format != DXGI_FORMAT_NV12) return 1;
  VkDeviceSize uv = l.offset + VkDeviceSize(l.height) * l.rowPitch;
  UINT left = r.left & ~1u, right = (r.right + 1) & ~1u;
  out[1] = {uv + VkDeviceSize(r.top / 2) * l.rowPitch + left, right - left, (r.bottom + 1) / 2 - r.top / 2};
  return 2;
}

}  // namespace

STDMETHODIMP Context::Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* pMapped) {
  Lock lock(m_device->QueueLock());
  if (!pResource || !pMapped || (MapFlags & ~UINT(D3D11_MAP_FLAG_DO_NOT_WAIT))) return E_INVALIDARG;
  *pMapped = {};
  bool wantRead = MapType == D3D11_MAP_READ || MapType == D3D11_MAP_READ_WRITE;
  bool wantWrite = MapType != D3D11_MAP_READ;
  bool noWait = MapFlags & D3D11_MAP_FLAG_DO_NOT_WAIT;
  auto mayAccess = [&](D3D11_USAGE usage, UINT cpu) {
    if (MapType < D3D11_MAP_READ || MapType > D3D11_MAP_WRITE_NO_OVERWRITE) return false;
    if (wantRead && !(cpu & D3D11_CPU_ACCESS_READ)) return false;
    if (wantWrite && !(cpu & D3D11_CPU_ACCESS_WRITE)) return false;
    bool discardKind = MapType == D3D11_MAP_WRITE_DISCARD || MapType == D3D11_MAP_WRITE_NO_OVERWRITE;
    if (usage == D3D11_USAGE_DYNAMIC) return discardKind;
    return usage == D3D11_USAGE_STAGING && !discardKind;
  };
  // Waits for the GPU's last use, or with DO_NOT_WAIT says it is still busy. Work recorded but
  // not yet submitted is sent on its way and always answers "still drawing": it cannot have
  // finished, which keeps the answer the same on a fast or a loaded machine.
  auto ready = [&](uint64_t lastUse) -> HRESULT {
    if (m_device->Finished(lastUse)) return S_OK;
    if (noWait) {
      if (lastUse >= m_device->RecordingSerial()) m_device->Submit();
      return DXGI_ERROR_WAS_STILL_DRAWING;
    }
    m_device->WaitFor(lastUse);
    return S_OK;
  };

  if (Buffer* b = AsBuffer(pResource)) {
    const D3D11_BUFFER_DESC& d = b->Desc();
    if (Subresource != 0 || !mayAccess(d.Usage, d.CPUAccessFlags) || b->mapped) return E_INVALIDARG;
    if (MapType == D3D11_MAP_WRITE_DISCARD) {
      // Renaming: the GPU keeps reading the old contents while the CPU writes new ones.
      if (!m_device->Finished(b->LastUse())) {
        HRESULT hr = b->Rename();
        if (FAILED(hr)) return hr;
      }
    } else if (MapType != D3D11_MAP_WRITE_NO_OVERWRITE) {
      HRESULT hr = ready(b->LastUse());
      if (hr != S_OK) return hr;
    }
    b->mapped = true;
    pMapped->pData = b->Current().mapped;
    pMapped->RowPitch = pMapped->DepthPitch = d.ByteWidth;
    return S_OK;
  }
  if (Texture2D* t = AsTexture(pResource)) {
    const D3D11_TEXTURE2D_DESC& d = t->Desc();
    if (Subresource >= t->SubresourceCount() || !mayAccess(d.Usage, d.CPUAccessFlags) || t->mapped[Subresource])
      return E_INVALIDARG;
    HRESULT hr = ready(t->LastUse());
    if (hr != S_OK) return hr;
    const SubresourceLayout& l = t->Layout(Subresource);
    t->mapped[Subresource] = true;
    pMapped->pData = t->LinearData() + l.offset;
    pMapped->RowPitch = l.rowPitch;
    pMapped->DepthPitch = l.depthPitch;
    return S_OK;
  }
  return E_INVALIDARG;
}

STDMETHODIMP_(void) Context::Unmap(ID3D11Resource* pResource, UINT Subresource) {
  Lock lock(m_device->QueueLock());
  if (Buffer* b = AsBuffer(pResource)) {
    if (Subresource == 0) b->mapped = false;
  } else if (Texture2D* t = AsTexture(pResource)) {
    if (Subresource < t->SubresourceCount()) t->mapped[Subresource] = false;
  }
}

// ---- UpdateSubresource ------------------------------------------------------------------------

// A texture the CPU can write or copy in place of the GPU: mapped, and no batch, recorded or
// in flight, still uses it (so doing it now keeps the order of the calls).
bool Context::CpuReachable(Texture2D* t) {
  return t->StorageKind() != Texture2D::Kind::HostPlanes && t->LinearData() && m_device->Finished(t->LastUse());
}

void Context::UpdateBuffer(Buffer* dst, const D3D11_BOX* box, const void* src) {
  const D3D11_BUFFER_DESC& d = dst->Desc();
  UINT left = box ? box->left : 0, right = box ? box->right : d.ByteWidth;
  if (left >= right || right > d.ByteWidth) return;
  UploadSlice slice = m_device->Upload(right - left);
  if (!slice.data) return;
  std::memcpy(slice.data, src, right - left);
  VkCommandBuffer cmd = m_device->BeginCommand();
  VkBufferCopy region{slice.offset, left, right - left};
  vkCmdCopyBuffer(cmd, slice.buffer, dst->Current().buffer, 1, &region);
  dst->Touch(m_device->RecordingSerial());
}

void Context::UpdateTexture(Texture2D* dst, UINT sub, const D3D11_BOX* box, const void* src, UINT rowPitch) {
  Region r;
  if (!RegionOf(dst, sub, box, &r)) return;
  auto* from = static_cast<const uint8_t*>(src);
  if (dst->StorageKind() == Texture2D::Kind::HostPlanes || CpuReachable(dst)) {
    // Memory the GPU does not touch now: written at once. The source holds the planes one
    // after the other at the same row pitch, as Direct3D reads it.
    PlaneRows planes[2];
    int n = PlaneRowsOf(dst, sub, r, planes);
    uint8_t* base = dst->LinearData();
    UINT srcRows = 0;
    for (int p = 0; p < n; ++p) {
      for (UINT y = 0; y < planes[p].rows; ++y)
        std::memcpy(base + planes[p].offset + VkDeviceSize(y) * dst->Layout(sub).rowPitch,
                    from + VkDeviceSize(srcRows + y) * rowPitch, planes[p].bytes);
      srcRows += planes[p].rows;
    }
    return;
  }
  UINT bpp = dst->Format().bytesPerTexel;
  UINT w = r.right - r.left, h = r.bottom - r.top, rowBytes = w * bpp;
  UploadSlice slice = m_device->Upload(VkDeviceSize(rowBytes) * h);
  if (!slice.data) return;
  for (UINT y = 0; y < h; ++y) std::memcpy(slice.data + VkDeviceSize(y) * rowBytes, from + VkDeviceSize(y) * rowPitch, rowBytes);
  VkCommandBuffer cmd = m_device->BeginCommand();
  if (dst->StorageKind() == Texture2D::Kind::Image) {
    VkBufferImageCopy region{};
    region.bufferOffset = slice.offset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, dst->MipOf(sub), dst->SliceOf(sub), 1};
    region.imageOffset = {static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), 0};
    region.imageExtent = {w, h, 1};
    vkCmdCopyBufferToImage(cmd, slice.buffer, dst->Image(), VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  } else {
    PlaneRows plane[2];
    PlaneRowsOf(dst, sub, r, plane);
    std::vector<VkBufferCopy> rows(h);
    for (UINT y = 0; y < h; ++y)
      rows[y] = {slice.offset + VkDeviceSize(y) * rowBytes, plane[0].offset + VkDeviceSize(y) * dst->Layout(sub).rowPitch, rowBytes};
    vkCmdCopyBuffer(cmd, slice.buffer, dst->LinearBuffer(), h, rows.data());
  }
  dst->Touch(m_device->RecordingSerial());
}

STDMETHODIMP_(void) Context::UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch, UINT) {
  Lock lock(m_device->QueueLock());
  if (!pDstResource || !pSrcData) return;
  if (Buffer* b = AsBuffer(pDstResource)) {
    D3D11_USAGE u = b->Desc().Usage;
    if (DstSubresource == 0 && (u == D3D11_USAGE_DEFAULT || u == D3D11_USAGE_STAGING) && !b->mapped) UpdateBuffer(b, pDstBox, pSrcData);
  } else if (Texture2D* t = AsTexture(pDstResource)) {
    D3D11_USAGE u = t->Desc().Usage;
    if (DstSubresource < t->SubresourceCount() && (u == D3D11_USAGE_DEFAULT || u == D3D11_USAGE_STAGING) && !t->mapped[DstSubresource])
      UpdateTexture(t, DstSubresource, pDstBox, pSrcData, SrcRowPitch);
  }
}

// ---- Copies -----------------------------------------------------------------------------------

void Context::CopyBufferRegion(Buffer* dst, UINT dstX, Buffer* src, UINT srcLeft, UINT srcRight) {
  if (srcLeft >= srcRight || srcRight > src->Desc().ByteWidth) return;
  UINT bytes = srcRight - srcLeft;
  if (dstX > dst->Desc().ByteWidth || bytes > dst->Desc().ByteWidth - dstX) return;
  VkCommandBuffer cmd = m_device->BeginCommand();
  VkBufferCopy region{srcLeft, dstX, bytes};
  vkCmdCopyBuffer(cmd, src->Current().buffer, dst->Current().buffer, 1, &region);
  uint64_t serial = m_device->RecordingSerial();
  src->Touch(serial);
  dst->Touch(serial);
}

void Context::CopyTextureRegion(Texture2D* dst, UINT dstSub, UINT dstX, UINT dstY, Texture2D* src, UINT srcSub, const D3D11_BOX* box) {
  if (dst->Desc().Format != src->Desc().Format || dstSub >= dst->SubresourceCount() || srcSub >= src->SubresourceCount())
    return;
  Region r;
  if (!RegionOf(src, srcSub, box, &r)) return;
  UINT w = r.right - r.left, h = r.bottom - r.top;
  UINT dw = dst->MipWidth(dst->MipOf(dstSub)), dh = dst->MipHeight(dst->MipOf(dstSub));
  if (dstX > dw || dstY > dh || w > dw - dstX || h > dh - dstY) return;
  Region dr{dstX, dstY, dstX + w, dstY + h};
  using Kind = Texture2D::Kind;
  Kind sk = src->StorageKind(), dk = dst->StorageKind();

  if (sk == Kind::HostPlanes || dk == Kind::HostPlanes || (CpuReachable(src) && CpuReachable(dst))) {
    if ((sk == Kind::HostPlanes) != (dk == Kind::HostPlanes)) return;
    PlaneRows from[2], to[2];
    int n = PlaneRowsOf(src, srcSub, r, from);
    PlaneRowsOf(dst, dstSub, dr, to);
    for (int p = 0; p < n; ++p)
      for (UINT y = 0; y < from[p].rows; ++y)
        std::memmove(dst->LinearData() + to[p].offset + VkDeviceSize(y) * dst->Layout(dstSub).rowPitch,
                     src->LinearData() + from[p].offset + VkDeviceSize(y) * src->Layout(srcSub).rowPitch, from[p].bytes);
    return;
  }

  VkCommandBuffer cmd = m_device->BeginCommand();
  UINT bpp = src->Format().bytesPerTexel;
  VkImageSubresourceLayers srcLayers{VK_IMAGE_ASPECT_COLOR_BIT, src->MipOf(srcSub), src->SliceOf(srcSub), 1};
  VkImageSubresourceLayers dstLayers{VK_IMAGE_ASPECT_COLOR_BIT, dst->MipOf(dstSub), dst->SliceOf(dstSub), 1};
  VkOffset3D srcOffset{static_cast<int32_t>(r.left), static_cast<int32_t>(r.top), 0};
  VkOffset3D dstOffset{static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), 0};
  if (sk == Kind::Image && dk == Kind::Image) {
    VkImageCopy region{srcLayers, srcOffset, dstLayers, dstOffset, {w, h, 1}};
    vkCmdCopyImage(cmd, src->Image(), VK_IMAGE_LAYOUT_GENERAL, dst->Image(), VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  } else if (sk == Kind::Image) {
    PlaneRows to[2];
    PlaneRowsOf(dst, dstSub, dr, to);
    VkBufferImageCopy region{to[0].offset, dst->Layout(dstSub).rowPitch / bpp, 0, srcLayers, srcOffset, {w, h, 1}};
    vkCmdCopyImageToBuffer(cmd, src->Image(), VK_IMAGE_LAYOUT_GENERAL, dst->LinearBuffer(), 1, &region);
  } else if (dk == Kind::Image) {
    PlaneRows from[2];
    PlaneRowsOf(src, srcSub, r, from);
    VkBufferImageCopy region{from[0].offset, src->Layout(srcSub).rowPitch / bpp, 0, dstLayers, dstOffset, {w, h, 1}};
    vkCmdCopyBufferToImage(cmd, src->LinearBuffer(), dst->Image(), VK_IMAGE_LAYOUT_GENERAL, 1, &region);
  } else {
    PlaneRows from[2], to[2];
    PlaneRowsOf(src, srcSub, r, from);
    PlaneRowsOf(dst, dstSub, dr, to);
    std::vector<VkBufferCopy> rows(h);
    for (UINT y = 0; y < h; ++y)
      rows[y] = {from[0].offset + VkDeviceSize(y) * src->Layout(srcSub).rowPitch,
                 to[0].offset + VkDeviceSize(y) * dst->Layout(dstSub).rowPitch, from[0].bytes};
    vkCmdCopyBuffer(cmd, src->LinearBuffer(), dst->LinearBuffer(), h, rows.data());
  }
  uint64_t serial = m_device->RecordingSerial();
  src->Touch(serial);
  dst->Touch(serial);
}

STDMETHODIMP_(void) Context::CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource, const D3D11_BOX* pSrcBox) {
  Lock lock(m_device->QueueLock());
  if (!pDstResource || !pSrcResource || DstZ != 0) return;
  if (Buffer* d = AsBuffer(pDstResource)) {
    Buffer* s = AsBuffer(pSrcResource);
    if (!s || DstSubresource || SrcSubresource || d->Desc().Usage == D3D11_USAGE_IMMUTABLE || d->mapped || s->mapped) return;
    UINT left = pSrcBox ? pSrcBox->left : 0, right = pSrcBox ? pSrcBox->right : s->Desc().ByteWidth;
    CopyBufferRegion(d, DstX, s, left, right);
  } else if (Texture2D* d = AsTexture(pDstResource)) {
    Texture2D* s = AsTexture(pSrcResource);
    if (!s || d->Desc().Usage == D3D11_USAGE_IMMUTABLE) return;
    if (DstSubresource < d->SubresourceCount() && d->mapped[DstSubresource]) return;
    if (SrcSubresource < s->SubresourceCount() && s->mapped[SrcSubresource]) return;
    CopyTextureRegion(d, DstSubresource, DstX, DstY, s, SrcSubresource, pSrcBox);
  }
}

STDMETHODIMP_(void) Context::CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) {
  Lock lock(m_device->QueueLock());
  if (!pDstResource || !pSrcResource || pDstResource == pSrcResource) return;
  if (Buffer* d = AsBuffer(pDstResource)) {
    Buffer* s = AsBuffer(pSrcResource);
    // Direct3D copies whole resources of one size only.
    if (!s || s->Desc().ByteWidth != d->Desc().ByteWidth || d->Desc().Usage == D3D11_USAGE_IMMUTABLE || d->mapped || s->mapped) return;
    CopyBufferRegion(d, 0, s, 0, s->Desc().ByteWidth);
  } else if (Texture2D* d = AsTexture(pDstResource)) {
    Texture2D* s = AsTexture(pSrcResource);
    if (!s || d->Desc().Usage == D3D11_USAGE_IMMUTABLE) return;
    const auto &dd = d->Desc(), &sd = s->Desc();
    if (dd.Width != sd.Width || dd.Height != sd.Height || dd.MipLevels != sd.MipLevels || dd.ArraySize != sd.ArraySize ||
        dd.Format != sd.Format)
      return;
    for (UINT sub = 0; sub < d->SubresourceCount(); ++sub)
      if (d->mapped[sub] || s->mapped[sub]) return;
    for (UINT sub = 0; sub < d->SubresourceCount(); ++sub) CopyTextureRegion(d, sub, 0, 0, s, sub, nullptr);
  }
}

}  // namespace d3d11vk
