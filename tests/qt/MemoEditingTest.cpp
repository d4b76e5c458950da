// Editing in the monitor's memo as a user does it: typing, keys that move the caret and extend the
// selection, the mouse, the clipboard, the window's appends among the user's edits, wrapping, the
// selection shown only while the memo has the focus, and the mouse wheel. Only the memo's own
// text/caret/selection accessors and plain widget input are used, so the tests hold for any editor
// behind the memo.
#include "WindowTestSupport.h"

#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

// A window holding the memo at the monitor's size (97 x 481) and a second control below it that can
// take the focus away. The memo has the keyboard focus at the start of each test.
class MemoEditingTest : public ::testing::Test {
 public:
  void SetUp() override {
    window.resize(120, 520);
    memo->setGeometry(0, 0, 97, 481);
    other->setGeometry(0, 490, 97, 21);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    FocusMemo();
  }

  void FocusMemo() {
    memo->setFocus();
    ASSERT_TRUE(SpinUntil([&] { return memo->hasFocus(); }));
  }

  // Replaces the text by `text`, typed key by key ('\n' as Enter), and leaves the caret at its end.
  void Type(const QString& text) {
    for (QChar c : text) {
      if (c == u'\n')
        QTest::keyClick(memo, Qt::Key_Return);
      else
        QTest::keyClicks(memo, QString(c));
    }
  }
  void Load(const QString& text) {
    memo->clear();
    Type(text);
    ASSERT_EQ(Str(memo->toPlainText()), Str(text));
  }

  // `count` numbered lines through the window's append, so the text is taller than the memo.
  void LoadManyLines(int count) {
    memo->clear();
    for (int i = 0; i < count; ++i) memo->AppendLine("line " + std::to_string(i));
    QApplication::processEvents();
  }

  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(memo, static_cast<Qt::Key>(key), modifiers);
  }

  bool CaretInView() const { return memo->viewport()->rect().contains(memo->CaretRect()); }

  // A point in the middle of the row at `position`, just at the caret's place there.
  QPoint PointAt(qsizetype position) {
    memo->SetCaret(position);
    return memo->CaretRect().center();
  }

  // The selection as the user sees it: anchor, caret and the text between them.
  void ExpectSelection(qsizetype anchor, qsizetype caret) {
    EXPECT_EQ(memo->AnchorPosition(), anchor);
    EXPECT_EQ(memo->CaretPosition(), caret);
    EXPECT_EQ(memo->HasSelection(), anchor != caret);
    const qsizetype from = qMin(anchor, caret);
    EXPECT_EQ(Str(memo->SelectedText()), Str(memo->toPlainText().mid(from, qAbs(caret - anchor))));
  }

  // Pixels of the selection highlight (active or inactive colour) in the memo's visible area.
  int HighlightPixels() const {
    const QImage image = memo->viewport()->grab().toImage();
    const QRgb active = memo->palette().color(QPalette::Active, QPalette::Highlight).rgb();
    const QRgb inactive = memo->palette().color(QPalette::Inactive, QPalette::Highlight).rgb();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y) | 0xFF000000u;
        if (p == (active | 0xFF000000u) || p == (inactive | 0xFF000000u)) ++n;
      }
    return n;
  }

  QApplication& app = TestApp();  // before any widget
  QWidget window;
  TMemo* memo = new TMemo(&window);
  QLineEdit* other = new QLineEdit(&window);
};

// --- Typing ---------------------------------------------------------------------------------------

