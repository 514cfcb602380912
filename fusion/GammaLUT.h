// The gamma table applied to the luma of a working frame (YUVA) as the last step of the CPU
// engine: 256 entries mapping video-range luma 16..235 onto itself along a power curve.
#pragma once
#include <cstdint>
#include <opencv2/core.hpp>

class CGammaLUT {
 public:
  CGammaLUT();

  // Rebuilds the table if gamma changed, then maps byte 0 of every cell of src into dst and
  // copies bytes 1 and 2; byte 3 of dst is not written. Both frames have pitch width * 4 and may
  // be the same buffer. A height or width of 0 or less maps nothing.
  //
  // gamma 0 maps every luma below 235 to 16. A NaN or negative gamma has no meaning: it keeps the
  // current table, or, before any table was built, builds the table of gamma 1.0, so that such a
  // value never blanks the picture with the zero-filled initial table.
  void Apply(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, float gamma);

  float gamma;      // the gamma of the current table
  float invGamma;   // 1 / gamma in single precision
  cv::Mat table;    // 1 x 256, CV_8UC1: entry i is the output luma of input luma i
  float lastGamma;  // the gamma the table was last built for; -1 until the first build

  // Builds the table for gamma as Apply does, without mapping anything.
  void SetGamma(float gamma);

 private:
  void ApplyRow(const uint8_t* srcRow, uint8_t* dstRow, int32_t width) const;
};
