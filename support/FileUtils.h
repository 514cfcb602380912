// File tests shared by the module.
#pragma once
#include <cstdint>
#include <string>

// 1 when path names something that is not a folder, 0 when it is missing, unreachable or a folder.
int32_t FileExists(std::string path);
