// A memory DC with a 32-bit DIB section selected, for tests that draw with GDI or compare
// against what GDI draws, read in logical (top-down) coordinates.
#pragma once
#include <gtest/gtest.h>
#include <wingdi.h>

#include <stdlib.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumetra_test {

using Pixel = std::pair<int, int>;

inline const uint8_t* PixelOf(const void* bits, int width, int height, bool bottomUp, int x, int y) {
  const int row = bottomUp ? height - 1 - y : y;
  return static_cast<const uint8_t*>(bits) + (static_cast<size_t>(row) * width + x) * 4;
}

// Every pixel of a 32-bit bitmap that is not all zero, with a check that it has exactly the
// colour (B, G, R and a zero fourth byte).
inline std::set<Pixel> PaintedPixels(const void* bits, int width, int height, bool bottomUp, COLORREF colour) {
  std::set<Pixel> painted;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = PixelOf(bits, width, height, bottomUp, x, y);
      if ((p[0] | p[1] | p[2] | p[3]) == 0) continue;
      EXPECT_EQ(p[0], GetBValue(colour)) << x << "," << y;
      EXPECT_EQ(p[1], GetGValue(colour)) << x << "," << y;
      EXPECT_EQ(p[2], GetRValue(colour)) << x << "," << y;
      EXPECT_EQ(p[3], 0) << x << "," << y;
      painted.insert({x, y});
    }
  return painted;
}

class Canvas {
 public:
  Canvas(int width, int height, bool bottomUp = true) : m_width(width), m_height(height), m_bottomUp(bottomUp) {
    BITMAPINFO bmi{};
    bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, bottomUp ? height : -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    m_bitmap = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &m_bits, nullptr, 0);
    HDC screen = GetDC(nullptr);
    m_dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    SelectObject(m_dc, m_bitmap);
  }
  ~Canvas() {
    DeleteDC(m_dc);
    DeleteObject(m_bitmap);
  }
  HDC dc() const { return m_dc; }
  const uint8_t* At(int x, int y) const { return PixelOf(m_bits, m_width, m_height, m_bottomUp, x, y); }
  std::set<Pixel> Painted(COLORREF colour) const { return PaintedPixels(m_bits, m_width, m_height, m_bottomUp, colour); }

  int m_width, m_height;
  bool m_bottomUp;
  void* m_bits = nullptr;
  HBITMAP m_bitmap = nullptr;
  HDC m_dc = nullptr;
};

// The overlay font at a height, as the painter asks for it.
inline HFONT SerifFont(int height) {
  return CreateFontA(height, 0, 0, 0, FW_MEDIUM, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Times New Roman");
}

constexpr COLORREF kRed = RGB(255, 0, 0);  // the overlay's text colour

struct Text {
  int x, y;
  std::string text;
};

// What plain GDI draws for these texts in red with the overlay font of the given pixel height,
// on a bitmap of the given size.
inline std::set<Pixel> DrawnByGdi(int width, int height, int fontPixels, const std::vector<Text>& texts) {
  Canvas c(width, height);
  HFONT font = SerifFont(-fontPixels);
  SelectObject(c.dc(), font);
  SetBkMode(c.dc(), TRANSPARENT);
  SetTextColor(c.dc(), kRed);
  for (const Text& t : texts) TextOutA(c.dc(), t.x, t.y, t.text.c_str(), static_cast<int>(t.text.size()));
  auto painted = c.Painted(kRed);
  DeleteDC(c.m_dc);
  c.m_dc = nullptr;
  DeleteObject(font);
  return painted;
}

// The UI language the string table is read in, for as long as the object lives.
class UiLanguage {
 public:
  explicit UiLanguage(int language) { setenv("LUMETRA_UI_LANGUAGE", std::to_string(language).c_str(), 1); }
  ~UiLanguage() { unsetenv("LUMETRA_UI_LANGUAGE"); }
  UiLanguage(const UiLanguage&) = delete;
  UiLanguage& operator=(const UiLanguage&) = delete;
};

}  // namespace lumetra_test
