// Where the monitor's windows go on the screen: the DPI a window is shown at, a size of the 96-DPI
// layout at a DPI, and a window's rectangle kept inside the work area of its monitor (the screen
// less the taskbar), so that no part of a window is out of reach, whatever the screen and its DPI.
#pragma once

#include "WindowPlace.h"

#include <windows.h>

#include <vector>

// The layout's values are pixels at 96 DPI.
constexpr int kDesignDpi = 96;
inline int ScaleForDpi(int pixels, int dpi) { return ::MulDiv(pixels, dpi, kDesignDpi); }

// The DPI `wnd` is shown at (the system's for a null window, or where the system cannot tell it per
// window).
int WindowDpi(HWND wnd);

// The outer size of a window of `style` and `exStyle` (without a menu) whose client area is
// `width` x `height` at `dpi`.
SIZE OuterSize(int width, int height, int dpi, DWORD style, DWORD exStyle = 0);

// `rect` moved into the work area of the monitor it is most on (or nearest to): as little as it
// takes, and made smaller only where it is larger than the work area.
RECT FitToWorkArea(const RECT& rect);

// The work areas of the monitors there are now, the primary's first.
std::vector<TWindowRect> MonitorWorkAreas();
