// The DXGI formats the layer serves and how each is kept.
#pragma once
#include <dxgiformat.h>
#include <vulkan/vulkan.h>

#include <cstdint>

namespace d3d11vk {

// Video formats have no Vulkan image on the software device (nor on most GPUs through a
// portable path); the layer keeps them in memory of its own with Direct3D's plane layout.
enum class Storage { Unsupported, VulkanImage, HostPlanes };

struct FormatInfo {
  Storage storage;
  VkFormat vk;            // VulkanImage: the image format; VK_FORMAT_UNDEFINED otherwise
  uint32_t bytesPerTexel; // of the first plane (Y for NV12, a macro-pixel half for YUY2)
};

FormatInfo DescribeFormat(DXGI_FORMAT format);

// Vertex attribute formats of an input layout.
VkFormat VertexFormat(DXGI_FORMAT format, uint32_t* bytes);

}  // namespace d3d11vk
