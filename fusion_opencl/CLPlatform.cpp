#include "CLPlatform.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "DbgPrint.h"

namespace {

const char* EnvOr(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

}  // namespace

cl_platform_id FindCLPlatform(const char* name) {
  cl_platform_id platforms[10] = {};
  cl_uint count = 0;
  // No platform at all (no ICD installed) leaves the count at 0.
  clGetPlatformIDs(10, platforms, &count);
  for (cl_uint i = 0; i < std::min<cl_uint>(count, 10); ++i) {
    char platformName[128] = {};
    if (clGetPlatformInfo(platforms[i], CL_PLATFORM_NAME, sizeof platformName - 1, platformName, nullptr) !=
        CL_SUCCESS) {
      DbgPrint("ERROR: Failed to retrieve platform vendor name ");
      return nullptr;
    }
    if (std::strcmp(platformName, name) == 0) return platforms[i];
  }
  return nullptr;
}

bool ParseCLDeviceType(const char* text, cl_device_type* type) {
  static const struct {
    const char* name;
    cl_device_type type;
  } kTypes[] = {{"GPU", CL_DEVICE_TYPE_GPU},
                {"CPU", CL_DEVICE_TYPE_CPU},
                {"ACCELERATOR", CL_DEVICE_TYPE_ACCELERATOR},
                {"DEFAULT", CL_DEVICE_TYPE_DEFAULT},
                {"ALL", CL_DEVICE_TYPE_ALL}};
  for (const auto& t : kTypes)
    if (text != nullptr && SameIgnoringCase(text, t.name)) {
      *type = t.type;
      return true;
    }
  return false;
}

const char* ChosenCLPlatformName() { return EnvOr("LUMETRA_OPENCL_PLATFORM", "Intel(R) OpenCL"); }
const char* ChosenCLDeviceTypeName() { return EnvOr("LUMETRA_OPENCL_DEVICE_TYPE", "GPU"); }
