/*
 * Keeps a terminal screen together with a scroll position and a selection, and turns its rows into
 * coloured runs for drawing. Feed and Resize change the screen; positions are held as absolute
 * line numbers, counted from the first line ever dropped, so they still name the same lines as
 * output moves them. ViewTop maps the view's rows to those numbers and LineAt maps the numbers
 * back to cells. Runs and SelectedText both build on that, while the colour functions settle
 * palette, inversion and contrast.
 */
#include "TerminalViewModel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The 16 ANSI colours for a white background: the dark eight a shade deeper than xterm's where
// those are pale on white, the bright eight still readable (yellow as amber, white as grey).
constexpr TTermRgb kAnsi[16] = {
    {0, 0, 0},      {178, 24, 24},  {0, 128, 0},   {150, 105, 0},    // black, red, green, yellow
    {30, 60, 200},  {160, 32, 160}, {0, 128, 140}, {110, 110, 110},  // blue, magenta, cyan, white
    {85, 85, 85},   {220, 40, 40},  {20, 160, 20}, {175, 135, 0},    // the bright ones
    {60, 100, 240}, {200, 50, 200}, {0, 150, 165}, {150, 150, 150},
};

// A channel's linear light, from a table made once.
double Linear(std::uint8_t channel) {
  // Built on the first call and kept, so that the pow calls are not repeated for each contrast
  // check.
  static const auto table = [] {
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t[static_cast<std::size_t>(i)] = c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table[channel];
}

double Luminance(TTermRgb c) { return 0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b); }

