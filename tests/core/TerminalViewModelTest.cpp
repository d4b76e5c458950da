// What both windows' terminal views share: the keys' bytes, the colours on the light background,
// the runs a row is drawn in, the scrollback view and the selection.
#include "TerminalKeys.h"
#include "TerminalViewModel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

namespace {

TEST(TerminalViewKeys, EachKeySendsWhatATerminalSends) {
  const struct {
    TTerminalKey key;
    const char* bytes;
  } cases[] = {
      {TTerminalKey::Backspace, "\x7F"}, {TTerminalKey::Tab, "\t"},           {TTerminalKey::BackTab, "\x1B[Z"},
      {TTerminalKey::Escape, "\x1B"},    {TTerminalKey::Up, "\x1B[A"},        {TTerminalKey::Down, "\x1B[B"},
      {TTerminalKey::Right, "\x1B[C"},   {TTerminalKey::Left, "\x1B[D"},      {TTerminalKey::Home, "\x1B[H"},
      {TTerminalKey::End, "\x1B[F"},     {TTerminalKey::Insert, "\x1B[2~"},   {TTerminalKey::Delete, "\x1B[3~"},
      {TTerminalKey::PageUp, "\x1B[5~"}, {TTerminalKey::PageDown, "\x1B[6~"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalKeyBytes(c.key, "\r"), c.bytes) << static_cast<int>(c.key);
  EXPECT_EQ(TerminalKeyBytes(TTerminalKey::Enter, "\r"), "\r");
  EXPECT_EQ(TerminalKeyBytes(TTerminalKey::Enter, "\r\n"), "\r\n");
  EXPECT_EQ(TerminalKeyBytes(TTerminalKey::Enter, ""), "");
  // Once the device asks for them (DECCKM), the cursor keys' application form; the rest stay.
  EXPECT_EQ(TerminalKeyBytes(TTerminalKey::Up, "\r", true), "\x1BOA");
  EXPECT_EQ(TerminalKeyBytes(TTerminalKey::Left, "\r", true), "\x1BOD");
  EXPECT_EQ(TerminalKeyBytes(TTerminalKey::Home, "\r", true), "\x1BOH");
  EXPECT_EQ(TerminalKeyBytes(TTerminalKey::End, "\r", true), "\x1BOF");
  EXPECT_EQ(TerminalKeyBytes(TTerminalKey::Delete, "\r", true), "\x1B[3~");
  EXPECT_EQ(TerminalKeyBytes(TTerminalKey::Enter, "\r", true), "\r");
}

TEST(TerminalViewKeys, CtrlMakesTheControlCharacters) {
  const struct {
    char32_t key;
    int byte;  // -1: no control character
  } cases[] = {{U'a', 1},    {U'A', 1},    {U'c', 3},     {U'z', 26},     {U'Z', 26},   {U'@', 0},
               {U' ', 0},    {U'[', 0x1B}, {U'\\', 0x1C}, {U']', 0x1D},   {U'^', 0x1E}, {U'_', 0x1F},
               {U'?', 0x7F}, {U'1', -1},   {U'{', -1},    {U'\u00e4', -1}};
  for (const auto& c : cases) {
    const std::optional<std::uint8_t> byte = ControlKeyByte(c.key);
    if (c.byte < 0)
      EXPECT_FALSE(byte) << static_cast<std::uint32_t>(c.key);
    else
      EXPECT_EQ(byte, std::optional<std::uint8_t>(static_cast<std::uint8_t>(c.byte)))
          << static_cast<std::uint32_t>(c.key);
  }
}

TEST(TerminalViewKeys, PastedLineEndsBecomeEnter) {
  EXPECT_EQ(TypedTextBytes("a\r\nb\nc\rd", "\r"), "a\rb\rc\rd");
  EXPECT_EQ(TypedTextBytes("a\r\n\r\n", "\r\n"), "a\r\n\r\n");
  EXPECT_EQ(TypedTextBytes("\n\r", "\r"), "\r\r");  // LF then a CR of its own
  EXPECT_EQ(TypedTextBytes("\xE2\x82\xAC\n", ""), "\xE2\x82\xAC");
}

TEST(TerminalViewColours, EveryColourReadsOnItsBackground) {
  // The palette's 16 and the cube's and ramp's: readable on white as the view draws them.
  for (int i = 0; i < 256; ++i) {
    const TTermRgb fg = ReadableOn(TerminalPaletteColour(static_cast<std::uint8_t>(i)), kTermDefaultBackground);
    // Darkened, never changed into another colour: no channel grows.
    const TTermRgb raw = TerminalPaletteColour(static_cast<std::uint8_t>(i));
    EXPECT_LE(fg.r, raw.r);
    EXPECT_LE(fg.g, raw.g);
    EXPECT_LE(fg.b, raw.b);
    EXPECT_LT(0.2126 * fg.r + 0.7152 * fg.g + 0.0722 * fg.b, 150) << i;  // dark enough on white
  }
  EXPECT_EQ(TerminalPaletteColour(16), (TTermRgb{0, 0, 0}));
  EXPECT_EQ(TerminalPaletteColour(196), (TTermRgb{255, 0, 0}));
  EXPECT_EQ(TerminalPaletteColour(255), (TTermRgb{238, 238, 238}));
  // A colour that reads already stays; pale text on a dark background is lightened, not darkened.
  EXPECT_EQ(ReadableOn({0, 0, 0}, {255, 255, 255}), (TTermRgb{0, 0, 0}));
  const TTermRgb onDark = ReadableOn({40, 40, 60}, {0, 0, 0});
  EXPECT_GT(onDark.r + onDark.g + onDark.b, 40 + 40 + 60);
}

TEST(TerminalViewRuns, ARowIsCutWhereColoursOrStyleChangeAndAtWideCharacters) {
  TTerminalViewModel model(20, 3, 10);
  const std::string row = "ab\x1b[1;31mcd\x1b[0m \x1b[4mu\x1b[0m\xE6\xB8\xA9x";
  model.Feed(reinterpret_cast<const std::uint8_t*>(row.data()), row.size());
  const std::vector<TTermRun> runs = model.Runs(0, false);
  ASSERT_GE(runs.size(), 6u);
  EXPECT_EQ(runs[0].text, u"ab");
  EXPECT_EQ(runs[0].fg, kTermDefaultForeground);
  EXPECT_EQ(runs[1].text, u"cd");
  EXPECT_TRUE(runs[1].bold);
  EXPECT_EQ(runs[1].fg, ReadableOn(TerminalPaletteColour(1), kTermDefaultBackground));
  EXPECT_EQ(runs[2].text, u" ");
  EXPECT_TRUE(runs[3].underline);
  EXPECT_EQ(runs[4].text, u"\u6e29");  // the wide character alone, two columns
  EXPECT_EQ(runs[4].column, 6);
  EXPECT_EQ(runs[4].columns, 2);
  EXPECT_EQ(runs[5].column, 8);
  EXPECT_EQ(runs[5].text.substr(0, 1), u"x");
  // The runs cover the row, column after column.
  int column = 0;
  for (const TTermRun& run : runs) {
    EXPECT_EQ(run.column, column);
    column += run.columns;
  }
  EXPECT_EQ(column, 20);
  // The cursor is an inverted cell of its own (row 0, column 9 after "x").
  const std::vector<TTermRun> withCursor = model.Runs(0, true);
  const auto cursor =
      std::find_if(withCursor.begin(), withCursor.end(), [](const TTermRun& r) { return r.column == 9; });
  ASSERT_NE(cursor, withCursor.end());
  EXPECT_EQ(cursor->bg, kTermDefaultForeground);
  EXPECT_EQ(cursor->columns, 1);
}

struct Fed {
  explicit Fed(int rows, std::size_t scrollback) : model(10, rows, scrollback) {}
  void Feed(const std::string& bytes) { model.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }
  std::string Shown(int row) const { return TTerminalScreen::LineText(model.ShownLine(row)); }
  TTerminalViewModel model;
};

TEST(TerminalViewScrollback, AViewScrolledBackStaysOnItsLinesUntilTheyAreDropped) {
  Fed f(3, 5);
  for (int i = 0; i < 6; ++i) f.Feed("L" + std::to_string(i) + "\r\n");
  // L0..L3 went to the scrollback (bound 5), L4, L5 and the empty line are on the screen.
  EXPECT_EQ(f.model.MaxScrolledBack(), 4);
  f.model.ScrollBy(100);  // bounded
  EXPECT_EQ(f.model.ScrolledBack(), 4);
  EXPECT_EQ(f.Shown(0), "L0");
  f.Feed("L6\r\n");
  EXPECT_EQ(f.Shown(0), "L0");  // still there: the view stays on it
  EXPECT_EQ(f.model.ScrolledBack(), 5);
  f.Feed("L7\r\n");  // L0 dropped at the bound: the view shows the oldest kept
  EXPECT_EQ(f.Shown(0), "L1");
  f.model.ScrollBy(-100);
  EXPECT_EQ(f.model.ScrolledBack(), 0);
  EXPECT_EQ(f.Shown(0), "L6");
  // Erasing the scrollback (ED 3) takes the view back to the screen.
  f.model.ScrollBy(2);
  f.Feed("\x1b[3J");
  EXPECT_EQ(f.model.ScrolledBack(), 0);
  EXPECT_EQ(f.Shown(0), "L6");
}

TEST(TerminalViewSelection, TheTextOfTheSelectionFollowsItsLines) {
  Fed f(4, 10);
  f.Feed("0123456789abc\r\nshort   \r\nlast");  // the first line wraps into the second row
  f.model.StartSelection(0, 8);
  EXPECT_FALSE(f.model.HasSelection());  // one point is no selection
  f.model.ExtendSelection(3, 1);
  EXPECT_EQ(f.model.SelectedText(), "89abc\nshort\nla");  // no break inside the wrapped line
  // Backwards is the same text.
  f.model.StartSelection(3, 1);
  f.model.ExtendSelection(0, 8);
  EXPECT_EQ(f.model.SelectedText(), "89abc\nshort\nla");
  // The selection is drawn inverted.
  const std::vector<TTermRun> runs = f.model.Runs(0, false);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].column, 8);
  EXPECT_EQ(runs[1].bg, kTermDefaultForeground);
  // New lines scroll the screen: the selection keeps its text, now a row higher.
  f.Feed("\r\nmore");
  EXPECT_EQ(f.model.SelectedText(), "89abc\nshort\nla");
  EXPECT_TRUE(f.model.Selected(f.model.Screen().LinesDropped(), 9));
  f.model.ClearSelection();
  EXPECT_EQ(f.model.SelectedText(), "");
}

}  // namespace
