#include "ImagePrint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ModuleUtils.h"
#include "PixelKernels.h"

namespace {

constexpr COLORREF kMagenta = 0xFF00FF;
constexpr COLORREF kGreen = 0x00FF00;
constexpr COLORREF kYellow = 0x00FFFF;
constexpr COLORREF kTextRed = 0x0000FF;

// String table ids of the captions.
constexpr UINT kIdsOriginal = 101;
constexpr UINT kIdsEnhanced = 102;
constexpr UINT kIdsFirstScene = 103;  // 103..107: the ambient modes 0..4

HPEN SolidPen(COLORREF colour) {
  const LOGBRUSH brush{BS_SOLID, colour, 0};
  return ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_SOLID, 1, &brush, 0, nullptr);
}

// Selects an object into the DC and deletes the one it replaced (the DC's own defaults are
// stock objects, which deleting leaves alone).
void SelectReplacing(HDC dc, HGDIOBJ object) {
  if (dc == nullptr || object == nullptr) return;
  if (HGDIOBJ previous = SelectObject(dc, object); previous != nullptr) DeleteObject(previous);
}

}  // namespace

int CImagePrint::FontSizeForWidth(int width) {
  switch (width) {
    case 640:
      return 140;
    case 320:
      return 100;
    default:  // 1280 and every other width
      return 150;
  }
}

CImagePrint::CImagePrint(int width, int height) {
  std::lock_guard lock(m_mutex);
  m_nWidth = width;
  m_nHeight = height;
  m_bEnabled = false;
  m_nFontSize = FontSizeForWidth(width);
  CreateGdiObjects();
}

CImagePrint::~CImagePrint() {
  std::lock_guard lock(m_mutex);
  // The DC goes first so that the bitmap, font and pens are no longer selected anywhere.
  if (m_hMemDC != nullptr) DeleteDC(m_hMemDC);
  for (HGDIOBJ object : {m_hBitmap, m_hFont, m_hPenMagenta, m_hPenGreen, m_hPenYellow})
    if (object != nullptr) DeleteObject(object);
}

