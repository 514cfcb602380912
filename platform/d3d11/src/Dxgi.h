// DXGI's factory and adapters over the Vulkan physical devices.
#pragma once
#include <dxgi1_2.h>

#include "VulkanInstance.h"

namespace d3d11vk {

// The physical device behind an adapter of this layer; false for any other object.
bool AdapterDevice(IDXGIAdapter* adapter, PhysicalDevice* out);

}  // namespace d3d11vk
