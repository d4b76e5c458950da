/*
 * Draws a terminal's screen in a child window with GDI and turns keys, pastes and the mouse into
 * bytes for the port or into changes of the view. Bytes from the device enter through Feed, which
 * hands them to the model, sends back the replies the model made and asks for a repaint; PaintTo
 * later draws the model's runs cell by cell. Input comes from Proc to Handle: keys that make no
 * character go through KeyDown, typed text through Char, and both end in Send, which calls OnSend.
 * The size of a cell, measured in MakeFonts, underlies layout, painting and mouse positions, so
 * the fonts must exist before the window does.
 */
#include "TerminalControl.h"

#include "TerminalKeys.h"
#include "WideText.h"
#include "WindowPlacement.h"

#include <windowsx.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr int kFontHeight = 14;  // pixels at 96 DPI
// kMenuWindow is 3, the first id for entries added by ExtendMenu; ids from there on index the
// command list in ContextMenu.
enum : UINT { kMenuCopy = 1, kMenuPaste, kMenuWindow };

COLORREF ToColorRef(TTermRgb c) { return RGB(c.r, c.g, c.b); }

// GetKeyState answers for the moment of the message being handled, not for now, so a modifier let
// go while messages wait still counts. The high bit means held down.
bool KeyHeld(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

// These keys make no WM_CHAR, so their bytes have to be sent from WM_KEYDOWN; a key that gives
// nullopt is left to the character messages.
std::optional<TTerminalKey> SpecialKey(WPARAM key) {
  switch (key) {
    case VK_UP: return TTerminalKey::Up;
    case VK_DOWN: return TTerminalKey::Down;
    case VK_RIGHT: return TTerminalKey::Right;
    case VK_LEFT: return TTerminalKey::Left;
    case VK_HOME: return TTerminalKey::Home;
    case VK_END: return TTerminalKey::End;
    case VK_INSERT: return TTerminalKey::Insert;
    case VK_DELETE: return TTerminalKey::Delete;
    case VK_PRIOR: return TTerminalKey::PageUp;
    case VK_NEXT: return TTerminalKey::PageDown;
    default: return std::nullopt;
  }
}

// The static is initialised on the first call, so further views use the class already registered;
// registering the same name twice would fail.
bool RegisterTerminalClass(WNDPROC proc) {
  static const bool registered = [&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
    wc.lpszClassName = TTerminalControl::kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

// The model starts at 80 by 24 until a WM_SIZE fits it to the window. MakeFonts runs before
// CreateWindowExW because a WM_SIZE can arrive during creation, and FitScreen divides by cell_.
// `this` travels as the creation parameter for Proc to pick up.
TTerminalControl::TTerminalControl(HWND parent, int id, std::size_t scrollbackLines, std::string enter, int dpi)
    : model_(80, 24, scrollbackLines), enter_(std::move(enter)), dpi_(dpi) {
  RegisterTerminalClass(&TTerminalControl::Proc);
  MakeFonts();
  wnd_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"", WS_CHILD | WS_TABSTOP | WS_VSCROLL, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), this);
  SyncScrollBar();
}

TTerminalControl::~TTerminalControl() {
  // The pointer is cleared first, so that the messages DestroyWindow sends go to DefWindowProcW
  // and not into an object being taken down.
  if (wnd_ != nullptr) {
    ::SetWindowLongPtrW(wnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(wnd_);
  }
  FreeFonts();
}

// Each handle is set to null once deleted, so this can run again from MakeFonts and the
// destructor. Dropping fallback_ too makes Fallback() build it anew at the current DPI.
void TTerminalControl::FreeFonts() {
  for (HFONT& font : fonts_) {
    if (font != nullptr) ::DeleteObject(font);
    font = nullptr;
  }
  if (fallback_ != nullptr) ::DeleteObject(fallback_);
  fallback_ = nullptr;
}

// Asks about the font selected into `dc` at the time, so the caller selects the run's font first.
// One missing character is enough for true, which moves the whole run to the fallback font; when
// GDI cannot answer, the run keeps its own font.
bool TTerminalControl::MissesGlyphs(HDC dc, const std::u16string& text) {
  // Latin text is in every monospaced font: only text beyond it is looked up.
  if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x0250; })) return false;
  std::vector<WORD> glyphs(text.size());
  const auto* chars = reinterpret_cast<const wchar_t*>(text.data());
  if (::GetGlyphIndicesW(dc, chars, static_cast<int>(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) ==
      GDI_ERROR)
    return false;
  return std::find(glyphs.begin(), glyphs.end(), 0xFFFF) != glyphs.end();
}

