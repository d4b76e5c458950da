// The terminal engine: byte strings a device sends, and the cells, attributes and cursor they leave
// on a small screen. Each table row is one input; what it leaves is compared whole, row by row, so
// a stray character anywhere fails it.
#include "TerminalEngine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The screen's rows as text, "|" between them, blanks at the ends of rows left out.
std::string Rows(const TTerminalScreen& s) {
  std::string out;
  for (int r = 0; r < s.Rows(); ++r) out += (r ? "|" : "") + s.RowText(r);
  return out;
}

struct Case {
  const char* input;
  const char* rows;  // of a 10 x 4 screen
  int row, column;   // the cursor after it
};

template <std::size_t N>
void CheckAll(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    TTerminalScreen s(10, 4);
    s.Feed(c.input);
    EXPECT_EQ(Rows(s), c.rows) << "input: " << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(s.CursorRow(), c.row) << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(s.CursorColumn(), c.column) << testing::PrintToString(std::string(c.input));
  }
}

TEST(TerminalEngine, TextControlsAndWrapping) {
  const Case cases[] = {
      {"hello", "hello|||", 0, 5},
      {"ab\r\ncd", "ab|cd||", 1, 2},
      {"ab\ncd", "ab|  cd||", 1, 4},  // LF alone keeps the column
      {"abc\bX", "abX|||", 0, 3},
      {"\b\bA", "A|||", 0, 1},  // BS stops at the left edge
      {"a\tb", "a       b|||", 0, 9},
      {"\t\t\tx", "         x|||", 0, 9},            // past the last stop: the last column
      {"0123456789", "0123456789|||", 0, 9},         // the last column: the cursor waits there
      {"0123456789A", "0123456789|A||", 1, 1},       // and the next character wraps
      {"0123456789\r\n", "0123456789|||", 1, 0},     // CR LF after a full line: no blank line
      {"1\n2\n3\n4\n5", " 2|  3|   4|    5", 3, 5},  // the top line scrolls off
      {"\a\x0E\x0F\x01"
       "a\x7F",
       "a|||", 0, 1},  // BEL, SO, SI, SOH, DEL: nothing drawn
      {"a\x0B"
       "b\x0C"
       "c",
       "a| b|  c|", 2, 3},  // VT, FF as LF
  };
  CheckAll(cases);
}

TEST(TerminalEngine, CursorMovesAndErasing) {
  const Case cases[] = {
      {"\x1B[3;4Hx", "||   x|", 2, 4},
      {"\x1B[Hx", "x|||", 0, 1},
      {"\x1B[99;99Hx", "|||         x", 3, 9},  // clamped
      {"\x1B[2;2H\x1B[Ax\x1B[5Bx\x1B[3Cx\x1B[9Dx", " x|||x x   x", 3, 1},
      {"\x1B[4;5H\x1B[2Fa\x1B[Eb", "|a|b|", 2, 1},
      {"abcdef\x1B[3G\x1B[Kz", "abz|||", 0, 3},     // EL 0: from the cursor
      {"abcdef\x1B[3G\x1B[1K", "   def|||", 0, 2},  // EL 1: up to the cursor
      {"abcdef\x1B[2K", "|||", 0, 6},
      {"aaa\r\nbbb\r\nccc\x1B[2;2H\x1B[J", "aaa|b||", 1, 1},     // ED 0
      {"aaa\r\nbbb\r\nccc\x1B[2;2H\x1B[1J", "|  b|ccc|", 1, 1},  // ED 1
      {"aaa\r\nbbb\x1B[2J", "|||", 1, 3},                        // ED 2 leaves the cursor
      {"abcdef\x1B[2G\x1B[2@", "a  bcdef|||", 0, 1},             // ICH
      {"abcdef\x1B[2G\x1B[2P", "adef|||", 0, 1},                 // DCH
      {"abcdef\x1B[2G\x1B[3X", "a   ef|||", 0, 1},               // ECH
      {"0123456789\x1B[1G\x1B[3@", "   0123456|||", 0, 0},       // insert: the right end is lost
      {"a\r\nb\r\nc\r\nd\x1B[2H\x1B[L", "a||b|c", 1, 0},         // IL
      {"a\r\nb\r\nc\r\nd\x1B[2H\x1B[2M", "a|d||", 1, 0},         // DL
      {"a\r\nb\r\nc\r\nd\x1B[S", "b|c|d|", 3, 1},                // SU
      {"a\r\nb\r\nc\r\nd\x1B[T", "|a|b|c", 3, 1},                // SD
      {"ab\x1B[5b", "abbbbbb|||", 0, 7},                         // REP
      {"\x1B[3;6H\x1B[6n", "|||", 2, 5},
      {"x\x1B"
       "7\x1B[4;4Hy\x1B"
       "8z",
       "xz|||   y", 0, 2},  // DECSC, DECRC
      {"x\x1B[s\x1B[3;3Hy\x1B[uz", "xz||  y|", 0, 2},
      {"\x1B[2;3Ha\x1B"
       "Db\x1B"
       "Ec\x1B"
       "Md",
       "|  a| d b|c", 2, 2},  // IND, NEL, RI
  };
  CheckAll(cases);
}

