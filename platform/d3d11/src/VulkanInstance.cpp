#include "VulkanInstance.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <lumetra/D3D11Diagnostics.h>

namespace d3d11vk {
namespace {

std::atomic<uint64_t> g_validationMessages{0};
std::atomic<uint64_t> g_vulkanObjects{0};

bool EnvFlag(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

VKAPI_ATTR VkBool32 VKAPI_CALL OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
  if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    CountValidationMessage();
    std::fprintf(stderr, "d3d11 (Vulkan validation): %s\n", data->pMessage);
  }
  return VK_FALSE;
}

bool HasLayer(const char* name) {
  uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  for (auto& l : layers)
    if (std::strcmp(l.layerName, name) == 0) return true;
  return false;
}

VkInstance CreateInstance() {
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Lumetra";
  app.pEngineName = "Lumetra Direct3D 11";
  app.apiVersion = VK_API_VERSION_1_1;
  std::vector<const char*> layers, extensions;
  bool validation = EnvFlag("LUMETRA_D3D11_VALIDATION");
  if (validation) {
    if (!HasLayer("VK_LAYER_KHRONOS_validation")) {
      std::fprintf(stderr, "d3d11: LUMETRA_D3D11_VALIDATION is set but VK_LAYER_KHRONOS_validation is not installed\n");
      CountValidationMessage();  // a run that asked for validation must not pass without it
      validation = false;
    } else {
      layers.push_back("VK_LAYER_KHRONOS_validation");
      extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
  }
  VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  info.pApplicationInfo = &app;
  info.enabledLayerCount = static_cast<uint32_t>(layers.size());
  info.ppEnabledLayerNames = layers.data();
  info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
  info.ppEnabledExtensionNames = extensions.data();
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return VK_NULL_HANDLE;
  if (validation) {
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT m{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    m.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    m.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    m.pfnUserCallback = OnValidationMessage;
    VkDebugUtilsMessengerEXT messenger;
    if (!create || create(instance, &m, nullptr, &messenger) != VK_SUCCESS) CountValidationMessage();
  }
  return instance;
}

}  // namespace

VkInstance Instance() {
  static VkInstance instance = CreateInstance();
  return instance;
}

std::vector<PhysicalDevice> Adapters() {
  std::vector<PhysicalDevice> gpus, software;
  VkInstance instance = Instance();
  if (!instance) return {};
  uint32_t n = 0;
  vkEnumeratePhysicalDevices(instance, &n, nullptr);
  std::vector<VkPhysicalDevice> handles(n);
  vkEnumeratePhysicalDevices(instance, &n, handles.data());
  bool hideSoftware = EnvFlag("LUMETRA_D3D11_HIDE_SOFTWARE");
  for (VkPhysicalDevice h : handles) {
    PhysicalDevice d{h, {}, false};
    vkGetPhysicalDeviceProperties(h, &d.properties);
    if (d.properties.apiVersion < VK_API_VERSION_1_1) continue;
    switch (d.properties.deviceType) {
      case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
      case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
      case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        gpus.push_back(d);
        break;
      case VK_PHYSICAL_DEVICE_TYPE_CPU:
        d.software = true;
        if (!hideSoftware) software.push_back(d);
        break;
      default:
        break;
    }
  }
  gpus.insert(gpus.end(), software.begin(), software.end());
  return gpus;
}

void CountValidationMessage() { g_validationMessages.fetch_add(1); }
void CountVulkanObject() { g_vulkanObjects.fetch_add(1); }

}  // namespace d3d11vk

namespace lumetra::d3d11 {
uint64_t ValidationMessageCount() { return d3d11vk::g_validationMessages.load(); }
uint64_t VulkanObjectsCreated() { return d3d11vk::g_vulkanObjects.load(); }
bool ValidationEnabled() { return d3d11vk::EnvFlag("LUMETRA_D3D11_VALIDATION"); }
}  // namespace lumetra::d3d11
