// The process's Vulkan instance and the physical devices the layer offers as adapters.
#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace d3d11vk {

struct PhysicalDevice {
  VkPhysicalDevice handle;
  VkPhysicalDeviceProperties properties;
  bool software;  // Vulkan's CPU device type: the part of Direct3D's WARP
};

// The instance, created at first use and kept for the life of the process (devices created
// from it may outlive any one factory). Null when no Vulkan loader or driver answers.
VkInstance Instance();

// The adapters in DXGI's order: GPU devices (discrete, integrated, virtual) first, the software
// devices last; without the software ones when LUMETRA_D3D11_HIDE_SOFTWARE is set (and not "0").
std::vector<PhysicalDevice> Adapters();

// Counts of what the validation layer reported (LUMETRA_D3D11_VALIDATION=1 enables it), and of
// the Vulkan objects the layer created, for the diagnostics header.
void CountValidationMessage();
void CountVulkanObject();

}  // namespace d3d11vk
