#include "MemoModel.h"

#include "Ansi.h"

#include <algorithm>
#include <cstring>

namespace {

// Letters, digits and the underscore: what a double click selects and a word move jumps over.
bool IsWordByte(std::uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' ||
         (b >= 0xC0 && b != 0xD7 && b != 0xF7) || b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9A || b == 0x9C ||
         b == 0x9E || b == 0x9F;
}

bool IsHighSurrogate(char16_t ch) { return (ch & 0xFC00) == 0xD800; }
bool IsLowSurrogate(char16_t ch) { return (ch & 0xFC00) == 0xDC00; }

}  // namespace

TMemoModel::TMemoModel() { lines_.push_back({0, 0}); }

// ---- Text and index ------------------------------------------------------------------------------

void TMemoModel::Clear() {
  text_.clear();
  text_.shrink_to_fit();
  dead_ = 0;
  lines_.assign(1, Line{0, 0});
  lines_.shrink_to_fit();
  deadLines_ = 0;
  rowEnd_ = 1;
  caret_ = anchor_ = 0;
  caretRowEnd_ = false;
  wantedX_ = -1;
  openStart_ = openEnd_ = -1;
  Notify(true);
}

std::int64_t TMemoModel::LineOf(std::int64_t position) const {
  const auto first = lines_.begin() + deadLines_;
  const auto it = std::upper_bound(first, lines_.end(), position + dead_,
                                   [](std::int64_t at, const Line& line) { return at < line.start; });
  return std::clamp<std::int64_t>((it - first) - 1, 0, LineCount() - 1);
}

// Stored row numbers are not renumbered when the front is dropped, so the row asked for is shifted
// by RowBase() before the search.
std::int64_t TMemoModel::LineAtRow(std::int64_t row) const {
  const auto first = lines_.begin() + deadLines_;
  const auto it = std::upper_bound(first, lines_.end(), row + RowBase(),
                                   [](std::int64_t at, const Line& line) { return at < line.row; });
  return std::clamp<std::int64_t>((it - first) - 1, 0, LineCount() - 1);
}

void TMemoModel::Replace(std::int64_t from, std::int64_t to, std::string_view bytes) {
  const std::int64_t first = LineOf(from);
  const std::int64_t last = LineOf(to);
  text_.replace(static_cast<std::size_t>(dead_ + from), static_cast<std::size_t>(to - from), bytes.data(),
                bytes.size());
  const std::int64_t delta = static_cast<std::int64_t>(bytes.size()) - (to - from);
  Reindex(first, last, delta);
  // The open line moves with an edit before it (one that leaves the line break before it alone),
  // stays for one after its own line break, and is forgotten when an edit touches it.
  if (openStart_ >= 0) {
    if (to < openStart_) {
      openStart_ += delta;
      openEnd_ += delta;
    } else if (from <= openEnd_) {
      openStart_ = openEnd_ = -1;
    }
  }
}

void TMemoModel::Reindex(std::int64_t firstLine, std::int64_t lastLine, std::int64_t delta) {
  // Lines firstLine..lastLine held the replaced text; the text from the start of the first to the
  // end of the last (moved by delta) is split into lines anew, and the lines after it move.
  const std::size_t firstIndex = Index(firstLine);
  const std::size_t endIndex = Index(lastLine) + 1;
  const std::int64_t rowsBefore = lines_[firstIndex].row;
  const std::int64_t rowsAfterOld = RowAfter(lastLine);
  const std::int64_t begin = lines_[firstIndex].start;
  const std::int64_t end =
      endIndex < lines_.size() ? lines_[endIndex].start + delta - 1 : static_cast<std::int64_t>(text_.size());

  std::vector<Line> fresh;
  std::int64_t row = rowsBefore;
  std::int64_t lineStart = begin;
  const char* const text = text_.data();
  for (;;) {
    const void* brk = std::memchr(text + lineStart, '\n', static_cast<std::size_t>(end - lineStart));
    const std::int64_t lineEnd = brk ? static_cast<const char*>(brk) - text : end;
    fresh.push_back({lineStart, row});
    if (rowsCounted_) row += CountRows(lineStart - dead_, lineEnd - dead_);
    if (!brk) break;
    lineStart = lineEnd + 1;
  }
  const std::int64_t rowDelta = rowsCounted_ ? row - rowsAfterOld : 0;

  const auto at = lines_.begin() + static_cast<std::ptrdiff_t>(firstIndex);
  const std::size_t common = std::min(endIndex - firstIndex, fresh.size());
  const auto commonEnd = fresh.begin() + static_cast<std::ptrdiff_t>(common);
  std::copy(fresh.begin(), commonEnd, at);
  if (fresh.size() > common)
    lines_.insert(at + static_cast<std::ptrdiff_t>(common), commonEnd, fresh.end());
  else
    lines_.erase(at + static_cast<std::ptrdiff_t>(common), lines_.begin() + static_cast<std::ptrdiff_t>(endIndex));
  for (auto it = lines_.begin() + static_cast<std::ptrdiff_t>(firstIndex + fresh.size()); it != lines_.end(); ++it) {
    it->start += delta;
    it->row += rowDelta;
  }
  rowEnd_ += rowDelta;
}

