// The memo's model on its own, with made-up character advances: where rows break, which place a
// point on a row stands for, row moves that keep their x, word moves, typed text as Windows-1252,
// and what the model reports to its view after each operation.
#include "Ansi.h"
#include "DisplayLines.h"
#include "MemoModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Every character one unit wide unless `wide` says otherwise; rows `width` units wide.
void Lay(TMemoModel& model, double width, double advance = 1, std::vector<std::pair<char, double>> wide = {}) {
  TMemoModel::Advances advances{};
  advances.fill(advance);
  for (const auto& [c, w] : wide) advances[static_cast<std::uint8_t>(c)] = w;
  model.SetAdvances(advances);
  model.SetWrapWidth(width);
  model.Relayout();
}

// The text as typed, without the line break an append puts after it.
void Type(TMemoModel& model, std::u16string_view text) { model.InsertTyped(text); }

TEST(MemoModelRows, BreakAfterSpacesOrWhereTheNextCharacterWouldNotFit) {
  struct Case {
    const char* what;
    std::string line;
    double width, advance;
    std::vector<std::pair<char, double>> wide;
    std::vector<std::int64_t> starts;
  };
  const Case cases[] = {
      {"empty line: one row", "", 5, 1, {}, {0}},
      {"exactly full", "abcde", 5, 1, {}, {0}},
      {"a word longer than the row breaks inside", "abcdef", 5, 1, {}, {0, 5}},
      {"after the last space that fits", "ab cd ef", 5, 1, {}, {0, 6}},
      {"spaces hang past the edge", "abcde     f", 5, 1, {}, {0, 10}},
      {"a word after a space, then inside it", "abc defghij", 5, 1, {}, {0, 4, 9}},
      {"leading spaces fill a row of their own", "     abc", 5, 1, {}, {0, 5}},
      {"a character wider than the row gets a row", "WWa", 5, 1, {{'W', 7}}, {0, 1, 2}},
      {"fractional advances", "aaaa", 5, 1.5, {}, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoModel model;
    Lay(model, c.width, c.advance, c.wide);
    model.AppendLines({c.line});
    EXPECT_EQ(model.RowStarts(0), c.starts);
    EXPECT_EQ(model.RowsOfLine(0), static_cast<std::int64_t>(c.starts.size()));
    EXPECT_EQ(model.RowCount(), static_cast<std::int64_t>(c.starts.size()) + 1);  // and the empty last line
  }
}

// "abcdefghij" at width 4: rows [0,4) [4,8) [8,10), then "xy" [11,13).
class MemoModelWrapped : public ::testing::Test {
 protected:
  void SetUp() override {
    Lay(model, 4);
    Type(model, u"abcdefghij\nxy");
  }
  TMemoModel model;
};

TEST_F(MemoModelWrapped, APointOnARowStandsForTheNearestPlace) {
  struct Case {
    std::int64_t row;
    double x;
    std::int64_t position;
    bool rowEnd;
  };
  const Case cases[] = {
      {0, -5, 0, false},                       // left of the text
      {0, 0.4, 0, false},                      // the first half of a character: before it
      {0, 0.6, 1, false},                      // the second half: after it
      {1, 1.5, 6, false},  {0, 100, 4, true},  // right of a wrapped row: at its end, on that row
      {2, 100, 10, false},                     // right of a line's last row: before its break
      {3, 100, 13, false},
  };
  for (const Case& c : cases) {
    const TMemoSpot spot = model.SpotOnRow(c.row, c.x);
    EXPECT_EQ(spot.position, c.position) << "row " << c.row << " x " << c.x;
    EXPECT_EQ(spot.rowEnd, c.rowEnd) << "row " << c.row << " x " << c.x;
  }
  // The end of a wrapped row and the start of the next are one position, on two rows.
  EXPECT_EQ(model.RowOfPosition(4), 1);
  EXPECT_EQ(model.RowOfPosition(4, nullptr, true), 0);
}

TEST_F(MemoModelWrapped, RowMovesKeepTheirXUntilTheCaretMovesOtherwise) {
  model.SetCaret(3, false);
  const std::int64_t down[] = {7, 10, 13, 13};  // x 3 on each row; a shorter row: its end; past the last row: the end
  for (std::int64_t expected : down) {
    model.MoveCaretByRows(1, false);
    EXPECT_EQ(model.Caret(), expected);
  }
  model.MoveCaretByRows(-1, false);
  EXPECT_EQ(model.Caret(), 10);
  model.MoveCaretByRows(-1, false);
  EXPECT_EQ(model.Caret(), 7);  // back at x 3: the short row did not change it

  model.MoveCaret(TCaretMove::PreviousChar, false);  // x 2 from now on
  model.MoveCaretByRows(-1, true);
  EXPECT_EQ(model.Caret(), 2);
  EXPECT_EQ(model.Anchor(), 6);
  model.MoveCaretByRows(-1, false);  // past the first row: the start
  EXPECT_EQ(model.Caret(), 0);
  EXPECT_FALSE(model.HasSelection());

  // A page at a time, from the first row: clamped to the last row, at the wanted x.
  model.SetCaret(1, false);
  model.MoveCaretByRows(100, false);
  EXPECT_EQ(model.Caret(), 12);

  // Without rows counted, a row move has nowhere to go.
  model.StopCountingRows();
  model.MoveCaretByRows(-1, false);
  EXPECT_EQ(model.Caret(), 12);
}

TEST_F(MemoModelWrapped, RowEndKeepsTheCaretOnTheWrappedRow) {
  model.SetCaret(1, false);
  model.MoveCaret(TCaretMove::RowEnd, false);
  EXPECT_EQ(model.Caret(), 4);
  EXPECT_TRUE(model.CaretAtRowEnd());
  EXPECT_EQ(model.CaretRow(), 0);
  model.MoveCaret(TCaretMove::RowStart, false);
  EXPECT_EQ(model.Caret(), 0);

  model.SetCaret(4, false);  // the same position, shown at the start of the next row
  EXPECT_EQ(model.CaretRow(), 1);
  model.MoveCaret(TCaretMove::RowStart, false);
  EXPECT_EQ(model.Caret(), 4);
  model.MoveCaret(TCaretMove::LineEnd, false);
  EXPECT_EQ(model.Caret(), 10);
  model.MoveCaret(TCaretMove::LineStart, true);
  EXPECT_EQ(model.Caret(), 0);
  EXPECT_EQ(model.SelectedText(), "abcdefghij");

  // Typing at a wrapped row's end goes in there.
  model.SetCaret(TMemoSpot{4, true}, false);
  Type(model, u"Z");
  EXPECT_EQ(model.Text(), "abcdZefghij\nxy");
}

TEST(MemoModelWords, WordMovesDeletesAndSelection) {
  TMemoModel model;
  // 0 a, 1 b, 2-3 spaces, 4 c, 5 d, 6 '.', 7 e, 8 break, 9 e-acute, 10 t, 11 multiplication sign, 12 z
  Type(model, u"ab  cd.e\n\u00e9t\u00d7z");
  ASSERT_EQ(model.Text(), "ab  cd.e\n\xE9t\xD7z");
  struct Case {
    std::int64_t at, right, left;
  };
  const Case cases[] = {
      {0, 4, 0}, {2, 4, 0}, {4, 6, 0}, {6, 7, 4}, {7, 8, 6}, {8, 9, 7}, {9, 11, 8}, {11, 12, 9}, {13, 13, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model.WordRight(c.at), c.right) << c.at;
    EXPECT_EQ(model.WordLeft(c.at), c.left) << c.at;
  }

  struct Pick {
    std::int64_t at, from, to;
  };
  const Pick picks[] = {{1, 0, 2}, {2, 0, 2}, {3, 3, 4}, {8, 7, 8}, {10, 9, 11}, {11, 9, 11}, {12, 12, 13}};
  for (const Pick& p : picks) {
    model.SelectWordAt(p.at);
    EXPECT_EQ(model.SelectionStart(), p.from) << p.at;
    EXPECT_EQ(model.SelectionEnd(), p.to) << p.at;
  }

  model.SetCaret(6, false);
  model.DeleteSelectionOr(TCaretMove::PreviousWord);
  EXPECT_EQ(model.Text(), "ab  .e\n\xE9t\xD7z");
  EXPECT_EQ(model.Caret(), 4);
  model.SetCaret(0, false);
  model.DeleteSelectionOr(TCaretMove::NextWord);
  EXPECT_EQ(model.Text(), ".e\n\xE9t\xD7z");
  model.SetCaret(1, false);
  model.SetCaret(4, true);
  model.DeleteSelectionOr(TCaretMove::NextWord);  // a selection goes instead
  EXPECT_EQ(model.Text(), ".t\xD7z");
  EXPECT_EQ(model.Caret(), 1);
}

TEST(MemoModelTyping, TypedTextBecomesWindows1252WithOneBreakPerLineEnd) {
  struct Case {
    const char* what;
    std::u16string typed;
    std::string kept;
  };
  const Case cases[] = {
      {"CR LF", u"a\r\nb", "a\nb"},
      {"lone CR", u"a\rb", "a\nb"},
      {"LF", u"a\nb", "a\nb"},
      {"CR then CR LF", u"a\r\r\nb", "a\n\nb"},
      {"CR at the end", u"a\r", "a\n"},
      {"Latin-1", u"J\u00f6tt\u00ff", "J\xF6tt\xFF"},
      {"0x80..0x9F", u"\u20ac\u0160\u0178\u2026", "\x80\x8A\x9F\x85"},
      {"undefined in 0x80..0x9F: kept as C1", u"\u0081\u009d", "\x81\x9D"},
      {"not in Windows-1252", u"\u03a9x", "?x"},
      {"beyond 16 bits: one ? for the pair", u"a\U0001F600b", "a?b"},
      {"lone surrogate", u"\xD800z", "?z"},
  };
  for (const Case& c : cases) {
    TMemoModel model;
    Type(model, c.typed);
    EXPECT_EQ(model.Text(), c.kept) << c.what;
    EXPECT_EQ(model.Caret(), model.Length()) << c.what;
    EXPECT_EQ(model.LineCount(), 1 + std::count(c.kept.begin(), c.kept.end(), '\n')) << c.what;
  }
}

// Records what the model reports.
struct Recorder : TMemoListener {
  void MemoChanged(const TMemoChange& change) override { changes.push_back(change); }
  // The changes since the last call, as (text, rowsDropped) pairs.
  std::vector<std::pair<bool, std::int64_t>> Take() {
    std::vector<std::pair<bool, std::int64_t>> taken;
    for (const TMemoChange& c : changes) taken.emplace_back(c.text, c.rowsDropped);
    changes.clear();
    return taken;
  }
  std::vector<TMemoChange> changes;
};

using Changes = std::vector<std::pair<bool, std::int64_t>>;

// Save text: the memo's Windows-1252 text written as UTF-8 a piece at a time (never converted whole),
// with the line break each system's file takes; a write that fails ends it there.
TEST(MemoText, SavedAsUtf8InPiecesWithTheSystemsLineBreak) {
  std::string ansi, utf8n, utf8crlf;
  for (int i = 0; i < 50; ++i) {
    ansi += "J\xF6tt: 2 db byte\n\x80\x9F\xFF.\n";
    utf8n += "J\xC3\xB6tt: 2 db byte\n\xE2\x82\xAC\xC5\xB8\xC3\xBF.\n";
    utf8crlf += "J\xC3\xB6tt: 2 db byte\r\n\xE2\x82\xAC\xC5\xB8\xC3\xBF.\r\n";
  }
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE(std::to_string(piece) + (crlf ? " CR LF" : " LF"));
      std::string written;
      std::size_t pieces = 0, largest = 0;
      EXPECT_TRUE(WriteAnsiAsUtf8(
          ansi, crlf ? "\r\n" : "\n",
          [&](std::string_view utf8) {
            written += utf8;
            ++pieces;
            largest = std::max(largest, utf8.size());
            return true;
          },
          piece));
      EXPECT_EQ(written, crlf ? utf8crlf : utf8n);
      EXPECT_EQ(pieces, (ansi.size() + piece - 1) / piece);
      EXPECT_LE(largest, 3 * piece);
    }
  }
  std::size_t calls = 0;
  EXPECT_FALSE(WriteAnsiAsUtf8(
      ansi, "\n", [&](std::string_view) { return ++calls > 2; }, 10));
  EXPECT_EQ(calls, 1u);
}

