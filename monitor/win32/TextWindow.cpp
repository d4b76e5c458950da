/*
 * Shows a long text in a top-level window, a read-only field above an OK button. CreateTextWindow
 * registers the class, makes the window and its children, measures the text to choose the size and
 * returns the handle; ShowTextWindow calls it, then pumps messages until that handle no longer
 * names a window. The state is a heap object whose pointer sits in the window's user data:
 * WindowProc finds it there to lay out the children on WM_SIZE, and frees it when the window goes.
 * Both calls belong on one thread, as the loop reads that thread's queue.
 */
#include "TextWindow.h"

#include "WindowPlacement.h"

#include <algorithm>

namespace {

constexpr wchar_t kClassName[] = L"TTextWindow";
constexpr int kTextId = 100;  // not IDOK or IDCANCEL, whose commands close the window
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Owned by the window once its pointer is in GWLP_USERDATA; until then CreateTextWindow must free
// it and the font itself.
struct TTextWindow {
  HFONT font = nullptr;
  HWND text = nullptr, ok = nullptr;
  int dpi = kDesignDpi;
};

int Scale(const TTextWindow& self, int pixels) { return ScaleForDpi(pixels, self.dpi); }

void LayOut(HWND wnd, const TTextWindow& self) {
  RECT client{};
  ::GetClientRect(wnd, &client);
  const int margin = Scale(self, 8), buttonWidth = Scale(self, 75), buttonHeight = Scale(self, 25);
  // Three margins: above the text, between text and button, below the button. At 96 DPI a client
  // area 400 high leaves 400 - 24 - 25 = 351 for the text; one too low for the button gives 0, not
  // a negative height.
  const int textHeight = std::max(0, static_cast<int>(client.bottom) - 3 * margin - buttonHeight);
  ::MoveWindow(self.text, margin, margin, std::max(0, static_cast<int>(client.right) - 2 * margin), textHeight, TRUE);
  ::MoveWindow(self.ok, std::max(margin, static_cast<int>(client.right) - margin - buttonWidth),
               margin + textHeight + margin, buttonWidth, buttonHeight, TRUE);
}

LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null for the messages that arrive while CreateWindowExW still runs, and again after
  // WM_NCDESTROY, so the cases below test it.
  auto* self = reinterpret_cast<TTextWindow*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
  switch (msg) {
    case WM_SIZE:
      if (self != nullptr) LayOut(wnd, *self);
      return 0;
    case WM_COMMAND:
      // OK, Enter or Esc (IsDialogMessage's IDOK and IDCANCEL); not the field's notifications.
      if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) ::DestroyWindow(wnd);
      return 0;
    // The last message a window gets, after its children are destroyed: the field no longer uses
    // the font, so it can be deleted here.
    case WM_NCDESTROY:
      if (self != nullptr) {
        ::DeleteObject(self->font);
        delete self;
        ::SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
      }
      break;
    default: break;
  }
  return ::DefWindowProcW(wnd, msg, wParam, lParam);
}

}  // namespace

HWND CreateTextWindow(const std::wstring& title, const std::wstring& text) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  // A class name can be registered only once in a process, so the static keeps the first result
  // for later windows.
  static const bool registered = [&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowProc;
    wc.hInstance = instance;
    wc.hIcon = ::LoadIconW(instance, L"MAINICON");
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return nullptr;

  auto* self = new TTextWindow;
  self->dpi = WindowDpi(nullptr);
  // The help's columns line up in a fixed-pitch font.
  self->font =
      ::CreateFontW(-Scale(*self, 13), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
  const HWND wnd = ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, title.c_str(), kStyle, CW_USEDEFAULT,
                                     CW_USEDEFAULT, 100, 100, nullptr, nullptr, instance, nullptr);
  // The pointer is not in the window yet, so WM_NCDESTROY has not freed anything and this is the
  // only delete.
  if (wnd == nullptr) {
    ::DeleteObject(self->font);
    delete self;
    return nullptr;
  }
  ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  // The text with CR LF line ends, as the field shows lines.
  std::wstring lines;
  for (wchar_t c : text) lines += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
  self->text =
      ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", lines.c_str(),
                        WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                            ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                        0, 0, 0, 0, wnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), instance, nullptr);
  self->ok = ::CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                               wnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
  ::SendMessageW(self->text, WM_SETFONT, reinterpret_cast<WPARAM>(self->font), FALSE);
  ::SendMessageW(self->ok, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);

  // As large as the text needs, within 90 % of the work area, centred on it.
  const HDC dc = ::GetDC(self->text);
  // WM_SETFONT does not select the font into a DC from GetDC; without this the text would be
  // measured in the default font.
  const HGDIOBJ old = ::SelectObject(dc, self->font);
  RECT extent{0, 0, 0, 0};
  ::DrawTextW(dc, lines.c_str(), static_cast<int>(lines.size()), &extent, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
  ::SelectObject(dc, old);
  ::ReleaseDC(self->text, dc);
  const int margin = Scale(*self, 8);
  // The same margins and button height as LayOut takes off, plus room for the field's scroll bar,
  // its border and a little spare.
  const SIZE wanted = OuterSize(extent.right + 2 * margin + ::GetSystemMetrics(SM_CXVSCROLL) + Scale(*self, 12),
                                extent.bottom + 3 * margin + Scale(*self, 25) + Scale(*self, 8), self->dpi, kStyle,
                                WS_EX_CONTROLPARENT);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(wnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  // On a work area 1920 wide the limit is 1728; a longer text is reached with the field's scroll
  // bars.
  const int width = std::min<int>(wanted.cx, (work.right - work.left) * 9 / 10);
  const int height = std::min<int>(wanted.cy, (work.bottom - work.top) * 9 / 10);
  const int left = (work.left + work.right - width) / 2, top = (work.top + work.bottom - height) / 2;
  ::SetWindowPos(wnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  // The children were made with size 0, and WM_SIZE comes only if the size changed; this call
  // places them in either case.
  LayOut(wnd, *self);
  ::ShowWindow(wnd, SW_SHOWNORMAL);
  ::SetFocus(self->ok);
  return wnd;
}

void ShowTextWindow(const std::wstring& title, const std::wstring& text) {
  const HWND wnd = CreateTextWindow(title, text);
  if (wnd == nullptr) {
    ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
    return;
  }
  MSG msg{};
  // Closing destroys the window inside one of the calls below, which IsWindow then notices; no
  // WM_QUIT is needed. GetMessageW's 0 (WM_QUIT) and -1 (an error) end the loop too.
  while (::IsWindow(wnd) && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageW(wnd, &msg)) continue;  // Tab, Enter and Esc
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}