void TMemoModel::DropFront(std::int64_t chars) {
  if (chars <= 0) return;
  const std::int64_t line = LineOf(chars);
  if (LineStart(line) != chars) {
    // Everything goes (the cut lies past the text's last line break).
    if (rowsCounted_) rowsDropped_ += RowCount();
    lines_.back().start = static_cast<std::int64_t>(text_.size());
    dead_ = static_cast<std::int64_t>(text_.size());
    deadLines_ = static_cast<std::int64_t>(lines_.size()) - 1;
    rowEnd_ = lines_.back().row + 1;
    caret_ = anchor_ = 0;
    openStart_ = openEnd_ = -1;
  } else {
    if (rowsCounted_) rowsDropped_ += LineRow(line);
    if (openStart_ >= 0) {
      openStart_ -= chars;
      openEnd_ -= chars;
      if (openStart_ < 0) openStart_ = openEnd_ = -1;
    }
    dead_ += chars;
    deadLines_ += line;
    caret_ = std::max<std::int64_t>(0, caret_ - chars);
    anchor_ = std::max<std::int64_t>(0, anchor_ - chars);
  }
  Compact();
}

void TMemoModel::Compact() {
  // The dead front is given back once it is larger than the live text, so each character is moved
  // at most about once more on average.
  if (dead_ > (1 << 16) && dead_ > static_cast<std::int64_t>(text_.size()) / 2) {
    // Line starts count from the start of text_, dead bytes included, so they all move down with
    // it. Positions held by callers count from the live text and stay valid.
    text_.erase(0, static_cast<std::size_t>(dead_));
    for (Line& line : lines_) line.start -= dead_;
    dead_ = 0;
  }
  if (deadLines_ > 1024 && deadLines_ > static_cast<std::int64_t>(lines_.size()) / 2) {
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(deadLines_));
    deadLines_ = 0;
  }
}

// ---- Appending -----------------------------------------------------------------------------------

void TMemoModel::AppendLinesKeepingCaret(std::initializer_list<std::string_view> lines) {
  AppendLines(lines.begin(), lines.size(), true);
}

void TMemoModel::AppendLines(std::initializer_list<std::string_view> lines) {
  AppendLines(lines.begin(), lines.size(), false);
}

void TMemoModel::AppendLines(const std::string_view* lines, std::size_t count, bool keepCaret) {
  if (!keepCaret) {
    AppendQuietly(lines, count);
    caret_ = anchor_ = Length();
    caretRowEnd_ = false;
    wantedX_ = -1;
    Notify(true);
    return;
  }
  // Put the caret and the selection back where they were, less what trimming took from the front.
  // Each line adds itself and one line break.
  const std::int64_t before = Length();
  const std::int64_t caret = caret_, anchor = anchor_;
  std::int64_t added = 0;
  for (std::size_t i = 0; i < count; ++i) added += static_cast<std::int64_t>(lines[i].size()) + 1;
  AppendLines(lines, count, false);
  const std::int64_t dropped = before + added - Length();
  SetCaret(std::max<std::int64_t>(0, anchor - dropped), false);
  if (caret != anchor) SetCaret(std::max<std::int64_t>(0, caret - dropped), true);
}

