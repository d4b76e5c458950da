// TForm1 on the scripted fake platform: layout, the driver's settings and start-up order, what the
// memo holds after deliveries, typed text and selections, shutdown, and the send commands.
#include "FakeWinApi.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QIcon>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace win32;

namespace {

const std::string COM3 = "\\\\.\\COM3";

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }

  // Builds the window on the fake; the port opens unless the test made opening fail.
  TForm1& Build() {
    form = std::make_unique<TForm1>();
    return *form;
  }

  // The device delivers `bytes`; one tick of the poll timer hands them to the window.
  void Deliver(const std::vector<std::uint8_t>& bytes) {
    fake.Device(COM3).Receive(bytes);
    ASSERT_TRUE(fake.FireTimer(form->CommPortDriver1->PollWindow()));
  }

  FakeWinApi fake;
  ScopedWinApi use{fake};
  std::unique_ptr<TForm1> form;
};

TEST_F(FormTest, LayoutCaptionsVisibilityAndTabOrder) {
  TForm1& f = Build();
  EXPECT_EQ(f.windowTitle(), "Form1");
  EXPECT_EQ(f.pos(), QPoint(496, 293));
  EXPECT_EQ(f.size(), QSize(178, 557));
  EXPECT_EQ(f.font().family(), "MS Sans Serif");
  EXPECT_EQ(f.font().pixelSize(), 11);

  struct Control {
    QWidget* widget;
    const char* name;
    QRect geometry;
    bool visible;
  };
  const Control controls[] = {
      {f.Memo1, "Memo1", QRect(40, 40, 97, 481), true},
      {f.Button1, "Button1", QRect(8, 528, 75, 25), false},
      {f.Button2, "Button2", QRect(96, 528, 75, 25), false},
      {f.Edit1, "Edit1", QRect(8, 8, 121, 21), false},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.widget->objectName(), c.name);
    EXPECT_EQ(c.widget->parent(), &f);
    EXPECT_EQ(c.widget->geometry(), c.geometry);
    EXPECT_EQ(c.widget->isVisibleTo(&f), c.visible);
    EXPECT_EQ(c.widget->font(), f.font());  // the window's font
    // Inside the client area, and overlapping no other control.
    EXPECT_TRUE(f.rect().contains(c.geometry));
    for (const Control& other : controls) {
      if (&other != &c) {
        EXPECT_FALSE(c.geometry.intersects(other.geometry)) << other.name;
      }
    }
  }
  EXPECT_EQ(f.Button1->text(), "Button1");
  EXPECT_EQ(f.Button2->text(), "Button2");
  EXPECT_EQ(f.Edit1->text(), "Edit1");
  EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());

  // Tab order Memo1, Button1, Button2, Edit1.
  std::vector<QWidget*> tabOrder;
  for (QWidget* w = f.nextInFocusChain(); w != &f; w = w->nextInFocusChain())
    if (w->parent() == &f) tabOrder.push_back(w);
  EXPECT_EQ(tabOrder, (std::vector<QWidget*>{f.Memo1, f.Button1, f.Button2, f.Edit1}));

  // The memo shows no scroll bars (editing and Tab: the memo editing tests).
  EXPECT_EQ(f.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(f.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  // The driver is owned by the window and created after every control.
  ASSERT_NE(f.CommPortDriver1, nullptr);
  EXPECT_EQ(f.CommPortDriver1->Owner(), &f);
  EXPECT_EQ(f.children().last(), f.CommPortDriver1);
}

// The window and the application show the icon the package installs, each size as drawn (the
// resource is linked into the program, not left behind in the static library).
TEST_F(FormTest, TheWindowShowsTheProgramsIconInEverySize) {
  TForm1& f = Build();
  const QIcon icon = f.windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(QApplication::windowIcon().cacheKey(), icon.cacheKey());
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const QImage drawn = QImage(QStringLiteral(ICON_DIR "/serial-monitor-%1.png").arg(size));
    ASSERT_FALSE(drawn.isNull()) << size;
    // A pixmap holds its pixels premultiplied: compare in that form, where both are exact.
    const QImage shown = icon.pixmap(QSize(size, size)).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied))
        << size;
  }
}

