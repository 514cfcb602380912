#include "ProgramImage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char kMagic[4] = {'L', 'C', 'L', 'B'};
constexpr size_t kHeaderSize = 12;

uint32_t Crc(const unsigned char* bytes, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call.
  for (size_t done = 0; done < size;) {
    const uInt chunk = static_cast<uInt>(std::min<size_t>(size - done, 1u << 30));
    crc = crc32(crc, bytes + done, chunk);
    done += chunk;
  }
  return static_cast<uint32_t>(crc);
}

void PutLE32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<unsigned char> FrameProgramImage(const std::vector<unsigned char>& binary) {
  std::vector<unsigned char> image(kHeaderSize + binary.size());
  std::memcpy(image.data(), kMagic, sizeof kMagic);
  PutLE32(image.data() + 4, static_cast<uint32_t>(binary.size()));
  PutLE32(image.data() + 8, Crc(binary.data(), binary.size()));
  if (!binary.empty()) std::memcpy(image.data() + kHeaderSize, binary.data(), binary.size());
  return image;
}

bool UnframeProgramImage(const unsigned char* image, size_t size, const unsigned char** binary, size_t* binarySize) {
  if (image == nullptr || size <= kHeaderSize || std::memcmp(image, kMagic, sizeof kMagic) != 0) return false;
  const size_t length = GetLE32(image + 4);
  if (length != size - kHeaderSize || Crc(image + kHeaderSize, length) != GetLE32(image + 8)) return false;
  *binary = image + kHeaderSize;
  *binarySize = length;
  return true;
}