TEST_F(MemoEditingTest, TypingEnterBackspaceAndDeleteEditAtTheCaretOrReplaceTheSelection) {
  struct Case {
    const char* name;
    QString text;
    qsizetype anchor, caret;  // the selection (or just the caret) before the keys
    std::function<void(MemoEditingTest&)> keys;
    QString expected;
    qsizetype expectedCaret;
  };
  auto typed = [](const char* s) { return [s](MemoEditingTest& t) { QTest::keyClicks(t.memo, s); }; };
  auto key = [](int k) { return [k](MemoEditingTest& t) { t.Key(k); }; };
  const std::vector<Case> cases = {
      {"letters at the caret", "xy", 1, 1, typed("abc"), "xabcy", 4},
      {"Enter splits the line", "abcd", 2, 2, key(Qt::Key_Return), "ab\ncd", 3},
      {"keypad Enter too", "abcd", 2, 2, key(Qt::Key_Enter), "ab\ncd", 3},
      {"Backspace before the caret", "abcd", 2, 2, key(Qt::Key_Backspace), "acd", 1},
      {"Delete after the caret", "abcd", 2, 2, key(Qt::Key_Delete), "abd", 2},
      {"Backspace at the start does nothing", "abcd", 0, 0, key(Qt::Key_Backspace), "abcd", 0},
      {"Delete at the end does nothing", "abcd", 4, 4, key(Qt::Key_Delete), "abcd", 4},
      {"Backspace after a break joins lines", "ab\ncd", 3, 3, key(Qt::Key_Backspace), "abcd", 2},
      {"Delete before a break joins lines", "ab\ncd", 2, 2, key(Qt::Key_Delete), "abcd", 2},
      {"Backspace removes the selection", "abcd", 1, 3, key(Qt::Key_Backspace), "ad", 1},
      {"Delete removes a backward selection", "abcd", 3, 1, key(Qt::Key_Delete), "ad", 1},
      {"Delete removes a selection across a break", "ab\ncd", 1, 4, key(Qt::Key_Delete), "ad", 1},
      {"typing replaces the selection", "abcd", 1, 3, typed("Z"), "aZd", 2},
      {"Enter replaces the selection", "abcd", 1, 3, key(Qt::Key_Return), "a\nd", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.text);
    memo->SetCaret(c.anchor);
    memo->SetCaret(c.caret, true);
    c.keys(*this);
    EXPECT_EQ(Str(memo->toPlainText()), Str(c.expected));
    EXPECT_EQ(memo->Length(), c.expected.size());
    EXPECT_EQ(memo->LineCount(), c.expected.count(u'\n') + 1);
    EXPECT_EQ(memo->CaretPosition(), c.expectedCaret);
    EXPECT_FALSE(memo->HasSelection());
  }
}

TEST_F(MemoEditingTest, ACharacterOutsideTheWindowsCodePageKeepsTheTextConsistent) {
  Load("a");
  auto typeChar = [&](char16_t c) {
    QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_unknown, QString(QChar(c)), Qt::NoModifier);
  };
  typeChar(u'\u00F6');  // o with diaeresis: in the code page, kept as it is
  typeChar(u'\u4E2D');  // CJK: no single-byte form
  QTest::keyClicks(memo, "b");
  const QString text = memo->toPlainText();
  EXPECT_EQ(memo->Length(), text.size());
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("a\u00f6"))) << Str(text);
  EXPECT_TRUE(text.endsWith(u'b')) << Str(text);
  EXPECT_EQ(memo->CaretPosition(), memo->Length());
}

TEST_F(MemoEditingTest, TabAndShiftTabInsertNothing) {
  for (bool alone : {false, true}) {
    SCOPED_TRACE(alone ? "no other control" : "another control in the window");
    other->setVisible(!alone);
    FocusMemo();
    Load("ab");
    memo->SetCaret(1);
    Key(Qt::Key_Tab);
    FocusMemo();
    Key(Qt::Key_Backtab, Qt::ShiftModifier);
    FocusMemo();
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(Str(memo->toPlainText()), "ab");
  }
}

// --- Caret movement -------------------------------------------------------------------------------

