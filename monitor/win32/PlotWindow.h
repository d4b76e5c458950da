// TPlotWindow on Windows: the window "Plot", a live plot of the numbers in the lines the device
// prints, owned by the monitor window (it stays above it and goes with it). The model (lines into
// values, the series, the view, the scene) is Plot.h's; this window feeds it, draws its scene with
// GDI into an off-screen bitmap and takes the user's keys.
//
// Keys: the wheel, "+" and "-" show fewer or more samples; Space pauses the view (samples still come
// in) and resumes it; a click on a legend entry hides its series and a second one shows it again;
// Save (the button, Ctrl+S) writes the samples kept as CSV and the view as PNG.
// New samples redraw the plot at most 30 times a second, however fast they come. Closing the window
// hides it; it keeps what it received and goes on receiving.
#pragma once

// Plot.h and DisplayLines.h are plain C++; <windows.h> comes with them here.
#include "DisplayLines.h"
#include "PlotScene.h"

#include "Win32Headers.h"

#include <cstdint>
#include <string>
#include <vector>

class TPlotWindow {
 public:
  // The minimum time between two redraws for new samples.
  static constexpr UINT kRedrawIntervalMs = 1000 / 30;
  static constexpr const wchar_t* kClassName = L"TPlotWindow";
  enum : int { kSaveId = 1 };

  // `byTime`: the x axis is the time in seconds since the first sample, else the sample count.
  // `owner`: the window it belongs to (nullptr: none). Hidden until Show.
  TPlotWindow(bool byTime, HWND owner);
  ~TPlotWindow();
  TPlotWindow(const TPlotWindow&) = delete;
  TPlotWindow& operator=(const TPlotWindow&) = delete;

  HWND Handle() const { return FHandle; }
  // Shows the window and gives it the keyboard.
  void Show();

  // Received bytes: their complete lines become samples (stamped by the clock when byTime).
  void Feed(const std::uint8_t* data, std::size_t size);
  // In the lines view: the lines a delivery closed, each a sample at the time of its first byte.
  void FeedLines(const TDeviceLines& lines);
  // Everything received forgotten (the monitor's Clear): an empty plot, every series shown again.
  void Clear();
  // A click at (x, y) of the drawing area: on a legend entry it hides or shows that series.
  // Answers whether it hit one.
  bool LegendClick(int x, int y);

  // The drawing area's pixels as drawn now (3 bytes a pixel, rows top down), and what it draws.
  struct TImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
  };
  TImage Render() const;
  TPlotScene Scene() const;

  // Writes the samples kept to `csvPath` (UTF-8) and the view to the same name ending in ".png";
  // answers an empty text, or what went wrong.
  std::string SaveTo(const std::string& csvPath);
  // Asks for a file name, then saves (Save, Ctrl+S).
  void Save();

  const TPlotStore& Store() const { return FFeed.Store(); }
  const TPlotLineParser& Parser() const { return FFeed.Parser(); }
  TPlotView& View() { return FView; }
  // The clock of the time axis (the system's steady clock unless set).
  void SetClock(TDeliveryClock clock) { FClock = std::move(clock); }
  // How often the plot has been drawn on the screen.
  int Redraws() const { return FRedraws; }
  // Zoom and pause as the keys do them: '+', '=', '-', ' '.
  void Key(wchar_t key);

 private:
  void SamplesCame();  // schedules a redraw
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
  RECT PlotArea() const;        // the client area above the button row
  int Scale(int pixels) const;  // a length of the 96-DPI layout at the window's DPI
  void Layout();
  void Draw(HDC dc, int width, int height) const;
  void SetStatus(const std::string& text);
  void Redraw();  // the plot drawn again (zoom, pause, a series hidden)

  TPlotFeed FFeed;
  TPlotView FView;
  TDeliveryClock FClock = SystemDeliveryTime;

  HWND FHandle = nullptr;
  HWND FSave = nullptr;
  HWND FStatus = nullptr;
  HFONT FFont = nullptr;
  int FDpi = 96;
  bool FRedrawPending = false;
  int FRedraws = 0;
};