TEST(TerminalEngine, ScrollingRegionAndTabStops) {
  const Case cases[] = {
      // Rows 2 and 3 scroll; 1 and 4 stay.
      {"top\x1B[4;1Hbot\x1B[2;3r\x1B[3;1Ha\nb\nc", "top| b|  c|bot", 2, 3},
      {"\x1B[2;3r\x1B[2;1H\x1BMx", "|x||", 1, 1},    // RI at the region's top scrolls it down
      {"\x1B[2;3r\x1B[9Ax", "x|||", 0, 1},           // DECSTBM homes the cursor; CUU above the region: row 1
      {"\x1B[2;3r\x1B[3;1H\x1B[9Ax", "|x||", 1, 1},  // from inside the region: its top
      {"\x1B[2;3r\x1B[?6h\x1B[1;1Hx\x1B[9;1Hy", "|x|y|", 2, 1},  // origin mode: in the region
      {"\x1B[3g\tx", "         x|||", 0, 9},                     // no stops at all
      {"\x1B[4G\x1BH\r\tx\tx", "   x    x|||", 0, 9},            // a stop of its own at 4
      {"\x1B[12G\x1B[2Zx", "x|||", 0, 1},                        // CBT
      {"\x1B[2;1r\x1B[3;2Hx", "|| x|", 2, 2},                    // a region that is not one: ignored
  };
  CheckAll(cases);
}

TEST(TerminalEngine, BrokenAndUnknownSequencesLeaveNothing) {
  const Case cases[] = {
      {"a\x1B[99;1;2;3zb", "ab|||", 0, 2},  // an unknown final
      {"a\x1B[1;2\x18"
       "b",
       "ab|||", 0, 2},  // CAN cancels
      {"a\x1B[1;2\x1A"
       "b",
       "ab|||", 0, 2},                     // SUB too
      {"a\x1B[1\x1B[Cb", "a b|||", 0, 3},  // ESC starts afresh
      {"abc\x1B[2\bDx", "xbc|||", 0, 1},   // a C0 control inside is executed, the sequence goes on
      {"a\x1B[?1$pb", "ab|||", 0, 2},      // DECRQM and its intermediate
      {"a\x1B[1:2:3=4Hb", "ab|||", 0, 2},  // a marker after parameters: ignored to the final
      {"a\x1B]0;title\x07"
       "b\x1B]8;;http://x\x1B\\c\x1B]2;t2\x1B\\d",
       "abcd|||", 0, 4},
      {"a\x1BPq#0;2;0;0;0#0!10~\x1B\\b", "ab|||", 0, 2},  // DCS (sixel)
      {"a\x1B_apc\x1B\\b\x1B^pm\x1B\\c\x1BXsos\x1B\\d", "abcd|||", 0, 4},
      {"a\x1B(0\x1B)B\x1B#8b", "ab|||", 0, 2},  // character sets and DECALN: nothing drawn
      {"a\x1B"
       "\xC3\xA9"
       "b",
       "ab|||", 0, 2},  // ESC and then a non-ASCII character
      {"a\xC2\x9B"
       "31mb",
       "a31mb|||", 0, 5},  // a C1 CSI as UTF-8 is not a CSI
      {"a\x1B[3\xC3\xA9mb", "ab|||", 0, 2},
      {"a\x1B[12345678901234567890Cb", "a        b|||", 0, 10 - 1},  // a huge number: saturated
  };
  CheckAll(cases);
}

