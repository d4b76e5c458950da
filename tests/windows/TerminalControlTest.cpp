// The Windows window's terminal view (--view terminal), in this test's process on the scripted fake
// platform (its COM3): the pixels it paints (PrintWindow), the system's key messages to the bytes
// that reach the device, the engine's answers, selection and copy through the clipboard, and paste.
// Needs a display (Xvfb under ./test).
#include "FakeWinApi.h"

#include "CommandLineRun.h"
#include "ContextMenu.h"
#include "Unit1.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kCom3 = "\\\\.\\COM3";

struct Picture {
  int width = 0, height = 0;
  std::vector<COLORREF> pixels;
  COLORREF At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// The control's client area as PrintWindow has it painted.
Picture Paint(HWND wnd) {
  RECT client{};
  ::GetClientRect(wnd, &client);
  Picture picture;
  picture.width = client.right;
  picture.height = client.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = picture.width;
  info.bmiHeader.biHeight = -picture.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC memory = ::CreateCompatibleDC(nullptr);
  const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::PrintWindow(wnd, memory, PW_CLIENTONLY);
  ::GdiFlush();
  const auto* bgra = static_cast<const std::uint8_t*>(bits);
  for (int i = 0; i < picture.width * picture.height; ++i)
    picture.pixels.push_back(RGB(bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4]));
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  return picture;
}

// The pixel of a cell furthest from white: the core of a letter's stroke.
COLORREF Darkest(const Picture& picture, SIZE cell, int row, int column) {
  COLORREF darkest = RGB(255, 255, 255);
  auto sum = [](COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c); };
  for (int y = row * cell.cy; y < (row + 1) * cell.cy; ++y)
    for (int x = column * cell.cx; x < (column + 1) * cell.cx; ++x)
      if (sum(picture.At(x, y)) < sum(darkest)) darkest = picture.At(x, y);
  return darkest;
}

bool Near(COLORREF p, TTermRgb c, int tolerance = 48) {
  return std::abs(GetRValue(p) - c.r) <= tolerance && std::abs(GetGValue(p) - c.g) <= tolerance &&
         std::abs(GetBValue(p) - c.b) <= tolerance;
}

void SetClipboardText(const std::wstring& text) {
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  auto* copy = static_cast<wchar_t*>(::GlobalLock(memory));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  ::GlobalUnlock(memory);
  ::SetClipboardData(CF_UNICODETEXT, memory);
  ::CloseClipboard();
}

std::wstring ClipboardText() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return text;
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(::GlobalLock(data));
    ::GlobalUnlock(data);
  }
  ::CloseClipboard();
  return text;
}

class TerminalControl : public ::testing::Test {
 protected:
  void SetUp() override { Start({"monitor.exe", "--view", "terminal"}); }
  void TearDown() override { form.reset(); }