TEST(MemoModelListener, OneReportPerOperationWithTheRowsTrimmedFromTheFront) {
  TMemoModel model;
  Recorder seen;
  model.SetListener(&seen);
  Lay(model, 10);  // layout: the view's own call, reported to no one
  EXPECT_EQ(seen.Take(), Changes{});

  model.AppendLines({std::string(25, 'a'), "bbbbb"});  // 3 rows, 1 row, and the empty last line
  EXPECT_EQ(seen.Take(), (Changes{{true, 0}}));
  ASSERT_EQ(model.RowCount(), 5);

  // Past the bound, the first line and its 3 rows go; the view scrolls by as many.
  model.SetScrollback(20);
  EXPECT_EQ(seen.Take(), Changes{});
  model.AppendLines({"cc"});
  EXPECT_EQ(seen.Take(), (Changes{{true, 3}}));
  EXPECT_EQ(model.Text(), "bbbbb\ncc\n");
  EXPECT_EQ(model.RowCount(), 3);
  EXPECT_EQ(model.LineRow(1), 1);

  model.SetCaret(2, false);
  model.SetCaret(4, true);
  model.MoveCaret(TCaretMove::TextEnd, false);
  model.MoveCaretByRows(-1, false);
  model.SelectAll();
  EXPECT_EQ(seen.Take(), (Changes{{false, 0}, {false, 0}, {false, 0}, {false, 0}, {false, 0}}));

  model.SetCaret(0, false);
  seen.Take();
  model.DeleteSelection();  // nothing selected: nothing happens
  EXPECT_EQ(seen.Take(), Changes{});
  Type(model, u"x\r\ny");
  model.DeleteSelectionOr(TCaretMove::PreviousChar);
  EXPECT_EQ(seen.Take(), (Changes{{true, 0}, {true, 0}}));
  EXPECT_EQ(model.Text(), "x\nbbbbb\ncc\n");

  // Typed text after the last break, then an append that the bound leaves alone: everything
  // before it goes, the typed line too, and with it every row the view had.
  model.MoveCaret(TCaretMove::TextEnd, false);
  Type(model, u"zz");
  seen.Take();
  const std::int64_t rowsBefore = model.RowCount();
  model.SetScrollback(5);
  model.AppendLines({"0123456789"});
  EXPECT_EQ(seen.Take(), (Changes{{true, rowsBefore}}));
  EXPECT_EQ(model.Text(), "0123456789");
  EXPECT_EQ(model.Caret(), 10);

  // Unseen (rows not counted), trimming reports no rows.
  model.StopCountingRows();
  model.AppendLines({"abc", "def"});
  EXPECT_EQ(seen.Take(), (Changes{{true, 0}}));
  EXPECT_EQ(model.Text(), "def");  // the text did not end in a break: each line went in after one

  model.Clear();
  EXPECT_EQ(seen.Take(), (Changes{{true, 0}}));
  EXPECT_EQ(model.Length(), 0);
  EXPECT_EQ(model.LineCount(), 1);
}