TEST_F(FormTest, SettingsAreInPlaceBeforeTheOpenAndTheRestKeepsDefaults) {
  // At the moment the device is opened, every stored setting must already be applied.
  bool checked = false;
  struct Seen {
    TPortNumber port;
    std::string name;
    TBaudRate rate;
    std::uint32_t rateValue;
    bool handler;
  } seen{};
  fake.onCall = [&](const char* name) {
    if (std::string(name) != "CreateFileA") return;
    // The window is still being built: find the driver among its children.
    for (QWidget* w : QApplication::allWidgets())
      if (auto* f = dynamic_cast<TForm1*>(w); f && f->CommPortDriver1) {
        const TCommPortDriver& d = *f->CommPortDriver1;
        seen = {d.Port(), d.PortName(), d.BaudRate(), d.BaudRateValue(), bool(d.OnReceiveData())};
        checked = true;
      }
  };
  TForm1& f = Build();
  fake.onCall = nullptr;
  ASSERT_TRUE(checked);
  EXPECT_EQ(seen.port, pnCustom);
  EXPECT_EQ(seen.name, COM3);
  EXPECT_EQ(seen.rate, brCustom);
  EXPECT_EQ(seen.rateValue, 19200u);
  EXPECT_TRUE(seen.handler);

  // The open is the first call the window makes, and it opened COM3 only, with the poll timer on.
  ASSERT_FALSE(fake.Calls().empty());
  EXPECT_STREQ(fake.Calls().front().name, "CreateFileA");
  EXPECT_EQ(fake.Count("CreateFileA"), 1u);
  EXPECT_TRUE(fake.Device(COM3).open);
  EXPECT_FALSE(fake.Device("\\\\.\\COM2").open);
  EXPECT_EQ(fake.Device(COM3).dcb.BaudRate, 19200u);

  const TCommPortDriver& d = *f.CommPortDriver1;
  EXPECT_TRUE(d.Connected());
  EXPECT_TRUE(fake.TimerRunning(d.PollWindow()));
  EXPECT_EQ(fake.TimerPeriod(d.PollWindow()), 50u);
  EXPECT_EQ(d.DataBits(), db8BITS);
  EXPECT_EQ(d.StopBits(), sb1BITS);
  EXPECT_EQ(d.Parity(), ptNONE);
  EXPECT_EQ(d.HwFlow(), hfNONERTSON);
  EXPECT_EQ(d.SwFlow(), sfNONE);
  EXPECT_EQ(d.InBufSize(), 2048u);
  EXPECT_EQ(d.OutBufSize(), 2048u);
  EXPECT_EQ(d.PacketSize(), -1);
  EXPECT_EQ(d.PacketTimeout(), -1);
  EXPECT_EQ(d.PacketMode(), pmDiscard);
  EXPECT_EQ(d.PollingDelay(), 50u);
  EXPECT_TRUE(d.EnableDTROnOpen());
  EXPECT_EQ(d.OutputTimeout(), 500u);
  EXPECT_EQ(d.InputTimeout(), 200u);
  EXPECT_FALSE(d.CheckLineStatus());
  EXPECT_FALSE(d.OnReceivePacket());
}

