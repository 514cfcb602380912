// The GDI stand-in as a painter uses it: DIB sections and their row order, lines without their
// end point, PatBlt, monochrome text in one colour, clipping at every edge, object lifetimes.
#include <gtest/gtest.h>
#include <wingdi.h>

#include "GdiCanvas.h"

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using lumetra_test::Canvas;
using lumetra_test::Pixel;

HPEN Pen(COLORREF colour, DWORD width = 1) {
  const LOGBRUSH brush{BS_SOLID, colour, 0};
  return ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_SOLID, width, &brush, 0, nullptr);
}

using lumetra_test::SerifFont;

TEST(GdiDibSection, ZeroedAlignedAndInEitherRowOrder) {
  for (bool bottomUp : {true, false}) {
    Canvas c(7, 5, bottomUp);
    ASSERT_NE(c.m_bitmap, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.m_bits) % 4096, 0u);
    EXPECT_TRUE(c.Painted(0).empty());
    HPEN pen = Pen(RGB(1, 2, 3));
    DeleteObject(SelectObject(c.dc(), pen));
    MoveToEx(c.dc(), 2, 1, nullptr);
    LineTo(c.dc(), 3, 1);  // one pixel: (2, 1)
    const auto* bits = static_cast<const uint8_t*>(c.m_bits);
    const int row = bottomUp ? 5 - 1 - 1 : 1;
    const uint8_t* p = bits + (row * 7 + 2) * 4;
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(c.Painted(RGB(1, 2, 3)), (std::set<Pixel>{{2, 1}}));
    DeleteDC(c.m_dc);
    c.m_dc = nullptr;
    DeleteObject(pen);
  }
}

TEST(GdiDibSection, RefusesWhatIsNotA32BitRgbSection) {
  struct Case {
    const char* what;
    LONG width, height;
    WORD planes, bits;
    DWORD compression;
  };
  for (const Case& k : {Case{"24 bits", 4, 4, 1, 24, BI_RGB}, Case{"zero width", 0, 4, 1, 32, BI_RGB},
                        Case{"zero height", 4, 0, 1, 32, BI_RGB}, Case{"two planes", 4, 4, 2, 32, BI_RGB},
                        Case{"bit fields", 4, 4, 1, 32, 3}, Case{"too large", 100000, 100000, 1, 32, BI_RGB}}) {
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), k.width, k.height, k.planes, k.bits, k.compression, 0, 0, 0, 0, 0};
    void* bits = reinterpret_cast<void*>(1);
    SetLastError(0);
    EXPECT_EQ(CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << k.what;
    EXPECT_EQ(bits, nullptr) << k.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << k.what;
  }
}

TEST(GdiLines, StrokesLeaveOutTheirEndPointAndClipAtEveryEdge) {
  Canvas c(12, 9);
  HPEN pen = Pen(RGB(0, 255, 0));
  SelectObject(c.dc(), pen);
  // Horizontal, vertical, diagonal and a line from outside across a corner, off every edge.
  MoveToEx(c.dc(), 1, 1, nullptr);
  LineTo(c.dc(), 5, 1);
  MoveToEx(c.dc(), 8, 2, nullptr);
  LineTo(c.dc(), 8, 5);
  MoveToEx(c.dc(), 1, 3, nullptr);
  LineTo(c.dc(), 4, 6);
  MoveToEx(c.dc(), 9, 10, nullptr);
  LineTo(c.dc(), 13, 6);  // (9,10) (10,9) off the bottom; (11,8) in; (12,7) off the right
  MoveToEx(c.dc(), -1000000000, -5, nullptr);
  LineTo(c.dc(), 1000000000, -5);  // wholly above: nothing, and at once
  const std::set<Pixel> expected = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {8, 2}, {8, 3}, {8, 4},
                                    {1, 3}, {2, 4}, {3, 5}, {11, 8}};
  EXPECT_EQ(c.Painted(RGB(0, 255, 0)), expected);
  POINT at{};
  MoveToEx(c.dc(), 0, 0, &at);
  EXPECT_EQ(at.x, 1000000000);
  EXPECT_EQ(at.y, -5);
  DeleteDC(c.m_dc);
  c.m_dc = nullptr;
  DeleteObject(pen);
}

