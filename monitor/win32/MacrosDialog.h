// The Macros dialog (title "Macros") of the Windows window: the texts F1 to F12 send, one edit field
// each beside its label "F1".."F12", in the window's font and at its DPI. Modal over the window: the
// window is disabled while the dialog shows. OK (the default button, Enter) hands the texts to the
// window, which takes them or answers why not; a refusal keeps the dialog open, shows the words and
// focuses the field they name. Cancel, Esc and the close box change nothing. Made once, then shown
// again; its keys need the message loop to pass its messages through TranslateMessage.
//
// Layout, for 96 pixels per inch (scaled by DPI / 96): a client area of 372 x 409; the labels at
// x = 8, the fields at x = 44, 320 x 21, one row every 27 pixels from y = 8; two lines of reason at
// (8, 332); OK and Cancel, 75 x 25, along the bottom right.
#pragma once

#include "DialogParts.h"

#include "Macros.h"

#include "Win32Headers.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

class TMacrosDialog {
 public:
  // Takes the texts: empty when they were taken, else the words why not ("F3: ...").
  using TTake = std::function<std::string(const TMacros::TTexts& texts)>;

  // Makes the dialog, hidden, owned by `owner` and laid out at `dpi` in the owner's font.
  TMacrosDialog(HWND owner, int dpi, TTake take);
  ~TMacrosDialog();
  TMacrosDialog(const TMacrosDialog&) = delete;
  TMacrosDialog& operator=(const TMacrosDialog&) = delete;

  HWND Handle() const { return FHandle; }
  // The fields filled from `macros`, the reason hidden.
  void FillFrom(const TMacros& macros);
  // Shows the dialog (over its owner the first time), F1's field focused; the owner is disabled
  // until it hides.
  void Show();
  void Hide();
  bool Visible() const;
  // OK: the texts handed over; the dialog hides when they were taken. Answers whether they were.
  bool Accept();
  TMacros::TTexts Texts() const;

  // For the message loop: true when `msg` was the dialog's key and has been handled.
  bool TranslateMessage(MSG& msg);

  std::array<HWND, TMacros::kKeys> Fields{};
  HWND ReasonLabel = nullptr;
  HWND OkButton = nullptr;
  HWND CancelButton = nullptr;

  // The controls' ids: F`key`'s label kLabelId + 2 * (key - 1), its field one more; the reason
  // after them. OK and Cancel are IDOK and IDCANCEL.
  enum : int { kLabelId = 100, kReasonId = kLabelId + 2 * TMacros::kKeys };

 private:
  template <class T>
  friend INT_PTR CALLBACK DialogProcOf(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  int Scale(int pixels) const;
  void MakeFont();
  void LayOut();
  void ShowReason(const std::string& reason);

  TTake FTake;
  HWND FHandle = nullptr;
  HWND FOwner = nullptr;
  int FDpi = 96;
  LOGFONTW FBaseFont{};  // the owner's font at 96 DPI
  HFONT FFont = nullptr;
  bool FPlaced = false;  // put over the owner once, then where the user leaves it
  std::vector<HWND> FControls;
};
