// TPlotWindow: the window "Plot", a live plot of the numbers in the lines the device prints, beside
// the monitor window. The model (lines into values, the series, the view, the scene) is Plot.h's;
// this window feeds it, draws its scene with QPainter and takes the user's keys.
//
// Keys: the wheel, "+" and "-" show fewer or more samples; Space pauses the view (samples still come
// in) and resumes it; a click on a legend entry hides its series and a second one shows it again;
// Save (the button, Ctrl+S) writes the samples kept as CSV and the view as PNG.
// New samples redraw the plot at most 30 times a second, however fast they come.
#pragma once

#include "DisplayLines.h"
#include "PlotScene.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class TPlotCanvas;

class TPlotWindow : public QWidget {
 public:
  // The minimum time between two redraws for new samples.
  static constexpr int kRedrawIntervalMs = 1000 / 30;

  // `byTime`: the x axis is the time in seconds since the first sample, else the sample count.
  explicit TPlotWindow(bool byTime, QWidget* parent = nullptr);

  // Received bytes: their complete lines become samples (stamped by the clock when byTime).
  void Feed(const std::uint8_t* data, std::size_t size);
  // In the lines view: the lines a delivery closed, each a sample at the time of its first byte.
  void FeedLines(const TDeviceLines& lines);
  // Everything received forgotten (the monitor's Clear): an empty plot, every series shown again.
  void Clear();
  // A click at (x, y) of the drawing area: on a legend entry it hides or shows that series.
  // Answers whether it hit one.
  bool LegendClick(int x, int y);

  // Writes the samples kept to `csvPath` and the view to the same name ending in ".png"; answers
  // an empty text, or what went wrong.
  QString SaveTo(const QString& csvPath);
  // Asks for a file name, then saves (Save, Ctrl+S).
  void Save();

  // The plot as drawn now, at the drawing area's size, and what it draws.
  QImage Render() const;
  TPlotScene Scene() const;

  const TPlotStore& Store() const { return FFeed.Store(); }
  const TPlotLineParser& Parser() const { return FFeed.Parser(); }
  TPlotView& View() { return FView; }
  const TPlotView& View() const { return FView; }
  bool ByTime() const { return FFeed.ByTime(); }
  // The clock of the time axis (the system's steady clock unless set).
  void SetClock(TDeliveryClock clock) { FClock = std::move(clock); }
  // How often the plot has been drawn.
  int Redraws() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void ViewChanged();  // zoom or pause: redraw now
  void SamplesCame();  // redraw when the interval allows

  TPlotFeed FFeed;
  TPlotView FView;
  TDeliveryClock FClock = SystemDeliveryTime;

  TPlotCanvas* FCanvas = nullptr;
  QLabel* FStatus = nullptr;
  QPushButton* FSave = nullptr;
  QTimer FRedraw;
};
