#include "MemoControl.h"

#include "Ansi.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>

namespace {

enum : UINT_PTR { kDragScrollTimer = 1, kBlinkTimer, kPrepareTimer };

// How often the memo, when its text has grown, readies memory for what comes next, and how much:
// twice what came in since the last time (a stream keeps its pace), within these bounds.
constexpr UINT kPrepareMs = 100;
constexpr std::size_t kPrepareMinBytes = 64 << 10;
constexpr std::size_t kPrepareMaxBytes = 1 << 20;
enum : UINT { kMenuCut = 1, kMenuCopy, kMenuPaste, kMenuDelete, kMenuSelectAll, kMenuFollow, kMenuWindow = 100 };

bool KeyHeld(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

bool RegisterMemoClass(HINSTANCE instance, WNDPROC proc) {
  static const bool registered = [&] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
    wc.hbrBackground = nullptr;  // the whole client area is painted in WM_PAINT
    wc.lpszClassName = TMemoControl::kClassName;
    return ::RegisterClassExW(&wc) != 0;
  }();
  return registered;
}

}  // namespace

TMemoControl::TMemoControl(HWND parent, int left, int top, int width, int height, int id) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  RegisterMemoClass(instance, &TMemoControl::WindowProc);
  model_.SetListener(this);
  font_ = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  // WM_NCCREATE stores `this` with the window and sets wnd_.
  ::CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, left, top, width, height,
                    parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
  if (wnd_ == nullptr) return;
  RECT client{};
  ::GetClientRect(wnd_, &client);
  clientWidth_ = client.right;
  clientHeight_ = client.bottom;
  Measure();
  model_.SetWrapWidth(std::max(1, clientWidth_ - 2 * kMargin));
  model_.Relayout();
  ::SetTimer(wnd_, kPrepareTimer, kPrepareMs, nullptr);
}

TMemoControl::~TMemoControl() {
  if (wnd_ != nullptr) ::DestroyWindow(wnd_);
  if (buffer_ != nullptr) ::DeleteDC(buffer_);
  if (bufferBitmap_ != nullptr) ::DeleteObject(bufferBitmap_);
}

// ---- Text ----------------------------------------------------------------------------------------

std::wstring TMemoControl::WindowText() const {
  const std::string_view text = model_.Text();
  std::wstring out;
  out.reserve(text.size() + static_cast<std::size_t>(model_.LineCount()));
  for (char c : text) {
    if (c == '\n')
      out += L"\r\n";
    else
      out += static_cast<wchar_t>(AnsiToUnicode(static_cast<std::uint8_t>(c)));
  }
  return out;
}

void TMemoControl::Clear() {
  model_.Clear();
  model_.SetCaret(0, false);
}

void TMemoControl::MemoChanged(const TMemoChange& change) {
  if (!model_.RowsCounted()) return;
  // Rows trimmed from the front take the view's rows with them: what was shown stays in place.
  if (change.rowsDropped > 0) top_ = std::max<std::int64_t>(0, top_ - change.rowsDropped);
  if (!change.keepView) EnsureCaretVisible();
  ScrollTo(top_);
}

// ---- Following new data --------------------------------------------------------------------------

void TMemoControl::AppendLines(std::initializer_list<std::string_view> lines) { model_.AppendNewData(lines); }

void TMemoControl::AppendWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open) {
  model_.AppendNewDataWithOpenLine(closed, open);
}

void TMemoControl::SetFollow(bool follow) { model_.SetFollow(follow); }

// ---- Geometry ------------------------------------------------------------------------------------

void TMemoControl::SetFont(HFONT font) {
  font_ = font != nullptr ? font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  Measure();
  model_.Relayout();
  ScrollTo(top_);
}

