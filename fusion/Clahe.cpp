#include "Clahe.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int kBins = 220;
constexpr int kMinLuma = 16;
constexpr int kMaxLuma = 235;
// The bilinear mix divides by the region area as a multiplication by a truncated 2^21-scaled
// reciprocal and a shift.
constexpr int kReciprocalShift = 21;
constexpr float kReciprocalScale = 2097152.0f;

int TilesForLevel(int level) {
  if (level <= 2) return 2;
  if (level <= 4) return 4;
  return 8;
}

// Luma to bin; values outside the video range count as its nearest end.
void MakeBinTable(uint8_t* binTable) {
  for (int v = 0; v < 256; ++v) {
    const int c = v < kMinLuma ? kMinLuma : (v > kMaxLuma ? kMaxLuma : v);
    binTable[v] = static_cast<uint8_t>(c - kMinLuma);
  }
}

uint32_t RegionReciprocal(int regionWidth, int regionHeight) {
  const float inverse = 1.0f / static_cast<float>(regionWidth * regionHeight);
  return static_cast<uint32_t>(inverse * kReciprocalScale);
}

// Where one image row lies in the grid of interpolation regions.
struct RegionRow {
  int top, bottom;  // tile rows
  int height;       // region height
  int y;            // row within the region
};

}  // namespace

CClahe::CClahe(int32_t width_, int32_t height_)
    : width(width_), height(height_), histograms(new uint32_t[static_cast<size_t>(kMaxHistograms) * kBins]()) {}

CClahe::~CClahe() { delete[] histograms; }

void CClahe::SetLayout(float clip, int level) {
  tilesPerSide = TilesForLevel(level);
  tileWidth = width / tilesPerSide;
  tileHeight = height / tilesPerSide;
  tileArea = tileWidth * tileHeight;
  // A clip factor that is NaN or negative allows one count per bin; the product is saturated
  // to the unsigned 32-bit range before the truncation.
  float limit = static_cast<float>(tileArea) * clip;
  if (!(limit >= 0.0f)) limit = 0.0f;
  const uint32_t scaled = limit >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(limit);
  clipCount = scaled / kBins;
  if (clipCount == 0) clipCount = 1;
}

void CClahe::ClipAndMapHistogram(uint32_t* c) {
  uint32_t excess = 0;
  for (int b = 0; b < kBins; ++b) {
    if (c[b] > clipCount) {
      excess += c[b] - clipCount;
      c[b] = clipCount;
    }
  }
  const int32_t increment = static_cast<int32_t>(excess) / kBins;
  for (int b = 0; b < kBins; ++b) c[b] += static_cast<uint32_t>(increment);
  // The remainder goes to the lowest bins, one each.
  const int32_t remainder = static_cast<int32_t>(excess) - kBins * increment;
  for (int b = 0; b < remainder; ++b) c[b] += 1;
  for (int b = 1; b < kBins; ++b) c[b] += c[b - 1];
  const uint32_t area = static_cast<uint32_t>(tileArea);
  for (int b = 0; b < kBins; ++b) c[b] = kMinLuma + (219u * c[b]) / area;
}

void CClahe::BuildTileMap(const uint8_t* plane, int tx, int ty, const uint8_t* binTable) {
  // Four interleaved partial histograms keep runs of equal pixels from serialising on one
  // counter; their sum is the tile's histogram.
  uint32_t partial[4][kBins];
  std::memset(partial, 0, sizeof(partial));
  const uint8_t* block = plane + static_cast<size_t>(ty) * tileHeight * width + static_cast<size_t>(tx) * tileWidth;
  for (int y = 0; y < tileHeight; ++y) {
    const uint8_t* p = block + static_cast<size_t>(y) * width;
    int x = 0;
    for (; x + 4 <= tileWidth; x += 4) {
      ++partial[0][binTable[p[x]]];
      ++partial[1][binTable[p[x + 1]]];
      ++partial[2][binTable[p[x + 2]]];
      ++partial[3][binTable[p[x + 3]]];
    }
    for (; x < tileWidth; ++x) ++partial[0][binTable[p[x]]];
  }
  uint32_t* hist = histograms + static_cast<size_t>(ty * tilesPerSide + tx) * kBins;
  for (int b = 0; b < kBins; ++b) hist[b] = partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
  ClipAndMapHistogram(hist);
}