TEST(TerminalEngine, Utf8) {
  const Case cases[] = {
      {"\xE2\x82\xAC\xC3\xBC", "\xE2\x82\xAC\xC3\xBC|||", 0, 2},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b|||",
       0, 3},  // a bad byte: U+FFFD
      {"\xE2\x82"
       "a",
       "\xEF\xBF\xBD"
       "a|||",
       0, 2},                                                             // cut short: one U+FFFD, then the byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD|||", 0, 2},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|||", 0, 3},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|||", 0, 4},  // past U+10FFFF
      {"\x80"
       "a",
       "\xEF\xBF\xBD"
       "a|||",
       0, 2},
      {"\xE2\x82\x1B[Cx", "\xEF\xBF\xBD x|||", 0, 3},  // a sequence cut by ESC
      {"\xE4\xB8\xAD"
       "a",
       "\xE4\xB8\xAD"
       "a|||",
       0, 3},                                                       // wide: two columns
      {"e\xCC\x81x", "e\xCC\x81x|||", 0, 2},                        // a combining mark on the e
      {"012345678\xE4\xB8\xAD", "012345678|\xE4\xB8\xAD||", 1, 2},  // no room: the next line
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!|||", 0, 3},
      {"\xE4\xB8\xAD\xE4\xB8\xAD\x1B[2Gx", " x\xE4\xB8\xAD|||", 0, 2},  // half of a wide one overwritten
      {"\xE4\xB8\xAD"
       "ab\x1B[1G\x1B[2@",
       "  \xE4\xB8\xAD"
       "ab|||",
       0, 0},  // inserting before it moves it whole
      {"a\xE4\xB8\xAD"
       "b\x1B[3G\x1B[@",
       "a   b|||", 0, 2},
      {"01234567\xE4\xB8\xAD\x1B[1G\x1B[@", " 01234567|||", 0,
       0},  // pushed half over the edge: gone  // inserting in its middle cuts it
  };
  CheckAll(cases);

  // Split across deliveries, at every byte: the same as in one.
  const std::string text = "A\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xBC\x1B[1;31mz";
  TTerminalScreen whole(10, 4);
  whole.Feed(text);
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    TTerminalScreen split(10, 4);
    split.Feed(text.substr(0, cut));
    split.Feed(text.substr(cut));
    EXPECT_EQ(Rows(split), Rows(whole)) << cut;
    EXPECT_EQ(split.Cell(0, 6).attrs, whole.Cell(0, 6).attrs) << cut;
  }
}

TEST(TerminalEngine, GraphicRendition) {
  using C = TTermColour;
  struct Sgr {
    const char* input;
    C fg, bg;
    std::uint8_t flags;
  };
  const Sgr cases[] = {
      {"\x1B[1;4;7mx", {}, {}, TTermAttrs::Bold | TTermAttrs::Underline | TTermAttrs::Inverse},
      {"\x1B[1;2;3m\x1B[22mx", {}, {}, TTermAttrs::Italic},
      {"\x1B[31;42mx", C::Index(1), C::Index(2), 0},
      {"\x1B[0;32mI (312)\x1B[0m", {}, {}, 0},  // the cell before the reset keeps green; checked below
      {"\x1B[91;107mx", C::Index(9), C::Index(15), 0},
      {"\x1B[38;5;208;48;5;17mx", C::Index(208), C::Index(17), 0},
      {"\x1B[38;2;10;20;30mx", C::FromRgb(10, 20, 30), {}, 0},
      {"\x1B[38:2::10:20:30;48:5:99mx", C::FromRgb(10, 20, 30), C::Index(99), 0},
      {"\x1B[38:2:1:2:3mx", C::FromRgb(1, 2, 3), {}, 0},
      {"\x1B[4:0;1mx", {}, {}, TTermAttrs::Bold},
      {"\x1B[4:3mx", {}, {}, TTermAttrs::Underline},
      {"\x1B[31;1m\x1B[mx", {}, {}, 0},  // empty: reset
      {"\x1B[31m\x1B[39;7mx", {}, {}, TTermAttrs::Inverse},
      {"\x1B[38;5;300mx", {}, {}, 0},  // no such index: no colour
      {"\x1B[38;5mx", {}, {}, 0},      // cut short
      {"\x1B[5;8;9;53mx", {}, {}, 0},  // blink, conceal, strike, overline: not drawn
  };
  for (const Sgr& c : cases) {
    TTerminalScreen s(10, 4);
    s.Feed(c.input);
    const TTermAttrs& a = s.Cell(0, 0).attrs;
    if (std::string(c.input).find("I (312)") != std::string::npos) {
      EXPECT_EQ(a.fg, C::Index(2));
      EXPECT_EQ(s.Attributes(), TTermAttrs{});
      continue;
    }
    EXPECT_EQ(a.fg, c.fg) << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(a.bg, c.bg) << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(a.flags, c.flags) << testing::PrintToString(std::string(c.input));
  }
  // Erasing fills with the background colour in use, not with the other attributes.
  TTerminalScreen s(10, 4);
  s.Feed("\x1B[1;44m\x1B[2J");
  EXPECT_EQ(s.Cell(3, 9).attrs.bg, C::Index(4));
  EXPECT_EQ(s.Cell(3, 9).attrs.flags, 0);
}