TEST_F(MemoEditingTest, MovementKeysMoveTheCaretAndWithShiftExtendTheSelection) {
  // Lines share their first letters, so Up and Down keep the column whatever the font.
  //                0123456 78901234 567
  const QString text = "abcdef\nabcdef\nab";
  struct Case {
    const char* name;
    qsizetype from;
    int key;
    Qt::KeyboardModifiers modifiers;
    qsizetype to;
  };
  const std::vector<Case> cases = {
      {"Left", 3, Qt::Key_Left, Qt::NoModifier, 2},
      {"Left at the start stays", 0, Qt::Key_Left, Qt::NoModifier, 0},
      {"Left over a break", 7, Qt::Key_Left, Qt::NoModifier, 6},
      {"Right", 3, Qt::Key_Right, Qt::NoModifier, 4},
      {"Right over a break", 6, Qt::Key_Right, Qt::NoModifier, 7},
      {"Right at the end stays", 16, Qt::Key_Right, Qt::NoModifier, 16},
      {"Home", 10, Qt::Key_Home, Qt::NoModifier, 7},
      {"End", 9, Qt::Key_End, Qt::NoModifier, 13},
      {"Ctrl+Home", 10, Qt::Key_Home, Qt::ControlModifier, 0},
      {"Ctrl+End", 3, Qt::Key_End, Qt::ControlModifier, 16},
      {"Up keeps the column", 10, Qt::Key_Up, Qt::NoModifier, 3},
      {"Down keeps the column", 3, Qt::Key_Down, Qt::NoModifier, 10},
      {"Down onto a shorter line stops at its end", 12, Qt::Key_Down, Qt::NoModifier, 16},
      {"Up from a short line", 16, Qt::Key_Up, Qt::NoModifier, 9},
  };
  Load(text);
  for (const Case& c : cases) {
    for (bool shift : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (shift ? " with Shift" : ""));
      memo->SetCaret(c.from);
      Key(c.key, c.modifiers | (shift ? Qt::ShiftModifier : Qt::NoModifier));
      ExpectSelection(shift ? c.from : c.to, c.to);
    }
  }
  EXPECT_EQ(Str(memo->toPlainText()), Str(text));
}

TEST_F(MemoEditingTest, ShiftMovesAccumulateFromTheSameAnchor) {
  Load("abcdef\nabcdef\nab");
  memo->SetCaret(3);
  Key(Qt::Key_Right, Qt::ShiftModifier);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  ExpectSelection(3, 11);
  EXPECT_EQ(Str(memo->SelectedText()), "def\nabcd");
  Key(Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);  // past the anchor: backward selection
  ExpectSelection(3, 0);
  Key(Qt::Key_Right);  // a plain move ends the selection
  EXPECT_FALSE(memo->HasSelection());
}

TEST_F(MemoEditingTest, UpAndDownMoveByRowsInsideAWrappedLine) {
  memo->clear();
  memo->AppendLine(std::string(300, '7'));
  memo->AppendLine("next");
  QApplication::processEvents();
  memo->SetCaret(0);
  const int top = memo->CaretRect().top();
  Key(Qt::Key_Down);
  const qsizetype row2 = memo->CaretPosition();
  EXPECT_GT(row2, 0);
  EXPECT_LT(row2, 300) << "Down left the wrapped line instead of moving one row down in it";
  EXPECT_GT(memo->CaretRect().top(), top);
  Key(Qt::Key_Down);
  EXPECT_GT(memo->CaretPosition(), row2);
  EXPECT_LE(memo->CaretPosition(), 300);
  Key(Qt::Key_Up);
  EXPECT_EQ(memo->CaretPosition(), row2);
  Key(Qt::Key_Up);
  EXPECT_EQ(memo->CaretPosition(), 0);
}

