// The terminal engine: what a serial console's bytes draw on a character screen. Plain C++, for
// every view of the monitor that shows a terminal.
//
// Three layers, each fed by the one before it:
//   TUtf8Decoder   bytes to characters; a byte that cannot be part of UTF-8 (or a sequence cut
//                  short, overlong, a surrogate, past U+10FFFF) becomes U+FFFD; a sequence split
//                  across deliveries is kept until its end comes.
//   TVtParser      characters to actions, after ECMA-48 and the DEC VT500 parser's state diagram:
//                  C0 controls, ESC sequences, control sequences (CSI, with ':' sub-parameters as
//                  ECMA-48 allows them), OSC strings; DCS, SOS, PM and APC strings are consumed and
//                  dropped. A broken or unknown sequence is consumed and dropped, never shown; the
//                  parameters (16, each at most 65535), intermediates (2) and OSC strings (4096
//                  bytes) are bounded, so no input makes it grow.
//   TTerminalScreen the screen the actions draw on: cells of characters and attributes, the cursor,
//                  erase, insert and delete of characters and lines, the scrolling region, tab stops,
//                  SGR (bold, faint, italic, underline, inverse; 16, 256 and 24-bit colours), the
//                  alternate screen, and a bounded scrollback of the lines scrolled off its top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class TUtf8Decoder {
 public:
  static constexpr char32_t kReplacement = 0xFFFD;

  // Calls `out(char32_t)` for each character that `data` completes, in order.
  template <typename Out>
  void Decode(const std::uint8_t* data, std::size_t size, Out&& out);
  // True while a sequence has begun and waits for its next byte.
  bool Pending() const { return need_ != 0; }

 private:
  // One byte; answers how many characters it gives (0 to 2) in `c`.
  int Take(std::uint8_t byte, char32_t c[2]);

  char32_t code_ = 0;
  std::uint8_t need_ = 0;  // continuation bytes still to come
  // The range the next continuation byte must be in: narrower than 0x80..0xBF after some first
  // bytes, so that an overlong form, a surrogate or a code point past U+10FFFF is refused at its
  // first wrong byte (which then starts afresh).
  std::uint8_t low_ = 0x80, high_ = 0xBF;
};

// A control sequence's parameters: up to kMaxParams numbers (an empty one is 0, which means the
// default), each either a parameter of its own or a sub-parameter of the one before (after ':').
struct TVtParams {
  static constexpr int kMaxParams = 16;
  static constexpr std::uint32_t kMaxValue = 65535;

  std::uint16_t value[kMaxParams] = {};
  bool sub[kMaxParams] = {};  // value[i] came after ':'
  int count = 0;

  // The i-th value, or `fallback` when it is absent or 0.
  std::uint32_t Get(int i, std::uint32_t fallback) const { return i < count && value[i] != 0 ? value[i] : fallback; }
};

// What the parser hands on.
class TVtActions {
 public:
  virtual ~TVtActions() = default;
  virtual void Print(char32_t c) = 0;
  virtual void Execute(char32_t control) = 0;  // a C0 control (and DEL is never passed)
  // `intermediates`: the bytes 0x20..0x2F between ESC and the final byte.
  virtual void EscDispatch(std::string_view intermediates, char32_t final) = 0;
  // `marker`: the private marker ('?', '>', '<', '=') or 0.
  virtual void CsiDispatch(char marker, const TVtParams& params, std::string_view intermediates, char32_t final) = 0;
  // The whole string of an OSC (UTF-8), without its terminator.
  virtual void OscDispatch(std::string_view text) = 0;
};

class TVtParser {
 public:
  static constexpr std::size_t kMaxIntermediates = 2;
  static constexpr std::size_t kMaxOsc = 4096;

  explicit TVtParser(TVtActions& actions) : actions_(actions) {}
  void Put(char32_t c);
  void Reset();

