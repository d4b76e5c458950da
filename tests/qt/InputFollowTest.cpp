// The window's reading and typing aids: "Follow new data" (the memo's context menu and Scroll Lock),
// the input line of --input, and the memo that fills the window with --fit.
#include "FakeWinApi.h"
#include "Pty.h"
#include "QtCommandLine.h"
#include "WindowTestSupport.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace win32;

namespace {

// A window given a command line (one that names the fake platform's COM3, the window's own port):
// deliveries are made by calling its handler, as the driver would.
class FollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    form = std::make_unique<TForm1>(MonitorOptions{});
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  void Deliver(int times) {
    const std::uint8_t bytes[] = {0x41, 0x0D, 0x0A, 0xFF};
    for (int i = 0; i < times; ++i) form->CommPortDriver1ReceiveData(nullptr, bytes, sizeof bytes);
  }
  QScrollBar* Bar() const { return form->Memo1->verticalScrollBar(); }
  // The text of the line at the top of the view.
  std::string TopLine() const {
    const TMemoModel& model = form->Memo1->Model();
    const auto line = model.LineAtRow(Bar()->value());
    return std::string(model.Text().substr(static_cast<std::size_t>(model.LineStart(line)),
                                           static_cast<std::size_t>(model.LineEnd(line) - model.LineStart(line))));
  }

  FakeWinApi fake;
  ScopedWinApi use{fake};
  std::unique_ptr<TForm1> form;
};

TEST_F(FollowTest, OffKeepsTheViewAndTheSelectionOnAgainGoesToTheEnd) {
  TMemo* memo = form->Memo1;
  ASSERT_TRUE(memo->Follow());
  Deliver(40);
  ASSERT_GT(Bar()->maximum(), 10);
  EXPECT_EQ(Bar()->value(), Bar()->maximum());  // following: the end is shown

  memo->FollowAction()->trigger();
  EXPECT_FALSE(memo->Follow());
  EXPECT_FALSE(memo->FollowAction()->isChecked());
  Bar()->setValue(6);
  const std::string top = TopLine();
  const qsizetype from = memo->Model().LineStart(9);
  memo->SetCaret(from + 2);
  memo->SetCaret(from + 7, true);
  const QString selected = memo->SelectedText();
  ASSERT_EQ(selected.size(), 5);

  Deliver(10);
  EXPECT_EQ(Bar()->value(), 6);
  EXPECT_EQ(TopLine(), top);
  EXPECT_EQ(memo->SelectedText(), selected);
  EXPECT_EQ(memo->AnchorPosition(), from + 2);
  EXPECT_EQ(memo->CaretPosition(), from + 7);
  EXPECT_EQ(memo->LineCount(), 101);  // the lines still went in, at the end

  // A bound that trims the front: the same text stays at the top and selected.
  memo->SetScrollback(memo->Length());
  Deliver(2);
  EXPECT_EQ(memo->LineCount(), 101);
  EXPECT_EQ(TopLine(), top);
  EXPECT_EQ(memo->SelectedText(), selected);
  const auto delivery = static_cast<qsizetype>(std::string("J\xF6tt: 4 db byte\n65.13.10.255.\n").size());
  EXPECT_EQ(memo->CaretPosition(), from + 7 - 2 * delivery);

  // On again: at once at the end, and each append shows the end as before.
  memo->FollowAction()->trigger();
  EXPECT_TRUE(memo->Follow());
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
  EXPECT_EQ(memo->CaretPosition(), memo->Length());
  EXPECT_FALSE(memo->HasSelection());
  Bar()->setValue(0);
  Deliver(1);
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
}

