// What the Direct3D 11 layer can tell its own tests and benchmarks beyond the Windows API.
#pragma once
#include <d3d11.h>

#include <cstdint>
#include <string>

namespace lumetra::d3d11 {

// Warnings and errors the Vulkan validation layer reported (LUMETRA_D3D11_VALIDATION=1).
uint64_t ValidationMessageCount();
bool ValidationEnabled();

// Vulkan objects (buffers, images, memory, views, pipelines, framebuffers ...) created so far:
// a steady-state frame must not add to it.
uint64_t VulkanObjectsCreated();

// The name of the Vulkan device behind a Direct3D 11 device ("llvmpipe (LLVM 15.0.6, 256 bits)").
std::string VulkanDeviceName(ID3D11Device* device);

}  // namespace lumetra::d3d11