void CImagePrint::CreateGdiObjects() {
  m_bih.biSize = sizeof(BITMAPINFOHEADER);
  m_bih.biWidth = m_nWidth;
  m_bih.biHeight = m_nHeight;
  m_bih.biPlanes = 1;
  m_bih.biBitCount = 32;
  m_bih.biCompression = BI_RGB;
  m_bmi.bmiHeader = m_bih;

  m_hBitmap = CreateDIBSection(nullptr, &m_bmi, DIB_RGB_COLORS, &m_pBits, nullptr, 0);
  HDC screen = GetDC(nullptr);
  m_hMemDC = CreateCompatibleDC(screen);
  if (m_hMemDC != nullptr) SetMapMode(m_hMemDC, GetMapMode(screen));
  SelectReplacing(m_hMemDC, m_hBitmap);

  const int points = (GetDeviceCaps(screen, LOGPIXELSY) * m_nFontSize) / 72;
  const int height = static_cast<int>(std::fabs(static_cast<float>(points * 0.1 + 0.5)));
  m_hFont = CreateFontA(-height, 0, 0, 0, FW_MEDIUM, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Times New Roman");
  SelectReplacing(m_hMemDC, m_hFont);

  m_hPenMagenta = SolidPen(kMagenta);
  m_hPenGreen = SolidPen(kGreen);
  m_hPenYellow = SolidPen(kYellow);

  if (m_hMemDC != nullptr) {
    SetBkMode(m_hMemDC, TRANSPARENT);
    SetTextColor(m_hMemDC, kTextRed);
    // Every drawing is tracked from the start, so a user of the canvas can clear and merge just
    // the part that was drawn on.
    SetBoundsRect(m_hMemDC, nullptr, DCB_RESET | DCB_ENABLE);
  }
  ReleaseDC(nullptr, screen);
}

void CImagePrint::AddLine(std::string line) {
  std::lock_guard lock(m_mutex);
  if (!m_bEnabled || m_nNextY >= m_nHeight) return;
  m_vLines.push_back(std::move(line));
  m_nNextY += kLineStep;
}

void CImagePrint::DrawLines(int draw) {
  std::lock_guard lock(m_mutex);
  m_nNextY = 0;
  if (draw != 0) {
    for (const std::string& line : m_vLines) {
      TextOutA(m_hMemDC, 0, m_nNextY, line.c_str(), static_cast<int>(line.size()));
      m_nNextY += kLineStep;
    }
  }
  m_vLines.clear();
  m_nNextY = 0;
}

void CImagePrint::DrawString(UINT id, int x, int y) {
  const int n = LoadStringA(GetModuleInstance(), id, m_szText, sizeof m_szText);
  TextOutA(m_hMemDC, x, y, m_szText, n);
}

void CImagePrint::DrawCaption(int mode) {
  std::lock_guard lock(m_mutex);
  DrawString(kIdsOriginal, m_nWidth / 4, 0);
  DrawString(kIdsEnhanced, 3 * m_nWidth / 4, 0);
  const std::string scene = GetSceneName(mode);
  TextOutA(m_hMemDC, 3 * m_nWidth / 4, kLineStep, scene.c_str(), static_cast<int>(scene.size()));
}

void CImagePrint::DrawRect(int x, int y, int w, int h) {
  if (m_hMemDC == nullptr) return;
  SelectObject(m_hMemDC, m_hPenGreen);
  MoveToEx(m_hMemDC, x, y, nullptr);
  LineTo(m_hMemDC, x, y + h - 1);
  MoveToEx(m_hMemDC, x + w - 1, y, nullptr);
  LineTo(m_hMemDC, x + w - 1, y + h - 1);
  MoveToEx(m_hMemDC, x, y, nullptr);
  LineTo(m_hMemDC, x + w - 1, y);
  MoveToEx(m_hMemDC, x, y + h - 1, nullptr);
  LineTo(m_hMemDC, x + w - 1, y + h - 1);
}

std::string CImagePrint::GetSceneName(int mode) {
  const UINT id = mode >= 0 && mode <= 4 ? kIdsFirstScene + static_cast<UINT>(mode) : kIdsEnhanced;
  char text[260];
  const int n = LoadStringA(GetModuleInstance(), id, text, sizeof text);
  return std::string(text, static_cast<size_t>(n > 0 ? n : 0));
}

void CImagePrint::SetEnabled(bool enabled) {
  std::lock_guard lock(m_mutex);
  m_bEnabled = enabled;
}

void CImagePrint::BeginDrawing() {
  if (m_hMemDC == nullptr) return;
  RECT last{};
  GetBoundsRect(m_hMemDC, &last, DCB_RESET);
  if (last.left < last.right && last.top < last.bottom)
    PatBlt(m_hMemDC, last.left, last.top, last.right - last.left, last.bottom - last.top, BLACKNESS);
  SetBoundsRect(m_hMemDC, nullptr, DCB_RESET | DCB_ENABLE);
}

void CImagePrint::MergeInto(unsigned char* frame, int pitch) {
  std::lock_guard lock(m_mutex);
  if (m_hMemDC == nullptr || m_pBits == nullptr || frame == nullptr) return;
  RECT drawn{};
  GetBoundsRect(m_hMemDC, &drawn, 0);
  // Whole YUY2 pixel pairs: a pair's chroma belongs to its left pixel.
  const LONG left = std::max<LONG>(drawn.left, 0) & ~1;
  const LONG right = std::min<LONG>((drawn.right + 1) & ~1, m_nWidth & ~1);
  const LONG top = std::max<LONG>(drawn.top, 0);
  const LONG bottom = std::min<LONG>(drawn.bottom, m_nHeight);
  if (left >= right || top >= bottom) return;
  // The bitmap is bottom-up: the frame's row y is the bitmap's row height - 1 - y.
  const int32_t stride = m_nWidth * 4;
  const auto* topRow = static_cast<const uint8_t*>(m_pBits) + static_cast<ptrdiff_t>(m_nHeight - 1 - top) * stride;
  MergeOverlayYUY2(topRow + static_cast<ptrdiff_t>(left) * 4, -stride,
                   frame + static_cast<ptrdiff_t>(top) * pitch + static_cast<ptrdiff_t>(left) * 2, pitch, right - left,
                   bottom - top);
}
