/*
 * Works out window sizes and positions from what user32 reports about DPI and monitors. Calls that
 * older systems lack are looked up at run time, once each, and have a fallback, so the program
 * still loads there. The results are plain values; apart from the looked-up pointers nothing is
 * kept between calls.
 */
#include "WindowPlacement.h"

#include <algorithm>

namespace {

// A function of user32 that older systems lack (per-monitor DPI came with Windows 10), or null.
template <typename Function>
Function User32Function(const char* name) {
  // The step through a plain function pointer type keeps compilers from warning about a cast
  // between unlike function types.
  return reinterpret_cast<Function>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

int WindowDpi(HWND wnd) {
  static const auto getDpiForWindow = User32Function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (wnd != nullptr && getDpiForWindow != nullptr)
    if (const UINT dpi = getDpiForWindow(wnd)) return static_cast<int>(dpi);
  // Reached for a null window, a missing function or an answer of 0: the screen's own DPI stands
  // in.
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kDesignDpi;
}

SIZE OuterSize(int width, int height, int dpi, DWORD style, DWORD exStyle) {
  static const auto adjustForDpi =
      User32Function<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
  RECT outer{0, 0, width, height};
  if (adjustForDpi == nullptr || !adjustForDpi(&outer, style, FALSE, exStyle, static_cast<UINT>(dpi)))
    ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  // The adjusted rectangle grows outwards from the client area, so left and top can be negative:
  // -8 to 808 is 816 wide.
  return {outer.right - outer.left, outer.bottom - outer.top};
}

RECT FitToWorkArea(const RECT& rect) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &monitor)) return rect;
  const RECT& work = monitor.rcWork;
  // The size is cut first: clamp needs its upper bound, the work area's right less the width, not
  // to fall below its left. In a work area from 0 to 1920, a 400-wide window at 1700 moves to
  // 1520.
  const int width = std::min<int>(rect.right - rect.left, work.right - work.left);
  const int height = std::min<int>(rect.bottom - rect.top, work.bottom - work.top);
  const int left = std::clamp<int>(rect.left, work.left, work.right - width);
  const int top = std::clamp<int>(rect.top, work.top, work.bottom - height);
  return {left, top, left + width, top + height};
}

std::vector<TWindowRect> MonitorWorkAreas() {
  std::vector<TWindowRect> areas;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        // TRUE goes on to the next monitor; FALSE would end the enumeration.
        if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
        auto& list = *reinterpret_cast<std::vector<TWindowRect>*>(data);
        const TWindowRect work{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
        if (info.dwFlags & MONITORINFOF_PRIMARY)
          list.insert(list.begin(), work);
        else
          list.push_back(work);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&areas));
  return areas;
}