// The end of a wrapped row and the start of the next are one position; End, and a click right of a
// row's text, put the caret at the end of that row (where typing then goes), not on the next row.
TEST_F(MemoEditingTest, EndAndAClickPastARowKeepTheCaretOnThatWrappedRow) {
  memo->clear();
  memo->AppendLine(std::string(300, '7'));
  QApplication::processEvents();
  memo->SetCaret(0);
  const QRect first = memo->CaretRect();
  Key(Qt::Key_End);
  const qsizetype rowEnd = memo->CaretPosition();
  ASSERT_GT(rowEnd, 0);
  ASSERT_LT(rowEnd, 300);
  ASSERT_GT(memo->RowStarts(0).size(), 1u);
  EXPECT_EQ(rowEnd, memo->RowStarts(0)[1]) << "End stopped before the last character of the row";
  EXPECT_EQ(memo->CaretRect().top(), first.top());
  EXPECT_GT(memo->CaretRect().left(), memo->viewport()->width() / 2);
  Key(Qt::Key_Home);
  EXPECT_EQ(memo->CaretPosition(), 0);

  QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(memo->viewport()->width() - 2, first.center().y()));
  EXPECT_EQ(memo->CaretPosition(), rowEnd);
  EXPECT_EQ(memo->CaretRect().top(), first.top());
  QTest::keyClicks(memo, "x");
  EXPECT_EQ(memo->toPlainText().indexOf(u'x'), rowEnd);

  // Down from the end of a row goes to the end of the next row, not two rows down.
  memo->SetCaret(0);
  Key(Qt::Key_End);
  const int endTop = memo->CaretRect().top();
  Key(Qt::Key_Down);
  EXPECT_EQ(memo->CaretRect().top(), endTop + (memo->CaretRect().height()));
}

