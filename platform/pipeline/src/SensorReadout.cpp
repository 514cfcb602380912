#include <pipeline/SensorReadout.h>

#include <algorithm>
#include <cmath>

#include <opencv2/core/utility.hpp>

namespace lumetra::pipeline {

BYTE CSensorReadout::Encode(float linear) {
  const double l = std::clamp(static_cast<double>(linear), 0.0, 1.0);
  const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
  return static_cast<BYTE>(std::lround(e * 255.0));
}

float CSensorReadout::Decode(BYTE code) {
  const double e = code / 255.0;
  return static_cast<float>(e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
}

CSensorReadout::CSensorReadout() {
  for (int i = 0; i <= kLutSize; ++i) m_lut[i] = Encode(static_cast<float>(i) / kLutSize);
}

void CSensorReadout::Readout(UINT64, const cv::Mat& radiance, cv::Mat& bgr) const {
  bgr.create(radiance.rows, radiance.cols, CV_8UC3);
  cv::parallel_for_(cv::Range(0, radiance.rows), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      const float* in = radiance.ptr<float>(y);
      BYTE* out = bgr.ptr<BYTE>(y);
      for (int i = 0; i < radiance.cols * 3; ++i) {
        // Light beyond full scale clips, as on a real sensor.
        const float l = std::clamp(in[i], 0.0f, 1.0f);
        out[i] = m_lut[static_cast<int>(l * kLutSize + 0.5f)];
      }
    }
  });
}

}  // namespace lumetra::pipeline