TEST(GdiPatBlt, BlacknessClearsExactlyTheClippedRectangle) {
  Canvas c(6, 4);
  HPEN pen = Pen(RGB(255, 255, 255));
  SelectObject(c.dc(), pen);
  for (int y = 0; y < 4; ++y) {
    MoveToEx(c.dc(), 0, y, nullptr);
    LineTo(c.dc(), 6, y);
  }
  EXPECT_TRUE(PatBlt(c.dc(), 4, 2, 10, 10, BLACKNESS));  // reaches past the right and bottom
  EXPECT_TRUE(PatBlt(c.dc(), 1, 1, -3, -3, BLACKNESS));  // a negative extent: (-2..0, -2..0)
  std::set<Pixel> expected;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      if (!(x >= 4 && y >= 2) && !(x == 0 && y == 0)) expected.insert({x, y});
  EXPECT_EQ(c.Painted(RGB(255, 255, 255)), expected);
  EXPECT_FALSE(PatBlt(c.dc(), 0, 0, 6, 4, 0x00F00021 /* PATCOPY */));
  EXPECT_EQ(c.Painted(RGB(255, 255, 255)), expected);
  DeleteDC(c.m_dc);
  c.m_dc = nullptr;
  DeleteObject(pen);
}

TEST(GdiText, MonochromeTextInTheTextColourInsideItsCell) {
  Canvas c(200, 40);
  HFONT font = SerifFont(-20);
  ASSERT_NE(font, nullptr);
  SelectObject(c.dc(), font);
  SetBkMode(c.dc(), TRANSPARENT);
  SetTextColor(c.dc(), RGB(255, 0, 0));
  SetBoundsRect(c.dc(), nullptr, DCB_RESET | DCB_ENABLE);
  const char text[] = "Zorv HDR\n";
  ASSERT_TRUE(TextOutA(c.dc(), 3, 5, text, static_cast<int>(std::strlen(text))));
  const std::set<Pixel> painted = c.Painted(RGB(255, 0, 0));  // every pixel exactly red
  ASSERT_GT(painted.size(), 100u);
  RECT bounds{};
  EXPECT_EQ(GetBoundsRect(c.dc(), &bounds, 0) & DCB_SET, DCB_SET);
  int top = 40, bottom = 0, left = 200, right = 0;
  for (auto [x, y] : painted) {
    top = std::min(top, y);
    bottom = std::max(bottom, y + 1);
    left = std::min(left, x);
    right = std::max(right, x + 1);
  }
  EXPECT_EQ(bounds.left, left);
  EXPECT_EQ(bounds.top, top);
  EXPECT_EQ(bounds.right, right);
  EXPECT_EQ(bounds.bottom, bottom);
  // A 20-pixel em: capitals about 13 pixels tall below the cell's top; the line feed draws
  // nothing, and nothing reaches below the cell.
  EXPECT_GE(left, 3);
  EXPECT_GE(top, 5 + 2);
  EXPECT_LE(bottom, 5 + 23);
  EXPECT_NEAR(bottom - top, 14, 2);

  // The same text at -19 pixels is another picture; the same height again the same one.
  Canvas smaller(200, 40), again(200, 40);
  HFONT font19 = SerifFont(-19), font20 = SerifFont(-20);
  for (auto [canvas, f] : {std::pair{&smaller, font19}, std::pair{&again, font20}}) {
    SelectObject(canvas->dc(), f);
    SetTextColor(canvas->dc(), RGB(255, 0, 0));
    TextOutA(canvas->dc(), 3, 5, text, static_cast<int>(std::strlen(text)));
  }
  EXPECT_NE(smaller.Painted(RGB(255, 0, 0)), painted);
  EXPECT_EQ(again.Painted(RGB(255, 0, 0)), painted);
  for (Canvas* canvas : {&c, &smaller, &again}) {
    DeleteDC(canvas->m_dc);
    canvas->m_dc = nullptr;
  }
  for (HFONT f : {font, font19, font20}) EXPECT_TRUE(DeleteObject(f));
}