TEST_F(FollowTest, ScrollLockTogglesItAndTheMenuShowsTheState) {
  TMemo* memo = form->Memo1;
  // The memo's context menu, as it opens: the entry's text, whether it is checked, its key.
  auto menuEntry = [&] {
    struct Entry {
      bool found = false, checkable = false, checked = false;
      QString key;
    } entry;
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("&Follow new data")) {
          entry = {true, action->isCheckable(), action->isChecked(), action->shortcut().toString()};
        }
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), memo->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(memo->viewport(), &event);
    return entry;
  };

  auto entry = menuEntry();
  ASSERT_TRUE(entry.found);
  EXPECT_TRUE(entry.checkable);
  EXPECT_TRUE(entry.checked);  // on by default
  EXPECT_EQ(entry.key, QKeySequence(Qt::Key_ScrollLock).toString());

  QTest::keyClick(memo, Qt::Key_ScrollLock);
  EXPECT_FALSE(memo->Follow());
  entry = menuEntry();
  ASSERT_TRUE(entry.found);
  EXPECT_FALSE(entry.checked);
  // Bytes came meanwhile: they stay out of view until following again.
  Deliver(40);
  EXPECT_EQ(Bar()->value(), 0);
  QTest::keyClick(memo, Qt::Key_ScrollLock);
  EXPECT_TRUE(memo->Follow());
  entry = menuEntry();
  ASSERT_TRUE(entry.found);
  EXPECT_TRUE(entry.checked);
  EXPECT_GT(Bar()->value(), 0);
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
}

// The window built from a command line, on a pseudo-terminal.
struct CommandLineWindow {
  explicit CommandLineWindow(const QStringList& options) {
    TestApp();
    QStringList args{QStringLiteral("monitor"), QString::fromStdString(pty.slavePath())};
    args += options;
    const CommandLineResult parsed = ParseCommandLine(args, QStringLiteral("/"));
    EXPECT_EQ(parsed.action, CommandLineAction::Run) << parsed.text;
    form = std::make_unique<TForm1>(parsed.options);
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  Pty pty;
  std::unique_ptr<TForm1> form;
};

TEST(InputLine, ShownBelowTheMemoWhereEnterAndTheButtonSendIt) {
  CommandLineWindow w({"--input", "--eol", "crlf"});
  TForm1& f = *w.form;
  ASSERT_TRUE(f.CommPortDriver1->Connected());
  // The window and the memo keep their places; the input line takes the row of the hidden buttons.
  EXPECT_EQ(f.size(), QSize(178, 557));
  EXPECT_EQ(f.Memo1->geometry(), QRect(40, 40, 97, 481));
  EXPECT_FALSE(f.Button1->isVisible());
  for (QWidget* control : {static_cast<QWidget*>(f.Edit1), static_cast<QWidget*>(f.Button2)}) {
    EXPECT_TRUE(control->isVisible());
    EXPECT_TRUE(f.rect().contains(control->geometry()));
    EXPECT_GT(control->geometry().top(), f.Memo1->geometry().bottom());
  }
  EXPECT_FALSE(f.Edit1->geometry().intersects(f.Button2->geometry()));
  EXPECT_TRUE(f.Edit1->text().isEmpty());
  EXPECT_TRUE(f.Edit1->hasFocus());  // typing goes to the line from the start

  QTest::keyClicks(f.Edit1, QStringLiteral("AT+"));
  QTest::sendKeyEvent(QTest::Click, f.Edit1, Qt::Key_Odiaeresis, QStringLiteral("\u00f6"), Qt::NoModifier);
  QTest::keyClick(f.Edit1, Qt::Key_Return);
  EXPECT_EQ(w.pty.ReadMaster(6), (std::vector<std::uint8_t>{'A', 'T', '+', 0xF6, '\r', '\n'}));
  EXPECT_TRUE(f.Edit1->text().isEmpty());

  QTest::keyClicks(f.Edit1, QStringLiteral("x"));
  f.Button2->click();
  f.Button2->click();  // an empty line sends its end
  EXPECT_EQ(w.pty.ReadMaster(5), (std::vector<std::uint8_t>{'x', '\r', '\n', '\r', '\n'}));
  EXPECT_TRUE(f.Edit1->text().isEmpty());

  // Scroll Lock works from the input line too: it is the window's key.
  QTest::keyClick(f.Edit1, Qt::Key_ScrollLock);
  EXPECT_FALSE(f.Memo1->Follow());
}

TEST(InputLine, TheDefaultEndIsTheSendCommandsLfCr) {
  CommandLineWindow w({"--input"});
  QTest::keyClicks(w.form->Edit1, QStringLiteral("?"));
  QTest::keyClick(w.form->Edit1, Qt::Key_Enter);
  EXPECT_EQ(w.pty.ReadMaster(3), (std::vector<std::uint8_t>{'?', 0x0A, 0x0D}));
}

// Typing a line and Enter, as the user does, a key for each character (QTest has no key of its own
// for a backslash or a letter outside ASCII: those come as their text).
void TypeLine(QLineEdit* edit, const QString& text) {
  for (QChar c : text) {
    if (c == u'\\')
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_Backslash, QString(c), Qt::NoModifier);
    else if (c.unicode() > 0x7F)
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    else
      QTest::keyClick(edit, c.toLatin1());
  }
  QTest::keyClick(edit, Qt::Key_Return);
}

