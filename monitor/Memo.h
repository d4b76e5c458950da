// The monitor's memo: a plain-text editor that wraps long lines (at spaces, or anywhere in a word
// wider than the memo), shows no scroll bars, lets the user edit, and appends received lines at the
// end of its text.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The two display lines of one delivery, in the single-byte text of the window (Windows-1252, so
// "J\xF6tt: " holds the byte 0xF6 for the letter o with diaeresis). Formatting reuses one buffer and
// a table of the 256 byte values, so it allocates nothing once the buffer has grown to a full batch.
class TDisplayLines {
 public:
  // Builds the count line for `size` bytes and the value line of `data[0 .. size-1]`.
  void Format(const std::uint8_t* data, std::uint32_t size);

  std::string_view CountLine() const { return {buffer_.data(), countLength_}; }
  std::string_view ValueLine() const { return {buffer_.data() + countLength_, valueLength_}; }

 private:
  QByteArray buffer_;  // count line, then value line, back to back
  std::size_t countLength_ = 0;
  std::size_t valueLength_ = 0;
};

// The memo keeps its text as it is shown: single-byte Windows-1252, one byte a character, with
// "\n" between lines, and an index of where each line starts and on which row of the view it begins.
// A line's rows follow from the advances of its characters in the memo's font (measured once per
// font), so an append only counts rows, and text is shaped and drawn only for the rows on screen.
// The view, the caret and the selection are the memo's own; it takes typing, Enter, Backspace and
// Delete, moves the caret by character, word, row, page and text, selects with Shift and the mouse,
// and cuts, copies and pastes through the clipboard (and, on X11, the middle button). Tab is not
// taken as text.
class TMemo : public QAbstractScrollArea {
 public:
  explicit TMemo(QWidget* parent = nullptr);

  // Appends each line of `lines` (single-byte Windows-1252 text) at the end of the text as a line
  // of its own, in order, exactly as appending them one by one would:
  //  - when the text is empty or ends in a line break, the line is followed by a line break;
  //  - otherwise (the user typed after the last break) a line break goes before the line instead,
  //    and the text then ends with the line.
  // Any selection is dropped, the caret ends after the new text and is scrolled into view.
  void AppendLines(std::initializer_list<std::string_view> lines);
  void AppendLine(std::string_view line) { AppendLines({line}); }

  // Bounds the text to `chars` characters (a line break counts as one), or lifts the bound when 0,
  // the default. When an append would take the text past the bound, whole lines go from the start
  // of the text first, whatever they hold (typed text included), until the rest fits; the newest
  // appended line always stays whole, even when it alone is longer than the bound. Setting a bound
  // trims nothing by itself: the next append does.
  void SetScrollback(qsizetype chars) { scrollback_ = chars > 0 ? chars : 0; }
  qsizetype Scrollback() const { return scrollback_; }

  // Whether anyone can see the memo (true by default). When not, as on a run without a display,
  // appends keep the text exactly as always but count no rows, and the memo paints nothing; seen
  // again, it counts the rows of its text once and shows the end of it. The memo is also unseen
  // while it is hidden, or its window minimized.
  void SetOnScreen(bool onScreen);
  bool OnScreen() const { return onScreen_; }

  // The text, the caret and the selection, as a user of the memo sees them. Positions count
  // characters from the start of the text, a line break as one.
  std::string_view Text() const { return {text_.data() + dead_, static_cast<std::size_t>(Length())}; }
  QString toPlainText() const;
  qsizetype Length() const { return static_cast<qsizetype>(text_.size()) - dead_; }
  qsizetype LineCount() const { return static_cast<qsizetype>(lines_.size()) - deadLines_; }  // line breaks + 1
  void clear();
  qsizetype CaretPosition() const { return caret_; }
  qsizetype AnchorPosition() const { return anchor_; }  // the selection's other end
  bool HasSelection() const { return caret_ != anchor_; }
  QString SelectedText() const;
  // Puts the caret at `position`; with `keepAnchor` the selection then runs from the anchor to it.
  void SetCaret(qsizetype position, bool keepAnchor = false);
  QRect CaretRect() const;  // in viewport() coordinates
  // The text position nearest to `point` (viewport() coordinates).
  qsizetype PositionAt(QPoint point) const { return SpotAt(point).position; }

  // Rows of the view: how many the whole text takes, and how many a line takes, at the memo's
  // width (1 for an empty line). Counted only while the memo is seen.
  qint64 RowCount() const { return rowEnd_ - RowBase(); }
  qint64 RowsOfLine(qsizetype line) const { return RowAfter(line) - lines_[Index(line)].row; }
  // Where each row of a line starts (positions); empty while rows are not counted.
  std::vector<qsizetype> RowStarts(qsizetype line) const;

  static constexpr int kTextMargin = 3;  // pixels left and right of the text, inside the edge

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // One line of the text: where it starts in text_ and the row of the view it begins on, both
  // counted from the very first character and row the memo ever held (the front goes by moving
  // dead_ and deadLines_, so trimming touches no other line).
  struct Line {
    qsizetype start;
    qint64 row;
  };
  // One row of a line: text_ positions [begin, end); `wrapped` when the line goes on below it.
  struct Row {
    qsizetype begin, end;
    bool wrapped;
  };
  // A place for the caret: a position, and whether it shows at the end of a wrapped row rather than
  // at the start of the next one (the same position).
  struct Spot {
    qsizetype position;
    bool rowEnd;
  };