HFONT TTerminalControl::Fallback() {
  // GDI draws with the one font it is given: characters the monospaced font lacks (Chinese,
  // Japanese, Korean) come from a font of the Chinese character set (Microsoft YaHei on Windows,
  // what the system has for it under Wine), which holds the common CJK characters.
  if (fallback_ == nullptr)
    fallback_ = ::CreateFontW(-ScaleForDpi(kFontHeight, dpi_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                              L"Microsoft YaHei");
  return fallback_;
}

// The index holds the style: bit 0 is bold, bit 1 italic, so fonts_[3] is both; PaintTo picks by
// the same bits. The negative height asks for the height of the characters without the internal
// leading.
void TTerminalControl::MakeFonts() {
  FreeFonts();
  for (int i = 0; i < 4; ++i)
    fonts_[i] = ::CreateFontW(-ScaleForDpi(kFontHeight, dpi_), 0, 0, 0, (i & 1) ? FW_BOLD : FW_NORMAL,
                              (i & 2) ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Consolas");
  const HDC dc = ::GetDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, fonts_[0]);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  SIZE m{};
  ::GetTextExtentPoint32W(dc, L"M", 1, &m);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  // Measured on the regular font and used for all four styles, so bold text stays in the same
  // columns. At least 1 each way, as the cell size is a divisor in FitScreen and CellAt.
  cell_ = {std::max<LONG>(1, m.cx), std::max<LONG>(1, metrics.tmHeight)};
  ascent_ = metrics.tmAscent;
}

// The fonts come before FitScreen: a new cell size changes how many columns and rows the same
// window holds.
void TTerminalControl::SetDpi(int dpi) {
  if (dpi == dpi_) return;
  dpi_ = dpi;
  MakeFonts();
  FitScreen();
  ::InvalidateRect(wnd_, nullptr, FALSE);
}

// AdjustWindowRectEx adds the border but leaves out the scroll bar even with WS_VSCROLL given, so
// its width is added by hand.
SIZE TTerminalControl::SizeFor(int columns, int rows) const {
  RECT box{0, 0, columns * cell_.cx, rows * cell_.cy};
  ::AdjustWindowRectEx(&box, WS_CHILD | WS_VSCROLL, FALSE, WS_EX_CLIENTEDGE);
  return {box.right - box.left + ::GetSystemMetrics(SM_CXVSCROLL), box.bottom - box.top};
}

// Replies are taken and sent right after the bytes that caused them, so the device gets its answer
// without waiting for a paint. Invalidating merely marks the window, so several calls in a row can
// share one WM_PAINT.
void TTerminalControl::Feed(const std::uint8_t* data, std::size_t size) {
  model_.Feed(data, size);
  Send(model_.Screen().TakeReplies());
  SyncScrollBar();
  ::InvalidateRect(wnd_, nullptr, FALSE);
}

void TTerminalControl::Send(const std::string& bytes) {
  if (!bytes.empty() && OnSend) OnSend(bytes);
}

void TTerminalControl::FitScreen() {
  RECT client{};
  ::GetClientRect(wnd_, &client);
  // Whole cells only: a client 805 pixels wide with 8-pixel cells gives 100 columns and leaves 5
  // pixels of background. A window of no size still gives a 1 by 1 screen.
  model_.Resize(std::max<int>(1, client.right / cell_.cx), std::max<int>(1, client.bottom / cell_.cy));
  SyncScrollBar();
}

// The bar counts from the oldest line, the model from the newest, hence the subtraction for nPos.
// Windows lets the thumb go to nMax - nPage + 1: with 100 lines scrolled out and 24 rows, nMax is
// 123 and the last position 100, which is the live screen. SIF_DISABLENOSCROLL greys the bar
// instead of hiding it, which would change the client width and so the columns.
void TTerminalControl::SyncScrollBar() {
  if (wnd_ == nullptr) return;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  const int most = model_.MaxScrolledBack();
  info.nMin = 0;
  info.nMax = most + model_.Screen().Rows() - 1;
  info.nPage = static_cast<UINT>(model_.Screen().Rows());
  info.nPos = most - model_.ScrolledBack();
  ::SetScrollInfo(wnd_, SB_VERT, &info, TRUE);
}

// `back` is the number of lines above the live screen, 0 being the live screen itself. The bar is
// then set from where the model ended up, not from `back`.
void TTerminalControl::ScrollTo(int back) {
  model_.ScrollBy(back - model_.ScrolledBack());
  SyncScrollBar();
  ::InvalidateRect(wnd_, nullptr, FALSE);
}

void TTerminalControl::PaintTo(HDC target) {
  RECT client{};
  ::GetClientRect(wnd_, &client);
  // Drawn on a bitmap first and copied in one go, so the view never flickers while data streams.
  const HDC dc = ::CreateCompatibleDC(target);
  const HBITMAP bitmap =
      ::CreateCompatibleBitmap(target, std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom));
  // The old bitmap and font are kept to be selected back at the end: a GDI object should not be
  // deleted while a DC still holds it.
  const HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
  const HGDIOBJ oldFont = ::SelectObject(dc, fonts_[0]);
  ::SetBkMode(dc, OPAQUE);
  ::SetTextAlign(dc, TA_BASELINE | TA_LEFT);
  ::SetBkColor(dc, ToColorRef(kTermDefaultBackground));
  ::ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
  // The cursor is drawn only while the view has the focus, which is why WM_SETFOCUS and
  // WM_KILLFOCUS repaint.
  const bool cursor = ::GetFocus() == wnd_;
  std::vector<INT> advances;
  const int rows = model_.Screen().Rows();
  for (int row = 0; row < rows; ++row) {
    const int top = row * cell_.cy;
    for (const TTermRun& run : model_.Runs(row, cursor)) {
      const RECT box{run.column * cell_.cx, top, (run.column + run.columns) * cell_.cx, top + cell_.cy};
      ::SelectObject(dc, fonts_[(run.bold ? 1 : 0) | (run.italic ? 2 : 0)]);
      if (!run.blank && MissesGlyphs(dc, run.text)) ::SelectObject(dc, Fallback());
      ::SetTextColor(dc, ToColorRef(run.fg));
      ::SetBkColor(dc, ToColorRef(run.bg));
      // Every character on its cell (two for a wide one), whatever the font's own advance: a
      // surrogate's second half and a combining mark take no room of their own.
      advances.clear();
      auto follower = [](char16_t unit) {
        return (unit >= 0xDC00 && unit <= 0xDFFF) || (unit >= 0x0300 && unit <= 0x036F);
      };
      const auto characters = std::count_if(run.text.begin(), run.text.end(), [&](char16_t u) { return !follower(u); });
      // One wide character over two 8-pixel cells gets an advance of 16. An "e" followed by U+0301
      // also counts as one character, over one column, and gets 8 and 0.
      const int each = characters == 1 ? run.columns : 1;  // a wide character is a run of its own
      for (const char16_t unit : run.text) advances.push_back(follower(unit) ? 0 : each * cell_.cx);
      // A blank run passes no text; ETO_OPAQUE still fills its box with the background colour.
      const auto* text = reinterpret_cast<const wchar_t*>(run.blank ? nullptr : run.text.data());
      ::ExtTextOutW(dc, box.left, top + ascent_, ETO_OPAQUE | ETO_CLIPPED, &box, text,
                    run.blank ? 0 : static_cast<UINT>(run.text.size()), run.blank ? nullptr : advances.data());
      if (run.underline) {
        // One pixel below the baseline, and 1 pixel thick up to 191 DPI, 2 from 192.
        const RECT line{box.left, top + ascent_ + 1, box.right, top + ascent_ + 1 + std::max(1, dpi_ / 96)};
        const HBRUSH brush = ::CreateSolidBrush(ToColorRef(run.fg));
        ::FillRect(dc, &line, brush);
        ::DeleteObject(brush);
      }
    }
  }
  ::BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, oldFont);
  ::SelectObject(dc, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
}

