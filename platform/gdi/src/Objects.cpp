// Device contexts, DIB sections, pens, lines, PatBlt and the stock objects.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "gdi_internal.h"

namespace gdi {
namespace {

// The tables and stock objects are statics of their own, not heap blocks, so that a module
// that links this library and is unloaded takes them with it.
std::unordered_set<Object*>& Objects() {
  static std::unordered_set<Object*> objects;
  return objects;
}
std::unordered_set<Dc*>& Dcs() {
  static std::unordered_set<Dc*> dcs;
  return dcs;
}

// The screen: 96 dots per inch, as the painter's font sizes assume.
constexpr int kScreenDpi = 96;
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

Dc& ScreenDc() {
  static Dc screen = [] {
    Dc dc;
    dc.screen = true;
    return dc;
  }();
  static const bool registered = Dcs().insert(&screen).second;
  (void)registered;
  return screen;
}

template <class T>
T* Stock(T* object) {
  object->stock = true;
  Objects().insert(object);
  return object;
}

Pen MakePen(COLORREF color, bool null) {
  Pen p;
  p.color = color;
  p.null = null;
  return p;
}

Pen* StockPen(int index) {
  static Pen black = MakePen(RGB(0, 0, 0), false);
  static Pen white = MakePen(RGB(255, 255, 255), false);
  static Pen none = MakePen(0, true);
  static const bool registered = (Stock(&black), Stock(&white), Stock(&none), true);
  (void)registered;
  switch (index) {
    case BLACK_PEN:
      return &black;
    case WHITE_PEN:
      return &white;
    case NULL_PEN:
      return &none;
    default:
      return nullptr;
  }
}

// A fresh memory DC holds a 1x1 bitmap of its own kind; drawing into it has no visible effect.
Bitmap* StockBitmap() {
  static Bitmap bitmap;
  static Bitmap* registered = [] {
    bitmap.width = 1;
    bitmap.height = 1;
    return Stock(&bitmap);
  }();
  return registered;
}

void Select(Object*& slot, Object* object) {
  if (slot != nullptr) --slot->selections;
  slot = object;
  if (slot != nullptr) ++slot->selections;
}

template <class T>
void SelectInto(T*& slot, T* object) {
  Object* o = slot;
  Select(o, object);
  slot = object;
}

HGDIOBJ AsHandle(Object* o) { return reinterpret_cast<HGDIOBJ>(o); }

void DeselectAll(Dc& dc) {
  if (dc.bitmap != nullptr) --dc.bitmap->selections;
  if (dc.font != nullptr) --dc.font->selections;
  if (dc.pen != nullptr) --dc.pen->selections;
  dc.bitmap = nullptr;
  dc.font = nullptr;
  dc.pen = nullptr;
}

// Plots one point of a line with the DC's pen: a square of the pen's width centred on it, so
// a wider pen keeps flat ends along the line's direction.
void PlotPen(Dc& dc, int x, int y) {
  const int w = dc.pen->width;
  const int from = -(w - 1) / 2;
  for (int dy = from; dy < from + w; ++dy)
    for (int dx = from; dx < from + w; ++dx) PutPixel(dc, x + dx, y + dy, dc.pen->color);
}

}  // namespace

Bitmap::~Bitmap() { std::free(bits); }

uint8_t* Bitmap::Row(int y) const {
  if (bits == nullptr || y < 0 || y >= height) return nullptr;
  const int row = bottomUp ? height - 1 - y : y;
  return bits + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
}

std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}

Dc* FindDc(HDC hdc) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  ScreenDc();
  if (dc == nullptr || Dcs().count(dc) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return dc;
}

Object* FindObject(HGDIOBJ h) {
  auto* o = reinterpret_cast<Object*>(h);
  if (o == nullptr || Objects().count(o) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return o;
}

void AccumulateBounds(Dc& dc, int left, int top, int right, int bottom) {
  if (!dc.boundsEnabled || left >= right || top >= bottom) return;
  if (dc.boundsEmpty) {
    dc.bounds = {left, top, right, bottom};
    dc.boundsEmpty = false;
    return;
  }
  dc.bounds.left = std::min<LONG>(dc.bounds.left, left);
  dc.bounds.top = std::min<LONG>(dc.bounds.top, top);
  dc.bounds.right = std::max<LONG>(dc.bounds.right, right);
  dc.bounds.bottom = std::max<LONG>(dc.bounds.bottom, bottom);
}

void PutPixel(Dc& dc, int x, int y, COLORREF color) {
  Bitmap* b = dc.bitmap;
  if (b == nullptr || x < 0 || x >= b->width) return;
  uint8_t* row = b->Row(y);
  if (row == nullptr) return;
  uint8_t* p = row + static_cast<size_t>(x) * 4;
  p[0] = GetBValue(color);
  p[1] = GetGValue(color);
  p[2] = GetRValue(color);
  p[3] = 0;
  AccumulateBounds(dc, x, y, x + 1, y + 1);
}


void RegisterObject(Object* o) { Objects().insert(o); }
void UnregisterObject(Object* o) { Objects().erase(o); }

}  // namespace gdi

