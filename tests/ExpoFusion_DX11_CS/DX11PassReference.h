// Scalar models of the Direct3D 11 engine's passes, each written from the pass's own
// definition: what one shader computes from its inputs. A test feeds each model the inputs the
// device's previous pass produced, so a fault shows in the pass that has it.
//
// Images are tight byte arrays: frames and half-size images 4 bytes a pixel in YUVA order
// (which is the B8G8R8A8 texel order: Y in blue), structured buffers one uint32 an element.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dx11ref {

using Bytes = std::vector<uint8_t>;
using Elements = std::vector<uint32_t>;

// The byte order of a structured buffer's packed pixel: Y | U << 8 | V << 16 | alpha << 24.
inline uint32_t Pack(int y, int u, int v, int a) {
  return static_cast<uint32_t>(y) | static_cast<uint32_t>(u) << 8 | static_cast<uint32_t>(v) << 16 |
         static_cast<uint32_t>(a) << 24;
}
inline int Luma(uint32_t e) { return static_cast<int>(e & 0xFF); }
inline int Byte(uint32_t e, int k) { return static_cast<int>((e >> (8 * k)) & 0xFF); }

// The store of a pixel: clamp, then truncate.
inline int StoreClamp(float v, float lo, float hi) { return static_cast<int>(std::clamp(v, lo, hi)); }

// A unorm8 render target's store of a value in 0..1.
inline uint8_t Unorm8(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

inline int Mirror(int i, int n) {
  // Mirror addressing reflects at each edge: -1 reads 0, n reads n - 1; the period is 2n.
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

// The half-size box average: each target texel is the mean of its 2 x 2 source texels.
inline Bytes DownSample(const Bytes& frame, int w, int h) {
  const int hw = w / 2, hh = h / 2;
  Bytes half(static_cast<size_t>(hw) * hh * 4);
  for (int y = 0; y < hh; ++y)
    for (int x = 0; x < hw; ++x)
      for (int c = 0; c < 4; ++c) {
        auto at = [&](int xx, int yy) { return frame[(static_cast<size_t>(yy) * w + xx) * 4 + c]; };
        const float sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
        half[(static_cast<size_t>(y) * hw + x) * 4 + c] = Unorm8(sum / 4.0f / 255.0f);
      }
  return half;
}

// One direction of the luma blur: centre weight 1, taps at distance i weigh
// exp(-i^2 / (2 sigma^2)), all times norm; the other channels pass unchanged.
inline Bytes Gaussian(const Bytes& half, int w, int h, int sigma, float norm, bool horizontal) {
  Bytes out = half;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto luma = [&](int d) {
        const int xx = horizontal ? Mirror(x + d, w) : x, yy = horizontal ? y : Mirror(y + d, h);
        return half[(static_cast<size_t>(yy) * w + xx) * 4] / 255.0f;
      };
      float v = luma(0);
      for (int i = 1; i <= 3 * sigma; ++i) {
        const float coeff = std::exp(-0.5f * static_cast<float>(i * i) / static_cast<float>(sigma * sigma));
        v += luma(-i) * coeff + luma(i) * coeff;
      }
      out[(static_cast<size_t>(y) * w + x) * 4] = Unorm8(v * norm);
    }
  return out;
}

// Full-size local mean from the blurred half-size luma: bilinear between the four texels around
// each pixel, the neighbour beyond the last column or row clamped to it.
inline Elements UpSample(const Bytes& half, int w, int h) {
  const int hw = w / 2, hh = h / 2;
  Elements out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int hx = x / 2, hy = y / 2, nx = std::min(hx + 1, hw - 1), ny = std::min(hy + 1, hh - 1);
      auto t = [&](int xx, int yy) { return half[(static_cast<size_t>(yy) * hw + xx) * 4] / 255.0f; };
      const float fx = (x & 1) ? 0.5f : 0.0f, fy = (y & 1) ? 0.5f : 0.0f;
      const float blend = t(hx, hy) * (1 - fy) * (1 - fx) + t(nx, hy) * (1 - fy) * fx + t(hx, ny) * fy * (1 - fx) +
                          t(nx, ny) * fy * fx;
      out[static_cast<size_t>(y) * w + x] = Pack(StoreClamp(blend * 255.0f, 16, 235), 128, 128, 1);
    }
  return out;
}

// The contrast-limited equalisation table of every tile: entry (tile, luma) for luma 16..235;
// other entries are 0.
inline Elements HETables(const Bytes& frame, int w, int h, int tiles, int clipLimit) {
  const int tileW = w / tiles, tileH = h / tiles;
  Elements out(static_cast<size_t>(tiles) * tiles * 256, 0);
  for (int ty = 0; ty < tiles; ++ty)
    for (int tx = 0; tx < tiles; ++tx) {
      uint32_t hist[220] = {};
      for (int i = 0; i < tileH; ++i)
        for (int j = 0; j < tileW; ++j) {
          const int y = frame[(static_cast<size_t>(ty * tileH + i) * w + tx * tileW + j) * 4];
          ++hist[std::clamp(y - 16, 0, 219)];
        }
      if (clipLimit > 0) {
        uint32_t total = 0;
        for (uint32_t& c : hist)
          if (c > static_cast<uint32_t>(clipLimit)) {
            total += c - clipLimit;
            c = clipLimit;
          }
        const uint32_t batch = total / 220, residual = total - batch * 220;
        for (uint32_t b = 0; b < 220; ++b) hist[b] += batch + (b < residual ? 1 : 0);
      }
      uint32_t cdf = 0;
      for (int b = 0; b < 220; ++b) {
        cdf += hist[b];
        const int value = static_cast<int>((cdf * 219) / static_cast<uint32_t>(tileW * tileH)) + 16;
        out[static_cast<size_t>(ty * tiles + tx) * 256 + b + 16] = static_cast<uint32_t>(std::clamp(value, 16, 235));
      }
    }
  return out;
}

