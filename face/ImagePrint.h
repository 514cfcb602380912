// CImagePrint: a drawing surface for the frame's overlays. A 32-bit bottom-up DIB section of
// the frame's size in a memory DC, with a font and pens, into which status lines, the demo
// captions and a rectangle are drawn; the transform merges its non-black pixels into the frame.
#pragma once
#include <windows.h>
#include <wingdi.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CImagePrint {
 public:
  // Line spacing of the status lines and captions, in pixels.
  static constexpr int kLineStep = 25;

  CImagePrint(int width, int height);
  ~CImagePrint();
  CImagePrint(const CImagePrint&) = delete;
  CImagePrint& operator=(const CImagePrint&) = delete;

  // Queues a status line while enabled and while there is room below the last one.
  void AddLine(std::string line);
  // Draws the queued lines from the top when draw is non-zero; empties the queue either way.
  void DrawLines(int draw);
  // The demo captions: the original's over the left half, the enhanced one and the ambient
  // mode's name over the right half.
  void DrawCaption(int mode);
  // The outline of a rectangle in green; no lock, the frame road is the only drawer.
  void DrawRect(int x, int y, int w, int h);
  std::string GetSceneName(int mode);

  // Clears what was drawn since the last call (the rest of the bitmap is black already) and
  // starts collecting the bounds of what is drawn next.
  void BeginDrawing();
  // Merges what was drawn since BeginDrawing into a YUY2 frame of the canvas's size (top-down
  // rows at pitch), under the canvas's mutex. Frame pixels the drawing did not touch keep their
  // bytes, and the cost follows the drawn area, not the frame.
  void MergeInto(unsigned char* frame, int pitch);

  // The canvas switch of the debug overlay, taken under the canvas's mutex.
  void SetEnabled(bool enabled);
  // Font size in tenths of a point for a frame width.
  static int FontSizeForWidth(int width);

  // What the transform reads directly: the pixels, the DC, the size, and the mutex it holds
  // while it reads the pixels.
  void* m_pBits = nullptr;
  HDC m_hMemDC = nullptr;
  BITMAPINFO m_bmi{};
  std::mutex m_mutex;

 private:
  void CreateGdiObjects();
  // Loads a string of the module's table into m_szText and draws it at (x, y).
  void DrawString(UINT id, int x, int y);

  HBITMAP m_hBitmap = nullptr;
  HFONT m_hFont = nullptr;
  BITMAPINFOHEADER m_bih{};
  HPEN m_hPenMagenta = nullptr;
  HPEN m_hPenGreen = nullptr;
  HPEN m_hPenYellow = nullptr;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  int32_t m_nNextY = 0;
  std::vector<std::string> m_vLines;
  bool m_bEnabled = false;
  int32_t m_nFontSize = 150;
  char m_szText[260] = {};
};
