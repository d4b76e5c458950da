// The memo's model, with no window system behind it: its text, the index of its lines and of the
// rows they wrap onto, trimming to a bound, the caret and the selection, and the editing rules. A
// view (a Qt widget, a Win32 control) measures its font and gives the model the advance of each of
// the 256 characters and the width to wrap at; it draws the rows the model lays out, turns keys and
// the mouse into the model's operations, and scrolls and repaints when the model reports a change.
//
// The text is single-byte Windows-1252, one byte a character, with "\n" between lines. Positions
// are byte offsets from the start of the text, a line break counting as one. Rows are counted from
// the first row of the text; x is measured from the left edge of a row's text, in the units of the
// advances.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// A place for the caret: a position, and whether it shows at the end of a wrapped row rather than
// at the start of the next one (the same position).
struct TMemoSpot {
  std::int64_t position;
  bool rowEnd;
};

// One row of a line: the positions [begin, end); `wrapped` when the line goes on in the next row.
struct TMemoRow {
  std::int64_t begin, end;
  bool wrapped;
};

// What one operation changed, reported to the view once the operation is complete. The caret and
// the selection may have moved whenever a change is reported.
struct TMemoChange {
  bool text;                 // the text changed, and with it the lines and rows
  std::int64_t rowsDropped;  // rows that went from the front of the text (trimming); 0 while rows are not counted
  bool keepView = false;     // new data came while the views do not follow it: the view stays where it is
};

class TMemoListener {
 public:
  virtual void MemoChanged(const TMemoChange& change) = 0;

 protected:
  ~TMemoListener() = default;
};

// Where a caret key takes the caret.
enum class TCaretMove {
  NextChar,      // past the selection's end when there is one and the selection is not extended
  PreviousChar,  // before the selection's start, likewise
  NextWord,
  PreviousWord,
  RowStart,  // of the row the caret shows on
  RowEnd,    // of that row; at a wrapped row's end the caret stays on that row
  LineStart,
  LineEnd,  // before the line's break
  TextStart,
  TextEnd,
};

class TMemoModel {
 public:
  using Advances = std::array<double, 256>;

  TMemoModel();
  TMemoModel(const TMemoModel&) = delete;
  TMemoModel& operator=(const TMemoModel&) = delete;

  // Told of every change that an operation of the model makes; none by default. The layout calls
  // (SetAdvances, SetWrapWidth, Relayout, StopCountingRows) report nothing: the view makes them.
  void SetListener(TMemoListener* listener) { listener_ = listener; }

  // ---- The text ----
  std::string_view Text() const { return {text_.data() + dead_, static_cast<std::size_t>(Length())}; }
  std::int64_t Length() const { return static_cast<std::int64_t>(text_.size()) - dead_; }
  std::int64_t LineCount() const { return static_cast<std::int64_t>(lines_.size()) - deadLines_; }  // breaks + 1
  std::int64_t LineStart(std::int64_t line) const { return lines_[Index(line)].start - dead_; }
  std::int64_t LineEnd(std::int64_t line) const {  // where its line break is, or the end of the text
    return line + 1 < LineCount() ? LineStart(line + 1) - 1 : Length();
  }
  std::int64_t LineOf(std::int64_t position) const;  // the line that holds a position
  // Empties the text and gives its memory back; the caret goes to the start.
  void Clear();

