// The Windows monitor's windows on the screen at the DPI of the Wine prefix the test runs in (96 in
// the suite's own prefix, 144 in a prefix of its own; MONITOR_EXPECTED_DPI says which): Form1 with
// its input line, the window Plot and the port dialog inside the work area of their monitor, scaled
// by the DPI, and the dialog's labels as wide as their text. And Form1 maximised with --fit and the
// input line draws its Send button without the pointer passing over it.
#include "CommandLineRun.h"
#include "Unit1.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Per-monitor DPI aware, as monitor.exe's manifest makes the program: the system neither scales the
// windows nor lies about their places.
const bool kDpiAware = [] {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  const auto set = reinterpret_cast<SetContext>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, else PER_MONITOR_AWARE, else aware of the system's.
  return (set != nullptr && (set(reinterpret_cast<HANDLE>(-4)) || set(reinterpret_cast<HANDLE>(-3)))) ||
         ::SetProcessDPIAware();
}();

int ExpectedDpi() {
  const char* dpi = std::getenv("MONITOR_EXPECTED_DPI");
  return dpi != nullptr ? std::atoi(dpi) : 96;
}

std::unique_ptr<TForm1> MakeForm() {
  return std::make_unique<TForm1>([](TCommPortDriver& driver) { driver.SetPortName("\\\\.\\COM199"); });
}

RECT WorkArea(HWND wnd) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(wnd, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

std::string Describe(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") to (" + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

::testing::AssertionResult InsideWorkArea(HWND wnd) {
  RECT r{};
  ::GetWindowRect(wnd, &r);
  const RECT work = WorkArea(wnd);
  if (r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Describe(r) << " is not inside the work area " << Describe(work);
}

SIZE ClientSize(HWND wnd) {
  RECT r{};
  ::GetClientRect(wnd, &r);
  return {r.right, r.bottom};
}

TEST(MonitorDpi, TheTestRunsAtItsPrefixsDpi) {
  (void)kDpiAware;  // set before any window
  auto form = MakeForm();
  EXPECT_EQ(form->Dpi(), ExpectedDpi());
}

TEST(MonitorDpi, Form1AndItsInputLineAreScaledInsideTheWorkArea) {
  auto form = MakeForm();
  form->ShowInputLine("\n");
  form->Show();
  const HWND wnd = form->Handle();
  EXPECT_TRUE(InsideWorkArea(wnd));
  EXPECT_TRUE(InsideWorkArea(form->Edit1));
  EXPECT_TRUE(InsideWorkArea(form->Button2));
  EXPECT_TRUE(InsideWorkArea(form->Memo1->Handle()));
  // The layout's width and place left to right; moved up only as far as the screen needs.
  RECT outer{};
  ::GetWindowRect(wnd, &outer);
  const RECT work = WorkArea(wnd);
  EXPECT_EQ(ClientSize(wnd).cx, form->Scale(178));
  EXPECT_EQ(outer.left, form->Scale(496));
  const int height = outer.bottom - outer.top;
  if (height <= work.bottom - work.top) {
    EXPECT_EQ(ClientSize(wnd).cy, form->Scale(557));
    EXPECT_EQ(outer.top, std::min<int>(form->Scale(293), work.bottom - height));
  }
}

// The --choose window: inside the work area, its status bar in the window's font (scaled by the DPI)
// and as tall as that font needs, its memo still 24 rows of the scaled font.
TEST(MonitorDpi, TheChooseWindowAndItsStatusBarAreScaledInsideTheWorkArea) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("monitor-dpi-test-" + std::to_string(::GetCurrentProcessId()));
  ASSERT_EQ(::_wputenv_s(L"APPDATA", folder.wstring().c_str()), 0);  // nothing remembered
  TCommandLineRun run({"monitor", "--choose"});
  auto form = std::make_unique<TForm1>(run.Settings(), false);
  ASSERT_FALSE(run.Attach(*form));
  form->Show();
  EXPECT_TRUE(InsideWorkArea(form->Handle()));
  ASSERT_NE(form->StatusBar1, nullptr);
  EXPECT_TRUE(InsideWorkArea(form->StatusBar1));
  const auto font = reinterpret_cast<HFONT>(::SendMessageW(form->Handle(), WM_GETFONT, 0, 0));
  EXPECT_EQ(reinterpret_cast<HFONT>(::SendMessageW(form->StatusBar1, WM_GETFONT, 0, 0)), font);
  const HDC dc = ::GetDC(form->Handle());
  const HGDIOBJ old = ::SelectObject(dc, font);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(form->Handle(), dc);
  EXPECT_GE(metrics.tmHeight, form->Scale(11));
  RECT bar{}, memo{};
  ::GetWindowRect(form->StatusBar1, &bar);
  EXPECT_GT(bar.bottom - bar.top, metrics.tmHeight);
  ::GetClientRect(form->Memo1->Handle(), &memo);
  EXPECT_EQ((memo.bottom - 1) / metrics.tmHeight, 24);
  form.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(MonitorDpi, ThePlotIsScaledAndInsideTheWorkArea) {
  auto form = MakeForm();
  form->Show();
  form->ShowPlot();
  const HWND plot = form->Plot()->Handle();
  RECT r{};
  ::GetWindowRect(plot, &r);
  // 640 x 420 scaled, narrower only where the room beside Form1 is (but never below 320 scaled).
  EXPECT_LE(r.right - r.left, form->Scale(640));
  EXPECT_GE(r.right - r.left, form->Scale(320));
  EXPECT_EQ(r.bottom - r.top, form->Scale(420));
  EXPECT_TRUE(InsideWorkArea(plot));
}

// Every label of the dialog (a STATIC with text) is at least as wide as its text in its font.
void ExpectLabelsFit(HWND dialog) {
  int labels = 0;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[32] = {}, text[256] = {};
    ::GetClassNameW(child, className, 32);
    if (std::wstring(className) != L"Static" && std::wstring(className) != L"STATIC") continue;
    if (::GetWindowTextW(child, text, 256) == 0) continue;
    const HDC dc = ::GetDC(child);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(child, WM_GETFONT, 0, 0)));
    RECT extent{0, 0, 0, 0};
    ::DrawTextW(dc, text, -1, &extent, DT_CALCRECT | DT_SINGLELINE);
    ::SelectObject(dc, old);
    ::ReleaseDC(child, dc);
    EXPECT_LE(extent.right, ClientSize(child).cx) << std::string(text, text + std::wcslen(text));
    EXPECT_LE(extent.bottom, ClientSize(child).cy) << std::string(text, text + std::wcslen(text));
    ++labels;
  }
  EXPECT_GE(labels, 8);  // the list's, the six fields' and the modem inputs' labels at least
}

