#include "ToneLUT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct ToneParams {
  const char* name;
  float fSt, fAlpha;
  int32_t nBVmin, nBVmax;
};

// Presets, the limits of each formula and values that break a naive build.
const ToneParams kCases[] = {
    {"default", 1, 1, 1, 600},
    {"backlight", 1, 1, 1, 150},
    {"normal", 1, 1, 1, 400},
    {"alpha0", 1, 0, 1, 600},
    {"st0", 0, 1, 1, 600},
    {"half", 0.5f, 0.25f, 3, 77},
    {"bvmin0", 1, 1, 0, 600},
    {"bv all 0", 1, 1, 0, 0},
    {"max below min", 1, 1, 600, 1},
    {"crosses zero", 0.7f, 0.3f, 100, -155},
    {"negative", 1, 1, -50, -10},
    {"strong", 3.5f, -2.0f, 1, 1000},
    {"int extremes", 1, 1, INT32_MIN, INT32_MAX},
    {"st NaN", kNaN, 1, 1, 600},
    {"alpha NaN", 1, kNaN, 1, 600},
    {"st inf", kInf, 1, 1, 600},
    {"alpha -inf", 1, -kInf, 1, 600},
};

void PrintTo(const ToneParams& p, std::ostream* os) { *os << p.name; }

class Table {
 public:
  Table() : storage_(kToneLUTSize * kToneLUTSize, -1) {
    for (int i = 0; i < kToneLUTSize; ++i) rows_[i] = storage_.data() + i * kToneLUTSize;
  }
  int32_t* const* rows() { return rows_; }
  int32_t* block() { return storage_.data(); }
  int32_t at(int i, int j) const { return storage_[i * kToneLUTSize + j]; }
  const std::vector<int32_t>& all() const { return storage_; }

 private:
  std::vector<int32_t> storage_;
  int32_t* rows_[kToneLUTSize];
};

class ToneLUTCases : public testing::TestWithParam<ToneParams> {};

TEST_P(ToneLUTCases, FastEqualsReferenceAndStaysInVideoRange) {
  const ToneParams& p = GetParam();
  Table fast, block, ref;
  BuildToneLUT(p.fSt, p.fAlpha, p.nBVmin, p.nBVmax, fast.rows());
  BuildToneLUTBlock(p.fSt, p.fAlpha, p.nBVmin, p.nBVmax, block.block());
  BuildToneLUT_C(p.fSt, p.fAlpha, p.nBVmin, p.nBVmax, ref.rows());
  for (int i = 0; i < kToneLUTSize; ++i)
    for (int j = 0; j < kToneLUTSize; ++j) {
      ASSERT_EQ(fast.at(i, j), ref.at(i, j)) << "row " << i << " column " << j;
      ASSERT_EQ(block.at(i, j), ref.at(i, j)) << "row " << i << " column " << j;
      ASSERT_GE(ref.at(i, j), 16);
      ASSERT_LE(ref.at(i, j), 235);
    }
  // The column coefficients agree bit for bit as well (NaN with NaN).
  ToneLUTColumns a, b;
  ComputeToneLUTColumns(p.fSt, p.fAlpha, p.nBVmin, p.nBVmax, a);
  ComputeToneLUTColumns_C(p.fSt, p.fAlpha, p.nBVmin, p.nBVmax, b);
  for (int j = 0; j < kToneLUTSize; ++j) {
    EXPECT_EQ(std::isnan(a.A[j]), std::isnan(b.A[j])) << j;
    if (!std::isnan(a.A[j])) {
      EXPECT_EQ(a.A[j], b.A[j]) << j;
    }
    if (!std::isnan(a.D[j])) {
      EXPECT_EQ(a.D[j], b.D[j]) << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Params, ToneLUTCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ToneParams>& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(ToneLUT, StrengthZeroIsTheClampedIdentity) {
  Table t;
  BuildToneLUT(0.0f, 1.0f, 1, 600, t.rows());
  for (int i = 0; i < kToneLUTSize; ++i) {
    const int expected = i < 16 ? 16 : (i > 235 ? 235 : i);
    for (int j = 0; j < kToneLUTSize; ++j) ASSERT_EQ(t.at(i, j), expected) << i << "," << j;
  }
}

TEST(ToneLUT, ColumnWithBaseValueZeroHoldsSixteen) {
  // nBVmin 0 makes column 0's base value exactly 0: the reciprocal turns into NaN.
  Table t;
  BuildToneLUT(1.0f, 1.0f, 0, 600, t.rows());
  for (int i = 0; i < kToneLUTSize; ++i) ASSERT_EQ(t.at(i, 0), 16) << i;
  EXPECT_GT(t.at(200, 1), 16);

  Table all;
  BuildToneLUT(1.0f, 1.0f, 0, 0, all.rows());
  for (int32_t v : all.all()) ASSERT_EQ(v, 16);
}

TEST(ToneLUT, NaNStrengthGivesSixteenEverywhere) {
  Table t;
  BuildToneLUT(kNaN, 1.0f, 1, 600, t.rows());
  for (int32_t v : t.all()) ASSERT_EQ(v, 16);
}

// An independent evaluation of the curve with exact division and double precision: the table
// may sit one below it (the refined reciprocals and the single-precision steps round down), never
// further away. This catches a wrong step in the formula, which the reference would share.
TEST(ToneLUT, FollowsTheCurveWithinOneStep) {
  for (const ToneParams& p : {kCases[0], kCases[1], kCases[3], kCases[5]}) {
    Table t;
    BuildToneLUT(p.fSt, p.fAlpha, p.nBVmin, p.nBVmax, t.rows());
    for (int j = 0; j < kToneLUTSize; ++j) {
      const double bv = j * ((p.nBVmax - p.nBVmin) / 255.0) + p.nBVmin;
      const double g = (255.0 / std::tanh(255.0 / bv) * std::tanh(j / bv) + 1.0) / (j + 1);
      const double a = ((0.8591 * (g - 1) + 1) * (1 - p.fAlpha) + p.fAlpha * g) * p.fSt + (1 - p.fSt);
      const double d = p.fSt * p.fAlpha * 16.5 * (g - 1);
      for (int i = 0; i < kToneLUTSize; ++i) {
        const double v = std::clamp(i * a - d, 16.0, 235.0);
        ASSERT_NEAR(t.at(i, j), std::floor(v), 1.0) << p.name << " row " << i << " column " << j;
      }
    }
  }
}

TEST(ToneLUT, BrightensDarkNeighbourhoodsMoreThanBrightOnes) {
  Table t;
  BuildToneLUT(1.0f, 1.0f, 1, 600, t.rows());
  // A mid-grey pixel in a dark neighbourhood is lifted; in a bright one it is lifted less.
  EXPECT_GT(t.at(100, 20), 100);
  EXPECT_GT(t.at(100, 20), t.at(100, 200));
  // The black level stays where it is.
  EXPECT_EQ(t.at(16, 20), 16);
}

}  // namespace
