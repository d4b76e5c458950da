/*
 * Turns received data into samples and paints them as a plot. Feed and FeedLines hand data to
 * FFeed; when samples came, the single-shot timer FRedraw brings one repaint for all that arrive
 * while it runs. Keys, the wheel, legend clicks and Clear change FView and ask for a repaint
 * without that wait. No picture is kept: the canvas builds its scene from store, view and parser
 * whenever it paints, and the PNG and the legend's hit test build theirs with the same function.
 */
#include "PlotWindow.h"

#include "Ansi.h"

#include <QBoxLayout>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QWheelEvent>

#include <sstream>

namespace {

QColor ToQColor(TPlotRgb c) { return QColor(c.r, c.g, c.b); }

// The labels' bytes are the window's single-byte text.
QString FromAnsi(const std::string& text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  // The cast keeps a byte above 127 from turning negative where char is signed: 0xE9 must reach
  // the table as 233, not -23.
  for (char c : text) out += QChar(AnsiToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

// The scene's text sizes in `metrics`, every text measured.
TPlotFontMetrics SceneMetrics(const QFontMetrics& metrics) {
  // The lambda holds its own copy of the metrics, so it stays usable after the caller's object is
  // gone. It measures the converted text, as Draw does, so the layout's widths fit what is
  // painted.
  return {metrics.averageCharWidth(), metrics.height(),
          [metrics](const std::string& text) { return metrics.horizontalAdvance(FromAnsi(text)); }};
}

}  // namespace

// The drawing area: draws the model's scene, nothing of its own.
class TPlotCanvas : public QWidget {
 public:
  TPlotCanvas(TPlotWindow* window) : QWidget(window), window_(window) {
    // Qt no longer clears the widget before painting, so Draw has to cover the whole area; its
    // first fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 120);
  }

  // Takes painter and size from the caller, so that paintEvent and Render share it.
  void Draw(QPainter& painter, int width, int height) const {
    const QFontMetrics metrics(painter.font());
    const TPlotScene scene = BuildPlotScene(window_->Store(), window_->View(), window_->Parser(), window_->ByTime(),
                                            width, height, SceneMetrics(metrics));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(0, 0, width, height, ToQColor(scene.background));
    for (const TPlotPolyline& line : scene.gridLines) {
      painter.setPen(ToQColor(line.colour));
      painter.drawLine(line.points[0].x, line.points[0].y, line.points[1].x, line.points[1].y);
    }
    const TPlotRect& p = scene.plot;
    painter.setPen(ToQColor(scene.frame));
    // The right and bottom edges are exclusive, and a one-pixel pen paints one column more than
    // the width given: left 10 and right 110 pass 99 and colour columns 10 to 109.
    painter.drawRect(p.left, p.top, p.right - p.left - 1, p.bottom - p.top - 1);
    painter.save();
    // Keeps the series inside the frame (columns 11 to 108 in that example). The restore below
    // lifts the clip again, since swatches and texts may lie outside the plot.
    painter.setClipRect(p.left + 1, p.top + 1, p.right - p.left - 2, p.bottom - p.top - 2);
    QVector<QPoint> points;
    for (const TPlotPolyline& line : scene.series) {
      painter.setPen(QPen(ToQColor(line.colour), 1));
      points.resize(static_cast<qsizetype>(line.points.size()));
      for (std::size_t i = 0; i < line.points.size(); ++i)
        points[static_cast<qsizetype>(i)] = {line.points[i].x, line.points[i].y};
      // A polyline needs two points to show anything, so a lone sample is drawn as a dot.
      if (points.size() == 1)
        painter.drawPoint(points[0]);
      else
        painter.drawPolyline(points.constData(), static_cast<int>(points.size()));
    }
    painter.restore();
    for (const TPlotFilledRect& s : scene.swatches)
      painter.fillRect(s.rect.left, s.rect.top, s.rect.right - s.rect.left, s.rect.bottom - s.rect.top,
                       ToQColor(s.colour));
    for (const TPlotText& t : scene.texts) {
      const QString text = FromAnsi(t.text);
      const int w = metrics.horizontalAdvance(text);
      // t.x is the text's left edge, right edge or centre. With t.x 100 and a width of 30 the text
      // starts at 100, 70 or 85.
      const int x = t.align == TPlotText::Align::Left    ? t.x
                    : t.align == TPlotText::Align::Right ? t.x - w
                                                         : t.x - w / 2;
      painter.setPen(ToQColor(t.colour));
      // drawText wants the baseline while t.y is the top of the text, hence the ascent.
      painter.drawText(x, t.y + metrics.ascent(), text);
    }
  }

  // Counts paint events alone; a Render for the PNG leaves it as it is.
  int redraws = 0;

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      const QPoint at = event->position().toPoint();
      if (window_->LegendClick(at.x(), at.y())) return;
    }
    QWidget::mousePressEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    ++redraws;
    QPainter painter(this);
    Draw(painter, width(), height());
  }

 private:
  TPlotWindow* window_;
};

