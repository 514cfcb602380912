// The per-call factors of ProcAmpYUVA, shared by its scalar reference and its fast path so both
// treat out-of-range arguments alike.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fusion_procamp {

// A contrast (or contrast x saturation) beyond +-8192 already saturates every cell, so limiting
// the factors there changes no result; it keeps (Y - 16) * kY inside 32 bits (239 * 2^22 < 2^31)
// and makes the float-to-int conversions defined. NaN counts as 0 (a flat picture).
constexpr float kMaxFactor = 8192.0f;
// Brightness beyond +-2^24 saturates luma whatever the contrast term (at most +-2^21).
constexpr int kMaxBrightness = 1 << 24;
// The float tail clamps its product here before truncating; anything larger saturates anyway.
constexpr float kMaxTailValue = 16777216.0f;

inline float SafeFactor(float f) { return std::isnan(f) ? 0.0f : std::clamp(f, -kMaxFactor, kMaxFactor); }
inline int TruncTail(float v) {
  return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -kMaxTailValue, kMaxTailValue));
}

struct Factors {
  float contrast;    // limited contrast, used by the float tail
  float saturation;  // as given; the tail limits its product instead
  int kY;            // contrast * 512, truncated
  int kC;            // contrast * saturation * 512, truncated
  int brightness;
};

inline Factors MakeFactors(float contrast, float saturation, int brightness) {
  Factors f;
  f.contrast = SafeFactor(contrast);
  f.saturation = saturation;
  f.kY = static_cast<int>(f.contrast * 512.0f);
  f.kC = static_cast<int>(SafeFactor(f.contrast * saturation) * 512.0f);
  f.brightness = std::clamp(brightness, -kMaxBrightness, kMaxBrightness);
  return f;
}

// One cell by the fixed-point formula of the vector steps.
inline void CellFixed(const uint8_t* s, uint8_t* d, const Factors& f) {
  const int y = (((s[0] - 16) * f.kY) >> 9) + f.brightness + 16;
  const int u = (((s[1] - 128) * f.kC) >> 9) + 128;
  const int v = (((s[2] - 128) * f.kC) >> 9) + 128;
  d[0] = static_cast<uint8_t>(std::clamp(y, 16, 235));
  d[1] = static_cast<uint8_t>(std::clamp(u, 0, 255));
  d[2] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  d[3] = 0;
}

// One cell of a row's last width mod 4 by the single-precision formula; it can differ from the
// fixed-point one by a step of rounding, which is why the tail is defined by position.
inline void CellFloat(const uint8_t* s, uint8_t* d, const Factors& f) {
  const int y = TruncTail(static_cast<float>(s[0] - 16) * f.contrast) + f.brightness + 16;
  const int u = TruncTail((static_cast<float>(s[1] - 128) * f.contrast) * f.saturation) + 128;
  const int v = TruncTail((static_cast<float>(s[2] - 128) * f.contrast) * f.saturation) + 128;
  d[0] = static_cast<uint8_t>(std::clamp(y, 16, 235));
  d[1] = static_cast<uint8_t>(std::clamp(u, 0, 255));
  d[2] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  d[3] = 0;
}

}  // namespace fusion_procamp