using namespace gdi;

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset) {
  std::lock_guard lock(Lock());
  if (ppvBits != nullptr) *ppvBits = nullptr;
  if (hdc != nullptr && FindDc(hdc) == nullptr) return nullptr;
  if (pbmi == nullptr || usage != DIB_RGB_COLORS || hSection != nullptr || offset != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = pbmi->bmiHeader;
  const int64_t width = h.biWidth;
  const int64_t height = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      width <= 0 || height <= 0 || width * height > (int64_t{1} << 28)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(width * height * 4);
  constexpr size_t kPage = 4096;
  void* bits = std::aligned_alloc(kPage, (bytes + kPage - 1) / kPage * kPage);
  if (bits == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memset(bits, 0, bytes);
  auto* b = new Bitmap();
  b->width = static_cast<int>(width);
  b->height = static_cast<int>(height);
  b->bottomUp = h.biHeight > 0;
  b->bits = static_cast<uint8_t*>(bits);
  RegisterObject(b);
  if (ppvBits != nullptr) *ppvBits = bits;
  return AsHandle(b);
}

HDC GetDC(HWND hWnd) {
  std::lock_guard lock(Lock());
  if (hWnd != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HDC>(&ScreenDc());
}

int ReleaseDC(HWND hWnd, HDC hdc) {
  std::lock_guard lock(Lock());
  return hWnd == nullptr && hdc == reinterpret_cast<HDC>(&ScreenDc()) ? 1 : 0;
}

HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard lock(Lock());
  if (hdc != nullptr && FindDc(hdc) == nullptr) return nullptr;
  auto* dc = new Dc();
  SelectInto(dc->bitmap, StockBitmap());
  SelectInto(dc->pen, StockPen(BLACK_PEN));
  if (Font* font = StockFont()) SelectInto(dc->font, font);
  Dcs().insert(dc);
  return reinterpret_cast<HDC>(dc);
}

BOOL DeleteDC(HDC hdc) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || dc->screen) return FALSE;
  DeselectAll(*dc);
  Dcs().erase(dc);
  delete dc;
  return TRUE;
}

int GetMapMode(HDC hdc) { return ReadDc(hdc, &Dc::mapMode, 0); }

int SetMapMode(HDC hdc, int mode) { return ExchangeDc(hdc, &Dc::mapMode, mode, mode == MM_TEXT, 0); }

int GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return 0;
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return kScreenDpi;
    case HORZRES:
      return dc->screen || dc->bitmap == nullptr ? kScreenWidth : dc->bitmap->width;
    case VERTRES:
      return dc->screen || dc->bitmap == nullptr ? kScreenHeight : dc->bitmap->height;
    case BITSPIXEL:
      return 32;
    default:
      return 0;
  }
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  Object* o = FindObject(h);
  if (dc == nullptr || o == nullptr) return nullptr;
  Object* previous = nullptr;
  switch (o->kind) {
    case Kind::Bitmap:
      // A bitmap lives in one memory DC at a time, and never in the screen's.
      if (dc->screen || (o->selections > 0 && dc->bitmap != o && !o->stock)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      previous = dc->bitmap;
      SelectInto(dc->bitmap, static_cast<Bitmap*>(o));
      break;
    case Kind::Font:
      previous = dc->font;
      SelectInto(dc->font, static_cast<Font*>(o));
      break;
    case Kind::Pen:
      previous = dc->pen;
      SelectInto(dc->pen, static_cast<Pen*>(o));
      break;
  }
  return AsHandle(previous);
}

