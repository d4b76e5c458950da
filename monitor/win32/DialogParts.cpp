/*
 * Builds the dialogs' shared pieces: an empty dialog from a template in memory, its font, its
 * place and its label colours. The font takes two steps: OwnerFontAtDesignDpi brings the owner's
 * font to the design DPI, and RemakeFont scales that base to a given DPI, so repeated DPI changes
 * do not add up rounding errors.
 */
#include "DialogParts.h"

#include "WideText.h"
#include "WindowPlacement.h"

#include <algorithm>
#include <cwchar>
#include <vector>

HWND CreateEmptyDialog(HWND owner, const wchar_t* title, DWORD style, DWORD exStyle, DLGPROC proc, LPARAM param) {
  // The template: the style, no menu, the system's dialog class, the title; DWORD-aligned.
  const std::size_t titleChars = std::wcslen(title) + 1;
  // The zeros also set the template's control count to none. No font data follows the title, so
  // `style` must not contain DS_SETFONT.
  std::vector<DWORD> storage((sizeof(DLGTEMPLATE) + (2 + titleChars) * sizeof(WORD)) / sizeof(DWORD) + 1, 0);
  auto* dialog = reinterpret_cast<DLGTEMPLATE*>(storage.data());
  dialog->style = style;
  dialog->dwExtendedStyle = exStyle;
  auto* words = reinterpret_cast<WORD*>(dialog + 1);
  words[0] = 0;  // no menu
  words[1] = 0;  // the dialog class
  std::copy_n(title, titleChars, reinterpret_cast<wchar_t*>(words + 2));
  return ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), dialog, owner, proc, param);
}

LOGFONTW OwnerFontAtDesignDpi(HWND owner, int dpi) {
  LOGFONTW font{};
  const auto ownerFont = reinterpret_cast<HFONT>(::SendMessageW(owner, WM_GETFONT, 0, 0));
  if (ownerFont == nullptr || ::GetObjectW(ownerFont, sizeof font, &font) == 0)
    ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
  // A height of -15 at 120 DPI becomes -12 at 96; an unknown DPI (0 or less) leaves the height as
  // it is.
  font.lfHeight = ::MulDiv(font.lfHeight, kDesignDpi, dpi > 0 ? dpi : kDesignDpi);
  return font;
}

void CentreOverOwner(HWND dialog, HWND owner) {
  RECT outer{}, self{};
  ::GetWindowRect(owner, &outer);
  ::GetWindowRect(dialog, &self);
  const int width = self.right - self.left, height = self.bottom - self.top;
  // Half of the edges' sum less the width: an owner from 100 to 900 and a dialog 300 wide give
  // 350.
  const int left = static_cast<int>(outer.left + outer.right - width) / 2;
  const int top = static_cast<int>(outer.top + outer.bottom - height) / 2;
  const RECT fitted = FitToWorkArea({left, top, left + width, top + height});
  ::SetWindowPos(dialog, nullptr, fitted.left, fitted.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::string WindowTextUtf8(HWND wnd) {
  // One more for the null that GetWindowTextW writes; the resize then cuts the text to the
  // characters copied.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(wnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(wnd, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

HFONT RemakeFont(const LOGFONTW& base, int dpi, HFONT old, const std::vector<HWND>& controls) {
  LOGFONTW font = base;
  font.lfHeight = ScaleForDpi(base.lfHeight, dpi);
  const HFONT made = ::CreateFontIndirectW(&font);
  for (HWND control : controls) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
  // Deleted only now: until WM_SETFONT the controls still draw with the old font. The caller owns
  // the new one.
  if (old != nullptr) ::DeleteObject(old);
  return made;
}

INT_PTR PaintReasonLabel(HDC dc) {
  ::SetTextColor(dc, RGB(0xB0, 0x00, 0x00));
  ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
  // A system brush, which nobody has to delete.
  return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
}

void MoveToSuggestedRect(HWND dialog, LPARAM lParam) {
  if (const auto* suggested = reinterpret_cast<const RECT*>(lParam))
    ::SetWindowPos(dialog, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}
