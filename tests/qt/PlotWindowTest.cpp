// The window Plot on Qt's offscreen platform: a known series drawn in its colour where it must be,
// the keys, saving, the time axis, the redraw rate, and the monitor window feeding it.
#include "WindowTestSupport.h"

#include "PlotWindow.h"
#include "PngWriter.h"

#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

class PlotWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }
};

void Feed(TPlotWindow& plot, const std::string& text) {
  plot.Feed(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

QColor Colour(TPlotRgb c) { return QColor(c.r, c.g, c.b); }

// Pixels of `colour` in row `y` from x0 to x1 (excluded).
int CountInRow(const QImage& image, int y, int x0, int x1, QColor colour) {
  int n = 0;
  for (int x = x0; x < x1; ++x) n += image.pixelColor(x, y) == colour;
  return n;
}

// 100 samples of series 1 at 0 and series 2 at 10, in a window showing 500: series 1 lies along
// the bottom row inside the frame, series 2 along the top row, over the first fifth of the width,
// and nothing of theirs to the right of that.
void ExpectTwoFlatSeries(const QImage& image, const TPlotScene& scene) {
  const int left = scene.plot.left + 1, right = scene.plot.right - 1;
  const int end = left + (right - left - 1) * 99 / 499;
  const int bottom = scene.plot.bottom - 2, top = scene.plot.top + 1;
  EXPECT_EQ(CountInRow(image, bottom, left, end + 1, Colour(PlotColour(0))), end + 1 - left);
  EXPECT_EQ(CountInRow(image, top, left, end + 1, Colour(PlotColour(1))), end + 1 - left);
  EXPECT_EQ(CountInRow(image, bottom, end + 2, right, Colour(PlotColour(0))), 0);
  EXPECT_EQ(CountInRow(image, top, end + 2, right, Colour(PlotColour(1))), 0);
  // Between them only the grid: no series colour in the middle row.
  const int middle = (top + bottom) / 2;
  EXPECT_EQ(CountInRow(image, middle, left, right, Colour(PlotColour(0))), 0);
}

TEST_F(PlotWindowTest, AKnownSeriesGivesPixelsOfItsColourWhereItMust) {
  TPlotWindow plot(false);
  EXPECT_EQ(plot.windowTitle(), "Plot");
  plot.resize(640, 420);
  plot.show();
  for (int i = 0; i < 100; ++i) Feed(plot, "0 10\r\n");
  const QImage image = plot.Render();
  const TPlotScene scene = plot.Scene();
  ASSERT_GT(scene.plot.right - scene.plot.left, 300);
  ExpectTwoFlatSeries(image, scene);
  // A spike among 100,000 samples survives the decimation: one pixel column shows its top.
  TPlotWindow many(false);
  many.resize(640, 420);
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += i == 77777 ? "100\n" : "0\n";
  Feed(many, lines);
  many.View().SetSpan(100000);
  const QImage spike = many.Render();
  const TPlotScene s = many.Scene();
  EXPECT_EQ(CountInRow(spike, s.plot.top + 1, s.plot.left + 1, s.plot.right - 1, Colour(PlotColour(0))), 1);
}

TEST_F(PlotWindowTest, WheelPlusMinusZoomAndSpacePauses) {
  TPlotWindow plot(false);
  plot.show();
  QTest::keyClick(&plot, Qt::Key_Plus);
  EXPECT_EQ(plot.View().Span(), 200u);
  QTest::keyClick(&plot, Qt::Key_Minus);
  QTest::keyClick(&plot, Qt::Key_Minus);
  EXPECT_EQ(plot.View().Span(), 1000u);
  QWheelEvent up(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(&plot, &up);
  EXPECT_EQ(plot.View().Span(), 500u);

  Feed(plot, "1\n2\n");
  QTest::keyClick(&plot, Qt::Key_Space);
  EXPECT_TRUE(plot.View().Paused());
  Feed(plot, "3\n4\n");
  EXPECT_EQ(plot.Store().Samples(), 4u);  // samples still come in
  EXPECT_EQ(plot.View().LastSample(plot.Store()), 2u);
  QTest::keyClick(&plot, Qt::Key_Space);
  EXPECT_EQ(plot.View().LastSample(plot.Store()), 4u);
}

TEST_F(PlotWindowTest, SaveWritesTheSamplesAsCsvAndTheViewAsPng) {
  TPlotWindow plot(false);
  plot.resize(640, 420);
  plot.show();
  for (int i = 0; i < 100; ++i) Feed(plot, "0,10\n");
  Feed(plot, "temp:21.5\n");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EXPECT_EQ(plot.SaveTo(dir.filePath("run.csv")), QString());
  QFile csv(dir.filePath("run.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QByteArray text = csv.readAll();
  EXPECT_TRUE(text.startsWith("sample,1,2,temp\r\n1,0,10,\r\n2,0,10,\r\n")) << text.left(80).toStdString();
  EXPECT_TRUE(text.endsWith("\r\n100,0,10,\r\n101,,,21.5\r\n"));
  EXPECT_EQ(text.count('\n'), 102);
  // The PNG is the view: the same pixels where the series are.
  Feed(plot, "");
  QImage png(dir.filePath("run.png"));
  ASSERT_FALSE(png.isNull());
  EXPECT_EQ(png.size(), plot.Render().size());
  // Our own PNG writer (the Windows window's) gives a file Qt reads back pixel for pixel.
  const QImage rendered = plot.Render().convertToFormat(QImage::Format_RGB888);
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < rendered.height(); ++y)
    rgb.insert(rgb.end(), rendered.constScanLine(y), rendered.constScanLine(y) + rendered.width() * 3);
  const std::string encoded = EncodePng(rendered.width(), rendered.height(), rgb);
  QImage decoded;
  ASSERT_TRUE(
      decoded.loadFromData(reinterpret_cast<const uchar*>(encoded.data()), static_cast<int>(encoded.size()), "PNG"));
  EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB888), rendered);

  EXPECT_NE(plot.SaveTo(dir.filePath("no/such/folder/x.csv")), QString());
}

TEST_F(PlotWindowTest, WithTimestampsTheXAxisIsSecondsSinceTheFirstSample) {
  TPlotWindow plot(true);
  std::int64_t now = 5000;
  plot.SetClock([&] { return TDeliveryTime{0, now}; });
  Feed(plot, "1\n");
  now = 6000;
  Feed(plot, "2\n3");
  now = 7500;
  Feed(plot, "\n");
  const TPlotSeries& s = plot.Store().Series()[0];
  ASSERT_EQ(s.Size(), 3u);
  EXPECT_EQ(s.At(0).time, 0);
  EXPECT_EQ(s.At(1).time, 1);
  EXPECT_EQ(s.At(2).time, 2.5);  // a line counts when its end comes
  bool named = false;
  for (const TPlotText& t : plot.Scene().texts) named = named || t.text == "time (s)";
  EXPECT_TRUE(named);
}

TEST_F(PlotWindowTest, RedrawsAtMostThirtyTimesASecond) {
  TPlotWindow plot(false);
  plot.show();
  QApplication::processEvents();
  const int before = plot.Redraws();
  QElapsedTimer clock;
  clock.start();
  // Lines as fast as they come for half a second: each delivery asks for a redraw.
  while (clock.elapsed() < 500) {
    Feed(plot, "1 2 3\n");
    QApplication::processEvents();
  }
  const qint64 elapsed = clock.elapsed();
  QTest::qWait(2 * TPlotWindow::kRedrawIntervalMs);
  const int redraws = plot.Redraws() - before;
  EXPECT_GE(redraws, 1);
  EXPECT_LE(redraws, static_cast<int>(elapsed / TPlotWindow::kRedrawIntervalMs) + 2);
}

TEST_F(PlotWindowTest, TheMonitorWindowFeedsItTheBytesItReceives) {
  TForm1 form;
  EXPECT_EQ(form.Plot(), nullptr);  // no plot unless asked for
  form.ShowPlot();
  ASSERT_NE(form.Plot(), nullptr);
  EXPECT_TRUE(form.Plot()->isVisible());
  const std::string a = "temp:2", b = "1.5\r\nhum:40\r\n";
  form.CommPortDriver1ReceiveData(form.CommPortDriver1, a.data(), static_cast<std::uint32_t>(a.size()));
  form.CommPortDriver1ReceiveData(form.CommPortDriver1, b.data(), static_cast<std::uint32_t>(b.size()));
  const TPlotStore& store = form.Plot()->Store();
  ASSERT_EQ(store.Series().size(), 2u);
  EXPECT_EQ(store.Series()[0].Name(), "temp");
  EXPECT_EQ(store.Series()[0].At(0).value, 21.5);
  EXPECT_EQ(store.Series()[1].Name(), "hum");
  // The memo still shows the bytes as ever.
  EXPECT_NE(MemoText(form).find("J\xC3\xB6tt: 6 db byte"), std::string::npos);
  form.Plot()->close();
  form.ShowPlot();  // shown again, with what it had
  EXPECT_TRUE(form.Plot()->isVisible());
  EXPECT_EQ(form.Plot()->Store().Samples(), 2u);
}

TEST_F(PlotWindowTest, ThePlotEntryOfTheMemosContextMenuOpensIt) {
  TForm1 form(MonitorOptions{});  // the entry comes with a command line
  form.show();
  QStringList entries;
  // The menu runs its own loop: its entries are read and "&Plot" chosen from inside it.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* action : menu->actions()) {
      entries << action->text();
      if (action->text() == "&Plot") action->trigger();
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), form.Memo1->viewport()->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(form.Memo1->viewport(), &event);
  EXPECT_TRUE(entries.contains("&Plot")) << entries.join(", ").toStdString();
  ASSERT_NE(form.Plot(), nullptr);
  EXPECT_TRUE(form.Plot()->isVisible());
}

// A click on a legend entry, as the mouse gives it, hides its series; a second click shows it again.
TEST_F(PlotWindowTest, AClickOnALegendEntryHidesAndShowsItsSeries) {
  TPlotWindow plot(false);
  plot.resize(640, 420);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  for (int i = 0; i < 100; ++i) Feed(plot, "0 10\r\n");
  TPlotScene scene = plot.Scene();
  ASSERT_EQ(scene.legend.size(), 2u);
  const TPlotRect box = scene.legend[1].box;
  const QPoint at((box.left + box.right) / 2, (box.top + box.bottom) / 2);
  QWidget* canvas = plot.childAt(at);
  ASSERT_NE(canvas, nullptr);
  QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->mapFrom(&plot, at));
  EXPECT_TRUE(plot.View().Hidden(1));
  QImage image = plot.Render();
  scene = plot.Scene();
  EXPECT_EQ(CountInRow(image, scene.plot.top + 1, scene.plot.left + 1, scene.plot.right - 1, Colour(PlotColour(1))), 0);
  EXPECT_EQ(scene.series.size(), 1u);
  QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->mapFrom(&plot, at));
  EXPECT_FALSE(plot.View().Hidden(1));
  image = plot.Render();
  ExpectTwoFlatSeries(image, plot.Scene());
}

// The plot opens beside the monitor window, inside the screen: never over the window.
TEST_F(PlotWindowTest, ItOpensBesideTheMonitorWindowInsideTheScreen) {
  TForm1 form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.ShowPlot();
  const QRect plot = form.Plot()->frameGeometry(), room = form.screen()->availableGeometry();
  EXPECT_TRUE(room.contains(plot)) << plot.x() << "," << plot.y() << " " << plot.width() << "x" << plot.height();
  EXPECT_FALSE(plot.intersects(form.frameGeometry()));
  EXPECT_GE(plot.width(), 320);
}

}  // namespace