TEST_F(MemoEditingTest, PageDownAndPageUpMoveTheCaretAndKeepItInView) {
  LoadManyLines(200);
  Key(Qt::Key_Home, Qt::ControlModifier);
  ASSERT_EQ(memo->CaretPosition(), 0);
  for (int i = 0; i < 3; ++i) {
    const qsizetype before = memo->CaretPosition();
    Key(Qt::Key_PageDown);
    QApplication::processEvents();
    EXPECT_GT(memo->CaretPosition(), before) << "PageDown " << i;
    EXPECT_TRUE(CaretInView()) << "PageDown " << i;
  }
  const qsizetype bottom = memo->CaretPosition();
  Key(Qt::Key_PageUp);
  QApplication::processEvents();
  EXPECT_LT(memo->CaretPosition(), bottom);
  EXPECT_TRUE(CaretInView());
  Key(Qt::Key_PageDown, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_TRUE(memo->HasSelection());
  EXPECT_TRUE(CaretInView());
}

// --- The mouse ------------------------------------------------------------------------------------

TEST_F(MemoEditingTest, PressMoveReleaseSelectsTheTextBetween) {
  Load("one two three\nfour five\nsix");
  const QPoint start = PointAt(2);
  const QPoint end = PointAt(19);
  const qsizetype from = memo->PositionAt(start);
  const qsizetype to = memo->PositionAt(end);
  ASSERT_NE(from, to);
  memo->SetCaret(0);
  QTest::mousePress(memo->viewport(), Qt::LeftButton, Qt::NoModifier, start);
  QTest::mouseMove(memo->viewport(), (start + end) / 2);
  QTest::mouseMove(memo->viewport(), end);
  QTest::mouseRelease(memo->viewport(), Qt::LeftButton, Qt::NoModifier, end);
  ExpectSelection(from, to);

  // Dragging backward selects as well, the caret at the release point.
  memo->SetCaret(0);
  QTest::mousePress(memo->viewport(), Qt::LeftButton, Qt::NoModifier, end);
  QTest::mouseMove(memo->viewport(), start);
  QTest::mouseRelease(memo->viewport(), Qt::LeftButton, Qt::NoModifier, start);
  ExpectSelection(to, from);

  // A click without a move selects nothing and puts the caret there.
  QTest::mousePress(memo->viewport(), Qt::LeftButton, Qt::NoModifier, end);
  QTest::mouseRelease(memo->viewport(), Qt::LeftButton, Qt::NoModifier, end);
  ExpectSelection(to, to);
  EXPECT_EQ(Str(memo->toPlainText()), "one two three\nfour five\nsix");
}

TEST_F(MemoEditingTest, DoubleClickSelectsAWordShiftClickExtendsCtrlASelectsAll) {
  const QString text = "alpha beta gamma\nsecond";
  Load(text);
  const QPoint target = PointAt(20);
  const qsizetype targetPos = memo->PositionAt(target);
  memo->SetCaret(2);
  QTest::mousePress(memo->viewport(), Qt::LeftButton, Qt::ShiftModifier, target);
  QTest::mouseRelease(memo->viewport(), Qt::LeftButton, Qt::ShiftModifier, target);
  ExpectSelection(2, targetPos);

  // Between "e" and "t" of "beta": 6 b, 7 e, 8 t.
  const QPoint inBeta = PointAt(8) + QPoint(1, 0);
  memo->SetCaret(0);
  QTest::mouseDClick(memo->viewport(), Qt::LeftButton, Qt::NoModifier, inBeta);
  EXPECT_EQ(Str(memo->SelectedText().trimmed()), "beta");

  memo->SetCaret(5);
  Key(Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(memo->HasSelection());
  EXPECT_EQ(Str(memo->SelectedText()), Str(text));
}

// --- The clipboard --------------------------------------------------------------------------------

// The clipboard's text with any "\r\n" as "\n" (a memo may put either on the clipboard).
std::string ClipboardText() {
  return Str(QApplication::clipboard()->text().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

TEST_F(MemoEditingTest, CopyAndCutPutTheSelectionOnTheClipboard) {
  struct Case {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool cuts;
  };
  const std::vector<Case> cases = {
      {"Ctrl+C", Qt::Key_C, Qt::ControlModifier, false},
      {"Ctrl+Insert", Qt::Key_Insert, Qt::ControlModifier, false},
      {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, true},
      {"Shift+Delete", Qt::Key_Delete, Qt::ShiftModifier, true},
  };
  const QString text = "ab\ncdef\ng";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(text);
    memo->SetCaret(5);
    memo->SetCaret(1, true);  // "b\ncd", across a break
    QApplication::clipboard()->setText("old");
    Key(c.key, c.modifiers);
    EXPECT_EQ(ClipboardText(), "b\ncd");
    EXPECT_EQ(Str(memo->toPlainText()), c.cuts ? "aef\ng" : Str(text));
    EXPECT_EQ(memo->CaretPosition(), 1);

    // With nothing selected, nothing is copied or cut.
    QApplication::clipboard()->setText("old");
    memo->SetCaret(2);
    Key(c.key, c.modifiers);
    EXPECT_EQ(ClipboardText(), "old");
    EXPECT_EQ(Str(memo->toPlainText()), c.cuts ? "aef\ng" : Str(text));
  }
}

TEST_F(MemoEditingTest, PasteInsertsTheClipboardAtTheCaretWithItsLineBreaks) {
  struct Case {
    const char* name;
    QString clipboard;
    qsizetype anchor, caret;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"one line at the caret", "XY", 2, 2, "abXYcd\nef"},
      {"several lines", "one\ntwo\n", 2, 2, "abone\ntwo\ncd\nef"},
      {"CR LF is one break", "x\r\ny\r\nz", 2, 2, "abx\ny\nzcd\nef"},
      {"over the selection", "Q", 1, 4, "aQ\nef"},
      {"at the end", "\r\nend", 7, 7, "abcd\nef\nend"},
  };
  for (auto [key, modifiers] :
       {std::pair{Qt::Key_V, Qt::ControlModifier}, std::pair{Qt::Key_Insert, Qt::ShiftModifier}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (key == Qt::Key_V ? " (Ctrl+V)" : " (Shift+Insert)"));
      Load("abcd\nef");
      memo->SetCaret(c.anchor);
      memo->SetCaret(c.caret, true);
      QApplication::clipboard()->setText(c.clipboard);
      Key(key, modifiers);
      EXPECT_EQ(Str(memo->toPlainText()), Str(c.expected));
      EXPECT_EQ(memo->Length(), c.expected.size());
      EXPECT_EQ(memo->LineCount(), c.expected.count(u'\n') + 1);
      const qsizetype inserted = c.expected.size() - (7 - qAbs(c.caret - c.anchor));
      EXPECT_EQ(memo->CaretPosition(), qMin(c.anchor, c.caret) + inserted);
      EXPECT_FALSE(memo->HasSelection());
    }
  }
}

// On X11 selecting offers the text as the selection clipboard and the middle button pastes it where
// it is pressed. Other platforms have no selection clipboard: this suite runs only on X11
// (window_memo_editing_test_x11, on Xvfb), where it must pass.
using MemoEditingOnX11Test = MemoEditingTest;

TEST_F(MemoEditingOnX11Test, TheMiddleButtonPastesTheSelectedText) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "X11 only";
  ASSERT_TRUE(QApplication::clipboard()->supportsSelection());
  Load("abcd\nef");
  const QPoint between = PointAt(6);  // "e|f", taken before the word is selected (it moves the caret)
  QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, PointAt(1));
  EXPECT_EQ(Str(QApplication::clipboard()->text(QClipboard::Selection)), "abcd");
  ASSERT_EQ(memo->CaretPosition(), 4);  // after the word: the paste goes where the button is, not here
  QTest::mouseClick(memo->viewport(), Qt::MiddleButton, {}, between);
  EXPECT_EQ(Str(memo->toPlainText()), "abcd\neabcdf");
  EXPECT_EQ(memo->CaretPosition(), 10);
}