void TMemoControl::Measure() {
  // The advance of each of the 256 characters, measured once for the font: rows are then laid out
  // from the model's text alone. A tab is drawn as a space.
  const HDC dc = ::GetDC(wnd_);
  const HGDIOBJ old = ::SelectObject(dc, font_);
  TMemoModel::Advances advances{};
  for (int b = 0; b < 256; ++b) {
    const wchar_t ch = b == '\t' ? L' ' : static_cast<wchar_t>(AnsiToUnicode(static_cast<std::uint8_t>(b)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, &ch, 1, &size);
    advances[static_cast<std::size_t>(b)] = size.cx;
  }
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  rowHeight_ = std::max<int>(1, metrics.tmHeight);
  charWidth_ = std::max<int>(1, metrics.tmAveCharWidth);
  ::SelectObject(dc, old);
  ::ReleaseDC(wnd_, dc);
  model_.SetAdvances(advances);
}

SIZE TMemoControl::SizeFor(int columns, int rows) const {
  RECT box{0, 0, columns * charWidth_ + 2, kTop + rows * rowHeight_};
  ::AdjustWindowRectEx(&box, WS_CHILD, FALSE, WS_EX_CLIENTEDGE);
  return {box.right - box.left, box.bottom - box.top};
}

int TMemoControl::VisibleRows() const { return std::max(1, (clientHeight_ - kTop) / rowHeight_); }

void TMemoControl::Resized(int width, int height) {
  clientWidth_ = width;
  clientHeight_ = height;
  const int wrapWidth = std::max(1, width - 2 * kMargin);
  if (wrapWidth != model_.WrapWidth()) {
    // The line at the top stays at the top.
    const std::int64_t topLine = model_.LineAtRow(top_);
    model_.SetWrapWidth(wrapWidth);
    model_.Relayout();
    top_ = model_.LineRow(topLine);
  }
  ScrollTo(top_);
}

void TMemoControl::ScrollTo(std::int64_t row) {
  const std::int64_t last = std::max<std::int64_t>(0, model_.RowCount() - VisibleRows());
  top_ = std::clamp<std::int64_t>(row, 0, last);
  caretOn_ = true;  // a caret that moved shows at once
  ::InvalidateRect(wnd_, nullptr, FALSE);
}

void TMemoControl::EnsureCaretVisible() {
  const std::int64_t row = model_.CaretRow();
  if (row < top_)
    top_ = row;
  else if (row >= top_ + VisibleRows())
    top_ = row - VisibleRows() + 1;
}

RECT TMemoControl::CaretRect() const {
  TMemoRow row{};
  const std::int64_t r = model_.CaretRow(&row) - top_;
  const double x = std::min<double>(kMargin + model_.XOf(row, model_.Caret()), clientWidth_ - 1);
  // A caret above or below the view is put where it cannot be seen.
  const bool inView = r >= 0 && r <= VisibleRows();
  const int y = inView ? kTop + static_cast<int>(r) * rowHeight_ : -2 * rowHeight_;
  return RECT{static_cast<LONG>(x), y, static_cast<LONG>(x) + 1, y + rowHeight_};
}

TMemoSpot TMemoControl::SpotAt(int x, int y) const {
  const auto offset = static_cast<std::int64_t>(std::floor(static_cast<double>(y - kTop) / rowHeight_));
  const std::int64_t row = std::clamp<std::int64_t>(top_ + offset, 0, model_.RowCount() - 1);
  return model_.SpotOnRow(row, x - kMargin);
}

// ---- Painting ------------------------------------------------------------------------------------

void TMemoControl::DrawRun(HDC dc, int x, int y, std::int64_t from, std::int64_t to) {
  // The characters through the Windows-1252 table, each at the advance the rows were laid out
  // with; characters past the right edge are left out.
  const std::string_view text = model_.Text();
  const int right = clientWidth_;
  runText_.clear();
  runAdvances_.clear();
  for (std::int64_t i = from, at = x; i < to && at < right; ++i) {
    const auto c = static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]);
    runText_.push_back(c == '\t' ? L' ' : static_cast<wchar_t>(AnsiToUnicode(c)));
    const int advance = static_cast<int>(model_.Advance(c));
    runAdvances_.push_back(advance);
    at += advance;
  }
  if (!runText_.empty())
    ::ExtTextOutW(dc, x, y, 0, nullptr, runText_.data(), static_cast<UINT>(runText_.size()), runAdvances_.data());
}

