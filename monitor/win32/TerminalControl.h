// The terminal view of the Windows window (--view terminal, View > Terminal), as a control of its
// own: the terminal engine's cells drawn with GDI, one ExtTextOutW a run of equal colours and style,
// each character placed on the cell grid; a vertical scroll bar through the kept lines; keys to the
// port as a terminal sends them (WM_KEYDOWN for the cursor and editing keys, WM_CHAR for text and
// Ctrl-letters, WM_SYSCHAR for Alt); selection with the mouse, Copy (Ctrl+Shift+C, Ctrl+Insert, the
// context menu) to the clipboard, and Paste (Ctrl+Shift+V, Shift+Insert, the menu) sent to the
// port. The text cannot be edited.
#pragma once

#include "PopupMenu.h"
#include "TerminalViewModel.h"
#include "Win32Headers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TTerminalControl {
 public:
  static constexpr const wchar_t* kClassName = L"TTerminalView";

  // A hidden child of `parent` with the control id `id`, its font for `dpi`.
  TTerminalControl(HWND parent, int id, std::size_t scrollbackLines, std::string enter, int dpi);
  ~TTerminalControl();
  TTerminalControl(const TTerminalControl&) = delete;
  TTerminalControl& operator=(const TTerminalControl&) = delete;

  HWND Handle() const { return wnd_; }

  // What the device sent: drawn at the next WM_PAINT (Windows makes one of any number of
  // invalidations); what the engine answers the device goes to OnSend at once.
  void Feed(const std::uint8_t* data, std::size_t size);

  // Where the bytes of keys, pastes and the engine's answers go (the port).
  std::function<void(const std::string& bytes)> OnSend;
  // Where a paste's bytes go instead, when set (the window's paced paste).
  std::function<void(const std::string& bytes)> OnPaste;
  // What the window adds to the context menu after Copy and Paste.
  std::function<void(TPopupMenu& menu)> ExtendMenu;

  void Copy();
  void Paste();
  void SetDpi(int dpi);

  const TTerminalViewModel& Model() const { return model_; }
  SIZE CellSize() const { return cell_; }
  // The outer size of a control that holds `columns` x `rows` cells (border and scroll bar too).
  SIZE SizeFor(int columns, int rows) const;
  // Draws the control's client area on `dc` (WM_PAINT, WM_PRINTCLIENT).
  void PaintTo(HDC dc);

 private:
  static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  void MakeFonts();
  // True when the font selected in `dc` has no glyph for some character of `text`.
  static bool MissesGlyphs(HDC dc, const std::u16string& text);
  HFONT Fallback();
  void FreeFonts();
  void FitScreen();
  void SyncScrollBar();
  void ScrollTo(int back);
  void Send(const std::string& bytes);
  bool KeyDown(WPARAM key);
  void Char(wchar_t ch, bool alt);
  POINT CellAt(LPARAM lParam) const;
  void ContextMenu(int x, int y);

  HWND wnd_ = nullptr;
  TTerminalViewModel model_;
  std::string enter_;
  int dpi_ = 96;
  HFONT fonts_[4] = {};       // regular, bold, italic, bold italic
  HFONT fallback_ = nullptr;  // for the characters they lack, made when first needed
  SIZE cell_{8, 16};
  int ascent_ = 12;
  bool selecting_ = false;
  wchar_t dropChar_ = 0;       // the WM_CHAR of a key the view took at WM_KEYDOWN: not sent
  wchar_t highSurrogate_ = 0;  // the first half of a character typed in two WM_CHARs
};
