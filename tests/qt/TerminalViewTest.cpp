// The window's terminal view (--view terminal, View > Terminal), on Qt's offscreen platform: what
// it draws (its pixels), real key events to the bytes a pseudo-terminal's far end reads, the
// engine's answers, selection and copy, paste, its size and its scrollback.
#include "Pty.h"
#include "WindowTestSupport.h"

#include <QClipboard>
#include <QImage>
#include <QScrollBar>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct TerminalWindow {
  explicit TerminalWindow(const QStringList& options = {}) {
    TestApp();
    QStringList args{QStringLiteral("monitor"), QString::fromStdString(pty.slavePath()), QStringLiteral("--view"),
                     QStringLiteral("terminal")};
    args += options;
    const CommandLineResult parsed = ParseCommandLine(args, QStringLiteral("/"));
    EXPECT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
    form = std::make_unique<TForm1>(parsed.options);
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  TTerminalView& View() const { return *form->TerminalView1; }
  void Receive(const std::string& bytes) const {
    form->CommPortDriver1ReceiveData(form->CommPortDriver1, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }
  std::string ReadPort(std::size_t count) const {
    const std::vector<std::uint8_t> bytes = pty.ReadMaster(count);
    return std::string(bytes.begin(), bytes.end());
  }
  Pty pty;
  std::unique_ptr<TForm1> form;
};

// How many pixels of the cell (row, column) have the colour `rgb`.
int PixelsOf(const QImage& image, QSize cell, int row, int column, QRgb rgb) {
  int count = 0;
  for (int y = row * cell.height(); y < (row + 1) * cell.height(); ++y)
    for (int x = column * cell.width(); x < (column + 1) * cell.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF)) ++count;
  return count;
}

// The pixel of the cell that is furthest from white: the core of a letter's stroke, in its colour
// (edges are blended with the background).
QRgb Darkest(const QImage& image, QSize cell, int row, int column) {
  QRgb darkest = qRgb(255, 255, 255);
  for (int y = row * cell.height(); y < (row + 1) * cell.height(); ++y)
    for (int x = column * cell.width(); x < (column + 1) * cell.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) + qGreen(p) + qBlue(p) < qRed(darkest) + qGreen(darkest) + qBlue(darkest)) darkest = p;
    }
  return darkest;
}

// Within `tolerance` of `c` in each channel.
bool Near(QRgb p, TTermRgb c, int tolerance = 48) {
  return std::abs(qRed(p) - c.r) <= tolerance && std::abs(qGreen(p) - c.g) <= tolerance &&
         std::abs(qBlue(p) - c.b) <= tolerance;
}

QRgb Rgb(TTermRgb c) { return qRgb(c.r, c.g, c.b); }

TEST(TerminalView, ReplacesTheMemoFillsTheWindowAndTakesTheFocus) {
  TerminalWindow w;
  TForm1& f = *w.form;
  ASSERT_NE(f.TerminalView1, nullptr);
  EXPECT_TRUE(f.TerminalView1->isVisible());
  EXPECT_FALSE(f.Memo1->isVisible());
  EXPECT_TRUE(f.TerminalView1->hasFocus());
  // The screen is what the view holds in its font, at least 80 x 24 as the window opens.
  const TTerminalScreen& screen = w.View().Model().Screen();
  EXPECT_GE(screen.Columns(), 80);
  EXPECT_GE(screen.Rows(), 24);
  EXPECT_EQ(screen.Columns(), w.View().viewport()->width() / w.View().CellSize().width());
  EXPECT_EQ(screen.Rows(), w.View().viewport()->height() / w.View().CellSize().height());
  // Resizing the window resizes the screen.
  f.resize(f.width() + 10 * w.View().CellSize().width(), f.height() + 3 * w.View().CellSize().height());
  ASSERT_TRUE(
      SpinUntil([&] { return screen.Columns() == w.View().viewport()->width() / w.View().CellSize().width(); }));
  EXPECT_EQ(screen.Rows(), w.View().viewport()->height() / w.View().CellSize().height());
}