TEST(MonitorDpi, ThePortDialogsLabelsAreNotCutAndItIsInsideTheWorkArea) {
  auto form = MakeForm();
  form->Show();
  TPortDialog* dialog = form->ShowPortDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(InsideWorkArea(dialog->Handle()));
  ExpectLabelsFit(dialog->Handle());
  // Half as large again, and back: the labels still fit.
  for (int dpi : {ExpectedDpi() * 3 / 2, ExpectedDpi()}) {
    RECT r{};
    ::GetWindowRect(dialog->Handle(), &r);
    ::SendMessageW(dialog->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
    ExpectLabelsFit(dialog->Handle());
  }
}

// The dialog Macros follows the DPI: its labels fit, and the last field and the buttons stay inside
// its client area, which grows with the DPI.
TEST(MonitorDpi, TheMacrosDialogIsScaledWithItsLabelsAndButtonsInside) {
  auto form = MakeForm();
  form->Show();
  TMacrosDialog* dialog = form->ShowMacrosDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(InsideWorkArea(dialog->Handle()));
  for (int dpi : {ExpectedDpi(), ExpectedDpi() * 3 / 2, ExpectedDpi()}) {
    SCOPED_TRACE(dpi);
    RECT r{};
    ::GetWindowRect(dialog->Handle(), &r);
    ::SendMessageW(dialog->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
    ExpectLabelsFit(dialog->Handle());
    RECT client{};
    ::GetClientRect(dialog->Handle(), &client);
    EXPECT_EQ(client.right, ::MulDiv(372, dpi, 96));
    for (HWND control : {dialog->Fields[TMacros::kKeys - 1], dialog->OkButton, dialog->CancelButton}) {
      RECT place{};
      ::GetWindowRect(control, &place);
      ::MapWindowPoints(nullptr, dialog->Handle(), reinterpret_cast<POINT*>(&place), 2);
      EXPECT_LE(place.right, client.right) << Describe(place);
      EXPECT_LE(place.bottom, client.bottom) << Describe(place);
    }
  }
  dialog->Hide();
}

// Whether any pixel of `wnd`'s rectangle on the screen differs from the button face: the button's
// edge and its caption are drawn; an area the parent erased over is all face.
bool DrawnOnScreen(HWND wnd) {
  RECT r{};
  ::GetWindowRect(wnd, &r);
  const HDC screen = ::GetDC(nullptr);
  const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
  bool drawn = false;
  for (int y = r.top + 1; y < r.bottom - 1 && !drawn; ++y)
    for (int x = r.left + 1; x < r.right - 1 && !drawn; ++x) {
      const COLORREF pixel = ::GetPixel(screen, x, y);
      drawn = pixel != CLR_INVALID && pixel != face;
    }
  ::ReleaseDC(nullptr, screen);
  return drawn;
}

TEST(MonitorMaximised, SendIsDrawnAfterMaximisingWithFitAndTheInputLine) {
  auto form = MakeForm();
  // The frame leaves its children's areas alone when it erases its background.
  EXPECT_NE(::GetWindowLongW(form->Handle(), GWL_STYLE) & WS_CLIPCHILDREN, 0);
  form->ShowInputLine("\n");
  form->FitMemo();
  ::SetCursorPos(0, 0);  // away from the window: no hover redraws the button
  form->Show();
  // Drawn once every paint the window has waiting is done.
  const auto settled = [&] { return ::GetQueueStatus(QS_PAINT) == 0 && DrawnOnScreen(form->Button2); };
  ASSERT_TRUE(PumpMessagesUntil(settled, 10000)) << "the Send button is not drawn when the window shows";
  ::ShowWindow(form->Handle(), SW_MAXIMIZE);
  EXPECT_TRUE(::IsZoomed(form->Handle()));
  EXPECT_TRUE(PumpMessagesUntil(settled, 10000)) << "the Send button stays blank after maximising";
}

}  // namespace