void TMemoControl::Paint(HDC dc, const RECT& area) {
  ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_WINDOW));
  const HGDIOBJ oldFont = ::SelectObject(dc, font_);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextAlign(dc, TA_TOP | TA_LEFT);
  const std::int64_t first = top_ + std::max(0, (static_cast<int>(area.top) - kTop) / rowHeight_);
  const std::int64_t last = std::min<std::int64_t>(
      model_.RowCount() - 1, top_ + std::max(0, (static_cast<int>(area.bottom) - 1 - kTop) / rowHeight_));
  const bool selection = focused_ && model_.HasSelection();
  const std::int64_t selFrom = model_.SelectionStart(), selTo = model_.SelectionEnd();
  const COLORREF textColour = ::GetSysColor(COLOR_WINDOWTEXT);
  ::SetTextColor(dc, textColour);
  if (first <= last) {
    model_.ForEachRowFrom(first, [&](std::int64_t row, const TMemoRow& r) {
      if (row > last) return false;
      const int y = kTop + static_cast<int>(row - top_) * rowHeight_;
      DrawRun(dc, kMargin, y, r.begin, r.end);
      const std::int64_t a = std::max(selFrom, r.begin), b = std::min(selTo, r.end);
      // A selection that goes on past a line's last row takes its line break: a space's width.
      const bool breakSelected = !r.wrapped && selTo > r.end && selFrom <= r.end;
      if (selection && (a < b || breakSelected)) {
        const double x0 = kMargin + model_.XOf(r, a);
        const double x1 = (a < b ? kMargin + model_.XOf(r, b) : x0) + (breakSelected ? model_.Advance(' ') : 0);
        const RECT band{static_cast<LONG>(x0), y, static_cast<LONG>(std::ceil(x1)), y + rowHeight_};
        ::FillRect(dc, &band, ::GetSysColorBrush(COLOR_HIGHLIGHT));
        ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
        if (a < b) DrawRun(dc, static_cast<int>(x0), y, a, b);
        ::SetTextColor(dc, textColour);
      }
      return true;
    });
  }
  ::SelectObject(dc, oldFont);
  // The caret is drawn here rather than by the system: moving a system caret costs a round trip to
  // the window system for every append.
  if (focused_ && caretOn_) {
    const RECT caret = CaretRect();
    ::FillRect(dc, &caret, ::GetSysColorBrush(COLOR_WINDOWTEXT));
  }
}

// ---- Editing -------------------------------------------------------------------------------------

void TMemoControl::Copy() const {
  if (!model_.HasSelection() || !::OpenClipboard(wnd_)) return;
  // Unicode text with CR LF between lines; the system offers it as CF_TEXT in its own code page.
  std::wstring text;
  for (char c : model_.SelectedText()) {
    if (c == '\n')
      text += L"\r\n";
    else
      text += static_cast<wchar_t>(AnsiToUnicode(static_cast<std::uint8_t>(c)));
  }
  ::EmptyClipboard();
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (memory != nullptr) {
    auto* to = static_cast<wchar_t*>(::GlobalLock(memory));
    std::copy(text.begin(), text.end(), to);
    to[text.size()] = L'\0';
    ::GlobalUnlock(memory);
    if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);
  }
  ::CloseClipboard();
}

void TMemoControl::Cut() {
  Copy();
  model_.DeleteSelection();
}

void TMemoControl::Paste() {
  if (!::OpenClipboard(wnd_)) return;
  std::u16string text;
  if (const HANDLE memory = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* from = static_cast<const wchar_t*>(::GlobalLock(memory))) {
      for (const wchar_t* p = from; *p != L'\0'; ++p) text += static_cast<char16_t>(*p);
      ::GlobalUnlock(memory);
    }
  }
  ::CloseClipboard();
  if (!text.empty()) model_.InsertTyped(text);
}

