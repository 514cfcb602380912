#include "win32/winuser.h"

#include <psapi.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <string>

namespace {

struct Window {
  uintptr_t id;
  std::string className;
  std::string title;
  bool visible;
  bool minimised;
  DWORD processId;
};

struct Desktop {
  std::mutex mutex;
  std::list<Window> zOrder;  // front = top
  uintptr_t next = 0x10000;
};

Desktop& desktop() {
  static Desktop* d = new Desktop;
  return *d;
}

Window* Find(Desktop& d, HWND hWnd) {
  const auto id = reinterpret_cast<uintptr_t>(hWnd);
  for (Window& w : d.zOrder)
    if (w.id == id) return &w;
  return nullptr;
}

HWND AddWindow(DWORD processId, LPCSTR className, LPCSTR title, DWORD style) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  const uintptr_t id = (d.next += 0x10);
  d.zOrder.push_front(Window{id, className ? className : "", title ? title : "", (style & WS_VISIBLE) != 0,
                             (style & WS_MINIMIZE) != 0, processId});
  return reinterpret_cast<HWND>(id);
}

}  // namespace

HWND CreateWindowExA(DWORD, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int, int, int, int, HWND, void*,
                     HINSTANCE, LPVOID) {
  return AddWindow(static_cast<DWORD>(::getpid()), lpClassName, lpWindowName, dwStyle);
}

namespace win32 {
HWND CreateWindowOfProcess(DWORD processId, LPCSTR className, LPCSTR title, DWORD style) {
  return AddWindow(processId, className, title, style);
}
}  // namespace win32

BOOL DestroyWindow(HWND hWnd) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  const auto id = reinterpret_cast<uintptr_t>(hWnd);
  const auto before = d.zOrder.size();
  d.zOrder.remove_if([id](const Window& w) { return w.id == id; });
  if (d.zOrder.size() == before) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  Window* w = Find(d, hWnd);
  if (w == nullptr) return FALSE;
  const BOOL wasVisible = w->visible;
  w->visible = nCmdShow != SW_HIDE;
  w->minimised = nCmdShow == SW_SHOWMINIMIZED;
  return wasVisible;
}

HWND FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
  if (hWndParent != nullptr) return nullptr;  // child windows are not modelled
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  auto it = d.zOrder.begin();
  if (hWndChildAfter != nullptr) {
    const auto id = reinterpret_cast<uintptr_t>(hWndChildAfter);
    it = std::find_if(d.zOrder.begin(), d.zOrder.end(), [id](const Window& w) { return w.id == id; });
    if (it == d.zOrder.end()) return nullptr;
    ++it;
  }
  for (; it != d.zOrder.end(); ++it) {
    if (lpszClass != nullptr && it->className != lpszClass) continue;
    if (lpszWindow != nullptr && it->title != lpszWindow) continue;
    return reinterpret_cast<HWND>(it->id);
  }
  return nullptr;
}

BOOL IsWindowVisible(HWND hWnd) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  const Window* w = Find(d, hWnd);
  return w != nullptr && w->visible;
}

BOOL IsIconic(HWND hWnd) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  const Window* w = Find(d, hWnd);
  return w != nullptr && w->minimised;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (lpString == nullptr || nMaxCount <= 0) return 0;
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  const Window* w = Find(d, hWnd);
  if (w == nullptr) {
    lpString[0] = '\0';
    return 0;
  }
  const size_t n = std::min(w->title.size(), static_cast<size_t>(nMaxCount - 1));
  std::memcpy(lpString, w->title.data(), n);
  lpString[n] = '\0';
  return static_cast<int>(n);
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  Desktop& d = desktop();
  std::lock_guard lock(d.mutex);
  const Window* w = Find(d, hWnd);
  if (w == nullptr) return 0;
  if (lpdwProcessId != nullptr) *lpdwProcessId = w->processId;
  return 1;  // one UI thread per window owner
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

DWORD K32GetModuleFileNameExA(HANDLE hProcess, HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (hProcess != GetCurrentProcess() || hModule != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  // Like the system call, a path longer than the buffer arrives cut (and terminated).
  const size_t copied = std::min(static_cast<size_t>(n), static_cast<size_t>(nSize - 1));
  std::memcpy(lpFilename, path, copied);
  lpFilename[copied] = '\0';
  return static_cast<DWORD>(copied);
}
