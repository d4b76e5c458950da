/*
 * Turns a byte stream from a device into a grid of character cells, a cursor and a list of lines
 * that scrolled away. Feed pushes each byte through the decoder, which yields code points; the
 * parser's state machine sorts these into printing, control, ESC, CSI and OSC actions and calls
 * them straight back on the screen. Both keep their state between calls, so input may be split at
 * any byte. The drawing methods share the cursor, the pending wrap, the scrolling region and the
 * attributes, and rely on each row of both screens holding columns_ cells. Answers to the device
 * only gather in replies_ until TakeReplies fetches them.
 */
#include "TerminalEngine.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

// The size of the code point picks the length, and each byte after the first carries six bits:
// U+20AC gives 0xE0|2, 0x80|2, 0x80|0x2C, that is E2 82 AC. The value is not checked, so a caller
// must keep markers such as kWideTail out, as LineText does.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

constexpr char32_t kEsc = 0x1B;

struct Range {
  char32_t first, last;
};

// Combining marks and the zero-width characters of the common blocks: drawn on the character
// before them.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},   {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},   {0x06D6, 0x06DC}, {0x06DF, 0x06E4},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// East Asian wide characters and the emoji shown two columns wide.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Binary search, so a table must be sorted and its ranges must not overlap. It finds the first
// range that ends at or after c, then checks that the range has begun: for 0x2616 that is
// 0x2648..0x2653, which starts too late, so the answer is false.
template <std::size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
  const Range* end = ranges + N;
  const Range* r = std::lower_bound(ranges, end, c, [](const Range& range, char32_t v) { return range.last < v; });
  return r != end && r->first <= c;
}

}  // namespace

int TerminalCharWidth(char32_t c) {
  // Both tables start at 0x300 or above, so common text skips the searches.
  if (c < 0x300) return 1;
  if (InRanges(kZeroWidth, c)) return 0;
  if (c >= 0x1100 && InRanges(kWide, c)) return 2;
  return 1;
}

// ---- UTF-8 ---------------------------------------------------------------------------------------

int TUtf8Decoder::Take(std::uint8_t byte, char32_t c[2]) {
  // A first byte only stores its bits and how many bytes must follow; the character comes out with
  // the last one. E2 82 AC goes 0x2, 0x82, 0x20AC. Two characters come out when a byte cuts a
  // sequence short and also stands for something itself: E2 then 'A' gives U+FFFD and 'A'.
  int n = 0;
  if (need_ != 0) {
    if (byte >= low_ && byte <= high_) {
      code_ = (code_ << 6) | (byte & 0x3Fu);
      // Only the byte right after the first one can have a narrowed range; the later ones take the
      // full range again.
      low_ = 0x80;
      high_ = 0xBF;
      if (--need_ == 0) c[n++] = code_;
      return n;
    }
    // Cut short: what came so far is one bad character, and this byte starts afresh.
    need_ = 0;
    low_ = 0x80;
    high_ = 0xBF;
    // Goes in before whatever the byte itself gives, so the output keeps the order of the input.
    c[n++] = kReplacement;
  }
  if (byte < 0x80) {
    c[n++] = byte;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    need_ = 1;
    code_ = byte & 0x1Fu;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    need_ = 2;
    code_ = byte & 0x0Fu;
    // With E0 80 80 the first 80 is refused here and then counts as a stray byte, as does the
    // second, so three U+FFFD come out in all.
    if (byte == 0xE0) low_ = 0xA0;   // below: overlong
    if (byte == 0xED) high_ = 0x9F;  // above: surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    need_ = 3;
    code_ = byte & 0x07u;
    if (byte == 0xF0) low_ = 0x90;   // below: overlong
    if (byte == 0xF4) high_ = 0x8F;  // above: past U+10FFFF
  } else {
    c[n++] = kReplacement;  // a continuation byte on its own, C0, C1, F5..FF
  }
  return n;
}

// ---- The parser ----------------------------------------------------------------------------------

void TVtParser::Reset() {
  // FullReset calls this, and ESC c reaches FullReset from inside Put. That works because the
  // dispatch in the Escape state passes an empty view instead of intermediates_, and Put sets
  // Ground itself once the call returns.
  state_ = State::Ground;
  Clear();
  osc_.clear();
  oscTooLong_ = false;
}

// Runs at each ESC so that nothing of an earlier sequence leaks into the next. The old numbers may
// stay in params_, since Param zeroes each slot as it opens it.
void TVtParser::Clear() {
  marker_ = 0;
  intermediates_.clear();
  tooMany_ = false;
  params_.count = 0;
  param_ = -1;
}

void TVtParser::Collect(char32_t c) {
  // Intermediates past the limit are not stored, but the sequence is still read to its final byte,
  // where tooMany_ stops the dispatch.
  if (intermediates_.size() < kMaxIntermediates)
    intermediates_ += static_cast<char>(c);
  else
    tooMany_ = true;
}

// The first character opens slot 0, and each separator opens the next slot with 0. "38:5;7" gives
// 38, 5 (sub) and 7; ";5" gives 0 and 5, the 0 meaning the default.
void TVtParser::Param(char32_t c) {
  if (param_ < 0) {
    param_ = 0;
    params_.count = 1;
    params_.value[0] = 0;
    params_.sub[0] = false;
  }
  if (c == ';' || c == ':') {
    ++param_;
    // param_ goes on counting past the last slot while count stays at kMaxParams, so the digits of
    // a surplus parameter are dropped and not added to the last one kept.
    if (param_ < TVtParams::kMaxParams) {
      params_.count = param_ + 1;
      params_.value[param_] = 0;
      params_.sub[param_] = c == ':';
    }
    return;
  }
  if (param_ >= TVtParams::kMaxParams) return;
  // Capping after each digit keeps the product small: at most 65535 * 10 + 9, which fits 32 bits.
  // "70000" ends as 65535.
  const std::uint32_t value = params_.value[param_] * 10u + static_cast<std::uint32_t>(c - '0');
  params_.value[param_] = static_cast<std::uint16_t>(std::min(value, TVtParams::kMaxValue));
}

