// The values that pin the colour conversions and pixel kernels, on every kernel level; each case
// is repeated across a row long enough for the widest vector step.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KernelLevels.h"
#include "PixelKernels.h"
#include "TestImage.h"

namespace {

constexpr int kRepeat = 40;  // pixel pairs per row

struct RgbToYuy2Case {
  std::array<uint8_t, 8> bgrx;  // two pixels, B G R X
  std::array<uint8_t, 4> yuy2;
};

TEST(ConvertRGB32ToYUY2Test, Bt601VideoRangeWithChromaOfTheLeftPixel) {
  const RgbToYuy2Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, {16, 128, 16, 128}},
      {{255, 255, 255, 0, 255, 255, 255, 0}, {235, 128, 235, 128}},
      {{0, 0, 255, 0, 0, 0, 255, 0}, {82, 90, 82, 240}},      // red: U = (-38*255 + 128) >> 8 + 128
      {{0, 0, 0, 0, 255, 255, 255, 0}, {16, 128, 235, 128}},  // black left, white right
      {{0, 0, 0, 77, 0, 0, 0, 99}, {16, 128, 16, 128}},       // X is ignored
      {{255, 0, 0, 0, 0, 255, 0, 0}, {41, 240, 144, 110}},    // blue, then green
  };
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    for (const auto& c : cases) {
      std::vector<uint8_t> src;
      for (int i = 0; i < kRepeat; ++i) src.insert(src.end(), c.bgrx.begin(), c.bgrx.end());
      uint8_t dst[kRepeat * 4];
      ConvertRGB32ToYUY2(src.data(), kRepeat * 8, dst, kRepeat * 4, kRepeat * 2, 1);
      for (int i = 0; i < kRepeat; ++i)
        ASSERT_EQ(0, std::memcmp(dst + 4 * i, c.yuy2.data(), 4))
            << "pair " << i << ": " << int(dst[4 * i]) << " " << int(dst[4 * i + 1]) << " " << int(dst[4 * i + 2])
            << " " << int(dst[4 * i + 3]);
    }
  }
}

struct Yuy2ToRgbCase {
  std::array<uint8_t, 4> yuy2;
  std::array<uint8_t, 8> bgrx;
};

TEST(ConvertYUY2ToRGB32Test, Bt601VideoRangeClampedWithZeroX) {
  const Yuy2ToRgbCase cases[] = {
      {{16, 128, 235, 128}, {0, 0, 0, 0, 255, 255, 255, 0}},
      {{82, 90, 82, 240}, {0, 1, 255, 0, 0, 1, 255, 0}},    // back to red: R 255, G 1, B 0
      {{0, 0, 255, 255}, {0, 0, 184, 0, 20, 225, 255, 0}},  // clamped both ways
  };
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    for (const auto& c : cases) {
      std::vector<uint8_t> src;
      for (int i = 0; i < kRepeat; ++i) src.insert(src.end(), c.yuy2.begin(), c.yuy2.end());
      uint8_t dst[kRepeat * 8];
      std::memset(dst, 0xEE, sizeof dst);
      ConvertYUY2ToRGB32(src.data(), kRepeat * 4, dst, kRepeat * 8, kRepeat * 2, 1);
      for (int i = 0; i < kRepeat; ++i)
        ASSERT_EQ(0, std::memcmp(dst + 8 * i, c.bgrx.data(), 8))
            << "pair " << i << ": " << int(dst[8 * i]) << " " << int(dst[8 * i + 1]) << " " << int(dst[8 * i + 2]);
    }
  }
}

struct ProcAmpCase {
  const char* what;
  float contrast, saturation;
  int brightness;
  std::array<uint8_t, 4> in, out;
  // The last width mod 4 cells use single-precision arithmetic, which can land one step away
  // from the fixed-point result; empty when both agree.
  std::optional<std::array<uint8_t, 4>> tailOut = std::nullopt;
};