// ---- The lines view's open line: shown as it grows, replaced in its place once it ends ----------

// What one delivery of the lines view gives the memo: the lines it ended, and the open line.
struct Delivery {
  std::vector<std::string_view> closed;
  std::string_view open;
};

void Deliver(TMemoModel& model, const Delivery& d, bool keepCaret = false) {
  model.AppendWithOpenLine(d.closed, d.open, keepCaret);
}

// The rows kept counted through the in-place replacements are the rows a fresh count gives.
void ExpectRowsAsCountedAfresh(TMemoModel& model) {
  const std::int64_t rows = model.RowCount();
  model.Relayout();
  EXPECT_EQ(model.RowCount(), rows) << model.Text();
}

TEST(MemoOpenLine, GrowsInPlaceAndBecomesItsWholeLine) {
  TMemoModel model;
  Lay(model, 4);
  Deliver(model, {{}, "par"});
  EXPECT_EQ(model.Text(), "par\n");
  Deliver(model, {{}, "partial"});
  EXPECT_EQ(model.Text(), "partial\n");
  EXPECT_EQ(model.Caret(), model.Length());
  Deliver(model, {{"partial line", "two"}, "th"});
  EXPECT_EQ(model.Text(), "partial line\ntwo\nth\n");
  EXPECT_EQ(model.OpenLineStart(), 17);
  Deliver(model, {{"three"}, ""});
  EXPECT_EQ(model.Text(), "partial line\ntwo\nthree\n");
  EXPECT_EQ(model.OpenLineStart(), -1);
  Deliver(model, {{"four"}, ""});  // no open line before: appended
  EXPECT_EQ(model.Text(), "partial line\ntwo\nthree\nfour\n");
  ExpectRowsAsCountedAfresh(model);
}