  qsizetype Index(qsizetype line) const { return deadLines_ + line; }
  qsizetype LineStart(qsizetype line) const { return lines_[Index(line)].start - dead_; }
  qsizetype LineEnd(qsizetype line) const {  // where its line break is, or the end of the text
    return line + 1 < LineCount() ? LineStart(line + 1) - 1 : Length();
  }
  qint64 RowBase() const { return lines_[deadLines_].row; }
  qint64 RowAfter(qsizetype line) const { return line + 1 < LineCount() ? lines_[Index(line + 1)].row : rowEnd_; }
  qsizetype LineOf(qsizetype position) const;      // the line that holds a position
  qsizetype LineAtRow(qint64 row) const;           // the line shown on a row (counted from RowBase)
  qint64 RowOfPosition(qsizetype position, Row* rowOut = nullptr, bool rowEnd = false) const;  // from RowBase
  qint64 CaretRow(Row* rowOut = nullptr) const { return RowOfPosition(caret_, rowOut, caretRowEnd_); }

  // The rows of the text_ range [begin, end) of one line, in order, until `visit` returns false.
  template <typename Visit>
  void ForEachRow(qsizetype begin, qsizetype end, Visit visit) const;
  template <typename Visit>
  void ForEachRowOf(qsizetype line, Visit visit) const {
    ForEachRow(LineStart(line) + dead_, LineEnd(line) + dead_, visit);
  }
  qint64 CountRows(qsizetype begin, qsizetype end) const;
  qreal Advance(std::uint8_t byte) const { return advance_[byte]; }
  qreal XOf(const Row& row, qsizetype position) const;  // viewport x of a text_ position in a row
  Spot NearestInRow(const Row& row, qreal x) const;
  Spot SpotOnRow(qint64 row, qreal x) const;  // nearest to x on a row (counted from RowBase)
  Spot SpotAt(QPoint point) const;

  // Replaces the text between two positions with `bytes` and brings the index up to date.
  void Replace(qsizetype from, qsizetype to, std::string_view bytes);
  void Reindex(qsizetype firstLine, qsizetype lastLine, qsizetype delta);
  void DropFront(qsizetype chars);  // removes whole lines: `chars` ends at a line start
  void Compact();
  void TrimForAppend(qsizetype newestStart);

  // The user's edits: each goes in at the caret, over the selection.
  void InsertTyped(const QString& text);
  void DeleteSelection();
  void DeleteSelectionOr(qsizetype to);  // the selection, or without one the text up to `to`
  void DeleteTo(qsizetype position);  // removes the text between the caret and `position`
  void Cut();
  void Copy() const;
  void Paste();
  void SelectAll();
  void OfferSelection() const;  // the selection, as the X11 primary selection (middle-button paste)
  void MoveCaret(Spot to, bool select);
  void MoveCaret(qsizetype position, bool select) { MoveCaret(Spot{position, false}, select); }
  Spot RowMove(qint64 rows) const;  // the place `rows` rows down (up when negative)
  qsizetype WordLeft(qsizetype position) const;
  qsizetype WordRight(qsizetype position) const;
  bool SelectionShown() const { return HasSelection() && hasFocus(); }

  void Measure();  // the advances and row height of the current font
  void Relayout();  // counts the rows of every line anew
  int VisibleRows() const;
  void UpdateScrollRange();
  void EnsureCaretVisible();
  void RestartBlink();
  void UpdateSeen();

  std::string text_;              // Windows-1252, dead_ bytes of trimmed text in front
  qsizetype dead_ = 0;
  std::vector<Line> lines_;       // deadLines_ trimmed lines in front
  qsizetype deadLines_ = 0;
  qint64 rowEnd_ = 1;             // the row after the last line
  bool rowsCounted_ = false;      // rows and rowEnd_ hold for the current width and font
  std::string pending_;           // the text of one append, reused
  QString scratch_;               // one row's text for drawing, reused
  qsizetype scrollback_ = 0;

  qsizetype caret_ = 0;
  qsizetype anchor_ = 0;
  bool caretRowEnd_ = false;      // the caret shows at the end of the wrapped row it ends
  qreal wantedX_ = -1;            // where Up and Down keep the caret; -1: where it is
  bool caretShown_ = true;        // the blink phase
  QBasicTimer blink_;
  QBasicTimer dragScroll_;
  QPoint dragAt_;
  bool dragging_ = false;

  std::array<qreal, 256> advance_{};
  QFont drawFont_;
  int rowHeight_ = 1;
  int ascent_ = 0;
  int wrapWidth_ = 1;             // the width rows are counted for

  bool onScreen_ = true;  // seen: shown_, and not hidden_
  bool shown_ = true;     // as SetOnScreen left it
  bool hidden_ = false;   // hidden (or minimized) since last shown
};
