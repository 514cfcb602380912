#include "FileUtils.h"

#include <windows.h>

#include <sddl.h>

int32_t FileExists(std::string path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

void* OwnerOnlySecurityDescriptor() {
  static void* const descriptor = [] {
    PSECURITY_DESCRIPTOR made = nullptr;
    return ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;OW)", SDDL_REVISION_1, &made, nullptr)
               ? made
               : nullptr;
  }();
  return descriptor;
}
