// What the frame path hands the auto-exposure loop once per step: seven 32-bit values.
#pragma once
#include <cstdint>

struct AEStatisticsBlock {
  int32_t bBackLight;        // 1 when the scene analyzer chose the back-light scene
  float fBrightnessLevel;    // the frame's brightness level for region mode 3
  int32_t iOtsuThreshold;    // 0..255
  int32_t x, y, width, height;  // metering region, pixels
};
static_assert(sizeof(AEStatisticsBlock) == 28);