// The row may come out as -1 or Rows(), which tells WM_MOUSEMOVE that the pointer is above or
// below the view; the column stays inside. Division truncates towards zero, so a negative y is
// shifted first: with 16-pixel cells, y = -1 becomes -16 / 16 = -1, where -1 / 16 would give row
// 0.
POINT TTerminalControl::CellAt(LPARAM lParam) const {
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  return {std::clamp<LONG>(x / cell_.cx, 0, model_.Screen().Columns() - 1),
          std::clamp<LONG>((y < 0 ? y - cell_.cy + 1 : y) / cell_.cy, -1, model_.Screen().Rows())};
}

// True means the key is dealt with here. The view's own combinations are tested before SpecialKey,
// or Shift+Insert and Shift+PageUp would go to the device as plain keys.
bool TTerminalControl::KeyDown(WPARAM key) {
  const bool ctrl = KeyHeld(VK_CONTROL), shift = KeyHeld(VK_SHIFT);
  if ((ctrl && shift && key == 'C') || (ctrl && !shift && key == VK_INSERT)) {
    Copy();
    return true;
  }
  if ((ctrl && shift && key == 'V') || (shift && !ctrl && key == VK_INSERT)) {
    Paste();
    return true;
  }
  if (shift && !ctrl && (key == VK_PRIOR || key == VK_NEXT)) {
    // One row less than a full page, so a line of the previous page stays in sight: 23 of 24 rows.
    const int page = std::max(1, model_.Screen().Rows() - 1);
    ScrollTo(model_.ScrolledBack() + (key == VK_PRIOR ? page : -page));
    return true;
  }
  const std::optional<TTerminalKey> special = SpecialKey(key);
  if (!special) return false;
  // The cursor key mode is read at each key press, as the device can switch it at any time.
  Send(TerminalKeyBytes(*special, enter_, model_.Screen().ApplicationCursorKeys()));
  return true;
}