std::string Bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The menu's line end and input mode: what Enter sends follows them; a text that stands for no
// bytes stays in the field, is told, and sends nothing (the next line's bytes come first).
TEST(InputLine, TheMenusLineEndAndHexModeDecideWhatEnterSends) {
  CommandLineWindow w({"--input", "--eol", "crlf"});
  TForm1& f = *w.form;
  const std::vector<std::string> menu = MemoMenu(*f.Memo1, QStringLiteral("CR"));
  EXPECT_NE(std::find(menu.begin(), menu.end(), "  CR LF [x]"), menu.end());  // --eol's choice, checked
  TypeLine(f.Edit1, QStringLiteral("a"));
  EXPECT_EQ(Bytes(w.pty.ReadMaster(2)), "a\r");

  MemoMenu(*f.Memo1, QStringLiteral("&Hex"));
  TypeLine(f.Edit1, QStringLiteral("4G"));
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("4G"));
  EXPECT_EQ(f.LastControlLineFailure(), "hex input: \"4G\" is not a byte: \"G\" is not a hex digit (0-9, A-F)");
  f.Edit1->clear();
  TypeLine(f.Edit1, QStringLiteral("41 54 0d"));  // the pairs alone: no line end after them
  TypeLine(f.Edit1, QStringLiteral("0A"));
  EXPECT_EQ(Bytes(w.pty.ReadMaster(4)), "AT\r\n");
  EXPECT_TRUE(f.Edit1->text().isEmpty());
}

// The local echo: what went, in the view's form after the mark "» ", in the memo and the log; the
// escapes of the text mode read; a lone backslash refused; the menu switches the echo off.
TEST(InputLine, TheEchoShowsWhatWentMarkedAsSentInTheMemoAndTheLog) {
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("monitor.log"));
  CommandLineWindow w({"--input", "--view", "text"});
  TForm1& f = *w.form;
  ASSERT_EQ(f.StartLog(log), QString());
  TypeLine(f.Edit1, QStringLiteral("AT\\r\\x01\u00e9"));
  EXPECT_EQ(Bytes(w.pty.ReadMaster(7)), "AT\r\x01\xE9\n\r");
  const std::string echo = "\xC2\xBB AT\\r\\x01\\xE9\\n\\r";  // UTF-8 in the memo's text
  EXPECT_EQ(MemoLines(*f.Memo1), (std::vector<std::string>{echo, ""}));
  EXPECT_TRUE(SpinUntil([&] {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) && file.readAll().toStdString() == echo + "\n";
  }));
  // What the device sends stays apart from it.
  const std::uint8_t reply[] = {'O', 'K'};
  f.CommPortDriver1ReceiveData(nullptr, reply, sizeof reply);
  EXPECT_EQ(MemoLines(*f.Memo1), (std::vector<std::string>{echo, CountLine(2), "OK", ""}));

  TypeLine(f.Edit1, QStringLiteral("AT\\"));
  EXPECT_EQ(f.Edit1->text(), QStringLiteral("AT\\"));
  EXPECT_EQ(
      f.LastControlLineFailure(),
      "input line: a lone \"\\\" at the end starts no escape (\\\\ for a backslash); accepted: \\r \\n \\t \\\\ \\xNN");
  f.Edit1->clear();
  MemoMenu(*f.Memo1, QStringLiteral("Local ec&ho"));
  TypeLine(f.Edit1, QStringLiteral("x"));
  EXPECT_EQ(Bytes(w.pty.ReadMaster(3)), "x\n\r");
  EXPECT_EQ(MemoLines(*f.Memo1).size(), 4u);  // no echo
}