// --- Appends among the user's edits ---------------------------------------------------------------

TEST_F(MemoEditingTest, AnAppendAfterTypedTextStartsANewLine) {
  memo->clear();
  QTest::keyClicks(memo, "typed");
  memo->AppendLine("L1");
  EXPECT_EQ(Str(memo->toPlainText()), "typed\nL1");
  memo->AppendLines({"L2", "L3"});
  EXPECT_EQ(Str(memo->toPlainText()), "typed\nL1\nL2\nL3");
  EXPECT_EQ(memo->CaretPosition(), memo->Length());

  // Typed after the window's own lines, which end in a break.
  memo->clear();
  memo->AppendLine("L1");
  QTest::keyClicks(memo, "ab");
  memo->AppendLine("L2");
  EXPECT_EQ(Str(memo->toPlainText()), "L1\nab\nL2");

  // Typed in the middle: the append still goes to the end.
  memo->clear();
  memo->AppendLines({"L1", "L2"});
  memo->SetCaret(1);
  QTest::keyClicks(memo, "x");
  memo->AppendLine("L3");
  EXPECT_EQ(Str(memo->toPlainText()), "Lx1\nL2\nL3\n");
  EXPECT_EQ(memo->CaretPosition(), memo->Length());
}

TEST_F(MemoEditingTest, AnAppendDropsTheUsersSelectionAndBringsTheCaretIntoView) {
  LoadManyLines(200);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Key(Qt::Key_Home, Qt::ControlModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    QApplication::processEvents();
    ASSERT_TRUE(memo->HasSelection());
    ASSERT_TRUE(CaretInView());
    // The end of the text is out of view.
    ASSERT_LT(memo->PositionAt(QPoint(2, memo->viewport()->height() - 2)), memo->Length() - 100);
    const qsizetype length = memo->Length();
    memo->AppendLine("appended " + std::to_string(round));
    QApplication::processEvents();
    EXPECT_FALSE(memo->HasSelection());
    EXPECT_EQ(memo->Length(), length + 11);
    EXPECT_TRUE(memo->toPlainText().endsWith(QString::fromStdString("\nappended " + std::to_string(round) + "\n")));
    EXPECT_EQ(memo->CaretPosition(), memo->Length());
    EXPECT_TRUE(CaretInView());
  }
}

// --- Wrapping -------------------------------------------------------------------------------------

