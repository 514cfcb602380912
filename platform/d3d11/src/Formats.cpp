#include "Formats.h"

namespace d3d11vk {

FormatInfo DescribeFormat(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_B8G8R8A8_UNORM: return {Storage::VulkanImage, VK_FORMAT_B8G8R8A8_UNORM, 4};
    case DXGI_FORMAT_R8G8B8A8_UNORM: return {Storage::VulkanImage, VK_FORMAT_R8G8B8A8_UNORM, 4};
    case DXGI_FORMAT_R8G8B8A8_UINT: return {Storage::VulkanImage, VK_FORMAT_R8G8B8A8_UINT, 4};
    case DXGI_FORMAT_R32_FLOAT: return {Storage::VulkanImage, VK_FORMAT_R32_SFLOAT, 4};
    case DXGI_FORMAT_R32_UINT: return {Storage::VulkanImage, VK_FORMAT_R32_UINT, 4};
    case DXGI_FORMAT_R32_SINT: return {Storage::VulkanImage, VK_FORMAT_R32_SINT, 4};
    case DXGI_FORMAT_R8_UNORM: return {Storage::VulkanImage, VK_FORMAT_R8_UNORM, 1};
    case DXGI_FORMAT_R32G32B32A32_FLOAT: return {Storage::VulkanImage, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
    case DXGI_FORMAT_NV12: return {Storage::HostPlanes, VK_FORMAT_UNDEFINED, 1};
    case DXGI_FORMAT_YUY2: return {Storage::HostPlanes, VK_FORMAT_UNDEFINED, 2};
    case DXGI_FORMAT_P8: return {Storage::HostPlanes, VK_FORMAT_UNDEFINED, 1};
    default: return {Storage::Unsupported, VK_FORMAT_UNDEFINED, 0};
  }
}

VkFormat VertexFormat(DXGI_FORMAT format, uint32_t* bytes) {
  switch (format) {
    case DXGI_FORMAT_R32_FLOAT: *bytes = 4; return VK_FORMAT_R32_SFLOAT;
    case DXGI_FORMAT_R32G32_FLOAT: *bytes = 8; return VK_FORMAT_R32G32_SFLOAT;
    case DXGI_FORMAT_R32G32B32_FLOAT: *bytes = 12; return VK_FORMAT_R32G32B32_SFLOAT;
    case DXGI_FORMAT_R32G32B32A32_FLOAT: *bytes = 16; return VK_FORMAT_R32G32B32A32_SFLOAT;
    case DXGI_FORMAT_R8G8B8A8_UNORM: *bytes = 4; return VK_FORMAT_R8G8B8A8_UNORM;
    case DXGI_FORMAT_B8G8R8A8_UNORM: *bytes = 4; return VK_FORMAT_B8G8R8A8_UNORM;
    case DXGI_FORMAT_R32_UINT: *bytes = 4; return VK_FORMAT_R32_UINT;
    default: *bytes = 0; return VK_FORMAT_UNDEFINED;
  }
}

}  // namespace d3d11vk
