// The memo's scrollback bound: which lines an append trims, typed text among them, a bound smaller
// than one delivery, a long seeded run against a plain model of the rule, and no bound by default.
#include "WindowTestSupport.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One step of a scenario: append these lines as one call, or (when `typed` is set) type it at the
// end of the text as a user would.
struct Step {
  std::vector<std::string> lines;
  const char* typed = nullptr;
};

void Apply(TMemo& memo, const Step& step) {
  if (step.typed) {
    memo.SetCaret(memo.Length());
    QTest::keyClicks(&memo, step.typed);
    return;
  }
  switch (step.lines.size()) {
    case 1: memo.AppendLines({step.lines[0]}); break;
    case 2: memo.AppendLines({step.lines[0], step.lines[1]}); break;
    default: FAIL() << "one or two lines a step";
  }
}

std::string Text(const TMemo& memo) { return memo.toPlainText().toStdString(); }

class ScrollbackTest : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }
};

TEST_F(ScrollbackTest, WholeOldestLinesGoUntilTheAppendFits) {
  struct Case {
    const char* name;
    qsizetype bound;
    std::vector<Step> steps;
    std::string text;
  };
  const Case cases[] = {
      {"exactly at the bound nothing goes", 15, {{{"aaaa"}}, {{"bbbb"}}, {{"cccc"}}}, "aaaa\nbbbb\ncccc\n"},
      {"one over: the oldest line goes", 14, {{{"aaaa"}}, {{"bbbb"}}, {{"cccc"}}}, "bbbb\ncccc\n"},
      {"the excess ends inside a later line: every line up to it goes",
       12,
       {{{"aa"}}, {{"bbbbb"}}, {{"c"}}, {{"dddd"}}},
       "c\ndddd\n"},
      {"a delivery's two lines", 13, {{{"count 1", "11"}}, {{"count 2", "22"}}}, "count 2\n22\n"},
      {"a delivery longer than the bound keeps its newest lines that fit",
       10,
       {{{"aaaa"}}, {{"J\xF6tt: 3 db byte", "0.255.10."}}},
       "0.255.10.\n"},
      {"a line longer than the bound stays whole",
       5,
       {{{"aaaa"}}, {{"J\xF6tt: 3 db byte", "0.255.10."}}},
       "0.255.10.\n"},
      {"an empty newest line keeps the trimming at it", 3, {{{"aaaa"}}, {{"bb", ""}}}, "\n"},
      {"typed text is a line like any other while it is not the oldest",
       16,
       {{{"1111"}}, {{}, "xy"}, {{"2222"}}, {{"3333"}}},
       "xy\n2222\n3333"},
      {"typed text goes whole once it is the oldest",
       16,
       {{{"1111"}}, {{}, "xy"}, {{"2222"}}, {{"3333"}}, {{"4444"}}},
       "2222\n3333\n4444"},
      {"a typed last line without a break goes with its break", 6, {{{"1111"}}, {{}, "xy"}, {{"2222"}}}, "2222"},
      {"typed text on an empty memo", 8, {{{}, "hello"}, {{"1111"}}}, "1111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemo memo;
    memo.SetScrollback(c.bound);
    for (const Step& step : c.steps) Apply(memo, step);
    EXPECT_EQ(Text(memo), c.text);
    // The caret is at the end of the text, as after any append.
    EXPECT_EQ(memo.CaretPosition(), memo.Length());
  }
}

// The rule in its plainest form: add the text, then take whole lines from the front while the text
// is longer than the bound and the first line is not (part of) the newest appended line.
class Model {
 public:
  explicit Model(qsizetype bound) : bound_(bound) {}

  void Append(const std::vector<QString>& lines) {
    bool endsInBreak = text_.isEmpty() || text_.endsWith(u'\n');
    qsizetype newest = 0;
    for (const QString& line : lines) {
      if (!endsInBreak) text_ += u'\n';
      newest = text_.size();
      text_ += line;
      if (endsInBreak) text_ += u'\n';
      endsInBreak = endsInBreak || line.isEmpty();
    }
    while (text_.size() > bound_) {
      const qsizetype end = text_.indexOf(u'\n');
      if (end < 0 || end + 1 > newest) break;
      text_.remove(0, end + 1);
      newest -= end + 1;
    }
  }
  void Type(const QString& typed) { text_ += typed; }
  const QString& Text() const { return text_; }

 private:
  qsizetype bound_;
  QString text_;
};

TEST_F(ScrollbackTest, ALongRunOfDeliveriesAndTypingMatchesTheRule) {
  for (qsizetype bound : {1, 700, 3000}) {
    SCOPED_TRACE(bound);
    TMemo memo;
    memo.SetScrollback(bound);
    Model model(bound);
    TDisplayLines display;
    std::mt19937 random(static_cast<std::mt19937::result_type>(bound));
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 600; ++i) {
      if (random() % 20 == 0) {
        const char* typed = random() % 2 ? "typed" : "x";
        Apply(memo, {{}, typed});
        model.Type(QString::fromLatin1(typed));
      } else {
        bytes.resize(random() % 300);
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
        display.Format(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        memo.AppendLines({display.CountLine(), display.ValueLine()});
        model.Append(
            {QString::fromLatin1(display.CountLine().data(), static_cast<qsizetype>(display.CountLine().size())),
             QString::fromLatin1(display.ValueLine().data(), static_cast<qsizetype>(display.ValueLine().size()))});
      }
      ASSERT_EQ(memo.toPlainText(), model.Text()) << "after step " << i;
    }
  }
}

TEST_F(ScrollbackTest, OnScreenTheEndStaysInViewAndDrawnWhileTheStartGoes) {
  TMemo memo;
  memo.resize(97, 481);
  memo.SetScrollback(5000);
  memo.show();
  QApplication::processEvents();
  Model model(5000);
  TDisplayLines display;
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 150; ++i) {
    bytes.assign(static_cast<std::size_t>(1 + i * 37 % 400), static_cast<std::uint8_t>(i));
    display.Format(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    memo.AppendLines({display.CountLine(), display.ValueLine()});
    model.Append({QString::fromLatin1(display.CountLine().data(), static_cast<qsizetype>(display.CountLine().size())),
                  QString::fromLatin1(display.ValueLine().data(), static_cast<qsizetype>(display.ValueLine().size()))});
    if (i % 3 == 0) QApplication::processEvents();
    ASSERT_TRUE(memo.viewport()->rect().contains(memo.CaretRect())) << "after delivery " << i;
  }
  QApplication::processEvents();
  EXPECT_EQ(memo.toPlainText(), model.Text());
  // The rows above the caret are drawn: the view holds text from its top to the caret.
  const QImage image = memo.viewport()->grab().toImage();
  int darkTop = 0, darkAboveCaret = 0;
  const int caretTop = memo.CaretRect().top();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 100) {
        if (y < 30) ++darkTop;
        if (y >= caretTop - 30 && y < caretTop) ++darkAboveCaret;
      }
  EXPECT_GT(darkTop, 60);
  EXPECT_GT(darkAboveCaret, 30);
}

TEST_F(ScrollbackTest, WithoutABoundNothingIsTrimmed) {
  TMemo memo;
  EXPECT_EQ(memo.Scrollback(), 0);
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = std::to_string(i) + ".";
    memo.AppendLine(line);
    expected += line + "\n";
  }
  EXPECT_EQ(Text(memo), expected);

  // A bound set and lifted again (0, or a negative count) trims nothing either.
  for (qsizetype lifted : {0, -5}) {
    memo.SetScrollback(10);
    memo.SetScrollback(lifted);
    EXPECT_EQ(memo.Scrollback(), 0);
    memo.AppendLine("more");
    expected += "more\n";
    EXPECT_EQ(Text(memo), expected);
  }
}

}  // namespace
