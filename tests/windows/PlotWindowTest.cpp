// The Win32 window Plot in this program: a known series drawn in its colour where it must be (in
// the window on the screen and in the picture Save writes), the keys and the wheel, saving, the
// redraw rate, and the monitor window feeding it. Needs a display (Xvfb under ./test).
#include "ContextMenu.h"
#include "PngWriter.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The window on a port that is not there, not on its own COM3: monitor_window_test's far end is
// behind that one, and a second opener (which Wine does not refuse) would take that test's bytes.
void OnAPortThatIsNotThere(TCommPortDriver& driver) { driver.SetPortName("\\\\.\\COM199"); }

void Feed(TPlotWindow& plot, const std::string& text) {
  plot.Feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void Pump(DWORD ms) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  do {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::Sleep(5);
  } while (::GetTickCount64() < end);
}

// What the window shows of its drawing area, read back from its device context.
TPlotWindow::TImage Screen(const TPlotWindow& plot, int width, int height) {
  TPlotWindow::TImage image;
  image.width = width;
  image.height = height;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC memory = ::CreateCompatibleDC(nullptr);
  const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  const HDC window = ::GetDC(plot.Handle());
  ::BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY);
  ::ReleaseDC(plot.Handle(), window);
  ::GdiFlush();
  const auto* bgra = static_cast<const std::uint8_t*>(bits);
  for (int i = 0; i < width * height; ++i) {
    image.rgb.push_back(bgra[i * 4 + 2]);
    image.rgb.push_back(bgra[i * 4 + 1]);
    image.rgb.push_back(bgra[i * 4]);
  }
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  return image;
}