TEST(GdiText, CjkCharactersComeFromTheFallBackFont) {
  Canvas c(120, 30);
  HFONT font = SerifFont(-20);
  SelectObject(c.dc(), font);
  SetTextColor(c.dc(), RGB(0, 0, 255));
  const std::string text = "\xe5\x8e\x9f\xe5\xa7\x8b";  // two ideographs, UTF-8
  TextOutA(c.dc(), 0, 0, text.c_str(), static_cast<int>(text.size()));
  const auto painted = c.Painted(RGB(0, 0, 255));
  EXPECT_GT(painted.size(), 60u);
  int right = 0;
  for (auto [x, y] : painted) right = std::max(right, x + 1);
  EXPECT_GT(right, 30);  // two full-width glyphs side by side
  EXPECT_LE(right, 42);
  DeleteDC(c.m_dc);
  c.m_dc = nullptr;
  DeleteObject(font);
}

TEST(GdiText, TextPastEveryEdgeIsClipped) {
  // Each placement on a canvas of its own, with where its pixels may appear: a row that ran on
  // past the right edge would show at the next row's left, one past the bottom of a bottom-up
  // bitmap would land before its first byte (the sanitizer build catches that).
  struct Case {
    int x, y;
    int minX, maxY;  // painted pixels lie at x >= minX and y <= maxY
    bool paints;
  };
  for (const Case& k : {Case{30, 0, 28, 11, true}, Case{-15, -10, 0, 11, true}, Case{0, 6, 0, 11, true},
                        Case{-2000000000, 0, 0, 11, false}, Case{0, 2000000000, 0, 11, false},
                        Case{2000000000, 0, 0, 11, false}}) {
    Canvas c(40, 12);
    HFONT font = SerifFont(-20);
    SelectObject(c.dc(), font);
    SetTextColor(c.dc(), RGB(255, 0, 0));
    EXPECT_TRUE(TextOutA(c.dc(), k.x, k.y, "WgM", 3));
    const auto painted = c.Painted(RGB(255, 0, 0));
    EXPECT_EQ(!painted.empty(), k.paints) << k.x << "," << k.y;
    for (auto [x, y] : painted) {
      EXPECT_GE(x, k.minX) << k.x << "," << k.y;
      EXPECT_LE(y, k.maxY) << k.x << "," << k.y;
    }
    DeleteDC(c.m_dc);
    c.m_dc = nullptr;
    DeleteObject(font);
  }
}

TEST(GdiObjects, LifetimesOfSelectedStockAndStaleObjects) {
  Canvas c(4, 4);
  // A bitmap selected into a DC is not deleted; once the DC is gone it is.
  EXPECT_FALSE(DeleteObject(c.m_bitmap));
  HPEN pen = Pen(RGB(9, 9, 9));
  HGDIOBJ previous = SelectObject(c.dc(), pen);
  EXPECT_EQ(previous, GetStockObject(BLACK_PEN));
  EXPECT_TRUE(DeleteObject(previous));  // a stock object survives being deleted
  EXPECT_EQ(SelectObject(c.dc(), previous), pen);
  EXPECT_TRUE(DeleteObject(pen));
  SetLastError(0);
  EXPECT_EQ(SelectObject(c.dc(), pen), nullptr);  // stale
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(DeleteDC(c.m_dc));
  EXPECT_FALSE(DeleteDC(c.m_dc));
  EXPECT_FALSE(TextOutA(c.m_dc, 0, 0, "x", 1));
  c.m_dc = nullptr;
  EXPECT_TRUE(DeleteObject(c.m_bitmap));
  c.m_bitmap = nullptr;
  // The screen answers the dots per inch fonts are sized for.
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  EXPECT_EQ(GetMapMode(screen), MM_TEXT);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  // Pens other than solid geometric ones with a solid brush are not offered.
  const LOGBRUSH hatched{2, 0, 0};
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | PS_SOLID, 1, &hatched, 0, nullptr), nullptr);
  const LOGBRUSH solid{BS_SOLID, 0, 0};
  EXPECT_EQ(ExtCreatePen(PS_GEOMETRIC | 1 /* PS_DASH */, 1, &solid, 0, nullptr), nullptr);
}

}  // namespace
