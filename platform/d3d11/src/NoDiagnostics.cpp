// Diagnostics of the layer without Vulkan: nothing was validated, nothing created.
#include <lumetra/D3D11Diagnostics.h>

namespace lumetra::d3d11 {
uint64_t ValidationMessageCount() { return 0; }
bool ValidationEnabled() { return false; }
uint64_t VulkanObjectsCreated() { return 0; }
std::string VulkanDeviceName(ID3D11Device*) { return ""; }
}  // namespace lumetra::d3d11