bool TMemoControl::KeyDown(WPARAM key) {
  const bool ctrl = KeyHeld(VK_CONTROL), shift = KeyHeld(VK_SHIFT);
  switch (key) {
    case VK_LEFT: model_.MoveCaret(ctrl ? TCaretMove::PreviousWord : TCaretMove::PreviousChar, shift); return true;
    case VK_RIGHT: model_.MoveCaret(ctrl ? TCaretMove::NextWord : TCaretMove::NextChar, shift); return true;
    case VK_HOME: model_.MoveCaret(ctrl ? TCaretMove::TextStart : TCaretMove::RowStart, shift); return true;
    case VK_END: model_.MoveCaret(ctrl ? TCaretMove::TextEnd : TCaretMove::RowEnd, shift); return true;
    case VK_SCROLL:
      if (!followOffered_) return false;
      SetFollow(!model_.Follow());
      return true;
    case VK_APPS: return true;  // the menu opens when the key is let go
    case VK_UP: model_.MoveCaretByRows(-1, shift); return true;
    case VK_DOWN: model_.MoveCaretByRows(1, shift); return true;
    case VK_PRIOR:
    case VK_NEXT: {
      // The page keys scroll by the rows in view and move the caret as far.
      const std::int64_t rows = key == VK_NEXT ? VisibleRows() : -VisibleRows();
      ScrollTo(top_ + rows);
      model_.MoveCaretByRows(rows, shift);
      return true;
    }
    case VK_DELETE:
      if (shift && !ctrl)
        Cut();
      else
        model_.DeleteSelectionOr(ctrl ? TCaretMove::NextWord : TCaretMove::NextChar);
      return true;
    case VK_BACK: model_.DeleteSelectionOr(ctrl ? TCaretMove::PreviousWord : TCaretMove::PreviousChar); return true;
    case VK_INSERT:
      if (ctrl && !shift)
        Copy();
      else if (shift && !ctrl)
        Paste();
      return true;
    default: break;
  }
  if (!ctrl || KeyHeld(VK_MENU)) return false;
  switch (key) {
    case 'A': model_.SelectAll(); return true;
    case 'C': Copy(); return true;
    case 'X': Cut(); return true;
    case 'V': Paste(); return true;
    default: return false;
  }
}

void TMemoControl::Char(wchar_t ch) {
  // Control characters come with the keys KeyDown took (Backspace, Ctrl+letters); Enter gives a
  // line break. A character outside the BMP comes as two halves, kept together.
  if (ch == L'\r' || ch == L'\n') {
    model_.InsertTyped(u"\n");
  } else if (ch >= 0xD800 && ch < 0xDC00) {
    highHalf_ = ch;
    return;
  } else if (ch >= 0xDC00 && ch < 0xE000) {
    if (highHalf_ != 0) {
      const char16_t pair[2] = {static_cast<char16_t>(highHalf_), static_cast<char16_t>(ch)};
      model_.InsertTyped(std::u16string_view(pair, 2));
    }
  } else if (ch >= 0x20 && ch != 0x7F) {
    const char16_t one = static_cast<char16_t>(ch);
    model_.InsertTyped(std::u16string_view(&one, 1));
  }
  highHalf_ = 0;
}

// ---- The context menu ----------------------------------------------------------------------------