struct DisplayCase {
  const char* name;
  std::vector<std::vector<std::uint8_t>> deliveries;
  std::string text;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(FormTest, DeliveriesAppendCountAndValueLines) {
  const DisplayCase cases[] = {
      {"one delivery", {{0x41, 0x0D}}, CountLine(2) + "\n65.13.\n"},
      {"a zero byte", {{0x00}}, CountLine(1) + "\n0.\n"},
      {"zero, top and line feed", {{0x00, 0xFF, 0x0A}}, CountLine(3) + "\n0.255.10.\n"},
      {"two deliveries", {{0x41, 0x0D}, {0x07}}, CountLine(2) + "\n65.13.\n" + CountLine(1) + "\n7.\n"},
      {"a full batch", {std::vector<std::uint8_t>(2048, 0xFF)}, CountLine(2048) + "\n" + Repeat("255.", 2048) + "\n"},
  };
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    form.reset();
    fake.Device(COM3).open = false;
    Build();
    for (const auto& bytes : c.deliveries) Deliver(bytes);
    EXPECT_EQ(MemoText(*form), c.text);
    // Two lines per delivery, plus the empty one after the final line break.
    EXPECT_EQ(form->Memo1->LineCount(), static_cast<qsizetype>(2 * c.deliveries.size() + 1));
  }
}

TEST_F(FormTest, AnEmptyDeliveryAddsTheCountLineAndAnEmptyLine) {
  TForm1& f = Build();
  f.CommPortDriver1ReceiveData(f.CommPortDriver1, nullptr, 0);
  EXPECT_EQ(MemoText(f), CountLine(0) + "\n\n");
}

// The rows of one line: for each, its first character and its width in the memo's font.
struct RowText {
  QString text;
  qreal width;
};
std::vector<RowText> Rows(const TMemo& memo, qsizetype line) {
  const QString all = memo.toPlainText();
  const std::vector<qsizetype> starts = memo.RowStarts(line);
  const qsizetype lineEnd = all.indexOf(u'\n', starts.front());
  const QFontMetricsF metrics(memo.font());
  std::vector<RowText> rows;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : (lineEnd < 0 ? all.size() : lineEnd);
    RowText row{all.mid(starts[i], end - starts[i]), 0};
    for (QChar ch : row.text) row.width += metrics.horizontalAdvance(ch);
    rows.push_back(row);
  }
  return rows;
}

TEST_F(FormTest, LongLinesWrapOverManyRowsWithoutHorizontalScrolling) {
  TForm1& f = Build();
  f.show();
  Deliver(std::vector<std::uint8_t>(2048, 0xFF));
  std::vector<std::uint8_t> mixed(2048);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>(i * 7);
  Deliver(mixed);
  QApplication::processEvents();
  const TMemo& memo = *f.Memo1;
  const qreal width = memo.viewport()->width() - 2 * TMemo::kTextMargin;
  const QFontMetricsF metrics(memo.font());
  for (int line : {1, 3}) {
    SCOPED_TRACE(line);
    const std::vector<RowText> rows = Rows(memo, line);
    ASSERT_GT(rows.size(), 100u);
    EXPECT_EQ(memo.RowsOfLine(line), static_cast<qint64>(rows.size()));
    // Every row fits, and each but the last is as full as it can be: a value line has no space to
    // break at, so it breaks where the next character would not fit.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_LE(rows[i].width, width) << "row " << i;
      if (i + 1 < rows.size()) {
        EXPECT_GT(rows[i].width + metrics.horizontalAdvance(rows[i + 1].text[0]), width) << "row " << i;
      }
    }
  }
  // A count line that is wider than the memo wraps between words.
  f.Memo1->AppendLine("J\xF6tt: 2048 db byte J\xF6tt: 2048 db byte");
  const std::vector<RowText> count = Rows(memo, memo.LineCount() - 2);
  ASSERT_GT(count.size(), 1u);
  for (std::size_t i = 0; i + 1 < count.size(); ++i)
    EXPECT_TRUE(count[i].text.endsWith(u' ')) << count[i].text.toStdString();
  EXPECT_EQ(f.Memo1->horizontalScrollBar()->maximum(), 0);
}

