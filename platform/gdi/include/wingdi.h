// The GDI subset an overlay painter needs: memory device contexts over 32-bit DIB sections,
// TrueType fonts by face name and height, text out, geometric pens with move/line, PatBlt and
// the stock objects. Drawing goes straight into the DIB's bits, clipped to the bitmap. Text is
// drawn without anti-aliasing: every pixel is the text colour or untouched.
//
// GetDC and ReleaseDC belong to user32 on Windows (winuser.h); here the screen's device context
// is part of this stand-in, since it only serves as the source of CreateCompatibleDC and of
// the device capabilities.
#pragma once
#include <windows.h>

// ---- Handles -------------------------------------------------------------------------------
struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HFONT = HGDIOBJ;
using HPEN = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using COLORREF = DWORD;
using LPPOINT = POINT*;

#define RGB(r, g, b) \
  (static_cast<COLORREF>((static_cast<BYTE>(r)) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>((c) & 0xFF))
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xFF))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xFF))
#define CLR_INVALID 0xFFFFFFFFu
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))

// ---- Bitmaps -------------------------------------------------------------------------------
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

// Only 32-bit BI_RGB sections with one plane are offered; the pixels are zero (black) at
// creation, rows of width * 4 bytes, and the first pixel is 4096-byte aligned.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                         DWORD offset);

// ---- Device contexts -----------------------------------------------------------------------
HDC GetDC(HWND hWnd);  // only the screen (hWnd null) is offered
int ReleaseDC(HWND hWnd, HDC hdc);
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);

constexpr int MM_TEXT = 1;
int GetMapMode(HDC hdc);
int SetMapMode(HDC hdc, int mode);  // only MM_TEXT: one logical unit is one pixel, y down

constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
int GetDeviceCaps(HDC hdc, int index);

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
BOOL DeleteObject(HGDIOBJ h);  // stock objects stay; an object selected into a DC is refused

constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
HGDIOBJ GetStockObject(int index);

// Bounds accumulation: with DCB_ENABLE the DC collects the rectangle of every pixel it draws,
// so a caller can clear or merge just that part of a bitmap.
constexpr UINT DCB_RESET = 0x0001;
constexpr UINT DCB_ACCUMULATE = 0x0002;
constexpr UINT DCB_SET = DCB_RESET | DCB_ACCUMULATE;
constexpr UINT DCB_ENABLE = 0x0004;
constexpr UINT DCB_DISABLE = 0x0008;
UINT SetBoundsRect(HDC hdc, const RECT* lprect, UINT flags);
UINT GetBoundsRect(HDC hdc, RECT* lprect, UINT flags);

// ---- Raster operations ---------------------------------------------------------------------
constexpr DWORD BLACKNESS = 0x00000042;
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop);  // BLACKNESS only

// ---- Fonts and text ------------------------------------------------------------------------
constexpr int FW_DONTCARE = 0;
constexpr int FW_NORMAL = 400;
constexpr int FW_MEDIUM = 500;
constexpr int FW_SEMIBOLD = 600;
constexpr int FW_BOLD = 700;
constexpr DWORD ANSI_CHARSET = 0;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD GB2312_CHARSET = 134;
constexpr DWORD CHINESEBIG5_CHARSET = 136;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD CLIP_DEFAULT_PRECIS = 0;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD NONANTIALIASED_QUALITY = 3;
constexpr DWORD DEFAULT_PITCH = 0;

// Height < 0: the character height (em) in pixels; > 0: the cell height (ascent + descent);
// 0: a default height. "Times New Roman" is Liberation Serif, which has its metrics; every
// other name is that font too. Characters the font lacks come from a CJK font. Weights from
// 600 up take the bold face. Width, escapement and orientation must be 0.
HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName);

constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// Only transparent text is drawn: the painter never asks for an opaque background, so a DC in
// OPAQUE mode draws its text the same way.
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);

// The string is in the ANSI code page (UTF-8 here). (x, y) is the top left of the text cell;
// control characters draw nothing and take no room.
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR lpString, int c);

// ---- Pens and lines ------------------------------------------------------------------------
constexpr DWORD PS_SOLID = 0x00000000;
constexpr DWORD PS_ENDCAP_ROUND = 0x00000000;
constexpr DWORD PS_ENDCAP_SQUARE = 0x00000100;
constexpr DWORD PS_ENDCAP_FLAT = 0x00000200;
constexpr DWORD PS_GEOMETRIC = 0x00010000;
constexpr UINT BS_SOLID = 0;
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};
// Only solid geometric pens with a solid brush and no style entries.
HPEN ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD cStyle, const DWORD* pstyle);
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
// Draws from the current position to (x, y) without painting (x, y), and moves there.
BOOL LineTo(HDC hdc, int x, int y);