TEST(ProcAmpYUVATest, ContrastSaturationBrightness) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const ProcAmpCase cases[] = {
      {"identity keeps the cell and zeroes byte 3", 1, 1, 0, {100, 30, 200, 77}, {100, 30, 200, 0}},
      {"identity at the limits", 1, 1, 0, {235, 0, 255, 1}, {235, 0, 255, 0}},
      {"luma outside video range is clamped", 1, 1, 0, {5, 128, 128, 0}, {16, 128, 128, 0}},
      {"saturation 0 gives neutral chroma", 1, 0, 0, {100, 30, 200, 0}, {100, 128, 128, 0}},
      {"brightness 300 saturates luma", 1, 1, 300, {16, 30, 200, 0}, {235, 30, 200, 0}},
      {"contrast 1.2: Y 116 -> 135 (kY 614); float tail 136",
       1.2f,
       1,
       0,
       {116, 128, 128, 0},
       {135, 128, 128, 0},
       std::array<uint8_t, 4>{136, 128, 128, 0}},
      {"contrast 1.2 on chroma 27: >> rounds down, trunc toward 0",
       1.2f,
       1,
       0,
       {50, 27, 27, 0},
       {56, 6, 6, 0},
       std::array<uint8_t, 4>{56, 7, 7, 0}},
      {"NaN contrast counts as 0", nan, 1, 5, {200, 10, 250, 0}, {21, 128, 128, 0}},
      {"NaN saturation counts as 0", 1, nan, 0, {200, 10, 250, 0}, {200, 128, 128, 0}},
      {"infinite contrast saturates", inf, 1, 0, {17, 129, 127, 0}, {235, 255, 0, 0}},
      {"huge negative brightness", 1, 1, std::numeric_limits<int>::min(), {235, 128, 128, 0}, {16, 128, 128, 0}},
  };
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    for (const auto& c : cases) {
      for (int width : {32, 35}) {  // all vector steps, then a float tail of 3 cells
        SCOPED_TRACE(std::string(c.what) + ", width " + std::to_string(width));
        std::vector<uint8_t> src;
        for (int i = 0; i < width; ++i) src.insert(src.end(), c.in.begin(), c.in.end());
        std::vector<uint8_t> dst(src.size(), 0xCC);
        ProcAmpYUVA(src.data(), width * 4, dst.data(), width * 4, width, 1, c.contrast, c.saturation, c.brightness);
        for (int i = 0; i < width; ++i) {
          const auto& expected = i >= width - width % 4 && c.tailOut ? *c.tailOut : c.out;
          ASSERT_EQ(0, std::memcmp(&dst[4 * i], expected.data(), 4))
              << "cell " << i << ": " << int(dst[4 * i]) << " " << int(dst[4 * i + 1]) << " " << int(dst[4 * i + 2])
              << " " << int(dst[4 * i + 3]);
        }
      }
    }
  }
}

TEST(MeanOfPlaneTest, TruncatedMean) {
  struct Case {
    int w, h;
    std::vector<uint8_t> plane;
    int mean;
  };
  const Case cases[] = {
      {2, 2, {1, 2, 3, 4}, 2},
      {3, 1, {255, 255, 254}, 254},
      {1, 1, {7}, 7},
  };
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    for (const auto& c : cases) EXPECT_EQ(MeanOfPlane(c.plane.data(), c.w, c.w, c.h), c.mean);
  }
}

TEST(MeanOfPlaneTest, WhitePlaneBeyondA32BitSum) {
  // 4096 x 4096 x 255 exceeds 2^31: the sums must be wider than 32 bits.
  constexpr int w = 4096, h = 4096;
  std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 255);
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    EXPECT_EQ(MeanOfPlane(plane.data(), w, w, h), 255);
  }
}

TEST(OverlayColorKey32Test, ZeroKeyKeepsFrameAnyOtherPixelReplacesIt) {
  constexpr int pixels = 16 * 40 + 3;
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    alignas(16) uint32_t frame[pixels], overlay[pixels];
    for (int i = 0; i < pixels; ++i) frame[i] = 0x11223344u + i;
    std::memset(overlay, 0, sizeof overlay);
    OverlayColorKey32(reinterpret_cast<uint8_t*>(frame), reinterpret_cast<const uint8_t*>(overlay), sizeof frame);
    for (int i = 0; i < pixels; ++i) ASSERT_EQ(frame[i], 0x11223344u + i) << "all-zero overlay changed pixel " << i;

    // Only the X byte (memory byte 3) set still counts as a drawn pixel.
    for (int i = 0; i < pixels; i += 3) overlay[i] = 0x01000000u;
    for (int i = 1; i < pixels; i += 3) overlay[i] = 0x00ABCDEFu;
    OverlayColorKey32(reinterpret_cast<uint8_t*>(frame), reinterpret_cast<const uint8_t*>(overlay), sizeof frame);
    for (int i = 0; i < pixels; ++i) {
      const uint32_t expected = i % 3 == 0 ? 0x01000000u : i % 3 == 1 ? 0x00ABCDEFu : 0x11223344u + i;
      ASSERT_EQ(frame[i], expected) << "pixel " << i;
    }
  }
}