TEST_F(FormTest, TextTypedAfterTheLastBreakGetsALineBreakBeforeTheNextLine) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> before;  // a delivery before the typing, or none
    std::string text;                  // after typing "abc" and two deliveries of one byte
  };
  const Case cases[] = {
      {"after a delivery",
       {0x41, 0x0D},
       CountLine(2) + "\n65.13.\nabc\n" + CountLine(1) + "\n1.\n" + CountLine(1) + "\n2."},
      {"on an empty memo", {}, "abc\n" + CountLine(1) + "\n1.\n" + CountLine(1) + "\n2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form.reset();
    fake.Device(COM3).open = false;
    TForm1& f = Build();
    if (!c.before.empty()) Deliver(c.before);
    QTest::keyClicks(f.Memo1, "abc");
    Deliver({0x01});
    Deliver({0x02});
    EXPECT_EQ(MemoText(f), c.text);
    EXPECT_EQ(f.Memo1->CaretPosition(), f.Memo1->Length());
  }
}

TEST_F(FormTest, ADeliveryDropsTheSelectionAndPutsTheCaretAtTheEnd) {
  TForm1& f = Build();
  Deliver({0x41, 0x0D});
  f.Memo1->SetCaret(1);
  f.Memo1->SetCaret(4, true);
  ASSERT_TRUE(f.Memo1->HasSelection());

  Deliver({0x42});
  EXPECT_EQ(MemoText(f), CountLine(2) + "\n65.13.\n" + CountLine(1) + "\n66.\n");
  EXPECT_FALSE(f.Memo1->HasSelection());
  EXPECT_EQ(f.Memo1->CaretPosition(), f.Memo1->Length());
}

// Started without a command line the memo's context menu is the edit control's own, and Scroll Lock
// leaves following on: nothing reaches the hidden controls, the memo or a file. Any command line
// (here one that names the window's own port) brings the window's entries and the switch.
TEST_F(FormTest, OnlyACommandLineAddsEntriesToTheMemosMenu) {
  const std::vector<std::string> editing = {"Cu&t", "&Copy", "&Paste (disabled)", "Delete", "Select &All"};
  QGuiApplication::clipboard()->clear();
  for (const bool commandLine : {false, true}) {
    SCOPED_TRACE(commandLine ? "a command line" : "no command line");
    form.reset();
    form = commandLine ? std::make_unique<TForm1>(MonitorOptions{}) : std::make_unique<TForm1>();
    TForm1& f = *form;
    ASSERT_TRUE(f.CommPortDriver1->Connected());
    f.show();
    Deliver({0x41, 0x0D});
    f.Memo1->SetCaret(1);
    f.Memo1->SetCaret(4, true);
    const std::vector<std::string> entries = MemoMenu(*f.Memo1);
    ASSERT_GE(entries.size(), editing.size());
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 5), editing);
    QTest::keyClick(f.Memo1, Qt::Key_ScrollLock);
    Deliver({0x42});
    if (!commandLine) {
      EXPECT_EQ(entries, editing);
      EXPECT_TRUE(f.RememberedChoiceFile.empty());
      // The delivery still drops the selection and shows the end.
      EXPECT_TRUE(f.Memo1->Follow());
      EXPECT_FALSE(f.Memo1->HasSelection());
      EXPECT_EQ(f.Memo1->CaretPosition(), f.Memo1->Length());
      continue;
    }
    for (const char* entry : {"&Follow new data [x]", "P&ort...", "&Input line [ ]", "C&lear", "&Plot"})
      EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end()) << entry;
    EXPECT_FALSE(f.Memo1->Follow());
    EXPECT_TRUE(f.Memo1->HasSelection());
  }
}

TEST_F(FormTest, TheNewestLinesStayInViewAndNothingIsRemoved) {
  TForm1& f = Build();
  f.show();
  for (int i = 0; i < 200; ++i) Deliver(std::vector<std::uint8_t>(static_cast<std::size_t>(1 + i % 40), 0x30));
  QApplication::processEvents();
  EXPECT_EQ(f.Memo1->LineCount(), 401);
  EXPECT_TRUE(f.Memo1->viewport()->rect().contains(f.Memo1->CaretRect()));
  EXPECT_GT(f.Memo1->verticalScrollBar()->value(), 0);
}

