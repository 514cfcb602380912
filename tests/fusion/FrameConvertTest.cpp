// The values that pin the converters' arithmetic, checked on every kernel level. Each case is
// repeated across a row long enough for the widest vector step, so the SIMD body and not only
// the scalar tail produces it.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "FrameConvert.h"
#include "KernelLevels.h"
#include "TestImage.h"

namespace {

constexpr int kRepeat = 40;  // pixel pairs per row: 80 pixels, several steps of 8, 16 and 32

struct Yuy2ToYuvaCase {
  std::array<uint8_t, 4> yuy2;  // Y0 U Y1 V
  std::array<uint8_t, 8> yuva;  // the two cells
};

TEST(ConvertYUY2ToYUVATest, ClampsLumaOnlyAndDuplicatesChroma) {
  const Yuy2ToYuvaCase cases[] = {
      {{0, 0, 15, 255}, {16, 0, 255, 0, 16, 0, 255, 0}},
      {{16, 255, 235, 0}, {16, 255, 0, 0, 235, 255, 0, 0}},
      {{236, 128, 255, 128}, {235, 128, 128, 0, 235, 128, 128, 0}},
      {{100, 17, 200, 222}, {100, 17, 222, 0, 200, 17, 222, 0}},
  };
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    for (const auto& c : cases) {
      std::vector<uint8_t> src;
      for (int i = 0; i < kRepeat; ++i) src.insert(src.end(), c.yuy2.begin(), c.yuy2.end());
      alignas(16) uint8_t dst[kRepeat * 8];
      std::memset(dst, 0xAA, sizeof dst);
      ConvertYUY2ToYUVA(src.data(), kRepeat * 4, dst, kRepeat * 8, kRepeat * 2, 1);
      for (int i = 0; i < kRepeat; ++i)
        ASSERT_EQ(0, std::memcmp(dst + 8 * i, c.yuva.data(), 8)) << "pair " << i << " of " << int(c.yuy2[0]);
    }
  }
}

struct YuvaToYuy2Case {
  std::array<uint8_t, 8> yuva;
  std::array<uint8_t, 4> yuy2;
};

TEST(ConvertYUVAToYUY2Test, AveragesChromaHalfUpAndCopiesLuma) {
  const YuvaToYuy2Case cases[] = {
      {{50, 10, 10, 0, 60, 11, 10, 0}, {50, 11, 60, 10}},      // 10 and 11 give 11
      {{0, 0, 255, 9, 255, 255, 254, 9}, {0, 128, 255, 255}},  // no luma clamp on the way back
      {{16, 1, 2, 0, 235, 2, 3, 0}, {16, 2, 235, 3}},
  };
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    for (const auto& c : cases) {
      std::vector<uint8_t> src;
      for (int i = 0; i < kRepeat; ++i) src.insert(src.end(), c.yuva.begin(), c.yuva.end());
      uint8_t dst[kRepeat * 4];
      ConvertYUVAToYUY2(src.data(), kRepeat * 8, dst, kRepeat * 4, kRepeat * 2, 1);
      for (int i = 0; i < kRepeat; ++i) ASSERT_EQ(0, std::memcmp(dst + 4 * i, c.yuy2.data(), 4)) << "pair " << i;
    }
  }
}

TEST(ConvertYUY2ToYUVATest, RoundTripKeepsChromaAndClampsLuma) {
  constexpr int w = 256, h = 3;
  std::vector<uint8_t> yuy2(w * 2 * h);
  for (size_t i = 0; i < yuy2.size(); ++i) yuy2[i] = static_cast<uint8_t>(i * 7 + i / 512);
  alignas(16) uint8_t yuva[w * 4 * h];
  std::vector<uint8_t> back(yuy2.size());
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    ConvertYUY2ToYUVA(yuy2.data(), w * 2, yuva, w * 4, w, h);
    ConvertYUVAToYUY2(yuva, w * 4, back.data(), w * 2, w, h);
    for (size_t i = 0; i < yuy2.size(); ++i) {
      const uint8_t expected = i % 2 ? yuy2[i] : std::clamp<uint8_t>(yuy2[i], 16, 235);
      ASSERT_EQ(back[i], expected) << "byte " << i;
    }
  }
}

struct RangeCase {
  int byteIndex;  // 0 luma, 1 chroma
  uint8_t full, video;
};

TEST(ConvertYUY2FullToVideoRangeTest, MapsLumaAndChromaRanges) {
  const RangeCase cases[] = {{0, 0, 16}, {0, 255, 235}, {0, 128, 126}, {0, 1, 17}, {0, 2, 18},
                             {1, 0, 16}, {1, 128, 128}, {1, 255, 239}, {1, 64, 72}};
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    for (const auto& c : cases) {
      std::vector<uint8_t> buf(kRepeat * 4, c.full);
      ConvertYUY2FullToVideoRange(buf.data(), kRepeat * 4, kRepeat * 2, 1);
      for (size_t i = c.byteIndex; i < buf.size(); i += 2)
        ASSERT_EQ(buf[i], c.video) << (c.byteIndex ? "chroma " : "luma ") << int(c.full) << " at " << i;
    }
  }
}

TEST(ConvertNV12ToYUY2Test, TwoLumaRowsShareOneChromaRow) {
  constexpr int w = 48, h = 8, pitch = 64;
  std::vector<uint8_t> luma(pitch * h), chroma(pitch * h / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < pitch; ++x) luma[y * pitch + x] = static_cast<uint8_t>(y * 10 + x % 7);
  for (int r = 0; r < h / 2; ++r)
    for (int x = 0; x < pitch; ++x) chroma[r * pitch + x] = static_cast<uint8_t>(200 + r + (x % 2) * 20);
  std::vector<uint8_t> dst(w * 2 * h);
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    ConvertNV12ToYUY2(dst.data(), w * 2, luma.data(), chroma.data(), pitch, w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(dst[y * w * 2 + 2 * x], luma[y * pitch + x]);
        ASSERT_EQ(dst[y * w * 2 + 2 * x + 1], 200 + y / 2 + (x % 2) * 20) << "row " << y;  // rows 4, 5 -> 2
      }
  }
}

TEST(LumaPlaneTest, WidthSixConvertsEveryPixelAndCombineKeepsChroma) {
  for (int width : {6, 22}) {  // 22: one 16-pixel step, one of 4 and a tail of 2
    SCOPED_TRACE(width);
    constexpr int h = 2;
    std::vector<uint8_t> cells(width * 4 * h);
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>(i * 13 + 1);
    for (KernelIsa isa : KernelLevels(true)) {
      IsaScope scope(isa);
      std::vector<uint8_t> plane(width * h, 0);
      ExtractYPlaneFromYUVA(cells.data(), plane.data(), width, h);
      for (int i = 0; i < width * h; ++i) ASSERT_EQ(plane[i], cells[4 * i]);

      std::vector<uint8_t> out = cells;
      for (auto& p : plane) p = static_cast<uint8_t>(255 - p);
      CombineYPlaneToYUVA(plane.data(), out.data(), width, h);
      for (int i = 0; i < width * h; ++i) {
        ASSERT_EQ(out[4 * i], plane[i]);
        ASSERT_EQ(0, std::memcmp(&out[4 * i + 1], &cells[4 * i + 1], 3)) << "bytes 1..3 of cell " << i;
      }
    }
  }
}

}  // namespace