TEST(MemoOpenLine, EditsAndTrimmingAroundIt) {
  {  // typed after it (after its line break): the line still ends in its place, the rest follows
    TMemoModel model;
    Deliver(model, {{}, "par"});
    Type(model, u"ab");
    Deliver(model, {{"partial", "next"}, ""});
    EXPECT_EQ(model.Text(), "partial\nab\nnext");
  }
  {  // typed before it: it moves with the edit
    TMemoModel model;
    model.AppendLines({"one"});
    Deliver(model, {{}, "par"});
    model.SetCaret(0, false);
    Type(model, u"X\r\n");
    Deliver(model, {{"partial"}, ""});
    EXPECT_EQ(model.Text(), "X\none\npartial\n");
  }
  {  // typed into it: it stays as it is now, and the whole line comes as a line of its own
    TMemoModel model;
    Deliver(model, {{}, "par"});
    model.SetCaret(3, false);
    Type(model, u"Z");
    EXPECT_EQ(model.OpenLineStart(), -1);
    Deliver(model, {{"partial"}, ""});
    EXPECT_EQ(model.Text(), "parZ\npartial\n");
  }
  {  // the user deleted its line break: the same
    TMemoModel model;
    model.AppendLines({"one"});
    Deliver(model, {{}, "par"});
    model.SetCaret(4, false);
    model.DeleteSelectionOr(TCaretMove::PreviousChar);
    Deliver(model, {{"partial"}, ""});
    EXPECT_EQ(model.Text(), "onepar\npartial\n");
  }
  {  // trimming takes lines before it: it moves
    TMemoModel model;
    model.SetScrollback(10);
    model.AppendLines({"aaaa"});
    Deliver(model, {{}, "bb"});
    Deliver(model, {{"bbbb"}, "c"});
    EXPECT_EQ(model.Text(), "bbbb\nc\n");
    Deliver(model, {{}, "cc"});
    EXPECT_EQ(model.Text(), "bbbb\ncc\n");
    Deliver(model, {{"cccccc", "dddd"}, ""});
    EXPECT_EQ(model.Text(), "dddd\n");
  }
  {  // trimming takes it (a longer line came after it): it is forgotten
    TMemoModel model;
    model.SetScrollback(10);
    Deliver(model, {{}, "bb"});
    model.AppendLines({"xxxxxxxx"});
    EXPECT_EQ(model.OpenLineStart(), -1);
    model.SetScrollback(0);
    Deliver(model, {{"bbbb"}, ""});
    EXPECT_EQ(model.Text(), "xxxxxxxx\nbbbb\n");
  }
  {  // Clear forgets it
    TMemoModel model;
    Deliver(model, {{}, "par"});
    model.Clear();
    Deliver(model, {{"partial"}, ""});
    EXPECT_EQ(model.Text(), "partial\n");
  }
}