void TMemoModel::AppendQuietly(const std::string_view* lines, std::size_t count) {
  // The text ends in a line break exactly when its last line is empty (an empty text counts too).
  if (count == 0) return;
  bool endsInBreak = Length() == 0 || text_.back() == '\n';

  pending_.clear();  // keeps the capacity
  std::int64_t newestStart = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view line = lines[i];
    const auto at = static_cast<std::int64_t>(pending_.size());
    newestStart = endsInBreak ? at : at + 1;
    if (!endsInBreak) pending_ += '\n';
    pending_.append(line);
    if (endsInBreak) pending_ += '\n';
    // After a line with a break before it the text ends with that line, unless the line is empty.
    endsInBreak = endsInBreak || line.empty();
  }

  if (scrollback_ > 0) TrimForAppend(newestStart);
  Replace(Length(), Length(), pending_);
}

void TMemoModel::AppendWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open,
                                    bool keepCaret) {
  std::size_t first = 0;
  if (openStart_ >= 0 && (!closed.empty() || !open.empty())) {
    // The open line shown before becomes its whole text, or what there is of it now, in its place.
    const std::int64_t from = openStart_, to = openEnd_;
    const std::string_view now = closed.empty() ? open : closed.front();
    if (!closed.empty()) first = 1;
    openStart_ = openEnd_ = -1;
    const std::int64_t caret = caret_, anchor = anchor_;
    Replace(from, to, now);
    if (closed.empty()) {
      openStart_ = from;
      openEnd_ = from + static_cast<std::int64_t>(now.size());
    }
    // A place after the line moves with it; one inside it stays inside it.
    const auto moved = [&](std::int64_t at) {
      return at >= to ? at + static_cast<std::int64_t>(now.size()) - (to - from)
                      : std::min<std::int64_t>(at, from + static_cast<std::int64_t>(now.size()));
    };
    caret_ = moved(caret);
    anchor_ = moved(anchor);
  }
  const bool appendOpen = !open.empty() && openStart_ < 0;
  rest_.assign(closed.begin() + static_cast<std::ptrdiff_t>(first), closed.end());
  if (appendOpen) rest_.push_back(open);
  AppendLines(rest_.data(), rest_.size(), keepCaret);
  if (appendOpen) {
    // The newest line stays whole; it ends at the text's end, or before its final line break.
    openEnd_ = Length() > 0 && Text().back() == '\n' ? Length() - 1 : Length();
    openStart_ = openEnd_ - static_cast<std::int64_t>(open.size());
  } else if (open.empty()) {
    openStart_ = openEnd_ = -1;
  }
}

void TMemoModel::PrepareForAppends(std::size_t bytes) {
  // Writing the bytes past the end touches their pages; the capacity stays when the text shrinks back.
  const std::size_t size = text_.size();
  const std::size_t end = size + bytes;
  if (text_.data() == preparedBuffer_ && end <= preparedEnd_) return;  // still ready
  text_.resize(end);
  text_.resize(size);
  // Taken after the resizing, which may have moved the buffer.
  preparedBuffer_ = text_.data();
  preparedEnd_ = end;
}

// Cuts at whole lines, so usually more than the excess goes. With a bound of 10, "abc\ndef\n" held
// and "ghij\n" pending, the excess is 3, the cut falls at 4 and 9 characters remain.
void TMemoModel::TrimForAppend(std::int64_t newestStart) {
  const std::int64_t held = Length();
  const std::int64_t excess = held + static_cast<std::int64_t>(pending_.size()) - scrollback_;
  if (excess <= 0) return;

  // Seen as one text, the held text followed by the pending one: what goes is everything up to the
  // first line end at or after `excess` characters, but never the newest line.
  std::int64_t cut = -1;
  if (excess <= held) {
    // The last character that has to go decides the line. Looking up `excess` itself would drop
    // one line too many when the excess ends exactly after a break.
    const std::int64_t line = LineOf(excess - 1);
    if (line + 1 < LineCount()) cut = LineStart(line + 1);  // just after its break
  }
  if (cut < 0) {
    // The cut lies in the pending text (the held text's last line ends with the pending text's
    // leading break, if it has one).
    const auto from = static_cast<std::size_t>(std::max<std::int64_t>(0, excess - held - 1));
    const std::size_t lineEnd = pending_.find('\n', from);
    cut = lineEnd == std::string::npos ? held + static_cast<std::int64_t>(pending_.size())
                                       : held + static_cast<std::int64_t>(lineEnd) + 1;
  }
  // A newest line longer than the bound stays whole, so the text may then exceed scrollback_.
  cut = std::min(cut, held + newestStart);
  DropFront(std::min(cut, held));
  if (cut > held) pending_.erase(0, static_cast<std::size_t>(cut - held));
}

