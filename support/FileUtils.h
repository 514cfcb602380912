// File tests shared by the module.
#pragma once
#include <cstdint>
#include <string>

// 1 when path names something that is not a folder, 0 when it is missing, unreachable or a folder.
int32_t FileExists(std::string path);

// A security descriptor that gives the creating user alone access to what CreateFileA or
// CreateDirectoryA make with it (a dump, a settings copy in the shared temporary folder). Made
// once for the process and kept: the crash handler asks for it when the heap may be exhausted.
// Null when it cannot be made.
void* OwnerOnlySecurityDescriptor();
