// The window's reading and typing aids: "Follow new data" (the memo's context menu and Scroll Lock),
// the input line of --input, and the memo that fills the window with --fit.
#include "FakeWinApi.h"
#include "Pty.h"
#include "QtCommandLine.h"
#include "WindowTestSupport.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <gtest/gtest.h>

#include <string>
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