TEST(TerminalView, DrawsColoursInverseAndUtf8AsTheDeviceSentThem) {
  TerminalWindow w;
  w.Receive("\x1b[0;32mI (123) wifi: connected\x1b[0m\r\n");
  w.Receive("\x1b[0;33mW (130) \xE2\x82\xAC\x1b[0m\r\n\x1b[0;31mE (140) x\x1b[0m\r\n");
  w.Receive(
      "\x1b[7mINV\x1b[0m \x1b[38;2;255;255;0mY\x1b[0m\r\nGr\xC3\xBC\xC3\x9F"
      "e \xE6\xB8\xA9");
  const TTerminalScreen& screen = w.View().Model().Screen();
  EXPECT_EQ(screen.RowText(0), "I (123) wifi: connected");
  EXPECT_EQ(screen.RowText(1), "W (130) \xE2\x82\xAC");
  EXPECT_EQ(screen.RowText(4),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE6\xB8\xA9");

  w.View().clearFocus();  // no cursor cell in the picture
  const QImage image = w.View().viewport()->grab().toImage();
  const QSize cell = w.View().CellSize();
  const QRgb white = Rgb(kTermDefaultBackground);
  // The letters in their colours (on white), the blanks white.
  EXPECT_TRUE(Near(Darkest(image, cell, 0, 0), TerminalPaletteColour(2)));  // green I
  EXPECT_TRUE(Near(Darkest(image, cell, 1, 0), TerminalPaletteColour(3)));  // amber W
  EXPECT_TRUE(Near(Darkest(image, cell, 2, 0), TerminalPaletteColour(1)));  // red E
  EXPECT_FALSE(Near(Darkest(image, cell, 2, 0), TerminalPaletteColour(2)));
  EXPECT_TRUE(Near(Darkest(image, cell, 4, 0), kTermDefaultForeground));  // after the reset
  EXPECT_EQ(PixelsOf(image, cell, 0, 1, white), cell.width() * cell.height());
  // Inverse: the cell's background is the text colour.
  EXPECT_GT(PixelsOf(image, cell, 3, 0, Rgb(kTermDefaultForeground)), cell.width() * cell.height() / 2);
  // 24-bit yellow, unreadable on white as it is, is drawn darkened: not one pixel of pure yellow.
  EXPECT_EQ(PixelsOf(image, cell, 3, 4, qRgb(255, 255, 0)), 0);
  EXPECT_TRUE(Near(Darkest(image, cell, 3, 4), ReadableOn({255, 255, 0}, kTermDefaultBackground)));
  // The euro sign and the wide character are drawn (not blank cells).
  EXPECT_LT(PixelsOf(image, cell, 1, 8, white), cell.width() * cell.height());
  EXPECT_LT(PixelsOf(image, cell, 4, 6, white) + PixelsOf(image, cell, 4, 7, white), 2 * cell.width() * cell.height());
}

TEST(TerminalView, KeysGoToThePortAsATerminalSendsThem) {
  TerminalWindow w;
  ASSERT_TRUE(w.form->CommPortDriver1->Connected());
  TTerminalView& view = w.View();
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::string sent;
  } const cases[] = {
      {Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), "a"},
      {Qt::Key_Udiaeresis, Qt::NoModifier, QStringLiteral("\u00fc"), "\xC3\xBC"},  // UTF-8
      {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), "\r"},
      {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), "\x7F"},
      {Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), "\t"},
      {Qt::Key_Up, Qt::NoModifier, {}, "\x1B[A"},
      {Qt::Key_Left, Qt::NoModifier, {}, "\x1B[D"},
      {Qt::Key_Home, Qt::NoModifier, {}, "\x1B[H"},
      {Qt::Key_End, Qt::NoModifier, {}, "\x1B[F"},
      {Qt::Key_Delete, Qt::NoModifier, {}, "\x1B[3~"},
      {Qt::Key_C, Qt::ControlModifier, {}, "\x03"},
      {Qt::Key_D, Qt::ControlModifier, {}, "\x04"},
      {Qt::Key_X, Qt::AltModifier, QStringLiteral("x"), "\x1Bx"},
  };
  for (const Case& c : cases) {
    QTest::sendKeyEvent(QTest::Click, &view, c.key, c.text, c.modifiers);
    EXPECT_EQ(w.ReadPort(c.sent.size()), c.sent) << c.text.toStdString() << " key " << c.key;
  }
  EXPECT_TRUE(view.hasFocus());  // Tab did not move the focus away
  // A full-screen program asks for the cursor keys' application form; a reset gives it back.
  w.Receive("\x1b[?1h");
  QTest::keyClick(&view, Qt::Key_Up);
  EXPECT_EQ(w.ReadPort(3), "\x1BOA");
  w.Receive("\x1b[?1l");
  QTest::keyClick(&view, Qt::Key_Up);
  EXPECT_EQ(w.ReadPort(3), "\x1B[A");
}