void TMemoControl::ContextMenu(int x, int y) {
  if (x == -1 && y == -1) {
    // From the keyboard (the context-menu key, Shift+F10): below the caret while it is in view,
    // else at the memo's top-left corner.
    const RECT caret = CaretRect();
    const bool inView = caret.top >= 0 && caret.top < clientHeight_ && caret.left < clientWidth_;
    POINT at = inView ? POINT{caret.left, caret.top + rowHeight_} : POINT{0, 0};
    ::ClientToScreen(wnd_, &at);
    x = at.x;
    y = at.y;
  }
  const HMENU menu = ::CreatePopupMenu();
  const UINT selected = model_.HasSelection() ? MF_ENABLED : MF_GRAYED;
  ::AppendMenuW(menu, MF_STRING | selected, kMenuCut, L"Cu&t");
  ::AppendMenuW(menu, MF_STRING | selected, kMenuCopy, L"&Copy");
  ::AppendMenuW(menu, MF_STRING | (::IsClipboardFormatAvailable(CF_UNICODETEXT) ? MF_ENABLED : MF_GRAYED), kMenuPaste,
                L"&Paste");
  ::AppendMenuW(menu, MF_STRING | selected, kMenuDelete, L"Delete");
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, MF_STRING | (model_.Length() > 0 ? MF_ENABLED : MF_GRAYED), kMenuSelectAll, L"Select &All");
  if (followOffered_) {
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, MF_STRING | (model_.Follow() ? MF_CHECKED : MF_UNCHECKED), kMenuFollow,
                  L"&Follow new data\tScroll Lock");
  }
  // The window's entries, built now; what they run stays here until the menu has closed.
  std::vector<std::function<void()>> commands;
  if (extendMenu_) {
    TPopupMenu extension(menu, commands, kMenuWindow);
    extendMenu_(extension);
  }
  const auto chosen =
      static_cast<UINT>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, wnd_, nullptr));
  ::DestroyMenu(menu);
  switch (chosen) {
    case kMenuCut: Cut(); break;
    case kMenuCopy: Copy(); break;
    case kMenuPaste: Paste(); break;
    case kMenuDelete: model_.DeleteSelection(); break;
    case kMenuSelectAll: model_.SelectAll(); break;
    case kMenuFollow: SetFollow(!model_.Follow()); break;
    default:
      if (chosen >= kMenuWindow && chosen - kMenuWindow < commands.size() && commands[chosen - kMenuWindow])
        commands[chosen - kMenuWindow]();
      break;
  }
}

// ---- Messages ------------------------------------------------------------------------------------

LRESULT CALLBACK TMemoControl::WindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TMemoControl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->wnd_ = wnd;
    ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TMemoControl*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(wnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) {
    ::SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
    self->wnd_ = nullptr;
    return ::DefWindowProcW(wnd, msg, wParam, lParam);
  }
  return self->Handle(msg, wParam, lParam);
}