void TTerminalControl::Char(wchar_t ch, bool alt) {
  std::string bytes;
  // A character beyond U+FFFF arrives as two WM_CHAR messages. The first half waits in
  // highSurrogate_ and nothing is sent until the second comes; a second half without a first is
  // dropped, and any other character clears the waiting half.
  if (ch >= 0xD800 && ch <= 0xDBFF) {
    highSurrogate_ = ch;
    return;
  }
  if (ch >= 0xDC00 && ch <= 0xDFFF) {
    if (highSurrogate_ == 0) return;
    const wchar_t pair[2] = {highSurrogate_, ch};
    bytes = Utf8(std::wstring_view(pair, 2));
  } else if (ch == L'\r') {
    // Ctrl+M and Enter both arrive as '\r', and Ctrl+H and Backspace both as '\b'. The Ctrl state
    // tells them apart: with it the control character goes out as it is, without it the key's own
    // bytes do.
    bytes = KeyHeld(VK_CONTROL) ? "\r" : TerminalKeyBytes(TTerminalKey::Enter, enter_);
  } else if (ch == L'\b') {
    bytes = KeyHeld(VK_CONTROL) ? "\b" : TerminalKeyBytes(TTerminalKey::Backspace, enter_);
  } else if (ch == L'\t' && KeyHeld(VK_SHIFT)) {
    bytes = TerminalKeyBytes(TTerminalKey::BackTab, enter_);
  } else {
    // Text, and the control characters Windows makes of Ctrl-letters (and Tab, Esc), as they are.
    bytes = Utf8(std::wstring_view(&ch, 1));
  }
  highSurrogate_ = 0;
  if (alt) bytes.insert(0, 1, '\x1B');          // Meta: ESC before the key, as terminals send it
  if (model_.ScrolledBack() != 0) ScrollTo(0);  // typing shows where the answer comes
  model_.ClearSelection();
  ::InvalidateRect(wnd_, nullptr, FALSE);
  Send(bytes);
}