  // Appends each line of `lines` at the end of the text as a line of its own, in order, exactly as
  // appending them one by one would:
  //  - when the text is empty or ends in a line break, the line is followed by a line break;
  //  - otherwise (the user typed after the last break) a line break goes before the line instead,
  //    and the text then ends with the line.
  // Any selection is dropped and the caret ends after the new text.
  void AppendLines(std::initializer_list<std::string_view> lines);
  // The same, but the caret and any selection stay on the text they were on (moved back by what
  // trimming took from the front), for a view that does not follow new data.
  void AppendLinesKeepingCaret(std::initializer_list<std::string_view> lines);
  // Whether the views follow new data (on at first; "Follow new data", Scroll Lock). New data
  // (AppendNewData, AppendNewDataWithOpenLine) appends as AppendLines does while they follow, and
  // as AppendLinesKeepingCaret while not, the change then telling the view to stay where it is
  // (keepView). Following again takes the caret to the end, as an append would. SetFollow answers
  // whether that changed anything.
  bool Follow() const { return follow_; }
  bool SetFollow(bool follow);
  void AppendNewData(std::initializer_list<std::string_view> lines);
  void AppendNewDataWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open);
  // The same for `count` lines from `lines`.
  void AppendLines(const std::string_view* lines, std::size_t count, bool keepCaret = false);

  // The lines view's append: a line that is still coming in (the open line) is shown as it grows
  // and then replaced by its whole text once it ends. `closed` are lines that ended, the first of
  // them the open line shown before when that one was open; `open` is the open line now (empty:
  // none). The open line shown before is replaced in its place by the first closed line, or by the
  // new open line when no line ended; whatever remains is appended as AppendLines does. The open
  // line is forgotten (it stays as shown, and its whole text comes as a line of its own) once an edit
  // touches it or trimming takes it. With `keepCaret` the caret stays as AppendLinesKeepingCaret
  // keeps it.
  void AppendWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open, bool keepCaret);
  // Where the open line is shown, [start, end); start is -1 when none is.
  std::int64_t OpenLineStart() const { return openStart_; }
  std::int64_t OpenLineEnd() const { return openEnd_; }
  // Makes the memory for the next `bytes` characters of text ready now, so that appends into it do
  // not wait for the system to hand out fresh pages. A view calls it when it is idle. Memory made
  // ready before and not yet written is not touched again.
  void PrepareForAppends(std::size_t bytes);

  // Bounds the text to `chars` characters (a line break counts as one), or lifts the bound when 0,
  // the default. When an append would take the text past the bound, whole lines go from the start
  // of the text first, whatever they hold (typed text included), until the rest fits; the newest
  // appended line always stays whole, even when it alone is longer than the bound. Setting a bound
  // trims nothing by itself: the next append does.
  void SetScrollback(std::int64_t chars) { scrollback_ = chars > 0 ? chars : 0; }
  std::int64_t Scrollback() const { return scrollback_; }

  // ---- Rows ----
  // A row takes characters while they fit in the wrap width; spaces always fit (they may hang past
  // the edge) and a row may end after them. A row with no space to end at breaks where the next
  // character would not fit; every row holds at least one character, and an empty line is one row.
  void SetAdvances(const Advances& advances) { advance_ = advances; }
  void SetWrapWidth(double width) { wrapWidth_ = width; }
  double WrapWidth() const { return wrapWidth_; }
  double Advance(std::uint8_t byte) const { return advance_[byte]; }
  // Counts the rows of every line anew, for the advances and width given; from then on every change
  // keeps them counted, until StopCountingRows (while no one sees the text, rows cost for nothing).
  void Relayout();
  void StopCountingRows() { rowsCounted_ = false; }
  bool RowsCounted() const { return rowsCounted_; }

  // While rows are counted:
  std::int64_t RowCount() const { return rowEnd_ - RowBase(); }
  std::int64_t RowsOfLine(std::int64_t line) const { return RowAfter(line) - lines_[Index(line)].row; }
  std::int64_t LineRow(std::int64_t line) const { return lines_[Index(line)].row - RowBase(); }  // its first row
  std::int64_t LineAtRow(std::int64_t row) const;  // the line shown on a row
  // Where each row of a line starts; empty while rows are not counted.
  std::vector<std::int64_t> RowStarts(std::int64_t line) const;
  // The row that shows `position` (at the end of a wrapped row when `rowEnd` and it is that row's
  // end), and that row's extent.
  std::int64_t RowOfPosition(std::int64_t position, TMemoRow* rowOut = nullptr, bool rowEnd = false) const;
  std::int64_t CaretRow(TMemoRow* rowOut = nullptr) const { return RowOfPosition(caret_, rowOut, caretRowEnd_); }
  double XOf(const TMemoRow& row, std::int64_t position) const;  // from the row's left edge
  TMemoSpot NearestInRow(const TMemoRow& row, double x) const;
  TMemoSpot SpotOnRow(std::int64_t row, double x) const;  // nearest to x on a row

  // The rows of the positions [begin, end) of one line, in order, until `visit` returns false.
  template <typename Visit>
  void ForEachRow(std::int64_t begin, std::int64_t end, Visit visit) const;
  template <typename Visit>
  void ForEachRowOfLine(std::int64_t line, Visit visit) const {
    ForEachRow(LineStart(line), LineEnd(line), visit);
  }
  // Every row from `first` on, with its number, until `visit(row, rowExtent)` returns false.
  template <typename Visit>
  void ForEachRowFrom(std::int64_t first, Visit visit) const;

  // ---- Caret and selection ----
  std::int64_t Caret() const { return caret_; }
  std::int64_t Anchor() const { return anchor_; }  // the selection's other end
  bool CaretAtRowEnd() const { return caretRowEnd_; }
  bool HasSelection() const { return caret_ != anchor_; }
  std::int64_t SelectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
  std::int64_t SelectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
  std::string_view SelectedText() const {
    return Text().substr(static_cast<std::size_t>(SelectionStart()),
                         static_cast<std::size_t>(SelectionEnd() - SelectionStart()));
  }
  // Puts the caret at `to` (clamped to the text); with `select` the selection then runs from the
  // anchor to it, otherwise the anchor follows.
  void SetCaret(TMemoSpot to, bool select);
  void SetCaret(std::int64_t position, bool select) { SetCaret(TMemoSpot{position, false}, select); }
  void MoveCaret(TCaretMove move, bool select);
  // `rows` rows down (up when negative), keeping to the x where a run of such moves began; past the
  // first or the last row, to the start or the end of the text. Without rows counted, nowhere.
  void MoveCaretByRows(std::int64_t rows, bool select);
  void SelectAll();
  // The word at `position` (or ending there), or the one character there when it is not part of a
  // word; nothing at a line break.
  void SelectWordAt(std::int64_t position);
  std::int64_t WordLeft(std::int64_t position) const;
  std::int64_t WordRight(std::int64_t position) const;

  // ---- Editing: each goes in at the caret, over the selection ----
  // Typed or pasted text in UTF-16, kept as single-byte text: a character that Windows-1252 lacks
  // becomes "?", and CR LF or a lone CR becomes one line break.
  void InsertTyped(std::u16string_view typed);
  void DeleteSelection();
  // The selection, or without one the text between the caret and where `move` would take it.
  void DeleteSelectionOr(TCaretMove move);

 private:
  // One line of the text: where it starts in text_ and the row it begins on, both counted from the
  // very first character and row the model ever held (the front goes by moving dead_ and
  // deadLines_, so trimming touches no other line).
  struct Line {
    std::int64_t start;
    std::int64_t row;
  };

  std::size_t Index(std::int64_t line) const { return static_cast<std::size_t>(deadLines_ + line); }
  std::int64_t RowBase() const { return lines_[static_cast<std::size_t>(deadLines_)].row; }
  std::int64_t RowAfter(std::int64_t line) const {
    return line + 1 < LineCount() ? lines_[Index(line + 1)].row : rowEnd_;
  }
  std::int64_t CountRows(std::int64_t begin, std::int64_t end) const;
  TMemoSpot Target(TCaretMove move, bool select) const;
  TMemoSpot RowMove(std::int64_t rows) const;

  // Replaces the text between two positions with `bytes` and brings the index up to date.
  void Replace(std::int64_t from, std::int64_t to, std::string_view bytes);
  void Reindex(std::int64_t firstLine, std::int64_t lastLine, std::int64_t delta);
  void DropFront(std::int64_t chars);  // removes whole lines: `chars` ends at a line start
  void Compact();
  void TrimForAppend(std::int64_t newestStart);
  void Insert(std::string_view bytes);
  void AppendQuietly(const std::string_view* lines, std::size_t count);
  void DeleteTo(std::int64_t position);  // removes the text between the caret and `position`
  void Place(TMemoSpot to, bool select);
  void Notify(bool text);

  std::string text_;  // dead_ bytes of trimmed text in front
  // How far into text_'s current buffer PrepareForAppends last made memory ready.
  const char* preparedBuffer_ = nullptr;
  std::size_t preparedEnd_ = 0;
  std::int64_t dead_ = 0;
  std::vector<Line> lines_;  // deadLines_ trimmed lines in front
  std::int64_t deadLines_ = 0;
  std::int64_t rowEnd_ = 1;             // the row after the last line
  bool rowsCounted_ = false;            // rows and rowEnd_ hold for the current advances and width
  std::string pending_;                 // the text of one append, reused
  std::vector<std::string_view> rest_;  // the lines AppendWithOpenLine appends, reused
  std::int64_t scrollback_ = 0;
  std::int64_t rowsDropped_ = 0;  // by the operation under way
  bool follow_ = true;
  bool keepView_ = false;        // an append of new data while not following is under way
  std::int64_t openStart_ = -1;  // the open line's place (AppendWithOpenLine), -1: none
  std::int64_t openEnd_ = -1;

  std::int64_t caret_ = 0;
  std::int64_t anchor_ = 0;
  bool caretRowEnd_ = false;  // the caret shows at the end of the wrapped row it ends
  double wantedX_ = -1;       // where a run of row moves keeps the caret; -1: where it is

  Advances advance_{};
  double wrapWidth_ = 1;
  TMemoListener* listener_ = nullptr;
};

