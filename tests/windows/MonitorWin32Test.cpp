// The Windows monitor's own pieces, in this test's process: monitor.exe's resources (its icon, its
// version information, its manifest) read from the program file named by MONITOR_EXE, and the
// window (TForm1) built here on a port that is not there, so that messages can be sent to it as the
// system would send them.
#include "CommandLineRun.h"
#include "TextWindow.h"
#include "Unit1.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

std::wstring MonitorProgram() {
  std::string path = std::getenv("MONITOR_EXE") != nullptr ? std::getenv("MONITOR_EXE") : "monitor.exe";
  if (!path.empty() && path[0] == '/') {
    path = "Z:" + path;
    for (char& c : path)
      if (c == '/') c = '\\';
  }
  return std::wstring(path.begin(), path.end());
}

// One resource of a program file, as bytes (empty when it has none).
std::string Resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
  const HRSRC found = ::FindResourceW(module, name, type);
  if (found == nullptr) return {};
  const HGLOBAL loaded = ::LoadResource(module, found);
  const auto* bytes = static_cast<const char*>(::LockResource(loaded));
  return bytes != nullptr ? std::string(bytes, ::SizeofResource(module, found)) : std::string();
}

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

TEST(MonitorProgramFile, CarriesItsIconVersionAndManifest) {
  const std::wstring program = MonitorProgram();
  const HMODULE module = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << Narrow(program.c_str());

  // MAINICON: one image for each of the icon's sizes, 16 to 256 pixels (0 in a width byte is 256).
  const std::string group = Resource(module, L"MAINICON", MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_GE(group.size(), 6u);
  const unsigned count = static_cast<unsigned char>(group[4]) | static_cast<unsigned char>(group[5]) << 8;
  std::vector<unsigned> widths;
  for (unsigned i = 0; i < count && 6 + 14 * (i + 1) <= group.size(); ++i) {
    const unsigned width = static_cast<unsigned char>(group[6 + 14 * i]);
    widths.push_back(width == 0 ? 256 : width);
  }
  EXPECT_EQ(widths, (std::vector<unsigned>{16, 32, 48, 64, 128, 256}));

  // The manifest: themed common controls and per-monitor DPI awareness.
  const std::string manifest = Resource(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
  ::FreeLibrary(module);

  // The version information names the program and carries what --version prints.
  DWORD ignored = 0;
  std::vector<char> info(::GetFileVersionInfoSizeW(program.c_str(), &ignored));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  auto value = [&](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    return ::VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length) ? Narrow(text)
                                                                                                 : std::string();
  };
  EXPECT_EQ(value(L"ProductName"), "Serial Monitor");
  EXPECT_EQ("monitor " + value(L"ProductVersion"), MonitorVersion());
  EXPECT_EQ("monitor " + value(L"FileVersion"), MonitorVersion());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                std::to_string(HIWORD(fixed->dwProductVersionLS)),
            value(L"ProductVersion"));
}

// A window whose port is not there (its open fails silently, as the window's own does).
std::unique_ptr<TForm1> MakeForm() {
  return std::make_unique<TForm1>([](TCommPortDriver& driver) { driver.SetPortName("\\\\.\\COM199"); });
}

