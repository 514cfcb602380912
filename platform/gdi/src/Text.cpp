// Fonts and text on FreeType. Every face name resolves to Liberation Serif, which has the
// metrics of Times New Roman (the one face the module asks for); characters it lacks, such as
// the Chinese captions, come from a CJK font of the system. Glyphs are rendered in FreeType's
// monochrome mode, since an overlay is keyed on every non-zero pixel and grey edges would
// show as solid colour.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstring>
#include <unistd.h>

#include "gdi_internal.h"

namespace gdi {

class FontFaces {
 public:
  ~FontFaces() {
    for (FT_Face f : faces)
      if (f != nullptr) FT_Done_Face(f);
  }
  std::vector<FT_Face> faces;  // the serif face first, then the fall-back
};

Font::Font() : Object(Kind::Font) {}
Font::~Font() = default;

namespace {

// Done when the library is unloaded or the process ends; every font's faces are gone by then,
// since fonts made later are destroyed earlier (the stock font makes the library first).
struct FreeTypeLibrary {
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~FreeTypeLibrary() {
    if (library != nullptr) FT_Done_FreeType(library);
  }
  FT_Library library = nullptr;
};

FT_Library Library() {
  static FreeTypeLibrary instance;
  return instance.library;
}

const char* const kSerifRegular[] = {
    "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
};
const char* const kSerifBold[] = {
    "/usr/share/fonts/truetype/liberation/LiberationSerif-Bold.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf",
};
const char* const kCjk[] = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

template <size_t N>
FT_Face OpenFirst(const char* const (&paths)[N]) {
  for (const char* path : paths) {
    if (access(path, R_OK) != 0) continue;
    FT_Face face = nullptr;
    if (FT_New_Face(Library(), path, 0, &face) == 0) return face;
  }
  return nullptr;
}

// The em size in pixels for a CreateFont height: a negative height is the em itself, a
// positive one the cell (the Windows ascent plus descent of the font's OS/2 table).
int EmPixels(FT_Face face, int height) {
  if (height < 0) return -height;
  if (height == 0) height = -16;  // 12 points at 96 dpi
  if (height < 0) return -height;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const double cell = os2 != nullptr ? os2->usWinAscent + os2->usWinDescent : face->ascender - face->descender;
  if (cell <= 0) return height;
  return std::max(1, static_cast<int>(std::lround(height * face->units_per_EM / cell)));
}

int AscentPixels(FT_Face face, int em) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const double ascent = os2 != nullptr ? os2->usWinAscent : face->ascender;
  return static_cast<int>(std::lround(ascent * em / face->units_per_EM));
}

Glyph Render(FT_Face face, FT_UInt index) {
  Glyph g;
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO) != 0) return g;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) return g;
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bm = slot->bitmap;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int>(bm.width);
  g.rows = static_cast<int>(bm.rows);
  g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  g.mask.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows), 0);
  for (int r = 0; r < g.rows; ++r) {
    const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
    for (int c = 0; c < g.width; ++c)
      g.mask[static_cast<size_t>(r) * g.width + c] = (src[c >> 3] >> (7 - (c & 7))) & 1;
  }
  return g;
}

// Decodes the next UTF-8 character; ill-formed bytes are skipped one at a time.
bool NextChar(const unsigned char*& p, const unsigned char* end, char32_t* ch) {
  while (p < end) {
    const unsigned char b = *p;
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || end - p <= extra) {
      ++p;
      continue;
    }
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    bool ok = true;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    if (!ok) {
      ++p;
      continue;
    }
    p += extra + 1;
    *ch = c;
    return true;
  }
  return false;
}

}  // namespace

