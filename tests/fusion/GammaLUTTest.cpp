// The gamma table through Apply on a frame that holds every luma value once, so each test sees
// the table exactly as the engine uses it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "GammaLUT.h"

namespace {

// A 64 x 4 working frame whose cell i has luma i, chroma derived from i and byte 3 = 0x77.
std::vector<uint8_t> AllLumaFrame() {
  std::vector<uint8_t> f(256 * 4);
  for (int i = 0; i < 256; ++i) {
    f[4 * i] = static_cast<uint8_t>(i);
    f[4 * i + 1] = static_cast<uint8_t>(255 - i);
    f[4 * i + 2] = static_cast<uint8_t>(i * 3);
    f[4 * i + 3] = 0x77;
  }
  return f;
}

// The luma each input maps to after one Apply (in place, as the engine calls it).
std::vector<int> MappedLuma(CGammaLUT& lut, float gamma) {
  std::vector<uint8_t> f = AllLumaFrame();
  lut.Apply(f.data(), f.data(), 64, 4, gamma);
  std::vector<int> out(256);
  for (int i = 0; i < 256; ++i) out[i] = f[4 * i];
  return out;
}

TEST(GammaLUTTest, ConstructedState) {
  CGammaLUT lut;
  EXPECT_EQ(lut.gamma, 1.0f);
  EXPECT_EQ(lut.invGamma, 1.0f);
  EXPECT_EQ(lut.lastGamma, -1.0f);
  ASSERT_EQ(lut.table.rows, 1);
  ASSERT_EQ(lut.table.cols, 256);
  ASSERT_EQ(lut.table.type(), CV_8UC1);
  EXPECT_EQ(cv::countNonZero(lut.table), 0);
}

TEST(GammaLUTTest, GammaOneIsOneLowerEveryFourthValueFrom145) {
  CGammaLUT lut;
  const std::vector<int> m = MappedLuma(lut, 1.0f);
  for (int i = 16; i <= 235; ++i) {
    const bool lower = i >= 145 && i <= 233 && (i - 145) % 4 == 0;
    EXPECT_EQ(m[i], lower ? i - 1 : i) << "luma " << i;
  }
}

TEST(GammaLUTTest, KnownEntries) {
  struct Entry {
    int index, value;
  };
  struct Case {
    float gamma;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {0.85f, {{17, 16}, {20, 17}, {100, 86}, {128, 115}, {200, 194}, {235, 235}}},
      {2.0f, {{16, 16}, {17, 30}, {126, 171}, {235, 235}}},
      {0.0f, {{16, 16}, {17, 16}, {200, 16}, {234, 16}, {235, 235}}},                // infinite exponent
      {std::numeric_limits<float>::infinity(), {{16, 235}, {17, 235}, {235, 235}}},  // exponent 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gamma);
    CGammaLUT lut;
    const std::vector<int> m = MappedLuma(lut, c.gamma);
    for (const Entry& e : c.entries) EXPECT_EQ(m[e.index], e.value) << "luma " << e.index;
  }
}

TEST(GammaLUTTest, OutsideVideoRangeMapsToItsLimits) {
  for (float gamma : {0.0f, 0.5f, 0.85f, 1.0f, 1.2f, 3.0f}) {
    CGammaLUT lut;
    const std::vector<int> m = MappedLuma(lut, gamma);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], 16) << "gamma " << gamma << " luma " << i;
    for (int i = 236; i < 256; ++i) EXPECT_EQ(m[i], 235) << "gamma " << gamma << " luma " << i;
    for (int i = 16; i <= 235; ++i) {
      EXPECT_GE(m[i], 16);
      EXPECT_LE(m[i], 235);
    }
    if (gamma > 0) {
      EXPECT_EQ(m[16], 16) << "gamma " << gamma;
    }
  }
}

TEST(GammaLUTTest, ChromaPassesAndByte3IsNotWritten) {
  CGammaLUT lut;
  const std::vector<uint8_t> src = AllLumaFrame();
  std::vector<uint8_t> dst(src.size(), 0xEE);
  lut.Apply(src.data(), dst.data(), 256, 1, 0.7f);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(dst[4 * i + 1], src[4 * i + 1]);
    EXPECT_EQ(dst[4 * i + 2], src[4 * i + 2]);
    EXPECT_EQ(dst[4 * i + 3], 0xEE) << "byte 3 of cell " << i;
  }
}

TEST(GammaLUTTest, SameGammaBuildsTheTableOnce) {
  CGammaLUT lut;
  MappedLuma(lut, 0.85f);
  EXPECT_EQ(lut.lastGamma, 0.85f);
  // A marked entry survives a second Apply with the same gamma, so the table was not rebuilt...
  lut.table.at<uint8_t>(0, 100) = 3;
  EXPECT_EQ(MappedLuma(lut, 0.85f)[100], 3);
  // ...and a new gamma rebuilds it.
  EXPECT_EQ(MappedLuma(lut, 1.0f)[100], 100);
}

TEST(GammaLUTTest, UnusableGammaKeepsTheTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {nan, -1.0f, -0.5f, -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    CGammaLUT lut;
    const std::vector<int> built = MappedLuma(lut, 0.85f);
    EXPECT_EQ(MappedLuma(lut, bad), built);
    EXPECT_EQ(lut.lastGamma, 0.85f);
    EXPECT_EQ(lut.gamma, 0.85f);
  }
}

TEST(GammaLUTTest, UnusableGammaFirstBuildsGammaOne) {
  // The initial table is all zero; an unusable first gamma must not black out the luma.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {nan, -1.0f, -3.0f}) {
    SCOPED_TRACE(bad);
    CGammaLUT lut, reference;
    EXPECT_EQ(MappedLuma(lut, bad), MappedLuma(reference, 1.0f));
  }
}

TEST(GammaLUTTest, NegativeZeroIsZero) {
  CGammaLUT a, b;
  EXPECT_EQ(MappedLuma(a, -0.0f), MappedLuma(b, 0.0f));
}

TEST(GammaLUTTest, EmptyFrameStillTakesTheGamma) {
  CGammaLUT lut;
  uint8_t cell[4] = {100, 1, 2, 3};
  for (int32_t h : {0, -1}) lut.Apply(cell, cell, 1, h, 0.5f);
  lut.Apply(cell, cell, 0, 1, 0.5f);
  EXPECT_EQ(cell[0], 100);
  EXPECT_EQ(lut.lastGamma, 0.5f);
}

}  // namespace
