// What the window's dialogs (Port, Macros) share: each is an empty dialog made in code, its controls
// placed in pixels, in the owner's font at the dialog's DPI, put over the owner when first shown.
#pragma once

#include "Win32Headers.h"

#include <string>
#include <vector>

// Makes a hidden dialog titled `title`, owned by `owner`; `param` reaches `proc` with WM_INITDIALOG.
HWND CreateEmptyDialog(HWND owner, const wchar_t* title, DWORD style, DWORD exStyle, DLGPROC proc, LPARAM param);
// The owner's font (else the system's GUI font) as it would be at 96 DPI, the owner being at `dpi`.
LOGFONTW OwnerFontAtDesignDpi(HWND owner, int dpi);
// Centres `dialog` over `owner`, inside the work area of the monitor it is on.
void CentreOverOwner(HWND dialog, HWND owner);
// A control's text, UTF-8.
std::string WindowTextUtf8(HWND wnd);
// The font `base` (at 96 DPI) made at `dpi` and given to `controls`; `old` deleted. Answers the new one.
HFONT RemakeFont(const LOGFONTW& base, int dpi, HFONT old, const std::vector<HWND>& controls);
// WM_CTLCOLORSTATIC of a dialog's reason label: dark red on the dialog's face; answers the brush.
INT_PTR PaintReasonLabel(HDC dc);
// WM_DPICHANGED: the dialog to the place and size the system suggests (`lParam`).
void MoveToSuggestedRect(HWND dialog, LPARAM lParam);

// The dialog procedure of a dialog class `T` made with CreateEmptyDialog(..., &DialogProcOf<T>,
// this): the object kept in DWLP_USER, its handle (`T::FHandle`) set at WM_INITDIALOG and cleared at
// WM_NCDESTROY, every other message to `T::Handle`.
template <class T>
INT_PTR CALLBACK DialogProcOf(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* self = reinterpret_cast<T*>(lParam);
    self->FHandle = wnd;
    ::SetWindowLongPtrW(wnd, DWLP_USER, lParam);
    return FALSE;  // the focus is set when the dialog shows
  }
  auto* self = reinterpret_cast<T*>(::GetWindowLongPtrW(wnd, DWLP_USER));
  if (self == nullptr) return FALSE;
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(wnd, DWLP_USER, 0);
    self->FHandle = nullptr;
    return FALSE;
  }
  return self->Handle(msg, wParam, lParam);
}