RECT ChildRect(HWND parent, HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

::testing::AssertionResult HasRect(HWND parent, HWND child, int left, int top, int width, int height) {
  const RECT r = ChildRect(parent, child);
  if (r.left == left && r.top == top && r.right - r.left == width && r.bottom - r.top == height)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at (" << r.left << ", " << r.top << "), " << r.right - r.left << " x "
                                       << r.bottom - r.top << "; expected (" << left << ", " << top << "), " << width
                                       << " x " << height;
}

::testing::AssertionResult HasClientSize(HWND wnd, int width, int height) {
  RECT r{};
  ::GetClientRect(wnd, &r);
  if (r.right == width && r.bottom == height) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.right << " x " << r.bottom << "; expected " << width << " x " << height;
}

// What the system sends when the window moves to a monitor of another DPI: the new DPI and the
// window's suggested outer rectangle.
void ChangeDpi(TForm1& form, int dpi) {
  RECT outer{0, 0, ::MulDiv(178, dpi, 96), ::MulDiv(557, dpi, 96)};
  ::AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
  RECT suggested{100, 100, 100 + outer.right - outer.left, 100 + outer.bottom - outer.top};
  ::SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

int FontHeight(HWND wnd) {
  LOGFONTW font{};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(wnd, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font.lfHeight;
}

TEST(MonitorWindowDpi, EveryPlaceSizeAndTheFontScaleByDpiOver96) {
  auto form = MakeForm();
  const HWND wnd = form->Handle();
  if (form->Dpi() != 96) GTEST_SKIP() << "the screen is at " << form->Dpi() << " DPI";
  EXPECT_TRUE(HasClientSize(wnd, 178, 557));
  EXPECT_TRUE(HasRect(wnd, form->Memo1->Handle(), 40, 40, 97, 481));
  EXPECT_EQ(FontHeight(wnd), -11);

  // Half as large again at 144 DPI (halves round up, as MulDiv rounds).
  ChangeDpi(*form, 144);
  EXPECT_EQ(form->Dpi(), 144);
  EXPECT_TRUE(HasClientSize(wnd, 267, 836));
  EXPECT_TRUE(HasRect(wnd, form->Memo1->Handle(), 60, 60, 146, 722));
  EXPECT_TRUE(HasRect(wnd, form->Button1, 12, 792, 113, 38));
  EXPECT_TRUE(HasRect(wnd, form->Button2, 144, 792, 113, 38));
  EXPECT_TRUE(HasRect(wnd, form->Edit1, 12, 12, 182, 32));
  EXPECT_EQ(FontHeight(wnd), -17);

  // Back at 96 DPI the window is exactly its layout again.
  ChangeDpi(*form, 96);
  EXPECT_TRUE(HasClientSize(wnd, 178, 557));
  EXPECT_TRUE(HasRect(wnd, form->Memo1->Handle(), 40, 40, 97, 481));
  EXPECT_TRUE(HasRect(wnd, form->Button2, 96, 528, 75, 25));
  EXPECT_EQ(FontHeight(wnd), -11);
}

std::wstring WindowText(HWND wnd) {
  wchar_t text[256] = {};
  ::GetWindowTextW(wnd, text, 256);
  return text;
}

void SetClientSize(HWND wnd, int width, int height) {
  RECT outer{0, 0, width, height};
  ::AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
  ::SetWindowPos(wnd, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER);
}

TEST(MonitorWindowInput, TheInputLineTakesTheHiddenButtonsRowAndTheMemoKeepsItsPlace) {
  auto form = MakeForm();
  const HWND wnd = form->Handle();
  if (form->Dpi() != 96) GTEST_SKIP() << "the screen is at " << form->Dpi() << " DPI";
  form->ShowInputLine("\r\n");
  EXPECT_TRUE((::GetWindowLongW(form->Edit1, GWL_STYLE) & WS_VISIBLE) != 0);
  EXPECT_TRUE((::GetWindowLongW(form->Button2, GWL_STYLE) & WS_VISIBLE) != 0);
  EXPECT_FALSE((::GetWindowLongW(form->Button1, GWL_STYLE) & WS_VISIBLE) != 0);
  EXPECT_EQ(WindowText(form->Edit1), L"");
  EXPECT_EQ(WindowText(form->Button2), L"Send");
  EXPECT_TRUE(HasRect(wnd, form->Edit1, 8, 530, 108, 21));
  EXPECT_TRUE(HasRect(wnd, form->Button2, 120, 528, 50, 25));
  EXPECT_TRUE(HasRect(wnd, form->Memo1->Handle(), 40, 40, 97, 481));
  EXPECT_TRUE(HasClientSize(wnd, 178, 557));

  // Enter in the field sends it; on a port that is not open, the line says that nothing went and
  // the field is emptied all the same.
  std::vector<std::string> said;
  form->OnMessage = [&](const std::string& line) { said.push_back(line); };
  ::SetWindowTextW(form->Edit1, L"AT");
  ::SendMessageW(form->Edit1, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(said, std::vector<std::string>{"COM199: not open: 0 of 4 bytes went"});
  EXPECT_EQ(WindowText(form->Edit1), L"");
  ::SetWindowTextW(form->Edit1, L"x");
  ::SendMessageW(form->Button2, BM_CLICK, 0, 0);
  EXPECT_EQ(said.back(), "COM199: not open: 0 of 3 bytes went");
}

TEST(MonitorWindowFit, TheMemoFillsTheWindowAndFollowsItsSize) {
  for (bool input : {false, true}) {
    auto form = MakeForm();
    const HWND wnd = form->Handle();
    if (form->Dpi() != 96) GTEST_SKIP() << "the screen is at " << form->Dpi() << " DPI";
    if (input) form->ShowInputLine("\n");
    form->FitMemo();
    const int row = input ? 25 + 7 : 0;
    EXPECT_TRUE(HasRect(wnd, form->Memo1->Handle(), 8, 8, 162, 541 - row)) << input;
    SetClientSize(wnd, 400, 300);
    EXPECT_TRUE(HasRect(wnd, form->Memo1->Handle(), 8, 8, 384, 284 - row)) << input;
    if (input) {
      EXPECT_TRUE(HasRect(wnd, form->Button2, 342, 267, 50, 25));
      EXPECT_TRUE(HasRect(wnd, form->Edit1, 8, 269, 330, 21));
    }
    // Smaller than the margins: nothing goes negative.
    SetClientSize(wnd, 10, 10);
    const RECT memo = ChildRect(wnd, form->Memo1->Handle());
    EXPECT_GE(memo.right - memo.left, 0);
    EXPECT_GE(memo.bottom - memo.top, 0);
  }
}

TEST(MonitorWindowFollow, ScrollLockAnywhereInTheWindowStopsAndResumesFollowing) {
  auto form = MakeForm();
  form->ShowInputLine("\n");
  TMemoControl& memo = *form->Memo1;
  for (int i = 0; i < 100; ++i) memo.AppendLines({"J\xF6tt: 1 db byte", std::to_string(i) + "."});
  // The switch comes with a command line: before it, Scroll Lock leaves following on.
  ::SendMessageW(form->Edit1, WM_KEYDOWN, VK_SCROLL, 0);
  EXPECT_TRUE(memo.Follow());
  form->OfferMenuEntries();
  // Scroll Lock in the input line: appends no longer move the caret, the selection or the view.
  ::SendMessageW(form->Edit1, WM_KEYDOWN, VK_SCROLL, 0);
  EXPECT_FALSE(memo.Follow());
  TMemoModel& model = const_cast<TMemoModel&>(memo.Model());
  model.SetCaret(0, false);
  model.SetCaret(4, true);  // "J\xF6tt" selected
  const std::int64_t top = memo.TopRow();
  memo.AppendLines({"J\xF6tt: 1 db byte", "100."});
  EXPECT_EQ(model.Anchor(), 0);
  EXPECT_EQ(model.Caret(), 4);
  EXPECT_EQ(memo.TopRow(), top);
  // With a bound, lines trimmed from the front take the caret back with them.
  memo.SetScrollback(memo.Model().Length() - 10);
  memo.AppendLines({"J\xF6tt: 1 db byte", "101."});
  EXPECT_EQ(model.Caret(), 0);
  // Scroll Lock in the memo follows again: the end of the text at once.
  ::SendMessageW(memo.Handle(), WM_KEYDOWN, VK_SCROLL, 0);
  EXPECT_TRUE(memo.Follow());
  EXPECT_EQ(model.Caret(), model.Length());
  EXPECT_FALSE(model.HasSelection());
}

TEST(MonitorLineErrors, CountsTheStatusQueriesThatSawEachKind) {
  StderrCapture err;
  {
    TCommandLineRun run({"monitor.exe", "COM199", "--reconnect", "--line-errors"});
    ASSERT_FALSE(run.Finished());
    TForm1 form(run.Settings());
    ASSERT_FALSE(run.Attach(form));
    const TLineErrorsEvent& raise = form.CommPortDriver1->OnLineErrors();
    ASSERT_TRUE(raise);
    raise(form.CommPortDriver1, CE_FRAME | CE_OVERRUN);
    raise(form.CommPortDriver1, CE_FRAME);
    raise(form.CommPortDriver1, CE_RXOVER | CE_OVERRUN | CE_BREAK);
  }
  const std::string text = err.Text();
  EXPECT_NE(text.find("monitor: COM199: line errors: 1 framing, 1 overrun\r\n"
                      "monitor: COM199: line errors: 2 framing, 1 overrun\r\n"
                      "monitor: COM199: line errors: 2 framing, 2 overrun, 1 break\r\n"),
            std::string::npos)
      << text;
}

// The help without a console (started from Explorer): a window inside the work area, whatever the
// text's length, whose field holds every line and scrolls.
TEST(MonitorHelpWindow, FitsTheScreenAndScrollsThroughTheWholeHelp) {
  const CommandLineResult help = ParseCommandLine({"monitor", "--help"}, WindowsCommandLineSystem());
  ASSERT_EQ(help.action, CommandLineAction::Help);
  const auto lines = std::count(help.text.begin(), help.text.end(), '\n');
  std::wstring text(help.text.begin(), help.text.end());
  const HWND wnd = CreateTextWindow(L"monitor", text);
  ASSERT_NE(wnd, nullptr);
  RECT r{};
  ::GetWindowRect(wnd, &r);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(wnd, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  EXPECT_TRUE(r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom)
      << r.left << ", " << r.top << " to " << r.right << ", " << r.bottom;
  HWND field = ::FindWindowExW(wnd, nullptr, L"Edit", nullptr);
  HWND ok = ::FindWindowExW(wnd, nullptr, L"Button", L"OK");
  ASSERT_NE(field, nullptr);
  ASSERT_NE(ok, nullptr);
  EXPECT_NE(::GetWindowLongW(field, GWL_STYLE) & WS_VSCROLL, 0);
  // Every line is there (the last one ends the text), the OK button inside the window's client area.
  EXPECT_GE(::SendMessageW(field, EM_GETLINECOUNT, 0, 0), lines);
  RECT client{}, button{};
  ::GetClientRect(wnd, &client);
  ::GetWindowRect(ok, &button);
  ::MapWindowPoints(nullptr, wnd, reinterpret_cast<POINT*>(&button), 2);
  EXPECT_LE(button.bottom, client.bottom);
  EXPECT_GT(button.top, 0);
  // Enter (the OK button, the default) closes it.
  ::SendMessageW(wnd, WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(::IsWindow(wnd));
}

}  // namespace