TEST(TerminalView, EnterSendsTheEolChoice) {
  TerminalWindow w({QStringLiteral("--input"), QStringLiteral("--eol"), QStringLiteral("crlf")});
  w.View().setFocus();
  QTest::keyClick(&w.View(), Qt::Key_Return);
  EXPECT_EQ(w.ReadPort(2), "\r\n");
}

TEST(TerminalView, StatusRequestsAreAnsweredOnThePort) {
  TerminalWindow w;
  ASSERT_TRUE(w.form->CommPortDriver1->Connected());
  // Through the driver's ticks, as a device's query comes: the cursor position report.
  const std::string query = "ab\x1b[6n";
  w.pty.WriteMaster(query.data(), query.size());
  ASSERT_TRUE(SpinUntil([&] { return w.View().Model().Screen().RowText(0) == "ab"; }));
  EXPECT_EQ(w.ReadPort(6), "\x1b[1;3R");
}

TEST(TerminalView, ASelectionIsCopiedAndAPasteIsSent) {
  TerminalWindow w;
  w.Receive("first line\r\nsecond line\r\n");
  TTerminalView& view = w.View();
  const QSize cell = view.CellSize();
  auto at = [&](int row, int column) { return QPoint(column * cell.width() + 1, row * cell.height() + 1); };
  QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, at(0, 6));
  QMouseEvent move(QEvent::MouseMove, at(1, 5), view.viewport()->mapToGlobal(at(1, 5)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, at(1, 5));
  ASSERT_TRUE(view.Model().HasSelection());
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "line\nsecond");
  // The text cannot be edited: nothing of the keys shows.
  EXPECT_EQ(view.Model().Screen().RowText(0), "first line");

  QGuiApplication::clipboard()->setText(QStringLiteral("ls -l\n\u00b0C"));
  QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(w.ReadPort(9),
            "ls -l\r\xC2\xB0"
            "C");
  // A window that paces pastes (--char-delay) takes them through OnPaste instead.
  std::string pasted;
  view.OnPaste = [&](const std::string& bytes) { pasted += bytes; };
  QTest::keyClick(&view, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(pasted,
            "ls -l\r\xC2\xB0"
            "C");
}