TEST(MemoOpenLine, TheCaretStaysWhereTheViewKeepsIt) {
  TMemoModel model;
  model.AppendLines({"first"});
  Deliver(model, {{}, "gro"});
  model.SetCaret(1, false);
  model.SetCaret(4, true);  // "irs" selected
  Deliver(model, {{}, "growing"}, true);
  EXPECT_EQ(model.SelectedText(), "irs");
  Deliver(model, {{"growing up"}, "n"}, true);
  EXPECT_EQ(model.SelectedText(), "irs");
  model.SetCaret(model.Length(), false);
  Deliver(model, {{"next"}, ""}, true);
  EXPECT_EQ(model.Text(), "first\ngrowing up\nnext\n");
}

// The follow rule both memo views share: new data while following takes the caret to the end and
// the view with it; while not, the caret and selection stay and the change tells the view to stay;
// following again takes the caret to the end. A switch to the state it is in changes nothing.
TEST(MemoModelFollow, NewDataMovesTheCaretAndTheViewOnlyWhileFollowing) {
  TMemoModel model;
  Recorder seen;
  model.SetListener(&seen);
  ASSERT_TRUE(model.Follow());
  model.AppendNewData({"one", "two"});
  EXPECT_EQ(model.Caret(), model.Length());
  ASSERT_EQ(seen.changes.size(), 1u);
  EXPECT_FALSE(seen.changes.back().keepView);

  model.SetCaret(1, false);
  model.SetCaret(3, true);  // "ne" selected
  EXPECT_FALSE(model.SetFollow(true));
  EXPECT_TRUE(model.SetFollow(false));
  seen.changes.clear();
  model.AppendNewData({"three"});
  model.AppendNewDataWithOpenLine({"four"}, "fi");
  EXPECT_EQ(model.SelectedText(), "ne");
  ASSERT_FALSE(seen.changes.empty());
  for (const TMemoChange& change : seen.changes) EXPECT_TRUE(change.keepView);

  model.SetCaret(0, false);  // the user's own moves are no new data
  EXPECT_FALSE(seen.changes.back().keepView);
  EXPECT_TRUE(model.SetFollow(true));
  EXPECT_EQ(model.Caret(), model.Length());
  EXPECT_EQ(model.Text(), "one\ntwo\nthree\nfour\nfi\n");
}

// Random deliveries cut into device lines: the memo holds exactly the closed lines and the open one,
// and its rows are those of a fresh count.
TEST(MemoOpenLine, FollowsTheDeviceLinesOfAnyDeliveries) {
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const char alphabet[] = "ab \r\n";
  for (int round = 0; round < 50; ++round) {
    TDeviceLines lines;
    TMemoModel model;
    Lay(model, 3);
    std::string expected;
    for (int d = 0; d < 20; ++d) {
      std::string bytes;
      for (unsigned n = next() % 9; n > 0; --n) bytes += alphabet[next() % 5];
      lines.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
      std::vector<std::string_view> closed;
      for (std::size_t i = 0; i < lines.ClosedCount(); ++i) {
        closed.push_back(lines.Closed(i));
        expected += std::string(lines.Closed(i)) + "\n";
      }
      model.AppendWithOpenLine(closed, lines.OpenLine(), false);
      const std::string open = lines.HasOpenLine() ? std::string(lines.OpenLine()) + "\n" : "";
      ASSERT_EQ(model.Text(), expected + open) << round << " " << d;
    }
    ExpectRowsAsCountedAfresh(model);
  }
}

}  // namespace