  void Start(const std::vector<std::string>& arguments) {
    form.reset();
    run = std::make_unique<TCommandLineRun>(arguments);
    ASSERT_FALSE(run->Finished());
    form = std::make_unique<TForm1>(run->Settings());
    ASSERT_FALSE(run->Attach(*form));
    ASSERT_TRUE(form->CommPortDriver1->Connected());
    form->Show();
    ASSERT_NE(form->TerminalView1, nullptr);
  }
  HWND View() const { return form->TerminalView1->Handle(); }
  void Deliver(const std::string& bytes) {
    api.Device(kCom3).Receive(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    api.FireAllTimers();
  }
  // What went to the device since the last call.
  std::string Sent() {
    std::vector<std::uint8_t>& line = api.Device(kCom3).line;
    std::string bytes(line.begin(), line.end());
    line.clear();
    return bytes;
  }

  win32::FakeWinApi api;
  win32::ScopedWinApi scoped{api};
  std::unique_ptr<TCommandLineRun> run;
  std::unique_ptr<TForm1> form;
};

TEST_F(TerminalControl, TakesTheMemosPlaceAtEightyByTwentyFourAtLeast) {
  EXPECT_TRUE(form->TerminalShown());
  EXPECT_FALSE(::IsWindowVisible(form->Memo1->Handle()));
  EXPECT_EQ(::GetFocus(), View());
  const TTerminalScreen& screen = form->TerminalView1->Model().Screen();
  EXPECT_GE(screen.Columns(), 80);
  EXPECT_GE(screen.Rows(), 24);
  RECT client{};
  ::GetClientRect(View(), &client);
  EXPECT_EQ(screen.Columns(), client.right / form->TerminalView1->CellSize().cx);
  EXPECT_EQ(screen.Rows(), client.bottom / form->TerminalView1->CellSize().cy);
}

TEST_F(TerminalControl, PaintsTheColoursOfAnEspIdfLogOnWhite) {
  Deliver(
      "\x1b[0;32mI (123) wifi: connected\x1b[0m\r\n\x1b[0;33mW (130) low\x1b[0m\r\n"
      "\x1b[0;31mE (140) fail\x1b[0m\r\nplain \x1b[7mINV\x1b[0m\r\nGr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC");
  const TTerminalScreen& screen = form->TerminalView1->Model().Screen();
  EXPECT_EQ(screen.RowText(4),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC");
  ::SetFocus(nullptr);  // no cursor cell in the picture
  const Picture picture = Paint(View());
  const SIZE cell = form->TerminalView1->CellSize();
  EXPECT_TRUE(Near(Darkest(picture, cell, 0, 0), TerminalPaletteColour(2)));
  EXPECT_TRUE(Near(Darkest(picture, cell, 1, 0), TerminalPaletteColour(3)));
  EXPECT_TRUE(Near(Darkest(picture, cell, 2, 0), TerminalPaletteColour(1)));
  EXPECT_FALSE(Near(Darkest(picture, cell, 2, 0), TerminalPaletteColour(2)));
  EXPECT_TRUE(Near(Darkest(picture, cell, 3, 0), kTermDefaultForeground));
  // The inverse cell's background is the text colour; a blank cell is white throughout.
  EXPECT_EQ(picture.At(6 * cell.cx + 1, 3 * cell.cy + 1), RGB(0, 0, 0));
  EXPECT_EQ(picture.At(30 * cell.cx + 2, 0 * cell.cy + 2), RGB(255, 255, 255));
  // The euro sign is drawn.
  EXPECT_NE(Darkest(picture, cell, 4, 6), RGB(255, 255, 255));
}

TEST_F(TerminalControl, KeyMessagesSendWhatATerminalSends) {
  struct Case {
    UINT msg;
    WPARAM key;
    std::string sent;
  } const cases[] = {
      {WM_CHAR, L'a', "a"},
      {WM_CHAR, 0x00FC, "\xC3\xBC"},  // ü as UTF-8
      {WM_CHAR, L'\r', "\r"},         // Enter
      {WM_CHAR, L'\b', "\x7F"},       // Backspace
      {WM_CHAR, L'\t', "\t"},
      {WM_CHAR, 0x03, "\x03"},  // Ctrl-C, as TranslateMessage makes it
      {WM_KEYDOWN, VK_UP, "\x1B[A"},
      {WM_KEYDOWN, VK_RIGHT, "\x1B[C"},
      {WM_KEYDOWN, VK_HOME, "\x1B[H"},
      {WM_KEYDOWN, VK_END, "\x1B[F"},
      {WM_KEYDOWN, VK_DELETE, "\x1B[3~"},
      {WM_SYSCHAR, L'x', "\x1Bx"},  // Alt+x
      {WM_KEYDOWN, 'A', ""},        // a letter's key down sends nothing: its WM_CHAR does
  };
  for (const Case& c : cases) {
    ::SendMessageW(View(), c.msg, c.key, 1);
    EXPECT_EQ(Sent(), c.sent) << "message " << c.msg << " key " << c.key;
  }
  // A character beyond the BMP comes in two WM_CHARs.
  ::SendMessageW(View(), WM_CHAR, 0xD83D, 1);
  ::SendMessageW(View(), WM_CHAR, 0xDE00, 1);
  EXPECT_EQ(Sent(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(::SendMessageW(View(), WM_GETDLGCODE, 0, 0) & DLGC_WANTTAB, DLGC_WANTTAB);
  // The cursor keys' application form once the device asks for it (DECCKM).
  Deliver("\x1b[?1h");
  ::SendMessageW(View(), WM_KEYDOWN, VK_UP, 1);
  EXPECT_EQ(Sent(), "\x1BOA");
}

// With --char-delay a paste goes through the pacer from a timer: Shift+Insert returns with the
// first byte sent, and the rest follows while the message loop runs, in order.
TEST_F(TerminalControl, APasteWithACharDelayGoesPacedWhileTheWindowRuns) {
  Start({"monitor.exe", "--view", "terminal", "--char-delay", "50"});
  SetClipboardText(L"abc");
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[VK_SHIFT] = 0x80;
  ::SetKeyboardState(keys);
  ::SendMessageW(View(), WM_KEYDOWN, VK_INSERT, 1);
  keys[VK_SHIFT] = 0;
  ::SetKeyboardState(keys);
  std::string sent = Sent();
  EXPECT_EQ(sent, "a");
  EXPECT_TRUE(PumpMessagesUntil([&] { return (sent += Sent()).size() >= 3; }, 30000));
  EXPECT_EQ(sent, "abc");
}

TEST_F(TerminalControl, EnterSendsTheEolChoiceAndStatusRequestsAreAnswered) {
  Start({"monitor.exe", "--view", "terminal", "--input", "--eol", "crlf"});
  ::SendMessageW(View(), WM_CHAR, L'\r', 1);
  EXPECT_EQ(Sent(), "\r\n");
  Deliver("ab\x1b[6n");
  EXPECT_EQ(Sent(), "\x1b[1;3R");
}

TEST_F(TerminalControl, ASelectionIsCopiedAndAPasteIsSent) {
  Deliver("first line\r\nsecond line\r\n");
  const SIZE cell = form->TerminalView1->CellSize();
  auto at = [&](int row, int column) { return MAKELPARAM(column * cell.cx + 1, row * cell.cy + 1); };
  ::SendMessageW(View(), WM_LBUTTONDOWN, MK_LBUTTON, at(0, 6));
  ::SendMessageW(View(), WM_MOUSEMOVE, MK_LBUTTON, at(1, 5));
  ::SendMessageW(View(), WM_LBUTTONUP, 0, at(1, 5));
  SetClipboardText(L"");
  const TMenuRun copy = ChooseFromContextMenu(View(), {L"&Copy\tCtrl+Shift+C"});
  EXPECT_TRUE(copy.chosen) << copy.trouble;
  EXPECT_EQ(ClipboardText(), L"line\r\nsecond");
  EXPECT_EQ(form->TerminalView1->Model().Screen().RowText(0), "first line");  // nothing edited

  SetClipboardText(L"ls -l\r\n\u00b0C");
  const TMenuRun paste = ChooseFromContextMenu(View(), {L"&Paste\tCtrl+Shift+V"});
  EXPECT_TRUE(paste.chosen) << paste.trouble;
  EXPECT_EQ(Sent(),
            "ls -l\r\xC2\xB0"
            "C");
  // The view's keys, with Ctrl and Shift held as the thread's keyboard state says: Ctrl+Shift+C
  // copies (its WM_CHAR, 0x03, is not sent), Shift+Insert pastes; the next key is sent as it is.
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  keys[VK_CONTROL] = keys[VK_SHIFT] = 0x80;
  ::SetKeyboardState(keys);
  SetClipboardText(L"");
  ::SendMessageW(View(), WM_KEYDOWN, 'C', 1);
  ::SendMessageW(View(), WM_CHAR, 0x03, 1);
  keys[VK_CONTROL] = 0;
  ::SetKeyboardState(keys);
  ::SendMessageW(View(), WM_KEYDOWN, VK_INSERT, 1);
  keys[VK_SHIFT] = 0;
  ::SetKeyboardState(keys);
  ::SendMessageW(View(), WM_CHAR, L'a', 1);
  EXPECT_EQ(ClipboardText(), L"line\r\nsecond");
  EXPECT_EQ(Sent(), "line\rseconda");
  // The window's entries follow, and lead back to the memo.
  EXPECT_TRUE(std::find(paste.entries.begin(), paste.entries.end(), L"  T&erminal (*)") != paste.entries.end());
  const TMenuRun back = ChooseFromContextMenu(View(), {L"&View", L"&Decimal"});
  EXPECT_TRUE(back.chosen) << back.trouble;
  EXPECT_FALSE(form->TerminalShown());
  EXPECT_TRUE(::IsWindowVisible(form->Memo1->Handle()));
}

}  // namespace