bool Is(const TPlotWindow::TImage& image, int x, int y, TPlotRgb c) {
  const std::size_t i =
      (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 3;
  return image.rgb[i] == c.r && image.rgb[i + 1] == c.g && image.rgb[i + 2] == c.b;
}

int CountInRow(const TPlotWindow::TImage& image, int y, int x0, int x1, TPlotRgb c) {
  int n = 0;
  for (int x = x0; x < x1; ++x) n += Is(image, x, y, c);
  return n;
}

// 100 samples of series 1 at 0 and series 2 at 10, in a view of 500: series 1 along the bottom row
// inside the frame, series 2 along the top row, over the first fifth of the width only.
void ExpectTwoFlatSeries(const TPlotWindow::TImage& image, const TPlotScene& scene) {
  const int left = scene.plot.left + 1, right = scene.plot.right - 1;
  const int end = left + (right - left - 1) * 99 / 499;
  const int bottom = scene.plot.bottom - 2, top = scene.plot.top + 1;
  EXPECT_EQ(CountInRow(image, bottom, left, end + 1, PlotColour(0)), end + 1 - left);
  EXPECT_EQ(CountInRow(image, top, left, end + 1, PlotColour(1)), end + 1 - left);
  EXPECT_EQ(CountInRow(image, bottom, end + 2, right, PlotColour(0)), 0);
  EXPECT_EQ(CountInRow(image, top, end + 2, right, PlotColour(1)), 0);
  EXPECT_EQ(CountInRow(image, (top + bottom) / 2, left, right, PlotColour(0)), 0);
}

TEST(PlotWindow, AKnownSeriesGivesPixelsOfItsColourWhereItMust) {
  TPlotWindow plot(false, nullptr);
  ASSERT_NE(plot.Handle(), nullptr) << "no window (is there a display?)";
  wchar_t title[16] = {};
  ::GetWindowTextW(plot.Handle(), title, 16);
  EXPECT_EQ(std::wstring(title), L"Plot");
  plot.Show();
  for (int i = 0; i < 100; ++i) Feed(plot, "0 10\r\n");
  const TPlotScene scene = plot.Scene();
  ASSERT_GT(scene.plot.right - scene.plot.left, 300);
  const TPlotWindow::TImage picture = plot.Render();
  ExpectTwoFlatSeries(picture, scene);

  // On the screen, once the paced redraw has come.
  Pump(3 * TPlotWindow::kRedrawIntervalMs);
  ::UpdateWindow(plot.Handle());
  EXPECT_GE(plot.Redraws(), 1);
  ExpectTwoFlatSeries(Screen(plot, picture.width, picture.height), scene);
}

TEST(PlotWindow, WheelPlusMinusZoomAndSpacePauses) {
  TPlotWindow plot(false, nullptr);
  ASSERT_NE(plot.Handle(), nullptr);
  ::SendMessageW(plot.Handle(), WM_CHAR, L'+', 1);
  EXPECT_EQ(plot.View().Span(), 200u);
  ::SendMessageW(plot.Handle(), WM_CHAR, L'-', 1);
  ::SendMessageW(plot.Handle(), WM_CHAR, L'-', 1);
  EXPECT_EQ(plot.View().Span(), 1000u);
  ::SendMessageW(plot.Handle(), WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
  EXPECT_EQ(plot.View().Span(), 500u);
  Feed(plot, "1\n2\n");
  ::SendMessageW(plot.Handle(), WM_CHAR, L' ', 1);
  EXPECT_TRUE(plot.View().Paused());
  Feed(plot, "3\n4\n");
  EXPECT_EQ(plot.Store().Samples(), 4u);
  EXPECT_EQ(plot.View().LastSample(plot.Store()), 2u);
  ::SendMessageW(plot.Handle(), WM_CHAR, L' ', 1);
  EXPECT_EQ(plot.View().LastSample(plot.Store()), 4u);
  // Closing hides it; it keeps what it has.
  ::SendMessageW(plot.Handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(::IsWindow(plot.Handle()));
  EXPECT_FALSE(::IsWindowVisible(plot.Handle()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PlotWindow, SaveWritesTheSamplesAsCsvAndTheViewAsPng) {
  TPlotWindow plot(false, nullptr);
  ASSERT_NE(plot.Handle(), nullptr);
  for (int i = 0; i < 3; ++i) Feed(plot, "0,10\n");
  Feed(plot, "temp:21.5\n");
  wchar_t folder[MAX_PATH];
  ::GetTempPathW(MAX_PATH, folder);
  std::string base;
  for (const wchar_t* c = folder; *c != 0; ++c) base += static_cast<char>(*c);
  base += "plot-save-test-" + std::to_string(::GetCurrentProcessId());
  EXPECT_EQ(plot.SaveTo(base + ".csv"), "");
  EXPECT_EQ(ReadFile(base + ".csv"), "sample,1,2,temp\r\n1,0,10,\r\n2,0,10,\r\n3,0,10,\r\n4,,,21.5\r\n");
  const TPlotWindow::TImage image = plot.Render();
  EXPECT_EQ(ReadFile(base + ".png"), EncodePng(image.width, image.height, image.rgb));
  ::DeleteFileA((base + ".csv").c_str());
  ::DeleteFileA((base + ".png").c_str());
  const std::string error = plot.SaveTo(base + "\\no\\such\\folder\\x.csv");
  EXPECT_EQ(error.rfind(base + "\\no\\such\\folder\\x.csv: ", 0), 0u) << error;
}

TEST(PlotWindow, RedrawsAtMostThirtyTimesASecond) {
  TPlotWindow plot(false, nullptr);
  ASSERT_NE(plot.Handle(), nullptr);
  plot.Show();
  Pump(100);
  const int before = plot.Redraws();
  const ULONGLONG start = ::GetTickCount64();
  while (::GetTickCount64() - start < 500) {
    Feed(plot, "1 2 3\n");
    Pump(1);
  }
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  Pump(2 * TPlotWindow::kRedrawIntervalMs);
  const int redraws = plot.Redraws() - before;
  EXPECT_GE(redraws, 1);
  EXPECT_LE(redraws, static_cast<int>(elapsed / TPlotWindow::kRedrawIntervalMs) + 2);
}

TEST(PlotWindow, TheMonitorWindowFeedsItAndOwnsIt) {
  TForm1 form(OnAPortThatIsNotThere);
  EXPECT_EQ(form.Plot(), nullptr);  // no plot unless asked for
  form.ShowPlot();
  ASSERT_NE(form.Plot(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(form.Plot()->Handle()));
  EXPECT_EQ(::GetWindow(form.Plot()->Handle(), GW_OWNER), form.Handle());
  const std::string a = "temp:2", b = "1.5\r\nhum:40\r\n";
  form.CommPortDriver1ReceiveData(form.CommPortDriver1, a.data(), static_cast<std::uint32_t>(a.size()));
  form.CommPortDriver1ReceiveData(form.CommPortDriver1, b.data(), static_cast<std::uint32_t>(b.size()));
  const TPlotStore& store = form.Plot()->Store();
  ASSERT_EQ(store.Series().size(), 2u);
  EXPECT_EQ(store.Series()[0].Name(), "temp");
  EXPECT_EQ(store.Series()[0].At(0).value, 21.5);
  EXPECT_EQ(store.Series()[1].Name(), "hum");
  EXPECT_EQ(form.Memo1->Model().Text().substr(0, 16), "J\xF6tt: 6 db byte\n");
}

TEST(PlotWindow, ThePlotEntryOfTheMemosContextMenuOpensIt) {
  TForm1 form(OnAPortThatIsNotThere);
  form.OfferMenuEntries();  // the entry comes with a command line
  form.Show();
  const TMenuRun menu = ChooseFromContextMenu(form.Memo1->Handle(), {L"&Plot"});
  ASSERT_TRUE(menu.chosen) << menu.trouble;
  ASSERT_FALSE(menu.entries.empty());
  EXPECT_EQ(menu.entries.back(), L"&Plot");  // last, after a separator
  EXPECT_EQ(menu.entries[menu.entries.size() - 2], L"-");
  ASSERT_NE(form.Plot(), nullptr);
  EXPECT_TRUE(::IsWindowVisible(form.Plot()->Handle()));
}

// A click on a legend entry, as the mouse sends it, hides its series; a second click shows it again.
TEST(PlotWindow, AClickOnALegendEntryHidesAndShowsItsSeries) {
  TPlotWindow plot(false, nullptr);
  ASSERT_NE(plot.Handle(), nullptr) << "no window (is there a display?)";
  plot.Show();
  for (int i = 0; i < 100; ++i) Feed(plot, "0 10\r\n");
  const TPlotScene scene = plot.Scene();
  ASSERT_EQ(scene.legend.size(), 2u);
  const TPlotRect box = scene.legend[1].box;
  const LPARAM at = MAKELPARAM((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  ::SendMessageW(plot.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  EXPECT_TRUE(plot.View().Hidden(1));
  EXPECT_EQ(plot.Scene().series.size(), 1u);
  ::SendMessageW(plot.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  EXPECT_FALSE(plot.View().Hidden(1));
  ExpectTwoFlatSeries(plot.Render(), plot.Scene());
}

// The plot opens beside the monitor window and inside the work area of its screen, never over it;
// Clear empties it with the memo.
TEST(PlotWindow, ItOpensBesideTheMonitorWindowAndClearEmptiesIt) {
  TForm1 form(OnAPortThatIsNotThere);
  form.OfferMenuEntries();  // Clear comes with a command line
  form.Show();
  form.ShowPlot();
  RECT plot{}, window{}, overlap{};
  ASSERT_TRUE(::GetWindowRect(form.Plot()->Handle(), &plot));
  ASSERT_TRUE(::GetWindowRect(form.Handle(), &window));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(form.Handle(), MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& work = monitor.rcWork;
  EXPECT_TRUE(plot.left >= work.left && plot.top >= work.top && plot.right <= work.right && plot.bottom <= work.bottom)
      << plot.left << "," << plot.top << "-" << plot.right << "," << plot.bottom;
  EXPECT_FALSE(::IntersectRect(&overlap, &plot, &window)) << plot.left << " " << window.right;

  const std::string lines = "1 2\n3 4\n";
  form.CommPortDriver1ReceiveData(form.CommPortDriver1, lines.data(), static_cast<std::uint32_t>(lines.size()));
  ASSERT_EQ(form.Plot()->Store().Samples(), 2u);
  const TMenuRun menu = ChooseFromContextMenu(form.Memo1->Handle(), {L"C&lear"});
  ASSERT_TRUE(menu.chosen) << menu.trouble;
  EXPECT_EQ(form.Memo1->Model().Text(), "");
  EXPECT_EQ(form.Plot()->Store().Samples(), 0u);
}

}  // namespace