// ---- Rows ----------------------------------------------------------------------------------------

void TMemoModel::Relayout() {
  // Numbering starts from the present base rather than from 0, in line with the entries that are
  // already dead.
  std::int64_t row = RowBase();
  const std::int64_t count = LineCount();
  for (std::int64_t line = 0; line < count; ++line) {
    Line& l = lines_[Index(line)];
    l.row = row;
    row += CountRows(l.start - dead_, LineEnd(line));
  }
  rowEnd_ = row;
  rowsCounted_ = true;
}

std::int64_t TMemoModel::CountRows(std::int64_t begin, std::int64_t end) const {
  std::int64_t rows = 0;
  ForEachRow(begin, end, [&rows](const TMemoRow&) {
    ++rows;
    return true;
  });
  return rows;
}

std::vector<std::int64_t> TMemoModel::RowStarts(std::int64_t line) const {
  std::vector<std::int64_t> starts;
  if (!rowsCounted_) return starts;
  ForEachRowOfLine(line, [&](const TMemoRow& row) {
    starts.push_back(row.begin);
    return true;
  });
  return starts;
}

// A position where a line wraps is both the end of one row and the start of the next. With rows 0
// to 4 and 4 to 8, position 4 gives the second row, or the first when `rowEnd` is set. The line's
// last row takes whatever is left, its end included.
std::int64_t TMemoModel::RowOfPosition(std::int64_t position, TMemoRow* rowOut, bool rowEnd) const {
  const std::int64_t line = LineOf(position);
  std::int64_t row = LineRow(line);
  TMemoRow found{position, position, false};
  ForEachRowOfLine(line, [&](const TMemoRow& r) {
    if (position < r.end || !r.wrapped || (rowEnd && position == r.end)) {
      found = r;
      return false;
    }
    ++row;
    return true;
  });
  if (rowOut) *rowOut = found;
  return row;
}

double TMemoModel::XOf(const TMemoRow& row, std::int64_t position) const {
  const char* const text = text_.data() + dead_;
  double x = 0;
  for (std::int64_t i = row.begin; i < position; ++i) x += Advance(static_cast<std::uint8_t>(text[i]));
  return x;
}

TMemoSpot TMemoModel::NearestInRow(const TMemoRow& row, double x) const {
  const char* const text = text_.data() + dead_;
  double left = 0;
  for (std::int64_t i = row.begin; i < row.end; ++i) {
    const double w = Advance(static_cast<std::uint8_t>(text[i]));
    // The middle of a character decides: for a width of 8, an x of 3 falls before it and an x of 4
    // after it.
    if (x < left + w / 2) return {i, false};
    left += w;
  }
  // Past the last character of a wrapped row the spot is marked as a row end; without the mark it
  // would show at the start of the row below.
  return {row.end, row.wrapped};
}

TMemoSpot TMemoModel::SpotOnRow(std::int64_t target, double x) const {
  const std::int64_t line = LineAtRow(target);
  std::int64_t row = LineRow(line);
  TMemoSpot found{LineEnd(line), false};
  ForEachRowOfLine(line, [&](const TMemoRow& r) {
    if (row++ < target) return true;
    found = NearestInRow(r, x);
    return false;
  });
  return found;
}

// ---- Caret and selection -------------------------------------------------------------------------

void TMemoModel::Place(TMemoSpot to, bool select) {
  caret_ = std::clamp<std::int64_t>(to.position, 0, Length());
  // The mark holds for the exact position asked for, so it is dropped when clamping moved the
  // caret.
  caretRowEnd_ = to.rowEnd && caret_ == to.position;
  if (!select) anchor_ = caret_;
  wantedX_ = -1;
}