BOOL DeleteObject(HGDIOBJ h) {
  std::lock_guard lock(Lock());
  Object* o = FindObject(h);
  if (o == nullptr) return FALSE;
  if (o->stock) return TRUE;
  if (o->selections > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  UnregisterObject(o);
  delete o;
  return TRUE;
}

HGDIOBJ GetStockObject(int index) {
  std::lock_guard lock(Lock());
  switch (index) {
    case WHITE_PEN:
    case BLACK_PEN:
    case NULL_PEN:
      return AsHandle(StockPen(index));
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT:
      return AsHandle(StockFont());
    default:
      return nullptr;
  }
}

UINT SetBoundsRect(HDC hdc, const RECT* lprect, UINT flags) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return 0;
  const UINT previous = (dc->boundsEmpty ? DCB_RESET : DCB_SET) | (dc->boundsEnabled ? DCB_ENABLE : DCB_DISABLE);
  if (flags & DCB_RESET) dc->boundsEmpty = true;
  if (flags & DCB_ENABLE) dc->boundsEnabled = true;
  if (flags & DCB_DISABLE) dc->boundsEnabled = false;
  if ((flags & DCB_ACCUMULATE) && lprect != nullptr) {
    const bool enabled = dc->boundsEnabled;
    dc->boundsEnabled = true;
    AccumulateBounds(*dc, lprect->left, lprect->top, lprect->right, lprect->bottom);
    dc->boundsEnabled = enabled;
  }
  return previous;
}

UINT GetBoundsRect(HDC hdc, RECT* lprect, UINT flags) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr || lprect == nullptr) return 0;
  *lprect = dc->boundsEmpty ? RECT{0, 0, 0, 0} : dc->bounds;
  const UINT state = (dc->boundsEmpty ? DCB_RESET : DCB_SET) | (dc->boundsEnabled ? DCB_ENABLE : DCB_DISABLE);
  if (flags & DCB_RESET) dc->boundsEmpty = true;
  return state;
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  if (rop != BLACKNESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A negative extent reaches left of or above the point, as GDI rectangles may.
  int64_t left = x, top = y, right = int64_t{x} + w, bottom = int64_t{y} + h;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  Bitmap* b = dc->bitmap;
  if (b == nullptr || b->bits == nullptr) return TRUE;
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, b->width);
  bottom = std::min<int64_t>(bottom, b->height);
  if (left >= right || top >= bottom) return TRUE;
  for (int64_t row = top; row < bottom; ++row)
    std::memset(b->Row(static_cast<int>(row)) + left * 4, 0, static_cast<size_t>((right - left) * 4));
  AccumulateBounds(*dc, static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                   static_cast<int>(bottom));
  return TRUE;
}

HPEN ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD cStyle, const DWORD* pstyle) {
  std::lock_guard lock(Lock());
  const DWORD endCap = iPenStyle & 0x00000F00;
  const bool known = (iPenStyle & ~(PS_GEOMETRIC | 0x00000F00u)) == PS_SOLID && (iPenStyle & PS_GEOMETRIC) != 0 &&
                     (endCap == PS_ENDCAP_FLAT || endCap == PS_ENDCAP_SQUARE || endCap == PS_ENDCAP_ROUND);
  if (!known || plbrush == nullptr || plbrush->lbStyle != BS_SOLID || cStyle != 0 || pstyle != nullptr ||
      cWidth == 0 || cWidth > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new Pen();
  p->color = plbrush->lbColor & 0x00FFFFFF;
  p->width = static_cast<int>(cWidth);
  RegisterObject(p);
  return AsHandle(p);
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  if (lppt != nullptr) *lppt = dc->position;
  dc->position = {x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDc(hdc);
  if (dc == nullptr) return FALSE;
  int64_t cx = dc->position.x, cy = dc->position.y;
  dc->position = {x, y};
  if (dc->pen == nullptr || dc->pen->null || dc->bitmap == nullptr || dc->bitmap->bits == nullptr) return TRUE;
  // A line wholly beyond one edge of the bitmap paints nothing; this also keeps far-off
  // coordinates from costing a walk along their whole length.
  const int64_t reach = dc->pen->width;
  const Bitmap* b = dc->bitmap;
  if ((cx < -reach && x < -reach) || (cy < -reach && y < -reach) || (cx >= b->width + reach && x >= b->width + reach) ||
      (cy >= b->height + reach && y >= b->height + reach))
    return TRUE;
  // Bresenham from the current position, stopping before the end point.
  const int64_t dx = std::llabs(x - cx), sx = cx < x ? 1 : -1;
  const int64_t dy = -std::llabs(y - cy), sy = cy < y ? 1 : -1;
  int64_t err = dx + dy;
  while (cx != x || cy != y) {
    PlotPen(*dc, static_cast<int>(cx), static_cast<int>(cy));
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      cx += sx;
    }
    if (e2 <= dx) {
      err += dx;
      cy += sy;
    }
  }
  return TRUE;
}