void CClahe::InterpolateRegionRow(uint8_t* row, int left, int right, int top, int bottom, int regionWidth,
                                  int regionHeight, int y, const uint8_t* binTable) const {
  const uint32_t* lu = Map(top, left);
  const uint32_t* ru = Map(top, right);
  const uint32_t* lb = Map(bottom, left);
  const uint32_t* rb = Map(bottom, right);
  const uint32_t r = RegionReciprocal(regionWidth, regionHeight);
  const uint32_t w = static_cast<uint32_t>(regionWidth);
  const uint32_t wy = static_cast<uint32_t>(y);
  const uint32_t wTop = static_cast<uint32_t>(regionHeight) - wy;
  for (uint32_t x = 0; x < w; ++x) {
    const uint8_t b = binTable[row[x]];
    const uint32_t upper = lu[b] * (w - x) + ru[b] * x;
    const uint32_t lower = lb[b] * (w - x) + rb[b] * x;
    row[x] = static_cast<uint8_t>(((upper * wTop + lower * wy) * r) >> kReciprocalShift);
  }
}

void CClahe::InterpolateRegion(uint8_t* pos, int left, int right, int top, int bottom, int regionWidth,
                               int regionHeight, const uint8_t* binTable) {
  for (int y = 0; y < regionHeight; ++y)
    InterpolateRegionRow(pos + static_cast<size_t>(y) * width, left, right, top, bottom, regionWidth, regionHeight,
                         y, binTable);
}

void CClahe::Apply(uint8_t* plane, float clip, int level) {
  SetLayout(clip, level);
  if (plane == nullptr || width < kMinSize || height < kMinSize) return;

  uint8_t binTable[256];
  MakeBinTable(binTable);

  // Every map is complete before the first pixel is rewritten.
  const int n = tilesPerSide;
  tbb::parallel_for(0, n * n, [&](int k) { BuildTileMap(plane, k % n, k / n, binTable); });

  // Region rows: half a tile, n - 1 whole tiles, half a tile; likewise the region columns.
  // Pixels right of and below the last region keep their value.
  const int halfH = tileHeight >> 1;
  const int halfW = tileWidth >> 1;
  const int coveredHeight = 2 * halfH + (n - 1) * tileHeight;
  auto locate = [&](int imageRow) {
    if (imageRow < halfH) return RegionRow{0, 0, halfH, imageRow};
    const int inner = imageRow - halfH;
    const int k = inner / tileHeight;
    if (k < n - 1) return RegionRow{k, k + 1, tileHeight, inner - k * tileHeight};
    return RegionRow{n - 1, n - 1, halfH, inner - (n - 1) * tileHeight};
  };
  tbb::parallel_for(tbb::blocked_range<int>(0, coveredHeight), [&](const tbb::blocked_range<int>& rows) {
    for (int imageRow = rows.begin(); imageRow != rows.end(); ++imageRow) {
      const RegionRow rr = locate(imageRow);
      uint8_t* row = plane + static_cast<size_t>(imageRow) * width;
      InterpolateRegionRow(row, 0, 0, rr.top, rr.bottom, halfW, rr.height, rr.y, binTable);
      row += halfW;
      for (int rx = 1; rx < n; ++rx, row += tileWidth)
        InterpolateRegionRow(row, rx - 1, rx, rr.top, rr.bottom, tileWidth, rr.height, rr.y, binTable);
      InterpolateRegionRow(row, n - 1, n - 1, rr.top, rr.bottom, halfW, rr.height, rr.y, binTable);
    }
  });
}
