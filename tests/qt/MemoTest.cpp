// The memo after a long run of deliveries: the caret follows the end, the user can go back to the
// first lines (which are drawn), edit there, and the next delivery still lands at the end with
// nothing lost; unseen, the memo keeps its text but counts no rows and paints nothing.
#include "FakeWinApi.h"
#include "WindowTestSupport.h"

#include <QClipboard>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace win32;

namespace {

class MemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.show();
    QApplication::processEvents();
  }

  // One delivery of `bytes`, as the driver hands it over; returns the text it adds.
  std::string Deliver(const std::vector<std::uint8_t>& bytes) {
    form.CommPortDriver1ReceiveData(form.CommPortDriver1, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    std::string values;
    for (std::uint8_t b : bytes) values += std::to_string(b) + ".";
    return CountLine(static_cast<std::uint32_t>(bytes.size())) + "\n" + values + "\n";
  }

  // The caret's rectangle lies inside the memo's visible area.
  bool CaretInView() const { return form.Memo1->viewport()->rect().contains(form.Memo1->CaretRect()); }

  // Text is drawn in the top rows of the visible area: more dark pixels on the light background
  // than the caret alone makes.
  bool TopRowsDrawn() const {
    const QImage image = form.Memo1->viewport()->grab().toImage();
    int dark = 0;
    for (int y = 0; y < qMin(image.height(), 30); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, y)) < 100) ++dark;
    return dark > 60;
  }

  QApplication& app = TestApp();  // before any widget
  FakeWinApi fake;
  ScopedWinApi use{fake};
  TForm1 form;
};

TEST_F(MemoTest, AfterManyDeliveriesTheFirstLinesComeBackIntoViewAndTheEndStillFollows) {
  TMemo& memo = *form.Memo1;
  ASSERT_FALSE(TopRowsDrawn());  // an empty memo shows only the caret
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(100 + i % 50));
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>(i + j * 7);
    expected += Deliver(bytes);
    if (i % 10 == 0) QApplication::processEvents();
    ASSERT_TRUE(CaretInView()) << "after delivery " << i;
  }
  QApplication::processEvents();
  ASSERT_EQ(MemoText(form), expected);
  EXPECT_EQ(memo.CaretPosition(), memo.Length());

  // Back to the top: the first lines are shown and drawn.
  QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(memo.CaretPosition(), 0);
  EXPECT_TRUE(CaretInView());
  EXPECT_EQ(memo.PositionAt(QPoint(2, 2)), 0);
  EXPECT_GT(memo.RowsOfLine(1), 1);  // the first value line wraps
  EXPECT_TRUE(TopRowsDrawn());

  // Paging down moves through the text and keeps the caret in view.
  for (int i = 0; i < 5; ++i) QTest::keyClick(&memo, Qt::Key_PageDown);
  QApplication::processEvents();
  EXPECT_GT(memo.CaretPosition(), 0);
  EXPECT_TRUE(CaretInView());
  EXPECT_TRUE(TopRowsDrawn());

  // The user edits the first line; the next delivery still goes to the end and shows it.
  QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClicks(&memo, "x");
  expected.insert(0, "x");
  expected += Deliver({0x41, 0x0D});
  QApplication::processEvents();
  EXPECT_EQ(MemoText(form), expected);
  EXPECT_EQ(memo.CaretPosition(), memo.Length());
  EXPECT_TRUE(CaretInView());
  EXPECT_TRUE(TopRowsDrawn());
}

