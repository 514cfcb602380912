// How the engines narrow the fifteen parameter doubles into their member types, and compare
// them with the stored ones.
#pragma once
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

// Rounding to nearest; beyond the float range the value becomes an infinity, NaN stays NaN.
inline float NarrowParamToFloat(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// Truncation toward zero, saturated to the 32-bit range; NaN gives 0.
inline int32_t NarrowParamToInt(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return INT32_MAX;
  if (d <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// A NaN on either side compares as equal, so a NaN alone never counts as a change.
template <class T>
bool ParamDiffers(T a, T b) {
  return a < b || a > b;
}