LRESULT TMemoControl::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = ::BeginPaint(wnd_, &ps);
      // Drawn off screen first, so that nothing flickers, into a bitmap kept for the client's size.
      const int width = std::max(1, clientWidth_), height = std::max(1, clientHeight_);
      if (buffer_ == nullptr || bufferWidth_ != width || bufferHeight_ != height) {
        if (buffer_ == nullptr) buffer_ = ::CreateCompatibleDC(dc);
        const HBITMAP bitmap = ::CreateCompatibleBitmap(dc, width, height);
        ::SelectObject(buffer_, bitmap);
        if (bufferBitmap_ != nullptr) ::DeleteObject(bufferBitmap_);
        bufferBitmap_ = bitmap;
        bufferWidth_ = width;
        bufferHeight_ = height;
      }
      Paint(buffer_, ps.rcPaint);
      ::BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, buffer_, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
      ::EndPaint(wnd_, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: Resized(LOWORD(lParam), HIWORD(lParam)); return 0;
    case WM_SETFONT: SetFont(reinterpret_cast<HFONT>(wParam)); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(font_);
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(model_.Length() + model_.LineCount() - 1);
    case WM_GETTEXT: {
      const std::size_t room = wParam;
      auto* to = reinterpret_cast<wchar_t*>(lParam);
      if (room == 0 || to == nullptr) return 0;
      std::size_t n = 0;
      for (char c : model_.Text()) {
        if (c == '\n') {
          if (n + 2 > room - 1) break;
          to[n++] = L'\r';
          to[n++] = L'\n';
        } else {
          if (n + 1 > room - 1) break;
          to[n++] = static_cast<wchar_t>(AnsiToUnicode(static_cast<std::uint8_t>(c)));
        }
      }
      to[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_SETTEXT: {
      Clear();
      if (const auto* text = reinterpret_cast<const wchar_t*>(lParam)) {
        std::u16string typed;
        for (const wchar_t* p = text; *p != L'\0'; ++p) typed += static_cast<char16_t>(*p);
        model_.InsertTyped(typed);
      }
      model_.SetCaret(0, false);
      return TRUE;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_HASSETSEL;
    case WM_SETFOCUS:
      focused_ = true;
      caretOn_ = true;
      ::SetTimer(wnd_, kBlinkTimer, ::GetCaretBlinkTime(), nullptr);
      ::InvalidateRect(wnd_, nullptr, FALSE);  // the selection shows only with the focus
      return 0;
    case WM_KILLFOCUS:
      focused_ = false;
      ::KillTimer(wnd_, kBlinkTimer);
      ::InvalidateRect(wnd_, nullptr, FALSE);
      return 0;
    case WM_KEYDOWN:
      if (KeyDown(wParam)) return 0;
      break;
    case WM_CHAR: Char(static_cast<wchar_t>(wParam)); return 0;
    case WM_LBUTTONDOWN:
      ::SetFocus(wnd_);
      ::SetCapture(wnd_);
      dragging_ = true;
      model_.SetCaret(SpotAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), (wParam & MK_SHIFT) != 0);
      return 0;
    case WM_LBUTTONDBLCLK: model_.SelectWordAt(SpotAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)).position); return 0;
    case WM_MOUSEMOVE:
      if (dragging_ && (wParam & MK_LBUTTON)) {
        dragAt_ = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        model_.SetCaret(SpotAt(dragAt_.x, dragAt_.y), true);
        // Dragging above or below the memo scrolls it and extends the selection.
        if (dragAt_.y < 0 || dragAt_.y >= clientHeight_)
          ::SetTimer(wnd_, kDragScrollTimer, 50, nullptr);
        else
          ::KillTimer(wnd_, kDragScrollTimer);
      }
      return 0;
    case WM_LBUTTONUP:
      if (dragging_) ::ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED:
      dragging_ = false;
      ::KillTimer(wnd_, kDragScrollTimer);
      return 0;
    case WM_TIMER:
      if (wParam == kPrepareTimer) {
        // Between deliveries: the pages the next appends write to are handed out now, not while
        // a delivery waits for them.
        const std::int64_t length = model_.Length();
        if (length != preparedAt_) {
          const auto grown = static_cast<std::size_t>(std::max<std::int64_t>(0, length - preparedAt_));
          model_.PrepareForAppends(std::clamp(2 * grown, kPrepareMinBytes, kPrepareMaxBytes));
          preparedAt_ = length;
        }
        return 0;
      }
      if (wParam == kBlinkTimer) {
        caretOn_ = !caretOn_;
        const RECT caret = CaretRect();
        ::InvalidateRect(wnd_, &caret, FALSE);
        return 0;
      }
      if (wParam == kDragScrollTimer) {
        ScrollTo(top_ + (dragAt_.y < 0 ? -1 : 1));
        model_.SetCaret(SpotAt(dragAt_.x, dragAt_.y), true);
        return 0;
      }
      break;
    case WM_MOUSEWHEEL: {
      wheel_ += GET_WHEEL_DELTA_WPARAM(wParam);
      const int notches = wheel_ / WHEEL_DELTA;
      wheel_ -= notches * WHEEL_DELTA;
      ScrollTo(top_ - 3 * notches);
      return 0;
    }
    case WM_CONTEXTMENU: ContextMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    // The menu's keys are taken here rather than left to DefWindowProc, so that each opens the menu
    // exactly once, at the caret: the context-menu key when it is let go, Shift+F10 when pressed
    // (its release then does not go on to the window's system menu, as F10 alone does).
    case WM_KEYUP:
      if (wParam != VK_APPS) break;
      ContextMenu(-1, -1);
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam != VK_F10 || !KeyHeld(VK_SHIFT) || KeyHeld(VK_CONTROL)) break;
      shiftF10_ = true;
      ContextMenu(-1, -1);
      return 0;
    case WM_SYSKEYUP:
      if (wParam != VK_F10 || !shiftF10_) break;
      shiftF10_ = false;
      return 0;
    default: break;
  }
  return ::DefWindowProcW(wnd_, msg, wParam, lParam);
}