TEST_F(FormTest, TheMemoTakesTheFocusAndTabTypesNothing) {
  TForm1& f = Build();
  f.show();
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  EXPECT_EQ(QApplication::focusWidget(), f.Memo1);
  QTest::keyClick(f.Memo1, Qt::Key_Tab);
  QTest::keyClick(f.Memo1, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), f.Memo1);  // the only control that can take it
}

TEST_F(FormTest, NoDeviceTheWindowWorksOnSilently) {
  fake.fail.CreateFile = true;
  TForm1& f = Build();
  f.show();
  QApplication::processEvents();
  EXPECT_FALSE(f.CommPortDriver1->Connected());
  EXPECT_FALSE(fake.TimerRunning(f.CommPortDriver1->PollWindow()));
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(f.Memo1->toPlainText().isEmpty());
  EXPECT_EQ(QApplication::topLevelWidgets().size(), 1);  // no message box
  f.Button1Click(f.Button1);
  f.Button2Click(f.Button2);
  EXPECT_EQ(fake.Count("WriteFile"), 0u);
}

TEST_F(FormTest, ClosingStopsTheTimerThenClosesTheDevice) {
  TForm1& f = Build();
  f.setAttribute(Qt::WA_DeleteOnClose);
  f.show();
  form.release();  // the window deletes itself on close
  fake.ClearCalls();
  QSignalSpy destroyed(&f, &QObject::destroyed);
  f.close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(destroyed.count(), 1);
  EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"KillTimer", "CloseHandle"}));
  EXPECT_FALSE(fake.Device(COM3).open);
  EXPECT_EQ(fake.WindowCount(), 0u);
}

TEST_F(FormTest, SendCommandsPutTheirBytesOnTheLineOneByOne) {
  struct Case {
    const char* name;
    QString text;  // Edit1's text, for the send-text command
    bool query;    // the query command instead
    std::vector<std::uint8_t> line;
  };
  const Case cases[] = {
      {"query", {}, true, {0x3F, 0x0A, 0x0D}},
      {"stored text", QStringLiteral("Edit1"), false, {0x45, 0x64, 0x69, 0x74, 0x31, 0x0A, 0x0D}},
      {"one letter", QStringLiteral("A"), false, {0x41, 0x0A, 0x0D}},
      {"empty text", QString(), false, {0x0A, 0x0D}},
      {"single-byte text", QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xE2\x98\x83"), false, {0xE9, 0x80, '?', 0x0A, 0x0D}},
  };
  TForm1& f = Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Device(COM3).line.clear();
    fake.ClearCalls();
    if (c.query) {
      f.Button1->click();  // hidden, but bound
    } else {
      if (c.name != std::string("stored text")) f.Edit1->setText(c.text);
      f.Button2->click();
    }
    EXPECT_EQ(fake.Device(COM3).line, c.line);
    EXPECT_EQ(fake.Count("WriteFile"), c.line.size());  // one SendByte per byte
  }
  f.CommPortDriver1->Disconnect();
  fake.ClearCalls();
  f.Button1Click(f.Button1);
  f.Button2Click(f.Button2);
  EXPECT_EQ(fake.Count("WriteFile"), 0u);
}

TEST_F(FormTest, EveryByteIsTriedEvenWhenTheDeviceAcceptsNone) {
  TForm1& f = Build();
  fake.tickStep = 50;  // the clock moves 50 ms at every read, so each stalled byte times out
  fake.Device(COM3).writeLimit = 0;
  const DWORD start = fake.now;
  f.Button1Click(f.Button1);
  EXPECT_TRUE(fake.Device(COM3).line.empty());
  // Three bytes, each given up after more than 500 ms without progress.
  EXPECT_GT(fake.now - start, 3u * 500u);
  EXPECT_LT(fake.now - start, 3u * 700u);
}

}  // namespace