void TTerminalControl::Copy() {
  if (!model_.HasSelection()) return;
  std::wstring text;
  for (const wchar_t ch : Wide(model_.SelectedText())) {
    if (ch == L'\n') text += L'\r';  // Windows' line breaks
    text += ch;
  }
  if (!::OpenClipboard(wnd_)) return;
  ::EmptyClipboard();
  // Room for the terminating null, which CF_UNICODETEXT needs: "a\nb" becomes 4 characters with
  // its '\r' and takes 5 places. Once SetClipboardData succeeds the system owns the memory, so it
  // is freed here only on failure.
  if (const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t))) {
    auto* copy = static_cast<wchar_t*>(::GlobalLock(memory));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    ::GlobalUnlock(memory);
    if (!::SetClipboardData(CF_UNICODETEXT, memory)) ::GlobalFree(memory);
  }
  ::CloseClipboard();
}

void TTerminalControl::Paste() {
  if (!::OpenClipboard(wnd_)) return;
  std::wstring text;
  // The handle belongs to the clipboard: the text is copied out before CloseClipboard, and the
  // handle is not freed.
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT))
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = chars;
      ::GlobalUnlock(data);
    }
  ::CloseClipboard();
  // The clipboard is already closed here, so an OnPaste handler that takes its time does not keep
  // other programs from it. With a handler set, sending is left to it; otherwise the bytes go
  // straight out.
  const std::string bytes = TypedTextBytes(Utf8(text), enter_);
  if (OnPaste && !bytes.empty())
    OnPaste(bytes);
  else
    Send(bytes);
}

void TTerminalControl::ContextMenu(int x, int y) {
  // Both at -1 means the menu was asked for from the keyboard, so it opens at the view's top left
  // corner instead of at the pointer.
  if (x == -1 && y == -1) {
    POINT at{0, 0};
    ::ClientToScreen(wnd_, &at);
    x = at.x;
    y = at.y;
  }
  const HMENU menu = ::CreatePopupMenu();
  ::AppendMenuW(menu, MF_STRING | (model_.HasSelection() ? MF_ENABLED : MF_GRAYED), kMenuCopy, L"&Copy\tCtrl+Shift+C");
  ::AppendMenuW(menu, MF_STRING | (::IsClipboardFormatAvailable(CF_UNICODETEXT) ? MF_ENABLED : MF_GRAYED), kMenuPaste,
                L"&Paste\tCtrl+Shift+V");
  std::vector<std::function<void()>> commands;
  if (ExtendMenu) {
    TPopupMenu extension(menu, commands, kMenuWindow);
    ExtendMenu(extension);
  }
  const auto chosen =
      static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, wnd_, nullptr));
  ::DestroyMenu(menu);
  // A menu closed without a choice gives 0, which matches no branch. Added entries are found by
  // offset: id 5 runs commands[2].
  if (chosen == kMenuCopy)
    Copy();
  else if (chosen == kMenuPaste)
    Paste();
  else if (chosen >= kMenuWindow && chosen - kMenuWindow < commands.size() && commands[chosen - kMenuWindow])
    commands[chosen - kMenuWindow]();
}

LRESULT CALLBACK TTerminalControl::Proc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // wnd_ is set here because Handle uses it for messages that arrive before CreateWindowExW has
  // returned. Messages from before WM_NCCREATE find no pointer and get the default handling.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TTerminalControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->wnd_ = wnd;
    ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TTerminalControl*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
  return self ? self->Handle(msg, wParam, lParam) : ::DefWindowProcW(wnd, msg, wParam, lParam);
}

