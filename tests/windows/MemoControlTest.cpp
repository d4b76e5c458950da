// The Win32 memo control in this program's own window: its text as other programs read it
// (WM_GETTEXT), typing, the clipboard, and how appends treat the view, the caret and a selection.
// Needs a display (Xvfb under ./test).
#include "MemoControl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class MemoControl : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MemoControlTestParent";
    ::RegisterClassW(&wc);
    parent_ = ::CreateWindowExW(0, wc.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 0, 0, 300, 600, nullptr, nullptr,
                                wc.hInstance, nullptr);
    ASSERT_NE(parent_, nullptr) << "no window (is there a display?)";
    memo_ = std::make_unique<TMemoControl>(parent_, 40, 40, 97, 481, 1);
    ASSERT_NE(memo_->Handle(), nullptr);
    ::ShowWindow(parent_, SW_SHOW);
    ::SetFocus(memo_->Handle());
  }
  void TearDown() override {
    Hold(VK_CONTROL, false);
    memo_.reset();
    if (parent_ != nullptr) ::DestroyWindow(parent_);
  }

  HWND wnd() const { return memo_->Handle(); }
  const TMemoModel& model() const { return memo_->Model(); }
  std::string Text() const { return std::string(model().Text()); }

  std::wstring GetText(std::size_t room) const {
    std::wstring text(room, L'#');
    const auto n = ::SendMessageW(wnd(), WM_GETTEXT, room, reinterpret_cast<LPARAM>(text.data()));
    EXPECT_EQ(text[static_cast<std::size_t>(n)], L'\0');
    return text.substr(0, static_cast<std::size_t>(n));
  }
  void Type(const std::wstring& chars) {
    for (wchar_t c : chars) ::SendMessageW(wnd(), WM_CHAR, c, 1);
  }
  void Key(WPARAM key) { ::SendMessageW(wnd(), WM_KEYDOWN, key, 1); }
  // A key held down, as GetKeyState sees it on this thread.
  static void Hold(int key, bool down) {
    BYTE keys[256];
    ::GetKeyboardState(keys);
    keys[key] = down ? 0x80 : 0;
    ::SetKeyboardState(keys);
  }
  void Ctrl(WPARAM key) {
    Hold(VK_CONTROL, true);
    Key(key);
    Hold(VK_CONTROL, false);
  }

  HWND parent_ = nullptr;
  std::unique_ptr<TMemoControl> memo_;
};

TEST_F(MemoControl, GivesItsTextWithCrLfBetweenLinesAndWindows1252AsUnicode) {
  memo_->AppendLines({"J\xF6tt: 2 db byte", "128.200."});
  memo_->AppendLines({"\x80\x9F"});
  const std::wstring whole = L"J\u00f6tt: 2 db byte\r\n128.200.\r\n\u20ac\u0178\r\n";
  EXPECT_EQ(::SendMessageW(wnd(), WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(whole.size()));
  EXPECT_EQ(GetText(whole.size() + 1), whole);
  // A buffer too short gets what fits, never half of a line break, and always its terminator.
  EXPECT_EQ(GetText(6), L"J\u00f6tt:");
  EXPECT_EQ(GetText(16), L"J\u00f6tt: 2 db byte");
  EXPECT_EQ(GetText(17), L"J\u00f6tt: 2 db byte");
  EXPECT_EQ(GetText(18), L"J\u00f6tt: 2 db byte\r\n");
  EXPECT_EQ(::SendMessageW(wnd(), WM_GETTEXT, 0, 0), 0);
}

TEST_F(MemoControl, TypedCharactersEnterAndBackspaceEditTheText) {
  Type(L"ab\r\u20ac\u0142x");  // U+0142 has no Windows-1252 byte
  EXPECT_EQ(Text(), "ab\n\x80?x");
  Key(VK_BACK);
  Key(VK_LEFT);
  Key(VK_LEFT);
  Type(L"-");
  EXPECT_EQ(Text(), "ab\n-\x80?");
  Type(std::wstring(1, L'\t') + L"\x1b");  // neither a tab nor Escape is text
  EXPECT_EQ(Text(), "ab\n-\x80?");
}

TEST_F(MemoControl, CopyAndPasteGoThroughTheClipboardAsUnicodeWithCrLf) {
  memo_->AppendLines({"J\xF6tt", "1."});
  Ctrl('A');
  Ctrl('C');
  ASSERT_TRUE(::OpenClipboard(wnd()));
  std::wstring clip;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    clip = static_cast<const wchar_t*>(::GlobalLock(data));
    ::GlobalUnlock(data);
  }
  ::CloseClipboard();
  EXPECT_EQ(clip, L"J\u00f6tt\r\n1.\r\n");
  Ctrl('X');
  EXPECT_EQ(Text(), "");
  Ctrl('V');
  Ctrl('V');
  EXPECT_EQ(Text(), "J\xF6tt\n1.\nJ\xF6tt\n1.\n");
}

TEST_F(MemoControl, AnAppendDropsTheSelectionAndShowsTheNewestRows) {
  for (int i = 0; i < 200; ++i) memo_->AppendLines({"J\xF6tt: 1 db byte", std::to_string(i) + "."});
  const std::int64_t bottom = memo_->TopRow();
  ASSERT_GT(bottom, 0);
  EXPECT_EQ(model().CaretRow(), model().RowCount() - 1);
  // The user scrolls up a page and selects everything; the next append undoes both.
  Key(VK_PRIOR);
  EXPECT_LT(memo_->TopRow(), bottom);
  Ctrl('A');
  ASSERT_TRUE(model().HasSelection());
  memo_->AppendLines({"J\xF6tt: 1 db byte", "200."});
  EXPECT_FALSE(model().HasSelection());
  EXPECT_EQ(model().Caret(), model().Length());
  EXPECT_EQ(memo_->TopRow(), bottom + 2);
}

}  // namespace