// Counts the paint events that reach a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST_F(MemoTest, UnseenTheMemoKeepsEveryLineButCountsNoRowsAndPaintsNothing) {
  TMemo& memo = *form.Memo1;
  struct Way {
    const char* name;
    std::function<void()> leave, come_back;
  };
  const Way ways[] = {
      {"told it is unseen", [&] { memo.SetOnScreen(false); }, [&] { memo.SetOnScreen(true); }},
      {"hidden", [&] { memo.hide(); }, [&] { memo.show(); }},
  };
  std::string expected;
  std::uint32_t seed = 5;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const qsizetype firstNew = memo.LineCount() - 1;
    way.leave();
    QApplication::processEvents();
    EXPECT_FALSE(memo.OnScreen());
    PaintCounter counter(memo.viewport());
    for (int i = 0; i < 120; ++i) {
      std::vector<std::uint8_t> bytes(i % 7 == 0 ? 2048 : static_cast<std::size_t>(1 + i * 13 % 700));
      for (std::uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = i % 5 == 0 ? 0xFF : static_cast<std::uint8_t>(seed >> 24);
      }
      expected += Deliver(bytes);
      if (i % 10 == 0) QApplication::processEvents();
    }
    QApplication::processEvents();
    EXPECT_EQ(MemoText(form), expected);
    EXPECT_EQ(counter.paints, 0);

    // No rows are counted while unseen.
    EXPECT_TRUE(memo.RowStarts(firstNew).empty());

    // Seen again, every line has its rows, and they add up to the rows of the text.
    way.come_back();
    EXPECT_TRUE(memo.OnScreen());
    qint64 rows = 0;
    for (qsizetype line = 0; line < memo.LineCount(); ++line) {
      const std::vector<qsizetype> starts = memo.RowStarts(line);
      ASSERT_FALSE(starts.empty()) << line;
      ASSERT_EQ(memo.RowsOfLine(line), static_cast<qint64>(starts.size())) << line;
      rows += memo.RowsOfLine(line);
    }
    EXPECT_EQ(memo.RowCount(), rows);
    EXPECT_GT(memo.RowsOfLine(firstNew + 1), 10);  // a long value line
    QApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    EXPECT_TRUE(CaretInView());
    EXPECT_TRUE(TopRowsDrawn());
    expected += Deliver({0x41});
    QApplication::processEvents();
    EXPECT_EQ(MemoText(form), expected);
    EXPECT_TRUE(CaretInView());
  }
}

// The rows the memo keeps as it goes (lines inserted, split, joined and trimmed from the front by
// appends, typing, deleting, pasting and the scrollback bound) are the rows it counts afresh for
// the same text: hidden and shown again, it counts every line from scratch.
TEST(MemoRows, KeptAsTheTextChangesTheyMatchACountFromScratch) {
  TestApp();
  TMemo memo;
  memo.resize(97, 481);
  memo.show();
  memo.setFocus();
  QApplication::processEvents();

  std::uint32_t seed = 11;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  auto randomLine = [&](std::uint32_t longest) {
    std::string line;
    const std::uint32_t size = next(longest);
    for (std::uint32_t i = 0; i < size; ++i) line += "0123456789. "[next(12)];
    return line;
  };
  auto rows = [&memo] {
    std::vector<qint64> counts;
    for (qsizetype line = 0; line < memo.LineCount(); ++line) counts.push_back(memo.RowsOfLine(line));
    counts.push_back(memo.RowCount());
    return counts;
  };

  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    const qsizetype at =
        memo.Length() > 0 ? static_cast<qsizetype>(next(static_cast<std::uint32_t>(memo.Length() + 1))) : 0;
    switch (next(6)) {
      case 0: memo.AppendLines({randomLine(400), randomLine(6000)}); break;
      case 1:
        memo.SetCaret(at);
        QTest::keyClicks(&memo, QString::fromStdString(randomLine(30)));
        break;
      case 2:
        memo.SetCaret(at);
        QTest::keyClick(&memo, Qt::Key_Return);
        break;
      case 3:
        memo.SetCaret(at);
        memo.SetCaret(std::min(memo.Length(), at + static_cast<qsizetype>(next(3000))), true);
        QTest::keyClick(&memo, Qt::Key_Delete);
        break;
      case 4:
        QApplication::clipboard()->setText(QString::fromStdString(randomLine(200) + "\n" + randomLine(200) + "\r\n"));
        memo.SetCaret(at);
        QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
        break;
      case 5: memo.SetScrollback(next(4) == 0 ? 0 : 5000 + next(20000)); break;
    }
    ASSERT_EQ(memo.Length(), memo.toPlainText().size());
    ASSERT_EQ(memo.LineCount(), memo.toPlainText().count(u'\n') + 1);
    if (step % 10 != 9) continue;
    const std::vector<qint64> kept = rows();
    memo.hide();
    memo.show();
    QApplication::processEvents();
    ASSERT_EQ(kept, rows());
    const QString text = memo.toPlainText();
    qsizetype lineStart = 0;
    for (qsizetype line = 0; line < memo.LineCount(); ++line) {
      const std::vector<qsizetype> starts = memo.RowStarts(line);
      ASSERT_EQ(static_cast<qint64>(starts.size()), memo.RowsOfLine(line)) << "line " << line;
      ASSERT_EQ(starts.front(), lineStart) << "line " << line;
      lineStart = text.indexOf(u'\n', lineStart) + 1;
    }
  }
}

}  // namespace