bool OpenFont(Font& font) {
  if (font.faces) return true;
  if (font.failed || Library() == nullptr) return false;
  auto faces = std::make_unique<FontFaces>();
  FT_Face serif = font.bold ? OpenFirst(kSerifBold) : nullptr;
  if (serif == nullptr) serif = OpenFirst(kSerifRegular);
  FT_Face cjk = OpenFirst(kCjk);
  if (serif == nullptr && cjk == nullptr) {
    font.failed = true;
    return false;
  }
  FT_Face first = serif != nullptr ? serif : cjk;
  const int em = EmPixels(first, font.requestedHeight);
  for (FT_Face f : {serif, cjk}) {
    if (f == nullptr) continue;
    FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(em));
    faces->faces.push_back(f);
  }
  font.ascent = AscentPixels(first, em);
  font.faces = std::move(faces);
  return true;
}

const Glyph* GlyphOf(Font& font, char32_t ch) {
  if (auto it = font.glyphs.find(ch); it != font.glyphs.end()) return &it->second;
  if (!OpenFont(font)) return nullptr;
  Glyph g;
  bool found = false;
  for (FT_Face f : font.faces->faces) {
    if (FT_UInt index = FT_Get_Char_Index(f, ch); index != 0) {
      g = Render(f, index);
      found = true;
      break;
    }
  }
  // A character no font has draws the serif face's missing-glyph box, as GDI draws the
  // font's default character.
  if (!found) g = Render(font.faces->faces.front(), 0);
  return &font.glyphs.emplace(ch, std::move(g)).first->second;
}

Font* StockFont() {
  Library();  // made before the stock font, so it is done after the font's faces
  static Font font;
  static Font* registered = [] {
    font.requestedHeight = -16;
    font.stock = true;
    RegisterObject(&font);
    return &font;
  }();
  return registered;
}

}  // namespace gdi

using namespace gdi;

HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName) {
  std::lock_guard lock(Lock());
  if (cWidth != 0 || cEscapement != 0 || cOrientation != 0 || cWeight < 0 || cWeight > 1000 || cHeight == INT32_MIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto font = std::make_unique<Font>();
  font->requestedHeight = cHeight;
  font->bold = cWeight >= FW_SEMIBOLD;
  // The font files are opened here, so a system without any of them fails the creation
  // instead of every later text out.
  if (!OpenFont(*font)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  Font* f = font.release();
  RegisterObject(f);
  return reinterpret_cast<HFONT>(f);
}

int SetBkMode(HDC hdc, int mode) {
  return ExchangeDc(hdc, &Dc::bkMode, mode, mode == TRANSPARENT || mode == OPAQUE, 0);
}

int GetBkMode(HDC hdc) { return ReadDc(hdc, &Dc::bkMode, 0); }

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  return ExchangeDc<COLORREF>(hdc, &Dc::textColor, color & 0x00FFFFFF, true, CLR_INVALID);
}

COLORREF GetTextColor(HDC hdc) { return ReadDc<COLORREF>(hdc, &Dc::textColor, CLR_INVALID); }

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  if (c < 0 || (lpString == nullptr && c > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dc->font == nullptr || !OpenFont(*dc->font)) return FALSE;
  const Bitmap* b = dc->bitmap;
  if (b == nullptr || b->bits == nullptr) return TRUE;
  const auto* p = reinterpret_cast<const unsigned char*>(lpString);
  const unsigned char* end = p + c;
  int64_t penX = x;
  const int64_t baseline = int64_t{y} + dc->font->ascent;
  char32_t ch = 0;
  while (NextChar(p, end, &ch)) {
    if (ch < 0x20 || ch == 0x7F) continue;
    const Glyph* g = GlyphOf(*dc->font, ch);
    if (g == nullptr) continue;
    const int64_t left = penX + g->left;
    const int64_t top = baseline - g->top;
    // Glyphs wholly outside the bitmap cost nothing but their advance.
    if (left < b->width && left + g->width > 0 && top < b->height && top + g->rows > 0) {
      for (int r = 0; r < g->rows; ++r)
        for (int col = 0; col < g->width; ++col)
          if (g->mask[static_cast<size_t>(r) * g->width + col] != 0)
            PutPixel(*dc, static_cast<int>(left + col), static_cast<int>(top + r), dc->textColor);
    }
    penX += g->advance;
    if (penX > int64_t{b->width} + 64) break;  // the rest of the string lies right of the bitmap
  }
  return TRUE;
}
