#include "GammaLUT.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "ImageRows.h"

namespace {

// The double nearest to 1/219, applied as a multiplication: the table's exact entries (gamma 1.0
// is one lower at 145, 149, ... 233) depend on this being a product and not a division.
constexpr double kInvLumaSpan = 0.0045662100456621;

}  // namespace

CGammaLUT::CGammaLUT() : gamma(1.0f), invGamma(1.0f), table(cv::Mat::zeros(1, 256, CV_8UC1)), lastGamma(-1.0f) {}

void CGammaLUT::SetGamma(float newGamma) {
  if (std::isnan(newGamma) || newGamma < 0.0f) {
    if (lastGamma >= 0.0f) return;  // a table exists: keep it
    newGamma = gamma;               // first use: the constructor's gamma
  }
  if (newGamma == 0.0f) newGamma = 0.0f;  // -0 would give an infinite negative exponent
  if (newGamma == lastGamma) return;

  gamma = newGamma;
  invGamma = 1.0f / newGamma;
  uint8_t* t = table.ptr<uint8_t>(0);
  for (int i = 0; i < 256; ++i) {
    if (i < 16) {
      t[i] = 16;
    } else if (i > 235) {
      t[i] = 235;
    } else {
      const double v =
          std::pow(static_cast<double>(i - 16) * kInvLumaSpan, static_cast<double>(invGamma)) * 219.0 + 16.0;
      // For any gamma >= 0 the curve stays in 16..235; the clamp only keeps the conversion defined.
      t[i] = static_cast<uint8_t>(std::trunc(std::clamp(v, 16.0, 235.0)));
    }
  }
  lastGamma = newGamma;
}

void CGammaLUT::ApplyRow(const uint8_t* s, uint8_t* d, int32_t width) const {
  const uint8_t* t = table.ptr<uint8_t>(0);
  for (int32_t x = 0; x < width; ++x, s += 4, d += 4) {
    d[0] = t[s[0]];
    d[1] = s[1];
    d[2] = s[2];
  }
}

void CGammaLUT::Apply(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, float newGamma) {
  SetGamma(newGamma);
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(width) * 4;
  fusion_rows::ForEachRow(height, pitch * 2, [&](int32_t y) { ApplyRow(src + y * pitch, dst + y * pitch, width); });
}