TEST(TerminalView, ScrollsBackThroughABoundedScrollbackThatStaysPutWhileDataComes) {
  // 800 characters: 10 lines of 80 columns.
  TerminalWindow w({QStringLiteral("--scrollback"), QStringLiteral("800")});
  TTerminalView& view = w.View();
  const int rows = view.Model().Screen().Rows();
  std::string lines;
  for (int i = 0; i < rows + 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
  w.Receive(lines);
  EXPECT_EQ(view.Model().MaxScrolledBack(), 10);
  EXPECT_EQ(view.verticalScrollBar()->maximum(), 10);
  view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() - 4);
  EXPECT_EQ(view.Model().ScrolledBack(), 4);
  const std::string top = TTerminalScreen::LineText(view.Model().ShownLine(0));
  // rows + 30 lines and the cursor's empty one: line 31 is the screen's top, 21 to 30 are kept.
  EXPECT_EQ(top, "line 27");
  EXPECT_EQ(TTerminalScreen::LineText(view.Model().Screen().Scrollback().front()), "line 21");
  w.Receive("one more\r\n");
  EXPECT_EQ(TTerminalScreen::LineText(view.Model().ShownLine(0)), top);  // the view did not move
  // A key goes back to the live screen.
  QTest::keyClick(&view, Qt::Key_A);
  EXPECT_EQ(view.Model().ScrolledBack(), 0);
  EXPECT_EQ(w.ReadPort(1), "a");
}

// The memo's view stays what it was while the terminal shows; in the lines view too, the terminal
// takes every delivery (and the memo its lines).
TEST(TerminalView, TakesTheDeliveriesWhileTheMemoIsInTheLinesView) {
  TestApp();
  Pty pty;
  const CommandLineResult parsed =
      ParseCommandLine(QStringList{QStringLiteral("monitor"), QString::fromStdString(pty.slavePath()),
                                   QStringLiteral("--view"), QStringLiteral("lines")},
                       QStringLiteral("/"));
  ASSERT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
  TForm1 f(parsed.options);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  f.ShowTerminal(true);
  ASSERT_TRUE(f.TerminalShown());
  const std::string bytes = "one\r\ntwo";
  f.CommPortDriver1ReceiveData(f.CommPortDriver1, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  EXPECT_EQ(f.TerminalView1->Model().Screen().RowText(0), "one");
  EXPECT_EQ(f.TerminalView1->Model().Screen().RowText(1), "two");
  EXPECT_NE(MemoText(f).find("one"), std::string::npos) << MemoText(f);
}

TEST(TerminalView, TheViewMenuSwitchesBetweenTheMemoAndTheTerminal) {
  TestApp();
  Pty pty;
  const CommandLineResult parsed = ParseCommandLine(
      QStringList{QStringLiteral("monitor"), QString::fromStdString(pty.slavePath())}, QStringLiteral("/"));
  TForm1 f(parsed.options);
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  EXPECT_EQ(f.TerminalView1, nullptr);
  const std::vector<std::string> entries = PopupMenu(
      [&] {
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), f.Memo1->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(f.Memo1->viewport(), &event);
      },
      QStringLiteral("T&erminal"));
  EXPECT_NE(std::find(entries.begin(), entries.end(), "  T&erminal [ ]"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "  &Decimal [x]"), entries.end());
  ASSERT_TRUE(SpinUntil([&] { return f.TerminalShown(); }));
  EXPECT_FALSE(f.Memo1->isVisible());
  // Deliveries reach both; the terminal's menu has the window's entries and leads back.
  const std::string hello = "hi\r\n";
  f.CommPortDriver1ReceiveData(f.CommPortDriver1, hello.data(), 4);
  EXPECT_EQ(f.TerminalView1->Model().Screen().RowText(0), "hi");
  EXPECT_EQ(MemoText(f), CountLine(4) + "\n104.105.13.10.\n");
  const std::vector<std::string> again = PopupMenu(
      [&] {
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5), f.TerminalView1->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(f.TerminalView1->viewport(), &event);
      },
      QStringLiteral("&Decimal"));
  EXPECT_NE(std::find(again.begin(), again.end(), "  T&erminal [x]"), again.end());
  EXPECT_NE(std::find(again.begin(), again.end(), "&Copy (disabled)"), again.end());
  ASSERT_TRUE(SpinUntil([&] { return !f.TerminalShown(); }));
  EXPECT_TRUE(f.Memo1->isVisible());
}

}  // namespace