void TMemoModel::SetCaret(TMemoSpot to, bool select) {
  Place(to, select);
  Notify(false);
}

TMemoSpot TMemoModel::Target(TCaretMove move, bool select) const {
  switch (move) {
    // With a selection and no extending, the caret goes to the selection's edge instead of one
    // character on. The result may be -1 or one past the end; Place and DeleteTo clamp it.
    case TCaretMove::NextChar: return {HasSelection() && !select ? SelectionEnd() : caret_ + 1, false};
    case TCaretMove::PreviousChar: return {HasSelection() && !select ? SelectionStart() : caret_ - 1, false};
    case TCaretMove::NextWord: return {WordRight(caret_), false};
    case TCaretMove::PreviousWord: return {WordLeft(caret_), false};
    case TCaretMove::RowStart:
    case TCaretMove::RowEnd: {
      // The row the caret shows on; its end, when the line goes on below it, shows at this row's end.
      TMemoRow row{};
      if (rowsCounted_) {
        CaretRow(&row);
      } else {
        const std::int64_t line = LineOf(caret_);
        row = TMemoRow{LineStart(line), LineEnd(line), false};
      }
      return move == TCaretMove::RowStart ? TMemoSpot{row.begin, false} : TMemoSpot{row.end, row.wrapped};
    }
    case TCaretMove::LineStart: return {LineStart(LineOf(caret_)), false};
    case TCaretMove::LineEnd: return {LineEnd(LineOf(caret_)), false};
    case TCaretMove::TextStart: return {0, false};
    case TCaretMove::TextEnd: return {Length(), false};
  }
  return {caret_, caretRowEnd_};
}

void TMemoModel::MoveCaret(TCaretMove move, bool select) { SetCaret(Target(move, select), select); }

TMemoSpot TMemoModel::RowMove(std::int64_t rows) const {
  if (!rowsCounted_) return {caret_, caretRowEnd_};
  TMemoRow row{};
  const std::int64_t from = CaretRow(&row);
  const double x = wantedX_ >= 0 ? wantedX_ : XOf(row, caret_);
  const std::int64_t target = std::clamp<std::int64_t>(from + rows, 0, RowCount() - 1);
  // Only a move that starts on the first or last row goes to the text's end. Ten rows up from row
  // 3 stops on row 0, and the next move up goes to position 0.
  if (target == from && rows != 0) return {rows < 0 ? 0 : Length(), false};  // the first or last row: to its end
  return SpotOnRow(target, x);
}

void TMemoModel::MoveCaretByRows(std::int64_t rows, bool select) {
  // The x of the first vertical move is kept for those that follow, so passing a short row does
  // not lose the column. Place resets it, hence the copy put back afterwards.
  if (rowsCounted_ && wantedX_ < 0) {
    TMemoRow row{};
    CaretRow(&row);
    wantedX_ = XOf(row, caret_);
  }
  const double wanted = wantedX_;
  Place(RowMove(rows), select);
  wantedX_ = wanted;
  Notify(false);
}

void TMemoModel::SelectAll() {
  anchor_ = 0;
  SetCaret(Length(), true);
}

// A spot just after a word selects that word: in "foo bar" position 3 selects "foo". Away from
// words one character is selected, and at a line break nothing.
void TMemoModel::SelectWordAt(std::int64_t at) {
  const std::string_view text = Text();
  const std::int64_t length = Length();
  const auto byte = [&](std::int64_t i) { return static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]); };
  at = std::clamp<std::int64_t>(at, 0, length);
  std::int64_t from = at, to = at;
  if (at < length && IsWordByte(byte(at))) {
    while (from > 0 && IsWordByte(byte(from - 1))) --from;
    while (to < length && IsWordByte(byte(to))) ++to;
  } else if (at > 0 && IsWordByte(byte(at - 1))) {
    while (from > 0 && IsWordByte(byte(from - 1))) --from;
  } else if (at < length && byte(at) != '\n') {
    to = at + 1;
  }
  anchor_ = from;
  SetCaret(to, true);
}

