// The Windows monitor's own pieces, in this test's process: monitor.exe's resources (its icon, its
// version information, its manifest) read from the program file named by MONITOR_EXE, and the
// window (TForm1) built here on a port that is not there, so that messages can be sent to it as the
// system would send them.
#include "CommandLineRun.h"
#include "Unit1.h"
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." + std::to_string(LOWORD(fixed->dwProductVersionMS)) +
                "." + std::to_string(HIWORD(fixed->dwProductVersionLS)),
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

}  // namespace
