// Top-level windows and the process image name: what a host check asks of the window manager
// and the process list. A window here is a record (class, title, visible, minimised, owning
// process) in one Z-ordered list; the newest window is on top, as on the desktop.
#pragma once
#include "win32/types.h"

constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;

HWND CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, void* hMenu, HINSTANCE hInstance, LPVOID lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
// Top-level windows only (parent null): the next window below childAfter (from the top when
// null) whose class and title match; a null class or title matches any.
HWND FindWindowExA(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsIconic(HWND hWnd);
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

HANDLE GetCurrentProcess();

namespace win32 {
// A window that belongs to another process of the same desktop, for tests of code that must
// tell its own windows from others'.
HWND CreateWindowOfProcess(DWORD processId, LPCSTR className, LPCSTR title, DWORD style);
}  // namespace win32
