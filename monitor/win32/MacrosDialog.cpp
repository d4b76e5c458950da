#include "MacrosDialog.h"

#include "DialogParts.h"
#include "WideText.h"
#include "WindowPlacement.h"

namespace {

constexpr int kClientWidth = 372, kClientHeight = 409;
constexpr int kRowTop = 8, kRowStep = 27;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

}  // namespace

TMacrosDialog::TMacrosDialog(HWND owner, int dpi, TTake take) : FTake(std::move(take)), FOwner(owner), FDpi(dpi) {
  FBaseFont = OwnerFontAtDesignDpi(owner, dpi);
  MakeFont();
  CreateEmptyDialog(owner, L"Macros", kStyle, kExStyle, &DialogProcOf<TMacrosDialog>, reinterpret_cast<LPARAM>(this));
  if (FHandle == nullptr) return;

  // The controls in their tab order: each label just before its field, then the reason and the buttons.
  auto make = [&](const wchar_t* className, const std::wstring& text, DWORD style, DWORD exStyle, int id) {
    const HWND wnd =
        ::CreateWindowExW(exStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, FHandle,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    FControls.push_back(wnd);
    return wnd;
  };
  for (int key = 1; key <= TMacros::kKeys; ++key) {
    const int id = kLabelId + 2 * (key - 1);
    make(L"STATIC", L"F" + std::to_wstring(key), SS_LEFT | SS_NOPREFIX, 0, id);
    Fields[key - 1] = make(L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, id + 1);
  }
  ReasonLabel = make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, kReasonId);
  ::ShowWindow(ReasonLabel, SW_HIDE);
  OkButton = make(L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, IDOK);
  CancelButton = make(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, IDCANCEL);
  LayOut();
}

TMacrosDialog::~TMacrosDialog() {
  if (FHandle != nullptr) {
    if (Visible()) ::EnableWindow(FOwner, TRUE);
    ::DestroyWindow(FHandle);
  }
  if (FFont != nullptr) ::DeleteObject(FFont);
}

int TMacrosDialog::Scale(int pixels) const { return ScaleForDpi(pixels, FDpi); }

void TMacrosDialog::MakeFont() { FFont = RemakeFont(FBaseFont, FDpi, FFont, FControls); }

void TMacrosDialog::LayOut() {
  auto place = [this](int id, int left, int top, int width, int height) {
    ::SetWindowPos(::GetDlgItem(FHandle, id), nullptr, Scale(left), Scale(top), Scale(width), Scale(height),
                   SWP_NOZORDER | SWP_NOACTIVATE);
  };
  const SIZE outer = OuterSize(Scale(kClientWidth), Scale(kClientHeight), FDpi, kStyle, kExStyle);
  ::SetWindowPos(FHandle, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (int row = 0; row < TMacros::kKeys; ++row) {
    const int top = kRowTop + row * kRowStep;
    place(kLabelId + 2 * row, 8, top + 3, 32, 16);
    place(kLabelId + 2 * row + 1, 44, top, 320, 21);
  }
  place(kReasonId, 8, 332, 356, 32);
  place(IDOK, 208, 376, 75, 25);
  place(IDCANCEL, 289, 376, 75, 25);
}

void TMacrosDialog::FillFrom(const TMacros& macros) {
  for (int key = 1; key <= TMacros::kKeys; ++key) ::SetWindowTextW(Fields[key - 1], Wide(macros.Text(key)).c_str());
  ShowReason({});
}

TMacros::TTexts TMacrosDialog::Texts() const {
  TMacros::TTexts texts;
  for (int key = 1; key <= TMacros::kKeys; ++key) texts[key - 1] = WindowTextUtf8(Fields[key - 1]);
  return texts;
}

void TMacrosDialog::Show() {
  if (FHandle == nullptr) return;
  if (!FPlaced) {
    FPlaced = true;
    CentreOverOwner(FHandle, FOwner);
  }
  ::EnableWindow(FOwner, FALSE);
  ::ShowWindow(FHandle, SW_SHOW);
  ::SetForegroundWindow(FHandle);
  ::SendMessageW(FHandle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Fields[0]), TRUE);
}

void TMacrosDialog::Hide() {
  if (FHandle == nullptr || !Visible()) return;
  // The owner is enabled first, so that the activation goes back to it and not to another program.
  ::EnableWindow(FOwner, TRUE);
  ::ShowWindow(FHandle, SW_HIDE);
  if (::IsWindowVisible(FOwner)) ::SetActiveWindow(FOwner);
}

bool TMacrosDialog::Visible() const { return FHandle != nullptr && ::IsWindowVisible(FHandle); }

bool TMacrosDialog::Accept() {
  const TMacros::TTexts texts = Texts();
  const std::string why = FTake ? FTake(texts) : std::string();
  if (why.empty()) {
    Hide();
    return true;
  }
  ShowReason(why);
  // The words name the first bad key: its field takes the focus, its text selected.
  for (int key = 1; key <= TMacros::kKeys; ++key)
    if (!MacroRefusal(key, texts[key - 1]).empty()) {
      ::SendMessageW(FHandle, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Fields[key - 1]), TRUE);
      break;
    }
  return false;
}

void TMacrosDialog::ShowReason(const std::string& reason) {
  ::SetWindowTextW(ReasonLabel, Wide(reason).c_str());
  ::ShowWindow(ReasonLabel, reason.empty() ? SW_HIDE : SW_SHOWNA);
}

bool TMacrosDialog::TranslateMessage(MSG& msg) { return Visible() && ::IsDialogMessageW(FHandle, &msg); }

INT_PTR TMacrosDialog::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: Accept(); return TRUE;    // OK, Enter
        case IDCANCEL: Hide(); return TRUE;  // Cancel, Esc
        default: return FALSE;
      }
    case WM_CLOSE:  // the close box, Alt+F4: as Cancel
      Hide();
      return TRUE;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == ReasonLabel) return PaintReasonLabel(reinterpret_cast<HDC>(wParam));
      return FALSE;
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: the font and the controls follow, at the place the
      // system suggests.
      FDpi = HIWORD(wParam);
      MakeFont();
      MoveToSuggestedRect(FHandle, lParam);
      LayOut();
      return TRUE;
    }
    default: return FALSE;
  }
}