// In the lines view the echo is a line of its own, before a line the device has not ended yet.
TEST(InputLine, InTheLinesViewTheEchoGoesBeforeTheDevicesOpenLine) {
  CommandLineWindow w({"--input", "--view", "lines"});
  TForm1& f = *w.form;
  const std::uint8_t prompt[] = {'>', ' '};
  f.CommPortDriver1ReceiveData(nullptr, prompt, sizeof prompt);
  TypeLine(f.Edit1, QStringLiteral("ls"));
  EXPECT_EQ(Bytes(w.pty.ReadMaster(4)), "ls\n\r");
  EXPECT_EQ(MemoLines(*f.Memo1), (std::vector<std::string>{"\xC2\xBB ls", "> ", ""}));
  const std::uint8_t rest[] = {'d', 'o', 'n', 'e', '\n'};
  f.CommPortDriver1ReceiveData(nullptr, rest, sizeof rest);
  EXPECT_EQ(MemoLines(*f.Memo1), (std::vector<std::string>{"\xC2\xBB ls", "> done", ""}));
}

// Up and Down in the field walk through the lines sent (the line being typed kept to come back
// to); the history is kept in its file for the next window.
TEST(InputLine, UpAndDownWalkTheHistoryWhichTheNextWindowStillHas) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.filePath(QStringLiteral("input-history")).toStdString();
  {
    CommandLineWindow w({"--input"});
    QLineEdit* edit = w.form->Edit1;
    w.form->SetInputHistoryFile(file);
    for (const char* line : {"one", "two", "two"}) TypeLine(edit, QString::fromLatin1(line));
    EXPECT_EQ(Bytes(w.pty.ReadMaster(15)), "one\n\rtwo\n\rtwo\n\r");
    QTest::keyClicks(edit, QStringLiteral("dra"));  // typed, not sent
    const std::pair<Qt::Key, const char*> walk[] = {{Qt::Key_Up, "two"},   {Qt::Key_Up, "one"},
                                                    {Qt::Key_Up, "one"},   {Qt::Key_Down, "two"},
                                                    {Qt::Key_Down, "dra"}, {Qt::Key_Down, "dra"}};
    for (const auto& [key, shown] : walk) {
      QTest::keyClick(edit, key);
      EXPECT_EQ(edit->text().toStdString(), shown);
    }
  }
  CommandLineWindow again({"--input"});
  again.form->SetInputHistoryFile(file);
  QTest::keyClick(again.form->Edit1, Qt::Key_Up);
  EXPECT_EQ(again.form->Edit1->text(), QStringLiteral("two"));
}

// Started without a command line the window writes no history, even for the send command's field.
TEST(InputLine, WithoutACommandLineNoHistoryFileIsWritten) {
  QTemporaryDir dir;
  const QByteArray had = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  {
    TestApp();
    TForm1 form;
    form.Edit1->setText(QStringLiteral("x"));
    form.SendInputLine();
  }
  EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  qputenv("XDG_CONFIG_HOME", had);
}

TEST(Fit, TheMemoFillsTheWindowAndFollowsItsSize) {
  struct Case {
    QStringList options;
    bool fits;
  };
  const Case cases[] = {{{}, false}, {{"--fit"}, true}, {{"--fit", "--input"}, true}, {{"--input"}, false}};
  for (const Case& c : cases) {
    const std::string label = c.options.join(' ').toStdString();
    CommandLineWindow w(c.options);
    TForm1& f = *w.form;
    const bool input = c.options.contains("--input");
    for (QSize size : {QSize(178, 557), QSize(420, 300), QSize(260, 700)}) {
      f.resize(size);
      ASSERT_TRUE(SpinUntil([&] { return f.size() == size; })) << label;
      QApplication::processEvents();
      if (!c.fits) {
        EXPECT_EQ(f.Memo1->geometry(), QRect(40, 40, 97, 481)) << label;
        continue;
      }
      const QRect memo = f.Memo1->geometry();
      EXPECT_EQ(memo.topLeft(), QPoint(8, 8)) << label;
      EXPECT_EQ(memo.right(), size.width() - 9) << label;
      if (!input) {
        EXPECT_EQ(memo.bottom(), size.height() - 9) << label;
        continue;
      }
      // The input line under the memo, as wide as the window allows.
      EXPECT_GT(f.Edit1->geometry().top(), memo.bottom()) << label;
      EXPECT_EQ(f.Button2->geometry().right(), size.width() - 9) << label;
      EXPECT_EQ(f.Button2->geometry().bottom(), size.height() - 9) << label;
      EXPECT_EQ(f.Edit1->geometry().left(), 8) << label;
      EXPECT_LT(f.Edit1->geometry().right(), f.Button2->geometry().left()) << label;
    }
  }
}

}  // namespace