template <typename Visit>
void TMemoModel::ForEachRow(std::int64_t begin, std::int64_t end, Visit visit) const {
  const double width = wrapWidth_;
  const char* const text = text_.data() + dead_;
  std::int64_t at = begin;
  for (;;) {
    double used = 0;
    std::int64_t i = at;
    std::int64_t afterSpace = -1;
    while (i < end) {
      const auto c = static_cast<std::uint8_t>(text[i]);
      const double w = advance_[c];
      if (c == ' ') {
        used += w;
        afterSpace = ++i;
        continue;
      }
      if (used + w > width && i > at) break;
      used += w;
      ++i;
    }
    if (i >= end) {
      visit(TMemoRow{at, end, false});
      return;
    }
    const std::int64_t next = afterSpace > at ? afterSpace : i;
    if (!visit(TMemoRow{at, next, true})) return;
    at = next;
  }
}

template <typename Visit>
void TMemoModel::ForEachRowFrom(std::int64_t first, Visit visit) const {
  if (!rowsCounted_ || first >= RowCount()) return;
  bool going = true;
  for (std::int64_t line = LineAtRow(first); going && line < LineCount(); ++line) {
    std::int64_t row = LineRow(line);
    ForEachRowOfLine(line, [&](const TMemoRow& r) {
      if (row >= first && !visit(row, r)) return going = false;
      ++row;
      return true;
    });
  }
}
