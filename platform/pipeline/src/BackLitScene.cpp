// The built-in back-lit scene. Everything is placed in normalised frame coordinates, so every
// frame size shows the same picture, and every value is a function of position and frame
// index only.
#include <pipeline/FrameScene.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/core/utility.hpp>

namespace lumetra::pipeline {
namespace {

uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return h;
}

float Lattice(int32_t x, int32_t y, uint32_t seed) { return static_cast<float>(Hash(x, y, seed) & 0xFFFFFF) / 16777216.0f; }

// Smooth value noise in [0, 1) with one lattice cell per unit.
float ValueNoise(float x, float y, uint32_t seed) {
  const float fx0 = std::floor(x), fy0 = std::floor(y);
  const int32_t ix = static_cast<int32_t>(fx0), iy = static_cast<int32_t>(fy0);
  float fx = x - fx0, fy = y - fy0;
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  const float a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
  const float c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

float Fbm(float x, float y, uint32_t seed) {
  return 0.5f * ValueNoise(x, y, seed) + 0.3f * ValueNoise(2.03f * x, 2.03f * y, seed + 1) +
         0.2f * ValueNoise(4.1f * x, 4.1f * y, seed + 2);
}

float SmoothStep(float e0, float e1, float x) {
  float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

struct Bgr {
  float b, g, r;
  Bgr operator*(float s) const { return {b * s, g * s, r * s}; }
  Bgr operator+(const Bgr& o) const { return {b + o.b, g + o.g, r + o.r}; }
};

Bgr Mix(const Bgr& a, const Bgr& b, float t) { return a * (1 - t) + b * t; }

// Window opening and its frame, in normalised coordinates.
constexpr float kWinLeft = 0.30f, kWinRight = 0.82f, kWinTop = 0.06f, kWinBottom = 0.56f;
constexpr float kFrameWidth = 0.012f;

class CBackLitScene final : public IFrameScene {
 public:
  void Render(UINT64 index, int width, int height, cv::Mat& radiance) override {
    radiance.create(height, width, CV_32FC3);
    const float t = static_cast<float>(index % 1000000);
    // The person sways sideways over four seconds at 30 frames per second and nods a little.
    const float sway = 0.03f * std::sin(2.0f * 3.14159265f * t / 120.0f);
    const float nod = 0.006f * std::sin(2.0f * 3.14159265f * t / 75.0f);
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
      for (int y = rows.start; y < rows.end; ++y) {
        auto* out = radiance.ptr<cv::Vec3f>(y);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        for (int x = 0; x < width; ++x) {
          const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
          const Bgr c = Shade(u, v, t, sway, nod);
          out[x] = cv::Vec3f(c.b, c.g, c.r);
        }
      }
    });
  }

 private:
  static Bgr Shade(float u, float v, float t, float sway, float nod) {
    // The person in front of everything.
    const float cx = 0.56f + sway, headY = 0.42f + nod;
    const float hx = (u - cx) / 0.10f, hy = (v - headY) / 0.15f;
    const float head = hx * hx + hy * hy;
    const float tx = (u - cx) / 0.26f, ty = (v - 1.02f) / 0.40f;
    const float torso = tx * tx + ty * ty;
    const float neck = (std::fabs(u - cx) < 0.035f && v > headY && v < 0.70f) ? 0.5f : 2.0f;
    const float grain = 1.0f + 0.25f * (ValueNoise(u * 140.0f, v * 140.0f, 7) - 0.5f);
    if (head < 1.0f || neck < 1.0f) {
      // Skin in shadow, with the window's light wrapping round the edge of the head.
      const float rim = SmoothStep(0.80f, 1.0f, head < 1.0f ? head : 0.0f);
      Bgr skin = Bgr{0.030f, 0.043f, 0.062f} * grain;
      // Eyes and mouth as darker patches, so the face has features to find.
      const float ex = std::fabs(hx) - 0.38f, ey = hy + 0.15f;
      if (head < 1.0f && ex * ex + ey * ey * 4.0f < 0.02f) skin = skin * 0.4f;
      const float my = hy - 0.45f;
      if (head < 1.0f && std::fabs(hx) < 0.3f && my * my < 0.003f) skin = skin * 0.6f;
      return skin + Bgr{0.35f, 0.40f, 0.45f} * rim;
    }
    if (torso < 1.0f) {
      const float rim = SmoothStep(0.88f, 1.0f, torso);
      const float stripes = 0.85f + 0.15f * std::sin(u * 160.0f);
      return Bgr{0.055f, 0.030f, 0.022f} * (grain * stripes) + Bgr{0.25f, 0.28f, 0.30f} * rim;
    }
    return Room(u, v, t);
  }

  static Bgr Room(float u, float v, float t) {
    const bool inOpening = u > kWinLeft && u < kWinRight && v > kWinTop && v < kWinBottom;
    if (inOpening) {
      const bool onFrame = u < kWinLeft + kFrameWidth || u > kWinRight - kFrameWidth || v < kWinTop + kFrameWidth ||
                           v > kWinBottom - kFrameWidth || std::fabs(u - 0.56f) < kFrameWidth * 0.6f ||
                           std::fabs(v - 0.31f) < kFrameWidth * 0.6f;
      if (onFrame) return Bgr{0.05f, 0.05f, 0.055f};
      return Outside(u, v, t);
    }
    // Warm wall, lit mostly from the window: brighter next to it, with a plaster texture.
    const float dx = u < kWinLeft ? kWinLeft - u : (u > kWinRight ? u - kWinRight : 0.0f);
    const float falloff = 0.06f + 0.10f * std::exp(-dx * 6.0f) * (1.0f - 0.4f * v);
    const float plaster = 1.0f + 0.18f * (ValueNoise(u * 40.0f, v * 40.0f, 3) - 0.5f);
    Bgr wall = Bgr{0.80f, 0.92f, 1.0f} * (falloff * plaster);
    // A shelf with books on the left wall.
    if (u > 0.03f && u < 0.25f && v > 0.47f && v < 0.50f) return Bgr{0.030f, 0.040f, 0.055f};
    if (u > 0.04f && u < 0.24f && v > 0.33f && v < 0.47f) {
      const int book = static_cast<int>(u * 90.0f);
      const float top = 0.33f + 0.04f * Lattice(book, 1, 11);
      if (v > top) {
        const float hue = Lattice(book, 2, 13);
        const Bgr cover = hue < 0.33f ? Bgr{0.02f, 0.03f, 0.11f} : hue < 0.66f ? Bgr{0.03f, 0.08f, 0.03f} : Bgr{0.10f, 0.05f, 0.03f};
        return cover * (0.7f + 0.6f * Lattice(book, 3, 17));
      }
    }
    // Lens fall-off towards the corners.
    const float ru = u - 0.5f, rv = v - 0.5f;
    return wall * (1.0f - 0.5f * (ru * ru + rv * rv));
  }

  static Bgr Outside(float u, float v, float t) {
    // Trees on the horizon, then sky with clouds drifting right to left.
    const float horizon = 0.47f + 0.03f * (Fbm(u * 12.0f, 0.5f, 5) - 0.5f);
    if (v > horizon) {
      const float leaves = 0.6f + 0.8f * Fbm(u * 60.0f, v * 60.0f, 9);
      return Bgr{0.35f, 0.70f, 0.45f} * leaves;
    }
    const Bgr sky = Mix(Bgr{3.4f, 2.6f, 1.9f}, Bgr{2.6f, 2.2f, 1.8f}, (v - kWinTop) / (horizon - kWinTop));
    const float density = SmoothStep(0.45f, 0.75f, Fbm(u * 5.0f + t * 0.004f, v * 7.0f, 21));
    return Mix(sky, Bgr{6.0f, 6.0f, 5.8f}, density);
  }
};

}  // namespace

std::shared_ptr<IFrameScene> CreateBackLitScene() { return std::make_shared<CBackLitScene>(); }

}  // namespace lumetra::pipeline
