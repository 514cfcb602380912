// The overlay painter against plain GDI drawing: its font height by frame width, its line queue,
// the demo captions from the string table in each UI language, and the green rectangle.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "GdiCanvas.h"
#include "ImagePrint.h"

namespace {

using lumetra_test::DrawnByGdi;
using lumetra_test::PaintedPixels;
using lumetra_test::Pixel;
using lumetra_test::SerifFont;

using lumetra_test::kRed;

std::set<Pixel> PaintedOn(const CImagePrint& canvas, COLORREF colour) {
  return PaintedPixels(canvas.m_pBits, canvas.m_bmi.bmiHeader.biWidth, canvas.m_bmi.bmiHeader.biHeight, true, colour);
}

using lumetra_test::UiLanguage;

TEST(ImagePrintTest, FontHeightFollowsTheFrameWidthOnly) {
  struct Case {
    int width, height, tenths, pixels;
  };
  // A taller frame of the same width gets the same font; an unlisted width the 15-point one.
  for (const Case& k : {Case{1280, 720, 150, 20}, Case{640, 480, 140, 19}, Case{320, 240, 100, 13},
                        Case{1920, 1080, 150, 20}, Case{640, 1440, 140, 19}, Case{1000, 200, 150, 20}}) {
    EXPECT_EQ(CImagePrint::FontSizeForWidth(k.width), k.tenths) << k.width;
    CImagePrint canvas(k.width, k.height);
    canvas.SetEnabled(true);
    canvas.AddLine("Hgj 0.5");
    canvas.DrawLines(1);
    const auto painted = PaintedOn(canvas, kRed);
    EXPECT_EQ(painted, DrawnByGdi(k.width, k.height, k.pixels, {{0, 0, "Hgj 0.5"}})) << k.width << "x" << k.height;
    EXPECT_NE(painted, DrawnByGdi(k.width, k.height, k.pixels + 1, {{0, 0, "Hgj 0.5"}})) << k.width;
  }
}

TEST(ImagePrintTest, LineQueueTakesLinesOnlyWhileEnabledAndWhileThereIsRoom) {
  CImagePrint canvas(120, 100);
  canvas.AddLine("while disabled");
  canvas.DrawLines(1);
  EXPECT_TRUE(PaintedOn(canvas, kRed).empty());

  // Rows 0, 25, 50 and 75 fit in 100 rows; the fifth line has no room and is dropped.
  canvas.SetEnabled(true);
  for (const char* line : {"one", "two", "three", "four", "five"}) canvas.AddLine(line);
  canvas.DrawLines(1);
  EXPECT_EQ(PaintedOn(canvas, kRed),
            DrawnByGdi(120, 100, 20, {{0, 0, "one"}, {0, 25, "two"}, {0, 50, "three"}, {0, 75, "four"}}));

  // Drawing emptied the queue and made room again; DrawLines(0) empties it without drawing.
  PatBlt(canvas.m_hMemDC, 0, 0, 120, 100, BLACKNESS);
  canvas.DrawLines(1);
  EXPECT_TRUE(PaintedOn(canvas, kRed).empty());
  canvas.AddLine("not drawn");
  canvas.DrawLines(0);
  canvas.DrawLines(1);
  EXPECT_TRUE(PaintedOn(canvas, kRed).empty());
  canvas.AddLine("first again");
  canvas.DrawLines(1);
  EXPECT_EQ(PaintedOn(canvas, kRed), DrawnByGdi(120, 100, 20, {{0, 0, "first again"}}));
}

TEST(ImagePrintTest, SceneNamesAndCaptionsInEachUiLanguage) {
  struct Case {
    int language;
    std::vector<std::string> scenes;  // modes -1, 0, 1, 2, 3, 4, 5, 6
    std::string original, enhanced;
  };
  const std::vector<Case> cases = {
      {1033,
       {"Zorv HDR", "Dim Light", "Back Light", "Strong Light", "Normal Light", "Auto", "Zorv HDR", "Zorv HDR"},
       "Original",
       "Zorv HDR"},
      {2052,
       {"Zorv HDR", "烛光", "背光", "强光", "正常", "自动", "Zorv HDR", "Zorv HDR"},
       "原始影像",
       "Zorv HDR"},
      {1028,
       {"Zorv HDR", "燭光", "背光", "強光", "正常", "自動", "Zorv HDR", "Zorv HDR"},
       "原始影像",
       "Zorv HDR"},
  };
  for (const Case& k : cases) {
    UiLanguage language(k.language);
    CImagePrint canvas(640, 480);
    for (int mode = -1; mode <= 6; ++mode)
      EXPECT_EQ(canvas.GetSceneName(mode), k.scenes[mode + 1]) << k.language << " mode " << mode;
    canvas.DrawCaption(0);
    const auto painted = PaintedOn(canvas, kRed);
    EXPECT_EQ(painted, DrawnByGdi(640, 480, 19, {{160, 0, k.original}, {480, 0, k.enhanced}, {480, 25, k.scenes[1]}}))
        << k.language;
    int leftmost = 640;
    for (auto [x, y] : painted) leftmost = std::min(leftmost, x);
    EXPECT_GE(leftmost, 159) << "captions start at a quarter of the width";
  }
}

TEST(ImagePrintTest, RectanglePaintsExactlyItsOutline) {
  CImagePrint canvas(200, 100);
  canvas.DrawRect(10, 20, 100, 50);
  // Four strokes, each without its end point: the far corner (109, 69) stays unpainted.
  std::set<Pixel> expected;
  for (int y = 20; y < 69; ++y) expected.insert({10, y});
  for (int y = 20; y < 69; ++y) expected.insert({109, y});
  for (int x = 10; x < 109; ++x) expected.insert({x, 20});
  for (int x = 10; x < 109; ++x) expected.insert({x, 69});
  EXPECT_EQ(PaintedOn(canvas, RGB(0, 255, 0)), expected);
}

}  // namespace