// The receiver gets a view into osc_, which is emptied right after the call, so it must copy what
// it wants to keep.
void TVtParser::EndOsc() {
  if (!oscTooLong_) actions_.OscDispatch(osc_);
  osc_.clear();
  oscTooLong_ = false;
}

void TVtParser::Put(char32_t c) {
  // From any state: CAN and SUB cancel a sequence, ESC starts a new one (and ends a string).
  if (c == 0x18 || c == 0x1A) {
    // A cancelled OSC is thrown away, unlike one ended by ESC, which is dispatched.
    if (state_ == State::OscString) {
      osc_.clear();
      oscTooLong_ = false;
    }
    state_ = State::Ground;
    return;
  }
  if (c == kEsc) {
    // ST is ESC followed by a backslash: the ESC already delivers the string, and the backslash
    // then arrives as an ESC sequence that the screen ignores.
    if (state_ == State::OscString) EndOsc();
    Clear();
    state_ = State::Escape;
    return;
  }
  // C1 controls come here as UTF-8 characters, which a UTF-8 terminal does not act on: dropped.
  if (c >= 0x80 && c < 0xA0) return;
  const bool control = c < 0x20;
  const bool ascii = c < 0x80;
  // CAN, SUB, ESC and the C1 range are gone by here, so the states need not handle them. In the
  // ESC and CSI states a control is carried out at once without leaving the sequence: ESC [ 3 LF A
  // does the line feed, then moves up three rows.
  switch (state_) {
    case State::Ground:
      if (control)
        actions_.Execute(c);
      else if (c != 0x7F)
        actions_.Print(c);
      return;
    case State::Escape:
      if (control) {
        actions_.Execute(c);
      } else if (!ascii) {
        // The character is swallowed along with the broken sequence and not printed.
        state_ = State::Ground;  // no escape sequence goes on with such a character
      } else if (c >= 0x20 && c <= 0x2F) {
        Collect(c);
        state_ = State::EscapeIntermediate;
      } else if (c == '[') {
        state_ = State::CsiEntry;
      } else if (c == ']') {
        osc_.clear();
        oscTooLong_ = false;
        state_ = State::OscString;
      } else if (c == 'P' || c == 'X' || c == '^' || c == '_') {
        // These strings end only at the next ESC, CAN or SUB. BEL does not end them, and other
        // controls inside them are not carried out.
        state_ = State::IgnoreString;  // DCS, SOS, PM, APC
      } else if (c != 0x7F) {
        actions_.EscDispatch({}, c);
        state_ = State::Ground;
      }
      return;
    case State::EscapeIntermediate:
      if (control) {
        actions_.Execute(c);
      } else if (!ascii) {
        state_ = State::Ground;
      } else if (c <= 0x2F) {
        Collect(c);
      } else if (c != 0x7F) {
        if (!tooMany_) actions_.EscDispatch(intermediates_, c);
        state_ = State::Ground;
      }
      return;
    case State::CsiEntry:
    case State::CsiParam:
      if (control) {
        actions_.Execute(c);
      } else if (!ascii) {
        state_ = State::CsiIgnore;
      } else if (c >= '0' && c <= ';') {
        // The digits, ':' and ';' are neighbours in ASCII (0x30..0x3B), so one range test covers
        // them all.
        Param(c);
        state_ = State::CsiParam;
      } else if (c >= '<' && c <= '?') {
        // A private marker only comes first.
        if (state_ == State::CsiEntry) {
          marker_ = static_cast<char>(c);
          state_ = State::CsiParam;
        } else {
          state_ = State::CsiIgnore;
        }
      } else if (c <= 0x2F) {
        Collect(c);
        state_ = State::CsiIntermediate;
      } else if (c != 0x7F) {
        if (!tooMany_) actions_.CsiDispatch(marker_, params_, intermediates_, c);
        state_ = State::Ground;
      }
      return;
    case State::CsiIntermediate:
      if (control) {
        actions_.Execute(c);
      } else if (!ascii || (c >= 0x30 && c <= 0x3F)) {
        // Parameters cannot follow an intermediate, so the rest is read up to the final byte
        // without a dispatch.
        state_ = State::CsiIgnore;
      } else if (c <= 0x2F) {
        Collect(c);
      } else if (c != 0x7F) {
        if (!tooMany_) actions_.CsiDispatch(marker_, params_, intermediates_, c);
        state_ = State::Ground;
      }
      return;
    case State::CsiIgnore:
      // The sequence still has to be read to its end, otherwise its remaining characters would be
      // printed as text.
      if (control)
        actions_.Execute(c);
      else if (c >= 0x40 && c <= 0x7E)
        state_ = State::Ground;
      return;
    case State::OscString:
      if (c == 0x07) {  // BEL ends an OSC as ST does
        EndOsc();
        state_ = State::Ground;
      } else if (!control && !oscTooLong_) {
        // The limit is tested after appending, so osc_ can pass kMaxOsc by one character's bytes
        // for a moment before it is emptied.
        AppendUtf8(osc_, c);
        if (osc_.size() > kMaxOsc) {
          // Too long to be anything this terminal acts on: dropped whole, up to its end.
          oscTooLong_ = true;
          osc_.clear();
        }
      }
      return;
    case State::IgnoreString: return;
  }
}