TPlotWindow::TPlotWindow(bool byTime, QWidget* parent) : QWidget(parent), FFeed(byTime) {
  // Makes this a window of its own even when it has a parent, which still owns it.
  setWindowFlag(Qt::Window);
  setWindowTitle(QStringLiteral("Plot"));
  FCanvas = new TPlotCanvas(this);
  FStatus = new QLabel(QStringLiteral("Wheel or +/-: more or fewer samples. Space: pause."), this);
  FStatus->setTextFormat(Qt::PlainText);  // it names the files saved
  FSave = new QPushButton(QStringLiteral("Save"), this);
  FSave->setAutoDefault(false);
  FSave->setFocusPolicy(Qt::NoFocus);  // Space stays the pause key
  connect(FSave, &QPushButton::clicked, this, [this] { Save(); });
  auto* saveKey = new QShortcut(QKeySequence::Save, this);
  connect(saveKey, &QShortcut::activated, this, [this] { Save(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 6);
  layout->setSpacing(4);
  layout->addWidget(FCanvas, 1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(8, 0, 8, 0);
  row->addWidget(FStatus, 1);
  row->addWidget(FSave);
  layout->addLayout(row);
  setFocusPolicy(Qt::StrongFocus);
  resize(640, 420);

  FRedraw.setSingleShot(true);
  FRedraw.setInterval(kRedrawIntervalMs);
  connect(&FRedraw, &QTimer::timeout, FCanvas, [this] { FCanvas->update(); });
}

int TPlotWindow::Redraws() const { return FCanvas->redraws; }

void TPlotWindow::Feed(const std::uint8_t* bytes, std::size_t size) {
  // The clock is read once per delivery, and not at all when the axis counts samples.
  const bool came = FFeed.Feed(bytes, size, FFeed.ByTime() ? FClock().steadyMs : 0);
  if (came) SamplesCame();
}

void TPlotWindow::FeedLines(const TDeviceLines& lines) {
  if (FFeed.FeedLines(lines)) SamplesCame();
}

void TPlotWindow::Clear() {
  FView.Clear(FFeed);
  ViewChanged();
}

bool TPlotWindow::LegendClick(int x, int y) {
  // The hit test lays the scene out at the canvas's present size and font, so x and y must be
  // canvas coordinates. A miss changes nothing and repaints nothing.
  if (!PlotLegendClick(FView, Scene(), x, y)) return false;
  ViewChanged();
  return true;
}

void TPlotWindow::SamplesCame() {
  // One redraw per interval at the most: the first sample starts the interval, the redraw at its
  // end shows everything that came meanwhile.
  if (!FRedraw.isActive()) FRedraw.start();
}

void TPlotWindow::ViewChanged() { FCanvas->update(); }

void TPlotWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space: FView.TogglePause(FFeed.Store()); break;
    case Qt::Key_Plus:
    // "+" shares its key with "=" on many keyboards, so zooming in works there without Shift.
    case Qt::Key_Equal: FView.ZoomIn(); break;
    case Qt::Key_Minus: FView.ZoomOut(); break;
    // Returns early: a key not used here goes to the base class and causes no repaint.
    default: QWidget::keyPressEvent(event); return;
  }
  ViewChanged();
}

void TPlotWindow::wheelEvent(QWheelEvent* event) {
  // Only the sign counts, so one event is one zoom step however far the wheel turned; a purely
  // sideways scroll gives 0 and leaves the zoom alone.
  const int delta = event->angleDelta().y();
  if (delta > 0)
    FView.ZoomIn();
  else if (delta < 0)
    FView.ZoomOut();
  ViewChanged();
}

QImage TPlotWindow::Render() const {
  QImage image(FCanvas->size(), QImage::Format_RGB32);
  QPainter painter(&image);
  // A painter on an image does not start with the canvas's font; without this the PNG's labels
  // could differ from the window's.
  painter.setFont(FCanvas->font());
  FCanvas->Draw(painter, image.width(), image.height());
  return image;
}

TPlotScene TPlotWindow::Scene() const {
  const QFontMetrics metrics(FCanvas->font());
  return BuildPlotScene(FFeed.Store(), FView, FFeed.Parser(), FFeed.ByTime(), FCanvas->width(), FCanvas->height(),
                        SceneMetrics(metrics));
}

QString TPlotWindow::SaveTo(const QString& csvPath) {
  std::ostringstream csv;
  FFeed.Store().WriteCsv(csv, FFeed.ByTime());
  const std::string text = csv.str();
  QFile file(csvPath);
  // QFile buffers its writes, so a full disk may show only at the flush; that is why the flush is
  // tested before success is assumed.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.flush())
    return csvPath + QStringLiteral(": ") + file.errorString();
  file.close();
  const QFileInfo info(csvPath);
  // completeBaseName drops the last suffix alone: "run.1.csv" gives "run.1.png" in the same
  // folder.
  const QString pngPath = info.dir().filePath(info.completeBaseName() + QStringLiteral(".png"));
  if (!Render().save(pngPath, "PNG")) return pngPath + QStringLiteral(": cannot be written");
  return {};
}

void TPlotWindow::Save() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save"), QStringLiteral("plot.csv"),
                                                    QStringLiteral("CSV files (*.csv);;All files (*)"));
  // An empty path means the user cancelled; the status line keeps its text.
  if (path.isEmpty()) return;
  const QString error = SaveTo(path);
  if (error.isEmpty()) {
    const QFileInfo info(path);
    // Both names go in with one arg call, so a "%2" inside the file name is not taken for a
    // placeholder.
    FStatus->setText(QStringLiteral("Saved %1 and %2.png").arg(info.fileName(), info.completeBaseName()));
  } else {
    FStatus->setText(QStringLiteral("Not saved: ") + error);
  }
}