TEST_F(MemoEditingTest, AVeryLongLineWrapsOntoManyRowsAndNeverNeedsHorizontalScrolling) {
  std::string line;
  while (line.size() < 8192) line += "255.";
  memo->clear();
  memo->AppendLine(line);
  QApplication::processEvents();
  EXPECT_EQ(memo->LineCount(), 2);  // one line, then the empty line after its break

  memo->SetCaret(0);
  const QRect first = memo->CaretRect();
  memo->SetCaret(8192);
  const QRect last = memo->CaretRect();
  ASSERT_GT(first.height(), 0);
  EXPECT_GT(last.top() - first.top(), 10 * first.height());

  const int width = memo->viewport()->width();
  for (qsizetype p = 0; p <= 8192; p += 97) {
    memo->SetCaret(p);
    const QRect r = memo->CaretRect();
    ASSERT_GE(r.left(), 0) << "position " << p;
    ASSERT_LE(r.right(), width) << "position " << p;
    ASSERT_EQ(memo->PositionAt(QPoint(r.left(), r.center().y())), p) << "position " << p;
  }
}

TEST_F(MemoEditingTest, ACountLineWrapsAtItsSpacesNotInsideTheNumber) {
  const std::string countLine = "J\xF6tt: 2048 db byte";  // Windows-1252
  const QString text = QString::fromUtf8("J\u00f6tt: 2048 db byte");
  for (int width : {60, 75, 97}) {
    SCOPED_TRACE(width);
    memo->setGeometry(0, 0, width, 481);
    memo->clear();
    memo->AppendLine(countLine);
    QApplication::processEvents();
    ASSERT_EQ(Str(memo->toPlainText()), Str(text + u'\n'));

    memo->SetCaret(0);
    const QRect first = memo->CaretRect();
    memo->SetCaret(text.size());
    const QRect last = memo->CaretRect();
    if (width < 97) {
      ASSERT_GT(last.top(), first.top()) << "the line should wrap in a memo this narrow";
    }
    // Each row after the first starts at a word: right after a space.
    int rows = 1;
    for (int y = first.center().y() + first.height(); y <= last.center().y(); y += first.height()) {
      const qsizetype start = memo->PositionAt(QPoint(0, y));
      ASSERT_GT(start, 0);
      ASSERT_LT(start, text.size());
      EXPECT_EQ(text[start - 1], u' ') << "row " << rows << " starts at " << start;
      ++rows;
    }
  }
}

// --- Focus and the selection ----------------------------------------------------------------------

TEST_F(MemoEditingTest, TheSelectionShowsOnlyWhileTheMemoHasTheFocus) {
  Load("selected text\nmore");
  memo->SetCaret(0);
  memo->SetCaret(13, true);
  QApplication::processEvents();
  ASSERT_GT(HighlightPixels(), 50);
  other->setFocus();
  ASSERT_TRUE(SpinUntil([&] { return other->hasFocus(); }));
  QApplication::processEvents();
  EXPECT_TRUE(memo->HasSelection());  // kept, only not shown
  EXPECT_EQ(HighlightPixels(), 0);
  FocusMemo();
  QApplication::processEvents();
  EXPECT_GT(HighlightPixels(), 50);
}

// --- The mouse wheel ------------------------------------------------------------------------------

TEST_F(MemoEditingTest, TheMouseWheelScrollsTheViewAndLeavesTheCaret) {
  LoadManyLines(200);
  Key(Qt::Key_Home, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_EQ(memo->PositionAt(QPoint(2, 2)), 0);
  auto wheel = [&](int angle) {
    const QPoint at(40, 100);
    QWheelEvent event(at, memo->viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(memo->viewport(), &event);
    QApplication::processEvents();
  };
  wheel(-120);
  wheel(-120);
  const qsizetype topAfterDown = memo->PositionAt(QPoint(2, 2));
  EXPECT_GT(topAfterDown, 0);
  EXPECT_EQ(memo->CaretPosition(), 0);
  EXPECT_FALSE(memo->HasSelection());
  wheel(120);
  const qsizetype topAfterUp = memo->PositionAt(QPoint(2, 2));
  EXPECT_LT(topAfterUp, topAfterDown);
  wheel(120);
  EXPECT_EQ(memo->PositionAt(QPoint(2, 2)), 0);
  EXPECT_EQ(memo->CaretPosition(), 0);
}

}  // namespace