// ---- The screen ----------------------------------------------------------------------------------

TTerminalScreen::TTerminalScreen(int columns, int rows, std::size_t scrollbackLines)
    : parser_(*this), columns_(std::max(1, columns)), rows_(std::max(1, rows)), scrollbackLines_(scrollbackLines) {
  // Both sizes are at least 1 by now, so the region set up here has a last row and the cursor has
  // a cell to stand on.
  FullReset();
}

void TTerminalScreen::Feed(const std::uint8_t* data, std::size_t size) {
  // Each character takes full effect on the screen before the next byte is decoded.
  decoder_.Decode(data, size, [this](char32_t c) { parser_.Put(c); });
}

// Leaves replies_ empty, so that no answer is sent twice.
std::string TTerminalScreen::TakeReplies() { return std::exchange(replies_, std::string()); }

std::string TTerminalScreen::LineText(const TTermLine& line) {
  // Tails are skipped because their character was already written from its left half. Only spaces
  // are trimmed at the end, and a blank line gives an empty string.
  std::string text;
  for (const TTermCell& cell : line.cells) {
    if (cell.ch == TTermCell::kWideTail) continue;
    AppendUtf8(text, cell.ch);
    if (cell.combining != 0) AppendUtf8(text, cell.combining);
  }
  const std::size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

TTermCell TTerminalScreen::Blank() const {
  TTermCell cell;
  // Only the background carries over; an erased cell has no underline, inverse or other flag.
  cell.attrs.bg = attrs_.bg;  // erased cells take the background colour in use
  return cell;
}

void TTerminalScreen::BlankLine(TTermLine& line) const {
  // Sets the length as well as the content, so it also fits a new, empty line or one recycled from
  // the scrollback with another width.
  line.cells.assign(static_cast<std::size_t>(columns_), Blank());
  line.wrapped = false;
}

// Serves both the constructor and ESC c. The scrollback, dropped_ and replies_ are left alone, so
// line numbers a view holds stay valid.
void TTerminalScreen::FullReset() {
  parser_.Reset();
  // Must come before the blanking below, which reads the background from attrs_.
  attrs_ = {};
  main_.assign(static_cast<std::size_t>(rows_), TTermLine{});
  for (TTermLine& line : main_) BlankLine(line);
  alt_ = main_;
  alternate_ = false;
  tabStops_.assign(static_cast<std::size_t>(columns_), false);
  // With 20 columns this sets stops at 8 and 16; column 0 has none.
  for (int c = 8; c < columns_; c += 8) tabStops_[static_cast<std::size_t>(c)] = true;
  cursorRow_ = cursorColumn_ = 0;
  wrapPending_ = false;
  autowrap_ = true;
  originMode_ = insertMode_ = newLineMode_ = false;
  cursorVisible_ = true;
  applicationCursorKeys_ = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  lastPrinted_ = 0;
  // Restoring without an earlier save thus goes to the top left with default attributes.
  saved_ = savedMain_ = Saved{};
  title_.clear();
}

void TTerminalScreen::SetScrollbackLines(std::size_t lines) {
  scrollbackLines_ = lines;
  // Each line removed is counted in dropped_, so Scrollback()[i] keeps the number LinesDropped() +
  // i. A limit of 0 empties the list, and ScrollUp then adds nothing more.
  while (scrollback_.size() > scrollbackLines_) {
    scrollback_.pop_front();
    ++dropped_;
  }
}

void TTerminalScreen::Resize(int columns, int rows) {
  columns = std::max(1, columns);
  rows = std::max(1, rows);
  // Fewer rows: the lines above the cursor that no longer fit scroll off the top.
  if (rows < rows_ && cursorRow_ >= rows) {
    // Going from 24 rows to 10 with the cursor on row 20 scrolls 11 lines off, which puts the
    // cursor on row 9, the new last row.
    const int off = cursorRow_ - rows + 1;
    bottom_ = rows_ - 1;
    top_ = 0;
    // Has to run before columns_ and rows_ change, since scrolling and blanking work on lines of
    // the old size.
    ScrollUp(0, rows_ - 1, off, true);
    cursorRow_ -= off;
  }
  // Both screens change together, so that a later switch finds rows of the right length. Text is
  // cut or padded with default blanks, not wrapped anew.
  for (std::vector<TTermLine>* screen : {&main_, &alt_}) {
    screen->resize(static_cast<std::size_t>(rows));
    for (TTermLine& line : *screen) {
      line.cells.resize(static_cast<std::size_t>(columns), TTermCell{});
      // A wide character cut in half at the new right edge goes.
      TTermCell& last = line.cells.back();
      if (last.ch != TTermCell::kWideTail && TerminalCharWidth(last.ch) == 2) last.ch = U' ';
      if (line.cells.front().ch == TTermCell::kWideTail) line.cells.front().ch = U' ';
    }
  }
  const int oldColumns = columns_;
  columns_ = columns;
  rows_ = rows;
  tabStops_.resize(static_cast<std::size_t>(columns_), false);
  // Stops already set are kept, and only new columns get default ones, from the first multiple of
  // 8 at or after the old width: 88 for 83 columns, 80 for 80.
  for (int c = (oldColumns + 7) / 8 * 8; c < columns_; c += 8) tabStops_[static_cast<std::size_t>(c)] = true;
  top_ = 0;
  bottom_ = rows_ - 1;
  cursorRow_ = std::min(cursorRow_, rows_ - 1);
  cursorColumn_ = std::min(cursorColumn_, columns_ - 1);
  // The saved positions must fit too, as they index cells once they are restored.
  saved_.row = std::min(saved_.row, rows_ - 1);
  saved_.column = std::min(saved_.column, columns_ - 1);
  savedMain_.row = std::min(savedMain_.row, rows_ - 1);
  savedMain_.column = std::min(savedMain_.column, columns_ - 1);
  wrapPending_ = false;
}

// Call this before overwriting a cell. On a tail it blanks both halves; on a left half it blanks
// only the tail, so the caller must then replace the left half itself.
void TTerminalScreen::FixWideAt(int row, int column) {
  std::vector<TTermCell>& cells = Screen()[static_cast<std::size_t>(row)].cells;
  const auto at = static_cast<std::size_t>(column);
  if (cells[at].ch == TTermCell::kWideTail) {
    cells[at].ch = U' ';
    if (at > 0) cells[at - 1].ch = U' ';
  } else if (at + 1 < cells.size() && cells[at + 1].ch == TTermCell::kWideTail) {
    cells[at + 1].ch = U' ';
  }
}

void TTerminalScreen::ClearCells(int row, int from, int to) {
  // Only the two ends can split a wide character, since a pair further in is erased whole. With
  // one on columns 4 and 5, clearing from 5 to 8 also turns column 4 into a space.
  if (from >= to) return;
  FixWideAt(row, from);
  FixWideAt(row, to - 1);
  std::vector<TTermCell>& cells = Screen()[static_cast<std::size_t>(row)].cells;
  std::fill(cells.begin() + from, cells.begin() + to, Blank());
}

void TTerminalScreen::Print(char32_t c) {
  // The steps depend on their order: carry out a wrap left over from the last character, make room
  // for both halves, open a gap in insert mode, repair wide characters about to be hit, then write
  // and move on.
  int width = c < 0x300 ? 1 : TerminalCharWidth(c);
  std::vector<TTermLine>& screen = Screen();
  if (width == 0) {
    // A combining mark: on the character before the cursor.
    int column = wrapPending_ ? cursorColumn_ : cursorColumn_ - 1;
    // At the start of a line there is no character to carry the mark, so it is dropped.
    if (column < 0) return;
    TTermCell* cell = &screen[static_cast<std::size_t>(cursorRow_)].cells[static_cast<std::size_t>(column)];
    // On a tail the mark goes to the left half, which is the cell LineText reads.
    if (cell->ch == TTermCell::kWideTail && column > 0) --cell;
    if (cell->combining == 0) cell->combining = c;
    return;
  }
  if (width > columns_) {
    c = TUtf8Decoder::kReplacement;  // a wide character on a screen one column wide
    width = 1;
  }
  // Wrapping waits for the next character: after a write to the last column the cursor stays
  // there, so a CR LF that follows a full line leaves no empty row. Autowrap is tested as well
  // because RestoreCursor can bring back a pending wrap after the mode was switched off.
  if (wrapPending_ && autowrap_) {
    // Marked before Index, which may scroll; afterwards cursorRow_ would name the new line instead
    // of the one that was full.
    screen[static_cast<std::size_t>(cursorRow_)].wrapped = true;
    cursorColumn_ = 0;
    Index();
  }
  wrapPending_ = false;
  if (width == 2 && cursorColumn_ == columns_ - 1) {
    // No room for both halves: the character goes to the next line (or, without wrapping, one left).
    if (autowrap_) {
      screen[static_cast<std::size_t>(cursorRow_)].wrapped = true;
      ClearCells(cursorRow_, cursorColumn_, columns_);
      cursorColumn_ = 0;
      Index();
    } else {
      // Not negative, since a wide character gets this far only on at least two columns.
      cursorColumn_ = columns_ - 2;
    }
  }
  if (insertMode_) InsertCells(width);
  FixWideAt(cursorRow_, cursorColumn_);
  if (width == 2) FixWideAt(cursorRow_, cursorColumn_ + 1);
  std::vector<TTermCell>& cells = Screen()[static_cast<std::size_t>(cursorRow_)].cells;
  TTermCell& cell = cells[static_cast<std::size_t>(cursorColumn_)];
  cell.ch = c;
  cell.combining = 0;
  cell.attrs = attrs_;
  if (width == 2) {
    TTermCell& tail = cells[static_cast<std::size_t>(cursorColumn_ + 1)];
    tail.ch = TTermCell::kWideTail;
    tail.combining = 0;
    tail.attrs = attrs_;
  }
  lastPrinted_ = c;
  // On 80 columns a wide character at 78 fills the line: the cursor is set to 79 and the wrap
  // becomes pending. Without autowrap the cursor just stays there, and the next narrow character
  // overwrites that cell.
  if (cursorColumn_ + width >= columns_) {
    cursorColumn_ = columns_ - 1;
    wrapPending_ = autowrap_;
  } else {
    cursorColumn_ += width;
  }
}

void TTerminalScreen::InsertCells(int count) {
  std::vector<TTermCell>& cells = Screen()[static_cast<std::size_t>(cursorRow_)].cells;
  // Callers pass at least 1, and a larger count is cut to what is left of the line.
  count = std::min(count, columns_ - cursorColumn_);
  // A wide character that starts at the cursor moves on whole; one the cursor cuts in half goes.
  if (cells[static_cast<std::size_t>(cursorColumn_)].ch == TTermCell::kWideTail) FixWideAt(cursorRow_, cursorColumn_);
  // What goes past the right edge is lost; a wide character cut there with it (its left half
  // would land in the last column).
  const int last = columns_ - count - 1;
  // With 10 columns, the cursor at 3 and a count of 2, cells 3..7 move to 5..9. If column 8 holds
  // a tail, its left half in column 7 would end up alone in column 9, so it becomes a space first.
  if (last >= cursorColumn_ && cells[static_cast<std::size_t>(last + 1)].ch == TTermCell::kWideTail)
    cells[static_cast<std::size_t>(last)].ch = U' ';
  // Source and target overlap and the cells move right, so the copy has to run from the end.
  std::copy_backward(cells.begin() + cursorColumn_, cells.end() - count, cells.end());
  std::fill(cells.begin() + cursorColumn_, cells.begin() + cursorColumn_ + count, Blank());
}

void TTerminalScreen::DeleteCells(int count) {
  std::vector<TTermCell>& cells = Screen()[static_cast<std::size_t>(cursorRow_)].cells;
  count = std::min(count, columns_ - cursorColumn_);
  // Repairs both ends of the deleted stretch before the shift. With the cursor at 3 and a count of
  // 2, a wide character on columns 4 and 5 would otherwise leave its tail to slide into column 3.
  FixWideAt(cursorRow_, cursorColumn_);
  FixWideAt(cursorRow_, cursorColumn_ + count - 1);
  std::copy(cells.begin() + cursorColumn_ + count, cells.end(), cells.begin() + cursorColumn_);
  std::fill(cells.end() - count, cells.end(), Blank());
}

// Scrolls only when the cursor is on the region's bottom row. Below the region it moves down to
// the screen's last row and stops there. The column and the pending wrap are left to the caller.
void TTerminalScreen::Index() {
  if (cursorRow_ == bottom_)
    ScrollUp(top_, bottom_, 1, true);
  else if (cursorRow_ < rows_ - 1)
    ++cursorRow_;
}

void TTerminalScreen::ReverseIndex() {
  // The mirror of Index: the region scrolls only from its top row, and above it the cursor stops
  // at row 0.
  if (cursorRow_ == top_)
    ScrollDown(top_, bottom_, 1);
  else if (cursorRow_ > 0)
    --cursorRow_;
}

void TTerminalScreen::ScrollUp(int top, int bottom, int count, bool toScrollback) {
  count = std::min(count, bottom - top + 1);
  if (count <= 0) return;
  std::vector<TTermLine>& screen = Screen();
  const auto first = screen.begin() + top;
  // Brings the lines that leave to the bottom of the region, where the loop replaces them. For
  // rows 2..6 and a count of 2, rows 4..6 move to 2..4 and the old 2 and 3 land on 5 and 6.
  std::rotate(first, first + count, screen.begin() + bottom + 1);
  // Lines are kept only when they leave the very top of the main screen; a region that starts
  // lower, the alternate screen or a limit of 0 discards them.
  const bool keep = toScrollback && top == 0 && !alternate_ && scrollbackLines_ > 0;
  // Runs from the line that was topmost, so that the scrollback stays oldest first.
  for (int row = bottom - count + 1; row <= bottom; ++row) {
    TTermLine& line = screen[static_cast<std::size_t>(row)];
    if (keep) {
      // The line goes to the scrollback; the oldest one there, if it is full, makes the new blank.
      TTermLine reused;
      // Removing one before adding one keeps the list within its limit.
      if (scrollback_.size() >= scrollbackLines_) {
        reused = std::move(scrollback_.front());
        scrollback_.pop_front();
        ++dropped_;
      }
      scrollback_.push_back(std::move(line));
      line = std::move(reused);
    }
    BlankLine(line);
  }
}

void TTerminalScreen::ScrollDown(int top, int bottom, int count) {
  count = std::min(count, bottom - top + 1);
  if (count <= 0) return;
  std::vector<TTermLine>& screen = Screen();
  // For rows 2..6 and a count of 2, rows 2..4 move to 4..6, and the old 5 and 6 come round to 2
  // and 3 to be blanked.
  std::rotate(screen.begin() + top, screen.begin() + bottom + 1 - count, screen.begin() + bottom + 1);
  for (int row = top; row < top + count; ++row) BlankLine(screen[static_cast<std::size_t>(row)]);
}

// Takes positions counted from 0 and clamps them. In origin mode with a region of rows 5..10, row
// 0 becomes 5 and row 99 becomes 10.
void TTerminalScreen::MoveTo(int row, int column) {
  if (originMode_)
    cursorRow_ = std::clamp(row + top_, top_, bottom_);
  else
    cursorRow_ = std::clamp(row, 0, rows_ - 1);
  cursorColumn_ = std::clamp(column, 0, columns_ - 1);
  wrapPending_ = false;
}

void TTerminalScreen::Tab(int count) {
  wrapPending_ = false;
  for (; count > 0; --count) {
    // Starts one past the cursor, so a stop under it does not hold it. When no stop follows, the
    // last column serves as one.
    int c = cursorColumn_ + 1;
    while (c < columns_ - 1 && !tabStops_[static_cast<std::size_t>(c)]) ++c;
    cursorColumn_ = std::min(c, columns_ - 1);
  }
}

void TTerminalScreen::Execute(char32_t control) {
  switch (control) {
    case 0x08:  // BS
      // Stops at column 0 and does not go back to the line above.
      if (cursorColumn_ > 0) --cursorColumn_;
      wrapPending_ = false;
      return;
    case 0x09:  // HT
      Tab(1);
      return;
    case 0x0A:  // LF, VT, FF
    case 0x0B:
    case 0x0C:
      Index();
      if (newLineMode_) cursorColumn_ = 0;
      wrapPending_ = false;
      return;
    case 0x0D:  // CR
      cursorColumn_ = 0;
      wrapPending_ = false;
      return;
    default:  // BEL, SO, SI and the rest: nothing to draw
      return;
  }
}

// There is a single slot, shared by ESC 7, CSI s and mode 1048, so a new save replaces the last
// one.
void TTerminalScreen::SaveCursor() { saved_ = {cursorRow_, cursorColumn_, wrapPending_, originMode_, attrs_}; }

void TTerminalScreen::RestoreCursor() {
  cursorRow_ = std::min(saved_.row, rows_ - 1);
  cursorColumn_ = std::min(saved_.column, columns_ - 1);
  wrapPending_ = saved_.wrapPending;
  originMode_ = saved_.originMode;
  attrs_ = saved_.attrs;
}

void TTerminalScreen::EscDispatch(std::string_view intermediates, char32_t final) {
  if (!intermediates.empty()) return;  // character sets and the like: nothing this screen draws
  switch (final) {
    case '7': SaveCursor(); return;
    case '8': RestoreCursor(); return;
    case 'D':
      Index();
      wrapPending_ = false;
      return;
    case 'E':
      cursorColumn_ = 0;
      Index();
      wrapPending_ = false;
      return;
    case 'H': tabStops_[static_cast<std::size_t>(cursorColumn_)] = true; return;
    case 'M':
      ReverseIndex();
      wrapPending_ = false;
      return;
    case 'c': FullReset(); return;
    default: return;
  }
}

void TTerminalScreen::SwitchScreen(bool alternate) {
  // Asking for the screen already shown does nothing, so a repeated switch to the alternate one
  // does not wipe it.
  if (alternate == alternate_) return;
  alternate_ = alternate;
  // The alternate screen starts blank each time, while the main one keeps its lines for the
  // return. The cursor is shared and does not move here.
  if (alternate_)
    for (TTermLine& line : alt_) BlankLine(line);
}

void TTerminalScreen::SetMode(char marker, const TVtParams& params, bool on) {
  // One sequence may switch several modes: CSI ? 7 ; 25 h turns on both autowrap and the cursor.
  for (int i = 0; i < params.count; ++i) {
    const std::uint32_t mode = params.value[i];
    if (marker == 0) {
      if (mode == 4) insertMode_ = on;
      if (mode == 20) newLineMode_ = on;
      continue;
    }
    if (marker != '?') return;
    switch (mode) {
      case 1: applicationCursorKeys_ = on; break;  // DECCKM
      case 6:
        originMode_ = on;
        // MoveTo reads originMode_, so the flag must be set first for the cursor to land on the
        // right origin.
        MoveTo(0, 0);
        break;
      case 7:
        autowrap_ = on;
        if (!on) wrapPending_ = false;
        break;
      case 25: cursorVisible_ = on; break;
      case 47:
      case 1047: SwitchScreen(on); break;
      case 1048:
        if (on)
          SaveCursor();
        else
          RestoreCursor();
        break;
      case 1049:
        if (on) {
          // Kept apart from saved_, which a program on the alternate screen may overwrite with ESC
          // 7. A second 1049 leaves the first save as it is.
          if (!alternate_) savedMain_ = {cursorRow_, cursorColumn_, wrapPending_, originMode_, attrs_};
          SwitchScreen(true);
        } else if (alternate_) {
          SwitchScreen(false);
          // The main screen's position goes into the common slot, so RestoreCursor can bring it
          // back; an ESC 8 after that finds the same one.
          saved_ = savedMain_;
          RestoreCursor();
        }
        break;
      default: break;
    }
  }
}

// Works through the parameters from left to right, each changing attrs_: "1;31" adds bold and sets
// the foreground to index 1. A sequence without parameters resets everything, like 0.
void TTerminalScreen::SelectGraphicRendition(const TVtParams& p) {
  if (p.count == 0) {
    attrs_ = {};
    return;
  }
  for (int i = 0; i < p.count; ++i) {
    if (p.sub[i]) continue;  // a sub-parameter of something this screen does not know
    const std::uint32_t v = p.value[i];
    // How many sub-parameters (after ':') follow parameter i.
    int subs = 0;
    while (i + 1 + subs < p.count && p.sub[i + 1 + subs]) ++subs;
    switch (v) {
      case 0: attrs_ = {}; break;
      case 1: attrs_.flags |= TTermAttrs::Bold; break;
      case 2: attrs_.flags |= TTermAttrs::Faint; break;
      case 3: attrs_.flags |= TTermAttrs::Italic; break;
      case 4:
        // 4:0 is no underline; 4:1 to 4:5 are kinds of underline, all drawn as one.
        if (subs > 0 && p.value[i + 1] == 0)
          attrs_.flags &= static_cast<std::uint8_t>(~TTermAttrs::Underline);
        else
          attrs_.flags |= TTermAttrs::Underline;
        break;
      case 7: attrs_.flags |= TTermAttrs::Inverse; break;
      case 22: attrs_.flags &= static_cast<std::uint8_t>(~(TTermAttrs::Bold | TTermAttrs::Faint)); break;
      case 23: attrs_.flags &= static_cast<std::uint8_t>(~TTermAttrs::Italic); break;
      case 24: attrs_.flags &= static_cast<std::uint8_t>(~TTermAttrs::Underline); break;
      case 27: attrs_.flags &= static_cast<std::uint8_t>(~TTermAttrs::Inverse); break;
      case 39: attrs_.fg = {}; break;
      case 49: attrs_.bg = {}; break;
      case 38:
      case 48:
      case 58: {
        // An extended colour: 38;5;N or 38;2;R;G;B, or with ':' (38:5:N, 38:2::R:G:B, 38:2:R:G:B).
        TTermColour colour;
        bool ok = false;
        if (subs > 0) {
          // Here the sub-parameters mark the end of the colour. 38:2::10:20:30 is stored as 38, 2,
          // 0, 10, 20, 30, so five follow and red is at i + 3; without the empty field four follow
          // and red is at i + 2.
          const std::uint32_t kind = p.value[i + 1];
          if (kind == 5 && subs >= 2 && p.value[i + 2] <= 255) {
            colour = TTermColour::Index(static_cast<std::uint8_t>(p.value[i + 2]));
            ok = true;
          } else if (kind == 2 && subs >= 4) {
            const int first = subs >= 5 ? i + 3 : i + 2;  // after the colour space's number, when given
            ok = p.value[first] <= 255 && p.value[first + 1] <= 255 && p.value[first + 2] <= 255;
            colour = TTermColour::FromRgb(static_cast<std::uint8_t>(p.value[first]),
                                          static_cast<std::uint8_t>(p.value[first + 1]),
                                          static_cast<std::uint8_t>(p.value[first + 2]));
          }
          i += subs;
        } else {
          // With ';' nothing marks the end, so the kind decides how many values belong to the
          // colour. In 38;5;196;1 two are taken, and the 1 is then read as bold.
          const std::uint32_t kind = p.Get(i + 1, 0);
          if (kind == 5 && i + 2 < p.count) {
            // A value above 255 is still read past, but ok stays false and the present colour does
            // not change.
            ok = p.value[i + 2] <= 255;
            colour = TTermColour::Index(static_cast<std::uint8_t>(std::min<std::uint32_t>(p.value[i + 2], 255)));
            i += 2;
          } else if (kind == 2 && i + 4 < p.count) {
            ok = p.value[i + 2] <= 255 && p.value[i + 3] <= 255 && p.value[i + 4] <= 255;
            colour = TTermColour::FromRgb(static_cast<std::uint8_t>(std::min<std::uint32_t>(p.value[i + 2], 255)),
                                          static_cast<std::uint8_t>(std::min<std::uint32_t>(p.value[i + 3], 255)),
                                          static_cast<std::uint8_t>(std::min<std::uint32_t>(p.value[i + 4], 255)));
            i += 4;
          } else {
            // How many values to skip is unknown here, and reading on could take a colour's
            // numbers for attributes.
            return;  // not a colour this screen can read: the rest of the SGR with it
          }
        }
        if (ok && v == 38) attrs_.fg = colour;
        if (ok && v == 48) attrs_.bg = colour;
        break;  // 58, the underline's colour, is read past and not drawn
      }
      default:
        if (v >= 30 && v <= 37)
          attrs_.fg = TTermColour::Index(static_cast<std::uint8_t>(v - 30));
        else if (v >= 40 && v <= 47)
          attrs_.bg = TTermColour::Index(static_cast<std::uint8_t>(v - 40));
        else if (v >= 90 && v <= 97)
          attrs_.fg = TTermColour::Index(static_cast<std::uint8_t>(v - 90 + 8));
        else if (v >= 100 && v <= 107)
          attrs_.bg = TTermColour::Index(static_cast<std::uint8_t>(v - 100 + 8));
        break;  // blink, conceal, strike-through, fonts: not drawn
    }
    // The colour branch has already moved i past its own values; the others skip their
    // sub-parameters here, so "4:3;1" goes on at the 1.
    i += v == 38 || v == 48 || v == 58 ? 0 : subs;
  }
}

void TTerminalScreen::CsiDispatch(char marker, const TVtParams& p, std::string_view intermediates, char32_t final) {
  if (!intermediates.empty()) return;  // DECSCUSR and the like: nothing this screen draws
  // Absent or 0 counts as 1, so n lies between 1 and 65535 and adding it to a position cannot
  // overflow an int.
  const int n = static_cast<int>(p.Get(0, 1));
  if (marker == '?') {
    if (final == 'h' || final == 'l') SetMode(marker, p, final == 'h');
    return;
  }
  if (marker != 0) return;  // secondary attributes and other private sequences
  switch (final) {
    case 'A':
      // With a region of rows 5..10, CSI 9 A from row 7 stops at 5, while from row 3, above the
      // region, it goes to 0.
      cursorRow_ = std::max(TopLimit(), cursorRow_ - n);
      wrapPending_ = false;
      return;
    case 'B':
      cursorRow_ = std::min(BottomLimit(), cursorRow_ + n);
      wrapPending_ = false;
      return;
    case 'C':
      cursorColumn_ = std::min(columns_ - 1, cursorColumn_ + n);
      wrapPending_ = false;
      return;
    case 'D':
      cursorColumn_ = std::max(0, std::min(cursorColumn_, columns_ - 1) - n);
      wrapPending_ = false;
      return;
    case 'E':
      cursorRow_ = std::min(BottomLimit(), cursorRow_ + n);
      cursorColumn_ = 0;
      wrapPending_ = false;
      return;
    case 'F':
      cursorRow_ = std::max(TopLimit(), cursorRow_ - n);
      cursorColumn_ = 0;
      wrapPending_ = false;
      return;
    case 'G':
    case '`':
      // Positions in a sequence count from 1, the fields here from 0.
      cursorColumn_ = std::min(columns_ - 1, n - 1);
      wrapPending_ = false;
      return;
    case 'd': MoveTo(n - 1, cursorColumn_); return;
    case 'H':
    case 'f': MoveTo(static_cast<int>(p.Get(0, 1)) - 1, static_cast<int>(p.Get(1, 1)) - 1); return;
    case 'I': Tab(std::min(n, columns_)); return;
    case 'Z':
      wrapPending_ = false;
      for (int k = std::min(n, columns_); k > 0 && cursorColumn_ > 0; --k) {
        --cursorColumn_;
        while (cursorColumn_ > 0 && !tabStops_[static_cast<std::size_t>(cursorColumn_)]) --cursorColumn_;
      }
      return;
    case 'J': {
      const std::uint32_t what = p.Get(0, 0);
      wrapPending_ = false;
      if (what == 0) {
        // The cell under the cursor is erased both by 0 (to the end) and by 1 (from the start);
        // the cursor itself does not move.
        ClearCells(cursorRow_, cursorColumn_, columns_);
        for (int r = cursorRow_ + 1; r < rows_; ++r) ClearCells(r, 0, columns_);
      } else if (what == 1) {
        for (int r = 0; r < cursorRow_; ++r) ClearCells(r, 0, columns_);
        ClearCells(cursorRow_, 0, cursorColumn_ + 1);
      } else if (what == 2) {
        for (int r = 0; r < rows_; ++r) ClearCells(r, 0, columns_);
      } else if (what == 3) {
        // Counting the erased lines as dropped lets the numbers of later lines go on from where
        // they were.
        dropped_ += scrollback_.size();
        scrollback_.clear();
      }
      return;
    }
    case 'K': {
      const std::uint32_t what = p.Get(0, 0);
      wrapPending_ = false;
      if (what == 0) ClearCells(cursorRow_, cursorColumn_, columns_);
      if (what == 1) ClearCells(cursorRow_, 0, cursorColumn_ + 1);
      if (what == 2) ClearCells(cursorRow_, 0, columns_);
      return;
    }
    case 'L':
    case 'M':
      // Lines are inserted or deleted from the cursor's row to the bottom of the region, so
      // outside it the request has no meaning. Lines deleted by 'M' do not go to the scrollback.
      if (cursorRow_ < top_ || cursorRow_ > bottom_) return;
      if (final == 'L')
        ScrollDown(cursorRow_, bottom_, n);
      else
        ScrollUp(cursorRow_, bottom_, n);
      cursorColumn_ = 0;
      wrapPending_ = false;
      return;
    case '@':
      InsertCells(n);
      wrapPending_ = false;
      return;
    case 'P':
      DeleteCells(n);
      wrapPending_ = false;
      return;
    case 'X':
      // Erases in place; unlike 'P', nothing to the right moves.
      ClearCells(cursorRow_, cursorColumn_, std::min(columns_, cursorColumn_ + n));
      wrapPending_ = false;
      return;
    case 'S': ScrollUp(top_, bottom_, n, true); return;
    case 'T': ScrollDown(top_, bottom_, n); return;
    case 'b':
      // REP: the last character again, at most a screen's worth.
      if (lastPrinted_ != 0)
        for (int k = std::min(n, columns_ * rows_); k > 0; --k) Print(lastPrinted_);
      return;
    case 'g':
      // 0 removes the stop in the cursor's column, 3 removes them all.
      if (p.Get(0, 0) == 0) tabStops_[static_cast<std::size_t>(cursorColumn_)] = false;
      if (p.Get(0, 0) == 3) std::fill(tabStops_.begin(), tabStops_.end(), false);
      return;
    case 'h':
    case 'l': SetMode(0, p, final == 'h'); return;
    case 'm': SelectGraphicRendition(p); return;
    case 'n':
      if (p.Get(0, 0) == 5) replies_ += "\x1B[0n";
      if (p.Get(0, 0) == 6) {
        // Big enough for any two ints: at most 11 characters each, four fixed ones and the
        // terminating zero.
        char report[32];
        // Reported from 1 and, in origin mode, relative to the region's top, so sending the same
        // numbers back with CSI H returns to this place.
        std::snprintf(report, sizeof report, "\x1B[%d;%dR", cursorRow_ - (originMode_ ? top_ : 0) + 1,
                      cursorColumn_ + 1);
        replies_ += report;
      }
      return;
    case 'c':
      if (p.Get(0, 0) == 0) replies_ += "\x1B[?1;2c";  // a VT100 with advanced video
      return;
    case 'r': {
      const int top = static_cast<int>(p.Get(0, 1)) - 1;
      // A bottom beyond the screen is cut to it: "5;30" on 24 rows gives rows 4 to 23. A region of
      // fewer than two rows is ignored and the cursor stays; CSI r alone selects the whole screen
      // if it has more than one row.
      const int bottom = std::min(static_cast<int>(p.Get(1, static_cast<std::uint32_t>(rows_))), rows_) - 1;
      if (top < bottom) {
        top_ = top;
        bottom_ = bottom;
        // After the new margins are set, because in origin mode the home position is the region's
        // top.
        MoveTo(0, 0);
      }
      return;
    }
    case 's':
      if (p.count == 0) SaveCursor();
      return;
    case 'u': RestoreCursor(); return;
    default: return;
  }
}

// "0;abc" sets the title to "abc", and "2;" alone clears it. The text is copied because the view
// ends with this call.
void TTerminalScreen::OscDispatch(std::string_view text) {
  // "0;title" and "2;title" name the window; everything else (colours, links, the clipboard) is
  // not for this screen.
  if (text.size() >= 2 && (text[0] == '0' || text[0] == '2') && text[1] == ';') title_ = std::string(text.substr(2));
}
