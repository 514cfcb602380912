// Sizes that mean nothing to do: no byte of any buffer may change, nothing may be read outside
// the buffers, and nothing crashes. Lengths that do not fill a whole step are covered by the
// reference comparisons.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "FrameConvert.h"
#include "GuardedBuffer.h"
#include "KernelLevels.h"
#include "PixelKernels.h"

namespace {

struct EmptySize {
  int32_t w, h;
};
constexpr EmptySize kEmptySizes[] = {{0, 4}, {-8, 4},  {8, 0},         {8, -3},
                                     {0, 0}, {-1, -1}, {INT32_MIN, 2}, {16, INT32_MIN}};

struct NamedCall {
  const char* name;
  std::function<void(uint8_t* a, uint8_t* b, uint8_t* c, int32_t w, int32_t h)> call;
};

TEST(BadInputTest, EmptySizesTouchNothing) {
  const NamedCall calls[] = {
      {"ConvertYUY2ToYUVA",
       [](uint8_t* a, uint8_t* b, uint8_t*, int32_t w, int32_t h) { ConvertYUY2ToYUVA(a, 64, b, 64, w, h); }},
      {"ConvertYUVAToYUY2",
       [](uint8_t* a, uint8_t* b, uint8_t*, int32_t w, int32_t h) { ConvertYUVAToYUY2(a, 64, b, 64, w, h); }},
      {"ExtractYPlaneFromYUVA",
       [](uint8_t* a, uint8_t* b, uint8_t*, int32_t w, int32_t h) { ExtractYPlaneFromYUVA(a, b, w, h); }},
      {"CombineYPlaneToYUVA",
       [](uint8_t* a, uint8_t* b, uint8_t*, int32_t w, int32_t h) { CombineYPlaneToYUVA(a, b, w, h); }},
      {"ConvertYUY2FullToVideoRange",
       [](uint8_t* a, uint8_t*, uint8_t*, int32_t w, int32_t h) { ConvertYUY2FullToVideoRange(a, 64, w, h); }},
      {"ConvertNV12ToYUY2",
       [](uint8_t* a, uint8_t* b, uint8_t* c, int32_t w, int32_t h) { ConvertNV12ToYUY2(a, 64, b, c, 64, w, h); }},
      {"ConvertRGB32ToYUY2",
       [](uint8_t* a, uint8_t* b, uint8_t*, int32_t w, int32_t h) { ConvertRGB32ToYUY2(a, 64, b, 64, w, h); }},
      {"ConvertYUY2ToRGB32",
       [](uint8_t* a, uint8_t* b, uint8_t*, int32_t w, int32_t h) { ConvertYUY2ToRGB32(a, 64, b, 64, w, h); }},
      {"ProcAmpYUVA",
       [](uint8_t* a, uint8_t* b, uint8_t*, int32_t w, int32_t h) { ProcAmpYUVA(a, 64, b, 64, w, h, 2, 2, 9); }},
      {"OverlayColorKey32",
       [](uint8_t* a, uint8_t* b, uint8_t*, int32_t w, int32_t h) { OverlayColorKey32(a, b, std::min(w, h)); }},
  };
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    for (const auto& c : calls) {
      for (EmptySize s : kEmptySizes) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
        alignas(16) uint8_t a[256], b[256], cc[256];
        std::memset(a, 0x5A, sizeof a);
        std::memset(b, 0xA5, sizeof b);
        std::memset(cc, 0x3C, sizeof cc);
        c.call(a, b, cc, s.w, s.h);
        for (int i = 0; i < 256; ++i) {
          ASSERT_EQ(a[i], 0x5A) << i;
          ASSERT_EQ(b[i], 0xA5) << i;
          ASSERT_EQ(cc[i], 0x3C) << i;
        }
      }
    }
  }
}

TEST(BadInputTest, MeanOfAnEmptyPlaneIsZero) {
  const uint8_t plane[16] = {200, 200, 200, 200};
  for (KernelIsa isa : KernelLevels(true)) {
    IsaScope scope(isa);
    for (EmptySize s : kEmptySizes) EXPECT_EQ(MeanOfPlane(plane, 4, s.w, s.h), 0) << s.w << "x" << s.h;
  }
}

TEST(BadInputTest, GuardedBufferCatchesAnOverRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GuardedBuffer buf(100);
        volatile uint8_t sink = buf.data()[100];
        (void)sink;
      },
      "");
}

}  // namespace