// The direct merge gives overlay pixels what the RGB32 round trip (to RGB32, colour key, back)
// gives them, and leaves every other byte of the frame as it was. Odd sizes, a bottom-up overlay
// and a frame pitch wider than its rows, as the transform calls it.
TEST(MergeOverlayYUY2Test, OverlayPixelsAsTheRoundTripOthersUntouched) {
  for (auto [width, height] : {std::pair{2, 1}, std::pair{37, 5}, std::pair{94, 3}}) {
    const int pitch = width * 2 + 6;
    std::vector<uint8_t> frame(static_cast<size_t>(pitch) * height);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(16 + (i * 37) % 220);
    std::vector<uint8_t> overlay(static_cast<size_t>(width) * height * 4, 0);
    // A mix: overlay on left pixels only, right pixels only, both, an X-only pixel, none.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t* o = overlay.data() + (static_cast<size_t>(y) * width + x) * 4;
        switch ((x * 7 + y * 3) % 5) {
          case 0: o[2] = 255; break;                              // red text
          case 1: o[1] = 255; break;                              // green pen
          case 2: o[0] = 17; o[1] = 200; o[2] = 90; break;
          case 3: o[3] = 1; break;                                // only X set
          default: break;
        }
      }
    // The overlay is bottom-up, as a GDI bitmap: the frame's top row is its last row.
    std::vector<uint8_t> bottomUp(overlay.size());
    for (int y = 0; y < height; ++y)
      std::memcpy(bottomUp.data() + static_cast<size_t>(height - 1 - y) * width * 4,
                  overlay.data() + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);

    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 4);
    ConvertYUY2ToRGB32_C(frame.data(), pitch, rgb.data(), width * 4, width, height);
    OverlayColorKey32_C(rgb.data(), overlay.data(), static_cast<int>(rgb.size()));
    std::vector<uint8_t> roundTrip = frame;
    ConvertRGB32ToYUY2_C(rgb.data(), width * 4, roundTrip.data(), pitch, width, height);

    std::vector<uint8_t> merged = frame;
    MergeOverlayYUY2(bottomUp.data() + static_cast<size_t>(height - 1) * width * 4, -width * 4, merged.data(), pitch,
                     width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t* o = overlay.data() + (static_cast<size_t>(y) * width + x) * 4;
        const bool drawn = (o[0] | o[1] | o[2] | o[3]) != 0;
        const bool pairDrawn = (x % 2 == 0 ? drawn : (o[-4] | o[-3] | o[-2] | o[-1]) != 0) && x - x % 2 + 1 < width;
        const size_t yAt = static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * 2;
        const size_t cAt = yAt + 1;  // U after a left pixel's luma, V after a right one's
        const auto& luma = drawn && x - x % 2 + 1 < width ? roundTrip : frame;
        const auto& chroma = pairDrawn ? roundTrip : frame;
        ASSERT_EQ(merged[yAt], luma[yAt]) << width << "x" << height << " luma at " << x << "," << y;
        ASSERT_EQ(merged[cAt], chroma[cAt]) << width << "x" << height << " chroma at " << x << "," << y;
      }
    // Bytes beyond each row's pixels (the pitch's padding) are never written.
    for (int y = 0; y < height; ++y)
      for (int b = width / 2 * 4; b < pitch; ++b)
        ASSERT_EQ(merged[static_cast<size_t>(y) * pitch + b], frame[static_cast<size_t>(y) * pitch + b]);
  }
}

}  // namespace