  // For tests: the bytes an OSC holds now (bounded by kMaxOsc).
  std::size_t OscHeld() const { return osc_.size(); }

 private:
  enum class State : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    OscString,
    IgnoreString,
  };
  void Clear();
  void Collect(char32_t c);
  void Param(char32_t c);
  void EndOsc();

  TVtActions& actions_;
  State state_ = State::Ground;
  char marker_ = 0;
  std::string intermediates_;
  bool tooMany_ = false;  // more intermediates than kept: the sequence is dropped
  TVtParams params_;
  int param_ = -1;  // the parameter being read (-1: none yet); kMaxParams and above are dropped
  std::string osc_;
  bool oscTooLong_ = false;
};

// A colour: the default, one of the 256 indexed colours (0..15 the ANSI and bright ones), or RGB.
struct TTermColour {
  enum Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Default;
  std::uint8_t r = 0, g = 0, b = 0;  // Indexed: the index in r
  static TTermColour Index(std::uint8_t i) { return {Indexed, i, 0, 0}; }
  static TTermColour FromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {Rgb, r, g, b}; }
  friend bool operator==(const TTermColour& a, const TTermColour& b) {
    return a.kind == b.kind && a.r == b.r && a.g == b.g && a.b == b.b;
  }
  friend bool operator!=(const TTermColour& a, const TTermColour& b) { return !(a == b); }
};

struct TTermAttrs {
  enum : std::uint8_t { Bold = 1, Faint = 2, Italic = 4, Underline = 8, Inverse = 16 };
  TTermColour fg, bg;
  std::uint8_t flags = 0;
  friend bool operator==(const TTermAttrs& a, const TTermAttrs& b) {
    return a.fg == b.fg && a.bg == b.bg && a.flags == b.flags;
  }
  friend bool operator!=(const TTermAttrs& a, const TTermAttrs& b) { return !(a == b); }
};

struct TTermCell {
  // ' ' for a blank; kWideTail for the right half of a character two columns wide.
  static constexpr char32_t kWideTail = 0xFFFFFFFF;
  char32_t ch = U' ';
  char32_t combining = 0;  // a combining mark on the character (the first one), or 0
  TTermAttrs attrs;
};

struct TTermLine {
  std::vector<TTermCell> cells;
  bool wrapped = false;  // the text goes on in the next line (the line was full when it wrapped)
};

// Appends `c` to `out` in UTF-8.
void AppendUtf8(std::string& out, char32_t c);

// The columns a character takes: 0 (a combining mark), 1, or 2 (East Asian wide, most emoji).
int TerminalCharWidth(char32_t c);

class TTerminalScreen : private TVtActions {
 public:
  TTerminalScreen(int columns, int rows, std::size_t scrollbackLines = 1000);

  // Takes what the device sent.
  void Feed(const std::uint8_t* data, std::size_t size);
  void Feed(std::string_view bytes) { Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }

