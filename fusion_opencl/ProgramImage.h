// The frame around the program binary in the module's resource: a magic, the binary's length
// and its CRC-32, then the binary. The runtime is handed a binary only when all three match,
// so a cut or damaged resource fails Init cleanly instead of reaching a runtime that may not
// check its own format (PoCL asserts on a cut binary).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<unsigned char> FrameProgramImage(const std::vector<unsigned char>& binary);

// The binary inside a framed image, or false when the frame does not hold.
bool UnframeProgramImage(const unsigned char* image, size_t size, const unsigned char** binary, size_t* binarySize);