LRESULT TTerminalControl::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE:
      FitScreen();
      ::InvalidateRect(wnd_, nullptr, FALSE);
      return 0;
    case WM_ERASEBKGND: return 1;  // the paint covers every pixel
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = ::BeginPaint(wnd_, &paint);
      PaintTo(dc);
      ::EndPaint(wnd_, &paint);
      return 0;
    }
    case WM_PRINTCLIENT: PaintTo(reinterpret_cast<HDC>(wParam)); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: ::InvalidateRect(wnd_, nullptr, FALSE); return 0;  // the cursor cell
    // Inside a dialog's message loop, Tab, Enter and the arrows would otherwise move the focus or
    // press a button instead of reaching the terminal.
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS | DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTTAB;
    case WM_KEYDOWN:
      // Ctrl+Shift+C and V are the view's own: the control character TranslateMessage makes of
      // them is not sent. Other keys of its own make no WM_CHAR.
      dropChar_ = 0;
      if (KeyDown(wParam)) {
        if (KeyHeld(VK_CONTROL) && (wParam == 'C' || wParam == 'V')) dropChar_ = wParam == 'C' ? 0x03 : 0x16;
        return 0;
      }
      if (SpecialKey(wParam)) {
        if (model_.ScrolledBack() != 0 && SpecialKey(wParam) && !KeyHeld(VK_SHIFT)) ScrollTo(0);
        return 0;
      }
      break;
    case WM_CHAR:
      // The exchange clears dropChar_ whether or not it matches, so at most one character is
      // swallowed for each key press.
      if (dropChar_ != 0 && std::exchange(dropChar_, 0) == static_cast<wchar_t>(wParam)) return 0;
      Char(static_cast<wchar_t>(wParam), false);
      return 0;
    case WM_SYSCHAR:
      if (wParam == L' ') break;  // Alt+Space: the window's system menu
      Char(static_cast<wchar_t>(wParam), true);
      return 0;
    case WM_MOUSEWHEEL: {
      // Turning the wheel away from the user is positive and goes back: a delta of 240 is 2
      // notches, so 6 lines.
      const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
      ScrollTo(model_.ScrolledBack() + 3 * notches);
      return 0;
    }
    case WM_VSCROLL: {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      // SIF_ALL also fetches nTrackPos, the full 32-bit thumb position; the one in wParam has 16
      // bits, too few for a long scrollback.
      info.fMask = SIF_ALL;
      ::GetScrollInfo(wnd_, SB_VERT, &info);
      int pos = info.nPos;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: --pos; break;
        case SB_LINEDOWN: ++pos; break;
        case SB_PAGEUP: pos -= static_cast<int>(info.nPage); break;
        case SB_PAGEDOWN: pos += static_cast<int>(info.nPage); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: pos = info.nTrackPos; break;
        case SB_TOP: pos = 0; break;
        case SB_BOTTOM: pos = model_.MaxScrolledBack(); break;
        default: return 0;
      }
      // From the bar's count back to the model's: with 100 lines kept, position 90 is 10 lines
      // back.
      ScrollTo(model_.MaxScrolledBack() - std::clamp(pos, 0, model_.MaxScrolledBack()));
      return 0;
    }
    // The capture keeps mouse moves coming when the pointer leaves the window, which scrolling by
    // dragging depends on.
    case WM_LBUTTONDOWN: {
      ::SetFocus(wnd_);
      ::SetCapture(wnd_);
      selecting_ = true;
      const POINT cell = CellAt(lParam);
      model_.StartSelection(static_cast<int>(cell.y), static_cast<int>(cell.x));
      ::InvalidateRect(wnd_, nullptr, FALSE);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!selecting_) return 0;
      const POINT cell = CellAt(lParam);
      // Dragging above or below the view scrolls it, so a selection can reach any kept line.
      if (cell.y < 0) ScrollTo(model_.ScrolledBack() + 1);
      if (cell.y >= model_.Screen().Rows()) ScrollTo(model_.ScrolledBack() - 1);
      model_.ExtendSelection(static_cast<int>(cell.y), static_cast<int>(cell.x));
      ::InvalidateRect(wnd_, nullptr, FALSE);
      return 0;
    }
    case WM_LBUTTONUP:
      if (selecting_) ::ReleaseCapture();
      selecting_ = false;
      return 0;
    // Another window can take the capture in the middle of a drag; without this, later moves would
    // go on extending the selection with no button held. The selection made so far stays.
    case WM_CAPTURECHANGED: selecting_ = false; return 0;
    case WM_RBUTTONDOWN: ::SetFocus(wnd_); return 0;
    case WM_CONTEXTMENU: ContextMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    default: break;
  }
  return ::DefWindowProcW(wnd_, msg, wParam, lParam);
}