// The ratio of the WCAG definition, the same whichever colour comes first: 1 for equal colours, 21
// for black and white.
double Contrast(TTermRgb a, TTermRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::uint8_t Mix(std::uint8_t from, std::uint8_t to, double amount) {
  return static_cast<std::uint8_t>(std::lround(from + (to - from) * amount));
}

TTermRgb Mix(TTermRgb from, TTermRgb to, double amount) {
  return {Mix(from.r, to.r, amount), Mix(from.g, to.g, amount), Mix(from.b, to.b, amount)};
}

// Characters above 0xFFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, which splits into
// 0xD83D and 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

// 16 to 231 form a 6 x 6 x 6 cube with red as the highest digit: 196 gives i = 180, digits 5, 0,
// 0, so pure red. From 232 on come greys in steps of 10, from 8 to 238.
TTermRgb TerminalPaletteColour(std::uint8_t index) {
  if (index < 16) return kAnsi[index];
  if (index < 232) {
    static constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return {kLevels[i / 36], kLevels[i / 6 % 6], kLevels[i % 6]};
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
  return {grey, grey, grey};
}

// An indexed colour carries its index in `r`; the other two channels are not looked at.
TTermRgb ResolveTerminalColour(const TTermColour& colour, bool foreground) {
  switch (colour.kind) {
    case TTermColour::Indexed: return TerminalPaletteColour(colour.r);
    case TTermColour::Rgb: return {colour.r, colour.g, colour.b};
    case TTermColour::Default: break;
  }
  return foreground ? kTermDefaultForeground : kTermDefaultBackground;
}

TTermRgb ReadableOn(TTermRgb fg, TTermRgb bg) {
  constexpr double kMinimum = 3.0;
  if (Contrast(fg, bg) >= kMinimum) return fg;
  // Towards black on a light background, towards white on a dark one, in small steps: the hue
  // stays as long as it can.
  const TTermRgb goal = Luminance(bg) > 0.18 ? TTermRgb{0, 0, 0} : TTermRgb{255, 255, 255};
  for (int step = 1; step <= 10; ++step) {
    const TTermRgb c = Mix(fg, goal, step / 10.0);
    if (Contrast(c, bg) >= kMinimum) return c;
  }
  return goal;
}

TTerminalViewModel::TTerminalViewModel(int columns, int rows, std::size_t scrollbackLines)
    : screen_(columns, rows, scrollbackLines) {}

void TTerminalViewModel::Feed(const std::uint8_t* data, std::size_t size) { screen_.Feed(data, size); }

void TTerminalViewModel::Resize(int columns, int rows) {
  if (columns == screen_.Columns() && rows == screen_.Rows()) return;
  screen_.Resize(columns, rows);
}

std::uint64_t TTerminalViewModel::ViewTop() const {
  if (!pinnedTop_) return LiveTop();
  return std::clamp(*pinnedTop_, FirstLine(), LiveTop());
}

int TTerminalViewModel::ScrolledBack() const { return static_cast<int>(LiveTop() - ViewTop()); }

void TTerminalViewModel::ScrollBy(int lines) {
  const int back = std::clamp(ScrolledBack() + lines, 0, MaxScrolledBack());
  if (back == 0)
    pinnedTop_.reset();
  else
    pinnedTop_ = LiveTop() - static_cast<std::uint64_t>(back);
}

// Scrollback and screen are numbered in one sequence. With 100 lines dropped and 50 in the
// scrollback, 149 is the newest scrollback line and 150 is row 0 of the screen. The pointer leads
// into the screen's own lines, so don't keep it across Feed or Resize.
const TTermLine* TTerminalViewModel::LineAt(std::uint64_t line) const {
  if (line < FirstLine()) return nullptr;
  const std::uint64_t inScrollback = line - FirstLine();
  const auto& scrollback = screen_.Scrollback();
  if (inScrollback < scrollback.size()) return &scrollback[static_cast<std::size_t>(inScrollback)];
  const std::uint64_t row = inScrollback - scrollback.size();
  if (row < static_cast<std::uint64_t>(screen_.Rows())) return &screen_.Line(static_cast<int>(row));
  return nullptr;
}

// It has to return a reference, so a row past the end gets the last screen line and a negative one
// the top row.
const TTermLine& TTerminalViewModel::ShownLine(int row) const {
  const TTermLine* line = LineAt(ViewTop() + static_cast<std::uint64_t>(std::max(0, row)));
  return line ? *line : screen_.Line(screen_.Rows() - 1);
}

std::vector<TTermRun> TTerminalViewModel::Runs(int row, bool cursor) const {
  std::vector<TTermRun> runs;
  const std::uint64_t lineNumber = ViewTop() + static_cast<std::uint64_t>(row);
  const TTermLine* line = LineAt(lineNumber);
  if (!line) return runs;
  const bool live = ScrolledBack() == 0;
  // -1 matches no column, so the loop needs no separate test for a hidden cursor or a scrolled
  // view.
  const int cursorColumn =
      cursor && live && screen_.CursorVisible() && row == screen_.CursorRow() ? screen_.CursorColumn() : -1;
  const int columns = static_cast<int>(line->cells.size());
  bool lastWide = false;
  TTermRgb lastFg = kTermDefaultForeground, lastBg = kTermDefaultBackground, lastReadable = kTermDefaultForeground;
  for (int column = 0; column < columns; ++column) {
    const TTermCell& cell = line->cells[static_cast<std::size_t>(column)];
    if (cell.ch == TTermCell::kWideTail) continue;  // drawn with its first half
    const bool wide = TerminalCharWidth(cell.ch) == 2 && column + 1 < columns;
    TTermRgb fg = ResolveTerminalColour(cell.attrs.fg, true);
    TTermRgb bg = ResolveTerminalColour(cell.attrs.bg, false);
    bool inverse = (cell.attrs.flags & TTermAttrs::Inverse) != 0;
    // Each cause flips the flag rather than setting it, so the cursor still stands out inside a
    // selection, and a selected cell that was inverse already is drawn the normal way round.
    if (Selected(lineNumber, column)) inverse = !inverse;
    if (column == cursorColumn) inverse = !inverse;
    if (inverse) std::swap(fg, bg);
    // Done after the swap, so faint text fades towards the background it is really drawn on.
    if (cell.attrs.flags & TTermAttrs::Faint) fg = Mix(fg, bg, 0.4);
    // Most cells share the colours of the one before: the contrast is worked out once a pair.
    if (fg != lastFg || bg != lastBg) {
      lastFg = fg;
      lastBg = bg;
      lastReadable = ReadableOn(fg, bg);
    }
    // From here on `fg` is the adjusted colour, the one that runs store and compare.
    fg = lastReadable;
    const bool bold = (cell.attrs.flags & TTermAttrs::Bold) != 0;
    const bool italic = (cell.attrs.flags & TTermAttrs::Italic) != 0;
    const bool underline = (cell.attrs.flags & TTermAttrs::Underline) != 0;
    const bool blank = cell.ch == U' ' && cell.combining == 0;
    TTermRun* last = runs.empty() ? nullptr : &runs.back();
    // `wide` stops a wide character from joining the run before it, `lastWide` stops the next cell
    // from joining the wide one.
    const bool joins = last && !wide && !lastWide && last->fg == fg && last->bg == bg && last->bold == bold &&
                       last->italic == italic && last->underline == underline;
    if (!joins) {
      runs.push_back(TTermRun{column, 0, {}, fg, bg, bold, italic, underline, true});
      last = &runs.back();
    }
    AppendUtf16(last->text, cell.ch);
    if (cell.combining != 0) AppendUtf16(last->text, cell.combining);
    last->columns += wide ? 2 : 1;
    // One cell with a visible character or a combining mark makes the whole run non-blank for
    // good.
    last->blank = last->blank && blank;
    lastWide = wide;
  }
  return runs;
}

// Clamping lets a drag that leaves the view select up to its edge. The row becomes a line number
// at once, so later scrolling does not shift the point.
TTerminalViewModel::Point TTerminalViewModel::At(int row, int column) const {
  row = std::clamp(row, 0, screen_.Rows() - 1);
  column = std::clamp(column, 0, screen_.Columns() - 1);
  return {ViewTop() + static_cast<std::uint64_t>(row), column};
}

// Both ends start on the same cell, which HasSelection counts as no selection, so a plain click
// selects nothing.
void TTerminalViewModel::StartSelection(int row, int column) {
  anchor_ = At(row, column);
  extent_ = *anchor_;
}

void TTerminalViewModel::ExtendSelection(int row, int column) {
  if (anchor_) extent_ = At(row, column);
}

bool TTerminalViewModel::HasSelection() const {
  return anchor_ && (anchor_->line != extent_.line || anchor_->column != extent_.column);
}

// Puts the earlier end first, for a drag may run upwards or to the left. It reads `anchor_`
// unchecked: call it only after HasSelection.
void TTerminalViewModel::Ordered(Point& from, Point& to) const {
  from = *anchor_;
  to = extent_;
  if (to.line < from.line || (to.line == from.line && to.column < from.column)) std::swap(from, to);
}

bool TTerminalViewModel::Selected(std::uint64_t line, int column) const {
  if (!HasSelection()) return false;
  Point from, to;
  Ordered(from, to);
  if (line < from.line || line > to.line) return false;
  if (line == from.line && column < from.column) return false;
  if (line == to.line && column > to.column) return false;
  return true;
}

std::string TTerminalViewModel::SelectedText() const {
  std::string text;
  if (!HasSelection()) return text;
  Point from, to;
  Ordered(from, to);
  // Starts at the oldest line still held, so a selection partly gone from the scrollback gives
  // what remains of it, and one wholly gone gives an empty string.
  for (std::uint64_t number = std::max(from.line, FirstLine()); number <= to.line; ++number) {
    const TTermLine* line = LineAt(number);
    if (!line) break;
    TTermLine part;
    const int first = number == from.line ? from.column : 0;
    const int last = number == to.line ? to.column : static_cast<int>(line->cells.size()) - 1;
    // The cells are copied into a line of their own because LineText takes a whole line. The
    // second bound matters when the line has fewer cells than the selected column.
    for (int column = first; column <= last && column < static_cast<int>(line->cells.size()); ++column)
      part.cells.push_back(line->cells[static_cast<std::size_t>(column)]);
    text += TTerminalScreen::LineText(part);
    const bool wrapsOn = line->wrapped && last == static_cast<int>(line->cells.size()) - 1;
    // No line break follows the last line, nor a line that wrapped into the next.
    if (number != to.line && !wrapsOn) text += '\n';
  }
  return text;
}