// Skips a word or one other character, then the spaces after it: in "foo, bar" the stops from 0
// are 3, 5 and 8. A line break counts as one character, not as a space.
std::int64_t TMemoModel::WordRight(std::int64_t position) const {
  const std::string_view text = Text();
  const auto size = static_cast<std::int64_t>(text.size());
  std::int64_t at = position;
  if (at >= size) return size;
  const auto byte = [&](std::int64_t i) { return static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]); };
  if (IsWordByte(byte(at)))
    while (at < size && IsWordByte(byte(at))) ++at;
  else if (byte(at) != ' ')
    ++at;
  while (at < size && byte(at) == ' ') ++at;
  return at;
}

// Spaces go first here, so the caret stops at the start of a word: in "foo, bar" the stops from 8
// are 5, 3 and 0.
std::int64_t TMemoModel::WordLeft(std::int64_t position) const {
  const std::string_view text = Text();
  const auto byte = [&](std::int64_t i) { return static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]); };
  std::int64_t at = position;
  while (at > 0 && byte(at - 1) == ' ') --at;
  if (at > 0 && IsWordByte(byte(at - 1)))
    while (at > 0 && IsWordByte(byte(at - 1))) --at;
  else if (at > 0)
    --at;
  return at;
}

// ---- Editing -------------------------------------------------------------------------------------

void TMemoModel::InsertTyped(std::u16string_view typed) {
  std::string bytes;
  bytes.reserve(typed.size());
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const char16_t ch = typed[i];
    if (ch == u'\r') {
      // The CR of a CR LF pair is skipped and the LF makes the break, so "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < typed.size() && typed[i + 1] == u'\n') continue;
      bytes += '\n';
    } else if (IsHighSurrogate(ch) && i + 1 < typed.size() && IsLowSurrogate(typed[i + 1])) {
      bytes += '?';  // a character beyond the 16-bit range: Windows-1252 has none of them
      ++i;
    } else {
      bytes += static_cast<char>(UnicodeToAnsi(ch));
    }
  }
  Insert(bytes);
}

// Replaces the selection, or inserts at the caret when there is none. It does not trim to
// scrollback_; that happens when lines are appended.
void TMemoModel::Insert(std::string_view bytes) {
  const std::int64_t from = SelectionStart();
  Replace(from, SelectionEnd(), bytes);
  Place({from + static_cast<std::int64_t>(bytes.size()), false}, false);
  Notify(true);
}

// Deletes between the caret and `position`, whichever comes first, and ignores the anchor. The
// listener is told even when the range is empty.
void TMemoModel::DeleteTo(std::int64_t position) {
  position = std::clamp<std::int64_t>(position, 0, Length());
  const std::int64_t from = std::min(position, caret_);
  Replace(from, std::max(position, caret_), {});
  Place({from, false}, false);
  Notify(true);
}

void TMemoModel::DeleteSelection() {
  if (!HasSelection()) return;
  const std::int64_t from = SelectionStart();
  // The caret may stand at either end of the selection; moved to its end, it makes DeleteTo cover
  // the whole range.
  caret_ = anchor_ = SelectionEnd();
  DeleteTo(from);
}

void TMemoModel::DeleteSelectionOr(TCaretMove move) {
  if (HasSelection())
    DeleteSelection();
  else
    DeleteTo(Target(move, false).position);
}

bool TMemoModel::SetFollow(bool follow) {
  if (follow == follow_) return false;
  follow_ = follow;
  if (follow) MoveCaret(TCaretMove::TextEnd, false);
  return true;
}

void TMemoModel::AppendNewData(std::initializer_list<std::string_view> lines) {
  keepView_ = !follow_;
  AppendLines(lines.begin(), lines.size(), !follow_);
  keepView_ = false;
}

void TMemoModel::AppendNewDataWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open) {
  keepView_ = !follow_;
  AppendWithOpenLine(closed, open, !follow_);
  keepView_ = false;
}

void TMemoModel::Notify(bool text) {
  const TMemoChange change{text, rowsDropped_, keepView_};
  rowsDropped_ = 0;
  if (listener_) listener_->MemoChanged(change);
}