TEST(TerminalEngine, ModesAndTheAlternateScreen) {
  const Case cases[] = {
      {"\x1B[?7l0123456789AB", "012345678B|||", 0, 9},  // no wrapping: the last column is overwritten
      {"abc\x1B[1G\x1B[4hXY", "XYabc|||", 0, 2},        // insert mode
      {"\x1B[20ha\nb", "a|b||", 1, 1},                  // LNM: LF returns the carriage too
      {"main\x1B[?1049h\x1B[Halt", "alt|||", 0, 3},
      {"main\x1B[?1049h\x1B[Halt\x1B[?1049l!", "main!|||", 0, 5},  // back, the cursor too
      {"ab\x1B"
       "c",
       "|||", 0, 0},  // RIS
  };
  CheckAll(cases);
  TTerminalScreen s(10, 4);
  s.Feed("\x1B[?25l");
  EXPECT_FALSE(s.CursorVisible());
  s.Feed("\x1B[?1049h");
  EXPECT_TRUE(s.AlternateScreen());
  s.Feed("\x1B]2;my title\x07");
  EXPECT_EQ(s.Title(), "my title");
  // DECCKM: the cursor keys' application form, until reset or a full reset.
  EXPECT_FALSE(s.ApplicationCursorKeys());
  s.Feed("\x1B[?1h");
  EXPECT_TRUE(s.ApplicationCursorKeys());
  s.Feed("\x1B[?1l");
  EXPECT_FALSE(s.ApplicationCursorKeys());
  s.Feed(
      "\x1B[?1h\x1B"
      "c");
  EXPECT_FALSE(s.ApplicationCursorKeys());
}

TEST(TerminalEngine, RepliesToStatusQueries) {
  TTerminalScreen s(10, 4);
  s.Feed("\x1B[2;3H\x1B[6n\x1B[5n\x1B[c\x1B[>c");
  EXPECT_EQ(s.TakeReplies(), "\x1B[2;3R\x1B[0n\x1B[?1;2c");
  EXPECT_EQ(s.TakeReplies(), "");
}

TEST(TerminalEngine, ScrollbackIsBoundedAndKeepsTheLinesInOrder) {
  TTerminalScreen s(10, 3, 5);
  for (int i = 0; i < 20; ++i) s.Feed("line " + std::to_string(i) + "\r\n");
  ASSERT_EQ(s.Scrollback().size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TTerminalScreen::LineText(s.Scrollback()[i]), "line " + std::to_string(13 + i));
  EXPECT_EQ(Rows(s), "line 18|line 19|");
  // A scrolling region below the top, the alternate screen and DL keep nothing.
  s.Feed("\x1B[2;3r\x1B[3;1H\n\n\x1B[r\x1B[?1049h\r\n\r\n\r\n\r\n\x1B[?1049l\x1B[H\x1B[M");
  EXPECT_EQ(TTerminalScreen::LineText(s.Scrollback().back()), "line 17");
  // A line that wrapped says so.
  TTerminalScreen w(4, 2);
  w.Feed("abcdef");
  EXPECT_TRUE(w.Line(0).wrapped);
  EXPECT_FALSE(w.Line(1).wrapped);
}

TEST(TerminalEngine, StringsAndParametersAreBounded) {
  TTerminalScreen s(10, 4);
  // An OSC that never ends holds at most its bound; a string past it is dropped whole.
  s.Feed("\x1B]2;" + std::string(100000, 'x'));
  s.Feed("\x07ok");
  EXPECT_EQ(s.Title(), "");
  EXPECT_EQ(s.RowText(0), "ok");
  // Parameters past the sixteenth are dropped, the sequence still acts on the first ones.
  std::string many = "\x1B[2";
  for (int i = 0; i < 1000; ++i) many += ";7";
  s.Feed(many + "Hz");
  EXPECT_EQ(s.CursorRow(), 1);
  EXPECT_EQ(s.RowText(1), "      z");
}

TEST(TerminalEngine, Resize) {
  TTerminalScreen s(10, 4);
  s.Feed("1\r\n2\r\n3\r\n4\xE4\xB8\xAD");
  s.Resize(2, 2);  // the cursor's line stays in view; the wide character no longer fits
  EXPECT_EQ(Rows(s), "3|4");
  EXPECT_EQ(s.CursorRow(), 1);
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(TTerminalScreen::LineText(s.Scrollback().back()), "2");
  s.Resize(12, 3);
  s.Feed("\tx");
  EXPECT_EQ(s.RowText(1), "4       x");
}

}  // namespace
