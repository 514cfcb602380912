// JPEG frames as webcams send them, made with libjpeg-turbo: baseline with the standard
// Huffman tables, 4:2:2 or another chroma layout, and the MJPG form that leaves the tables out
// (the decoder is expected to use the standard ones), from synthetic pictures or photographs.
#pragma once
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lumetra_test {

// An 8-bit BGR picture, rows packed.
struct BgrImage {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
};

// Baseline JPEG of a BGR picture; the standard Huffman tables (no optimisation), as cameras use.
inline std::vector<uint8_t> EncodeJpeg(const BgrImage& image, int subsampling = TJSAMP_422, int quality = 90) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> jpeg;
  if (tj != nullptr && tjCompress2(tj, image.bgr.data(), image.width, 0, image.height, TJPF_BGR, &out, &size,
                                   subsampling, quality, 0) == 0)
    jpeg.assign(out, out + size);
  if (out != nullptr) tjFree(out);
  if (tj != nullptr) tjDestroy(tj);
  return jpeg;
}

// The same image without its DHT segments, as many MJPG cameras send their frames.
inline std::vector<uint8_t> StripHuffmanTables(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const uint8_t marker = jpeg[i + 1];
    const size_t length = (static_cast<size_t>(jpeg[i + 2]) << 8) | jpeg[i + 3];
    if (marker == 0xDA) break;  // start of scan: the rest is entropy-coded data and EOI
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + i, jpeg.begin() + i + 2 + length);
    i += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + i, jpeg.end());
  return out;
}

inline bool HasHuffmanTables(const std::vector<uint8_t>& jpeg) {
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4) return true;
  return false;
}

// A photograph from the test data, decoded and cropped to width x height from its top left
// (the photographs are at least 512 x 384). Empty when it cannot be read.
inline BgrImage Photograph(const std::string& name, int width, int height) {
  const char* dir = std::getenv("LUMETRA_TEST_DATA");
  std::ifstream in(std::string(dir != nullptr ? dir : "tests/data") + "/" + name, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BgrImage image;
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, colourspace = 0;
  if (tj == nullptr || file.empty() ||
      tjDecompressHeader3(tj, file.data(), file.size(), &w, &h, &sub, &colourspace) != 0 || w < width || h < height) {
    if (tj != nullptr) tjDestroy(tj);
    return image;
  }
  std::vector<uint8_t> full(static_cast<size_t>(w) * h * 3);
  if (tjDecompress2(tj, file.data(), file.size(), full.data(), w, 0, h, TJPF_BGR, 0) == 0) {
    image.width = width;
    image.height = height;
    image.bgr.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
      std::copy_n(full.begin() + static_cast<ptrdiff_t>(y) * w * 3, width * 3,
                  image.bgr.begin() + static_cast<ptrdiff_t>(y) * width * 3);
  }
  tjDestroy(tj);
  return image;
}

// A photograph tiled to any size (mirrored at each repeat so no seam shows), for frame sizes
// larger than the photographs.
inline BgrImage TiledPhotograph(const std::string& name, int width, int height) {
  const BgrImage tile = Photograph(name, 512, 384);
  BgrImage image;
  if (tile.bgr.empty()) return image;
  image.width = width;
  image.height = height;
  image.bgr.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const int ty = (y / tile.height) % 2 == 0 ? y % tile.height : tile.height - 1 - y % tile.height;
    for (int x = 0; x < width; ++x) {
      const int tx = (x / tile.width) % 2 == 0 ? x % tile.width : tile.width - 1 - x % tile.width;
      std::copy_n(&tile.bgr[(static_cast<size_t>(ty) * tile.width + tx) * 3], 3,
                  &image.bgr[(static_cast<size_t>(y) * width + x) * 3]);
    }
  }
  return image;
}

}  // namespace lumetra_test