  // A new size; the text stays at the top left, the cursor within the screen.
  void Resize(int columns, int rows);
  void SetScrollbackLines(std::size_t lines);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  const TTermCell& Cell(int row, int column) const {
    return Screen()[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
  }
  const TTermLine& Line(int row) const { return Screen()[static_cast<std::size_t>(row)]; }
  int CursorRow() const { return cursorRow_; }
  int CursorColumn() const { return cursorColumn_; }
  bool CursorVisible() const { return cursorVisible_; }
  // DECCKM (CSI ? 1 h): the device asked for the cursor keys' application form (ESC O A).
  bool ApplicationCursorKeys() const { return applicationCursorKeys_; }
  bool AlternateScreen() const { return alternate_; }
  const TTermAttrs& Attributes() const { return attrs_; }
  const std::string& Title() const { return title_; }

  // The lines scrolled off the top, oldest first; at most the scrollback bound.
  const std::deque<TTermLine>& Scrollback() const { return scrollback_; }
  // How many lines have left the scrollback's top (dropped at its bound, or erased), ever: with it
  // a view numbers every line it has shown for good, Scrollback()[i] being line LinesDropped() + i.
  std::uint64_t LinesDropped() const { return dropped_; }

  // What the terminal answers the device (status and attribute reports), to be sent to it; taken.
  std::string TakeReplies();

  // A row's text as UTF-8, blanks at its end left out (for tests and copying).
  static std::string LineText(const TTermLine& line);
  std::string RowText(int row) const { return LineText(Line(row)); }

 private:
  // TVtActions
  void Print(char32_t c) override;
  void Execute(char32_t control) override;
  void EscDispatch(std::string_view intermediates, char32_t final) override;
  void CsiDispatch(char marker, const TVtParams& params, std::string_view intermediates, char32_t final) override;
  void OscDispatch(std::string_view text) override;

  std::vector<TTermLine>& Screen() { return alternate_ ? alt_ : main_; }
  const std::vector<TTermLine>& Screen() const { return alternate_ ? alt_ : main_; }
  TTermCell Blank() const;                     // an erased cell: a space in the current background colour
  void ClearCells(int row, int from, int to);  // [from, to)
  void FixWideAt(int row, int column);         // a cell about to change: no half of a wide character stays
  void Index();
  void ReverseIndex();
  // Lines scrolled off the top of the main screen (by a line feed or SU) go to the scrollback.
  void ScrollUp(int top, int bottom, int count, bool toScrollback = false);
  void ScrollDown(int top, int bottom, int count);
  void MoveTo(int row, int column);  // row relative to the origin (the region's top in origin mode)
  void SetMode(char marker, const TVtParams& params, bool on);
  void SelectGraphicRendition(const TVtParams& params);
  void SaveCursor();
  void RestoreCursor();
  void SwitchScreen(bool alternate);
  void FullReset();
  // How far the cursor moves up and down: to the region's margin when it is inside it (or beyond
  // the other margin), else to the screen's edge.
  int TopLimit() const { return cursorRow_ >= top_ ? top_ : 0; }
  int BottomLimit() const { return cursorRow_ <= bottom_ ? bottom_ : rows_ - 1; }
  void InsertCells(int count);
  void DeleteCells(int count);
  void Tab(int count);
  void BlankLine(TTermLine& line) const;

  TUtf8Decoder decoder_;
  TVtParser parser_;
  int columns_;
  int rows_;
  std::vector<TTermLine> main_, alt_;
  bool alternate_ = false;
  std::deque<TTermLine> scrollback_;
  std::size_t scrollbackLines_;
  std::uint64_t dropped_ = 0;
  std::vector<bool> tabStops_;

  int cursorRow_ = 0, cursorColumn_ = 0;
  bool wrapPending_ = false;  // the last column was written: the next character goes to the next line
  TTermAttrs attrs_;
  bool autowrap_ = true;      // DECAWM
  bool originMode_ = false;   // DECOM
  bool insertMode_ = false;   // IRM
  bool newLineMode_ = false;  // LNM: LF also returns the carriage
  bool cursorVisible_ = true;
  bool applicationCursorKeys_ = false;  // DECCKM
  int top_ = 0, bottom_ = 0;            // the scrolling region, rows inclusive
  char32_t lastPrinted_ = 0;            // for REP

  struct Saved {
    int row = 0, column = 0;
    bool wrapPending = false, originMode = false;
    TTermAttrs attrs;
  } saved_, savedMain_;
  std::string title_;
  std::string replies_;
};

template <typename Out>
void TUtf8Decoder::Decode(const std::uint8_t* data, std::size_t size, Out&& out) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (need_ == 0 && byte < 0x80) {
      out(static_cast<char32_t>(byte));
      continue;
    }
    char32_t c[2];
    const int n = Take(byte, c);
    for (int k = 0; k < n; ++k) out(c[k]);
  }
}