// Each pixel through the bilinear mix of the tables of the four nearest tile centres.
inline Elements ApplyTables(const Bytes& frame, const Elements& tables, int w, int h, int tiles) {
  const int tileW = w / tiles, tileH = h / tiles;
  Elements out(static_cast<size_t>(w) * h);
  auto axis = [&](int p, int size, int& first, int& second, float& a) {
    const float f = static_cast<float>(p) / static_cast<float>(size) - 0.5f;
    const float lower = std::floor(f);
    a = f - lower;
    first = std::max(static_cast<int>(lower), 0);
    second = std::min(static_cast<int>(lower) + 1, tiles - 1);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int luma = std::clamp<int>(frame[(static_cast<size_t>(y) * w + x) * 4], 16, 235);
      int ty1, ty2, tx1, tx2;
      float ya, xa;
      axis(y, tileH, ty1, ty2, ya);
      axis(x, tileW, tx1, tx2, xa);
      auto t = [&](int ty, int tx) {
        return static_cast<float>(tables[static_cast<size_t>(ty * tiles + tx) * 256 + luma] & 0xFF);
      };
      const float res = t(ty1, tx1) * (1 - xa) * (1 - ya) + t(ty1, tx2) * xa * (1 - ya) + t(ty2, tx1) * (1 - xa) * ya +
                        t(ty2, tx2) * xa * ya;
      out[static_cast<size_t>(y) * w + x] = Pack(StoreClamp(res, 16, 235), 128, 128, 1);
    }
  return out;
}

// The fusion of input luma, tone value ToneLUT[Y][local mean] and CLAHE luma; chroma kept.
inline Elements Fuse(const Bytes& frame, const Elements& mean, const Elements& clahe, const int32_t* const* lut,
                     int w, int h, float wdr, float claheWeight) {
  Elements out(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < out.size(); ++i) {
    const float y = std::clamp<float>(frame[i * 4], 16, 235);
    const int g = std::clamp(Luma(mean[i]), 16, 235);
    const float tone = static_cast<float>(lut[static_cast<int>(y)][g] & 0xFF);
    const float fused = (1 - wdr - claheWeight) * y + tone * wdr + static_cast<float>(Luma(clahe[i])) * claheWeight;
    out[i] = Pack(StoreClamp(fused, 0, 255), frame[i * 4 + 1], frame[i * 4 + 2], 1);
  }
  return out;
}

// The gamma table: entries 16..235 on the curve x^(1/gamma) over video range, others 16.
inline std::vector<int> GammaTable(float gamma) {
  std::vector<int> table(256, 16);
  for (int i = 16; i <= 235; ++i) {
    const double curve = std::pow((i - 16) / 219.0, 1.0 / gamma + 0.00001);
    table[i] = std::clamp(static_cast<int>(curve * 219.0 + 16.0), 16, 235);
  }
  return table;
}

// Contrast and brightness, then the gamma table, on luma; contrast and saturation on chroma.
// The table index is returned too: a test allows the neighbouring entries where float rounding
// can move it.
inline Elements ProcAmp(const Elements& blend, const Elements& gamma, float contrast, float saturation,
                        int brightness, std::vector<int>* index = nullptr) {
  Elements out(blend.size());
  if (index) index->resize(blend.size());
  for (size_t i = 0; i < blend.size(); ++i) {
    const int t = StoreClamp(static_cast<float>(Luma(blend[i]) - 16) * contrast + brightness + 16.0f, 16, 235);
    if (index) (*index)[i] = t;
    auto chroma = [&](int k) {
      return StoreClamp(static_cast<float>(Byte(blend[i], k) - 128) * contrast * saturation + 128.0f, 0, 255);
    };
    out[i] = Pack(StoreClamp(static_cast<float>(gamma[t]), 16, 235), chroma(1), chroma(2), 1);
  }
  return out;
}

// The edge-keeping denoise of luma over a disc of offsets.
inline Elements Bilateral(const Elements& in, int w, int h, const int32_t* discX, const int32_t* discY, int count,
                          int sigma) {
  Elements out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = in[static_cast<size_t>(y) * w + x];
      double colour = 0, weight = 0;
      for (int k = 0; k < count; ++k) {
        const int dx = discX[k], dy = discY[k];
        const int s = Luma(in[static_cast<size_t>(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)]);
        const int d = Luma(p) - s;
        const double wk = std::exp(-0.5 * (dx * dx + dy * dy + d * d) / (static_cast<double>(sigma) * sigma));
        colour += s * wk;
        weight += wk;
      }
      out[static_cast<size_t>(y) * w + x] =
          Pack(StoreClamp(static_cast<float>(colour / weight), 16, 235), Byte(p, 1), Byte(p, 2), Byte(p, 3));
    }
  return out;
}

}  // namespace dx11ref
