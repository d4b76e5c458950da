// What a terminal view in a window shows: the terminal engine's screen and scrollback, the part of
// them in view, the selection, and each row as runs of text in one colour and style, ready to be
// drawn with one text call each. Plain C++, for the Qt and the Win32 terminal view alike.
//
// Colours are for a light window (black text on white, the memo's own colours): the 16 ANSI
// colours are darker shades where the usual ones are too pale to read on white (yellow is a dark
// amber, white a mid grey), and any colour, 256-indexed or 24-bit too, that is still too close to
// its background is darkened (or, on a dark background, lightened) until it reads.
#pragma once

#include "TerminalEngine.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TTermRgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const TTermRgb& a, const TTermRgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
  friend bool operator!=(const TTermRgb& a, const TTermRgb& b) { return !(a == b); }
};

// The default text and background of the view.
constexpr TTermRgb kTermDefaultForeground{0, 0, 0};
constexpr TTermRgb kTermDefaultBackground{255, 255, 255};

// An indexed colour (0..255) on the light palette.
TTermRgb TerminalPaletteColour(std::uint8_t index);
// `colour` as RGB; the default is the view's text colour (`foreground`) or its background.
TTermRgb ResolveTerminalColour(const TTermColour& colour, bool foreground);
// `fg` changed as little as needed to read on `bg` (a contrast ratio of at least 3).
TTermRgb ReadableOn(TTermRgb fg, TTermRgb bg);

// A piece of one row drawn in one go: `columns` cells from `column`, all in the same colours and
// style. A character two columns wide is a run of its own, so that a font whose wide glyphs are not
// exactly two cells wide cannot push the rest of the row off the grid.
struct TTermRun {
  int column = 0;
  int columns = 0;
  std::u16string text;  // UTF-16, as both windowing systems draw it
  TTermRgb fg, bg;
  bool bold = false, italic = false, underline = false;
  bool blank = false;  // only spaces: the background alone needs drawing
};

class TTerminalViewModel {
 public:
  TTerminalViewModel(int columns, int rows, std::size_t scrollbackLines);

  TTerminalScreen& Screen() { return screen_; }
  const TTerminalScreen& Screen() const { return screen_; }

  // What the device sent. A view scrolled back stays on the lines it shows (until they leave the
  // scrollback); a selection stays on its text.
  void Feed(const std::uint8_t* data, std::size_t size);
  void Resize(int columns, int rows);

  // How far the view is scrolled back: 0 shows the live screen, Scrollback().size() the oldest line.
  int ScrolledBack() const;
  int MaxScrolledBack() const { return static_cast<int>(screen_.Scrollback().size()); }
  // Scrolls `lines` further back (negative: towards the live screen), within the bounds.
  void ScrollBy(int lines);
  void ScrollToLive() { pinnedTop_.reset(); }

  // The line shown at `row` of the view (0 at the top).
  const TTermLine& ShownLine(int row) const;
  // The runs of the row shown at `row`: the selection drawn inverted, and the cursor as an inverted
  // cell when `cursor` is set and the view shows the live screen.
  std::vector<TTermRun> Runs(int row, bool cursor) const;

  // Selection, in the view's rows and columns; it belongs to the lines, not to the rows, so it
  // moves with them when they scroll.
  void StartSelection(int row, int column);
  void ExtendSelection(int row, int column);
  void ClearSelection() { anchor_.reset(); }
  bool HasSelection() const;
  // The selected text, UTF-8: a row's trailing blanks left out, rows joined by "\n" except where a
  // line wrapped into the next.
  std::string SelectedText() const;
  // The whole selection is a cell range from (line, column) to (line, column), inclusive, in
  // lines numbered for good (see TTerminalScreen::LinesDropped).
  bool Selected(std::uint64_t line, int column) const;

 private:
  struct Point {
    std::uint64_t line = 0;
    int column = 0;
  };
  std::uint64_t FirstLine() const { return screen_.LinesDropped(); }
  std::uint64_t LiveTop() const { return FirstLine() + screen_.Scrollback().size(); }
  std::uint64_t ViewTop() const;
  // The line numbered `line`, or nullptr when it has gone.
  const TTermLine* LineAt(std::uint64_t line) const;
  Point At(int row, int column) const;
  void Ordered(Point& from, Point& to) const;

  TTerminalScreen screen_;
  std::optional<std::uint64_t> pinnedTop_;  // the first line shown while scrolled back
  std::optional<Point> anchor_;
  Point extent_;
};
