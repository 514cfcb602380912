// The objects behind the GDI handles. A handle is the address of its object; every call looks
// the address up among the live objects first, so a stale or foreign handle fails cleanly.
// One lock serialises all calls: GDI objects are small and the painter draws a few lines a
// frame, so there is nothing to gain from finer locking.
#pragma once
#include <wingdi.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace gdi {

enum class Kind { Bitmap, Font, Pen };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
  int selections = 0;  // DCs that hold it selected
};

struct Bitmap final : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  ~Bitmap() override;
  int width = 0;
  int height = 0;
  bool bottomUp = true;
  uint8_t* bits = nullptr;  // null for the stock 1x1 bitmap of a fresh memory DC
  // The address of logical row y (0 at the top), or null outside the bitmap.
  uint8_t* Row(int y) const;
};

struct Pen final : Object {
  Pen() : Object(Kind::Pen) {}
  bool null = false;
  COLORREF color = 0;
  int width = 1;
};

struct Glyph {
  int left = 0;     // from the pen position to the first column
  int top = 0;      // from the baseline up to the first row
  int width = 0;
  int rows = 0;
  int advance = 0;  // whole pixels
  std::vector<uint8_t> mask;  // width * rows, 1 where the glyph covers the pixel
};

class FontFaces;  // FreeType faces of one font (Text.cpp)

struct Font final : Object {
  Font();
  ~Font() override;
  int requestedHeight = 0;
  bool bold = false;
  std::unique_ptr<FontFaces> faces;  // opened on first use
  bool failed = false;               // no font file could be opened
  int ascent = 0;
  std::unordered_map<char32_t, Glyph> glyphs;
};

struct Dc {
  bool screen = false;
  Bitmap* bitmap = nullptr;
  Font* font = nullptr;
  Pen* pen = nullptr;
  COLORREF textColor = 0;
  int bkMode = OPAQUE;
  int mapMode = MM_TEXT;
  POINT position{0, 0};
  bool boundsEnabled = false;
  bool boundsEmpty = true;
  RECT bounds{0, 0, 0, 0};
};

std::mutex& Lock();
// Lookups under Lock(): null (with ERROR_INVALID_HANDLE set) for a handle that is not live.
Dc* FindDc(HDC hdc);
Object* FindObject(HGDIOBJ h);

// One member of a DC read, or replaced (returning the old value), for the Get/Set pairs; `fail`
// for a handle that is not live or a value that is refused.
template <class T>
T ReadDc(HDC hdc, T Dc::*member, T fail) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  return dc != nullptr ? dc->*member : fail;
}
template <class T>
T ExchangeDc(HDC hdc, T Dc::*member, T value, bool valid, T fail) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return fail;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return fail;
  }
  const T previous = dc->*member;
  dc->*member = value;
  return previous;
}

void RegisterObject(Object* o);
void UnregisterObject(Object* o);

// Writes one pixel of the DC's bitmap in the colour, when it lies inside the bitmap.
void PutPixel(Dc& dc, int x, int y, COLORREF color);
// Adds a rectangle (right and bottom exclusive, already clipped) to the DC's bounds.
void AccumulateBounds(Dc& dc, int left, int top, int right, int bottom);

// Text.cpp
Font* StockFont();
const Glyph* GlyphOf(Font& font, char32_t ch);
bool OpenFont(Font& font);

}  // namespace gdi
