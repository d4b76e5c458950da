/*
 * Keeps single-byte text in one growing string with an index of its lines, and wraps, paints and
 * edits it in a scroll area. Edits reach Replace, which splices the bytes and has Reindex rebuild
 * just the touched lines; the caller then refreshes the scroll range and the caret. Public
 * positions count from the first live character, while Line and Row hold offsets into text_, so
 * dead_ is added or subtracted at each crossing. The vertical scroll bar is never shown, but its
 * value is the top row. Rows are counted only while the memo is seen.
 */
#include "Memo.h"

#include "Ansi.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Each byte value as its decimal digits followed by ".", padded to four characters so that every
// entry can be copied as one word; `length` says how many of them count.
struct ValueText {
  char text[4];
  std::uint8_t length;
};

// Digits are written from the highest place that v needs, so there are no leading zeros: 7 gives
// "7." with length 2, 42 gives "42." with length 3 and 205 gives "205." with length 4. The middle
// digit is tested against v itself, which is why the zero in 205 is kept.
constexpr std::array<ValueText, 256> MakeValueTable() {
  std::array<ValueText, 256> table{};
  for (int v = 0; v < 256; ++v) {
    ValueText& e = table[static_cast<std::size_t>(v)];
    int n = 0;
    if (v >= 100) e.text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) e.text[n++] = static_cast<char>('0' + v / 10 % 10);
    e.text[n++] = static_cast<char>('0' + v % 10);
    e.text[n++] = '.';
    e.length = static_cast<std::uint8_t>(n);
  }
  return table;
}

constexpr std::array<ValueText, 256> kValueTable = MakeValueTable();

// The hex escape ends at F6 because "t" is not a hex digit. A letter from a to f in that place
// would be read as part of the escape.
constexpr char kCountPrefix[] = "J\xF6tt: ";
constexpr char kCountSuffix[] = " db byte";

}  // namespace

namespace {

constexpr int kMargin = TMemo::kTextMargin;
constexpr int kTop = 1;     // above the first row

// Letters, digits and the underscore: what a double click selects and Ctrl+arrows jump over.
bool IsWordByte(std::uint8_t b) {
  // Above ASCII these are the bytes that Windows-1252 gives to letters. 0xD7 and 0xF7, the
  // multiplication and division signs, sit in the middle of the letter range and are left out.
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' ||
         (b >= 0xC0 && b != 0xD7 && b != 0xF7) || b == 0x8A || b == 0x8C || b == 0x8E || b == 0x9A ||
         b == 0x9C || b == 0x9E || b == 0x9F;
}

// The memo's single-byte text as Unicode.
QString ToUnicode(std::string_view bytes) {
  // One byte becomes exactly one UTF-16 unit, so the length is known in advance and the string can
  // start uninitialized: the loop writes every unit of it.
  QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  char16_t* to = reinterpret_cast<char16_t*>(out.data());
  for (char c : bytes) *to++ = AnsiToUnicode(static_cast<std::uint8_t>(c));
  return out;
}

}  // namespace

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent) {
  // With both policies off the bars take no room, but the vertical one still holds range and
  // value, and the rest of the class reads the top row from it.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  // There is at least one line, even in an empty text. The searches and Reindex index into lines_
  // without testing for an empty vector, so clear and DropFront keep this rule too.
  lines_.push_back({0, 0});
  wrapWidth_ = std::max(1, viewport()->width() - 2 * kMargin);
  // Measure has to come before Relayout, which wraps with the character advances that Measure
  // fills in.
  Measure();
  Relayout();
}

// ---- Text and index ------------------------------------------------------------------------------

QString TMemo::toPlainText() const { return ToUnicode(Text()); }

// The caret may lie before or after the anchor, depending on the direction of the selection, so
// the smaller one is the start and the absolute distance the length.
QString TMemo::SelectedText() const {
  const qsizetype from = std::min(caret_, anchor_);
  return ToUnicode(Text().substr(static_cast<std::size_t>(from), static_cast<std::size_t>(std::abs(caret_ - anchor_))));
}

// Gives the memory back as well as the text. What stays is a single empty line, which counts as
// one row, hence rowEnd_ of 1 with the rows starting again at 0.
void TMemo::clear() {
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
  verticalScrollBar()->setValue(0);
  UpdateScrollRange();
  viewport()->update();
}

qsizetype TMemo::LineOf(qsizetype position) const {
  const auto first = lines_.begin() + deadLines_;
  const auto it = std::upper_bound(first, lines_.end(), position + dead_,
                                   [](qsizetype at, const Line& line) { return at < line.start; });
  return std::max<qsizetype>(0, (it - first) - 1);
}

// The same search by row number, so it needs counted rows. A row in the middle of a wrapped line
// gives that line, and a row outside the text is clamped to the first or last line.
qsizetype TMemo::LineAtRow(qint64 row) const {
  const auto first = lines_.begin() + deadLines_;
  const auto it = std::upper_bound(first, lines_.end(), row + RowBase(),
                                   [](qint64 at, const Line& line) { return at < line.row; });
  return std::clamp<qsizetype>((it - first) - 1, 0, LineCount() - 1);
}

// Splits text_[begin, end), one line without its break, into rows and stops early when `visit`
// answers false. With a width of 5 and every character 1 wide, "ab cd ef" gives "ab cd " (the
// second space hangs over the edge) and then "ef". Both offsets are into text_, dead front
// included.
template <typename Visit>
void TMemo::ForEachRow(qsizetype begin, qsizetype end, Visit visit) const {
  // A row takes characters while they fit; spaces always fit (they may hang past the edge) and a
  // row may end after them. A row with no space to end at breaks where the next character would
  // not fit; every row holds at least one character.
  const qreal width = wrapWidth_;
  const char* const text = text_.data();
  qsizetype at = begin;
  for (;;) {
    qreal used = 0;
    qsizetype i = at;
    qsizetype afterSpace = -1;
    while (i < end) {
      const auto c = static_cast<std::uint8_t>(text[i]);
      const qreal w = advance_[c];
      if (c == ' ') {
        used += w;
        afterSpace = ++i;
        continue;
      }
      // The test `i > at` lets a character wider than the whole row through when it is the first
      // one. Without it the row would be empty and the loop would never advance.
      if (used + w > width && i > at) break;
      used += w;
      ++i;
    }
    // The last row is the one that is not wrapped. An empty line arrives here at once and so still
    // gets one row, and what `visit` answers no longer matters.
    if (i >= end) {
      visit(Row{at, end, false});
      return;
    }
    // After an overflow the row goes back to just behind its last space, so a word moves down
    // whole. With no space in the row, the cut is at the character that did not fit.
    const qsizetype next = afterSpace > at ? afterSpace : i;
    if (!visit(Row{at, next, true})) return;
    at = next;
  }
}

qint64 TMemo::CountRows(qsizetype begin, qsizetype end) const {
  qint64 rows = 0;
  ForEachRow(begin, end, [&rows](const Row&) {
    ++rows;
    return true;
  });
  return rows;
}

std::vector<qsizetype> TMemo::RowStarts(qsizetype line) const {
  std::vector<qsizetype> starts;
  if (!rowsCounted_) return starts;
  ForEachRowOf(line, [&](const Row& row) {
    starts.push_back(row.begin - dead_);
    return true;
  });
  return starts;
}

// Finds the row of a position by walking the rows of its line, so the cost grows with the length
// of that line. Where a line wraps, one position is both the end of a row and the start of the
// next. With rows [0,6) and [6,8), position 6 is on the second row, or on the first when `rowEnd`
// is set.
qint64 TMemo::RowOfPosition(qsizetype position, Row* rowOut, bool rowEnd) const {
  const qsizetype line = LineOf(position);
  const qsizetype at = position + dead_;
  qint64 row = lines_[Index(line)].row - RowBase();
  Row found{at, at, false};
  ForEachRowOf(line, [&](const Row& r) {
    if (at < r.end || !r.wrapped || (rowEnd && at == r.end)) {
      found = r;
      return false;
    }
    ++row;
    return true;
  });
  if (rowOut) *rowOut = found;
  return row;
}

// Adds up the advances from the row's start. `at` is an offset into text_, not a live position, so
// callers add dead_ first.
qreal TMemo::XOf(const Row& row, qsizetype at) const {
  qreal x = kMargin;
  for (qsizetype i = row.begin; i < at; ++i) x += Advance(static_cast<std::uint8_t>(text_[static_cast<std::size_t>(i)]));
  return x;
}

// The middle of each character decides between the position before it and the one after it. Past
// the last character the answer is the row's end, marked with `wrapped` so that the caret stays on
// this row instead of jumping to the start of the next.
TMemo::Spot TMemo::NearestInRow(const Row& row, qreal x) const {
  qreal left = kMargin;
  for (qsizetype i = row.begin; i < row.end; ++i) {
    const qreal w = Advance(static_cast<std::uint8_t>(text_[static_cast<std::size_t>(i)]));
    if (x < left + w / 2) return {i - dead_, false};
    left += w;
  }
  return {row.end - dead_, row.wrapped};
}

// Text and line index change together here. The caret, the anchor, the scroll range and the
// viewport are left alone, so each caller has to bring them up to date afterwards.
void TMemo::Replace(qsizetype from, qsizetype to, std::string_view bytes) {
  const qsizetype first = LineOf(from);
  const qsizetype last = LineOf(to);
  text_.replace(static_cast<std::size_t>(dead_ + from), static_cast<std::size_t>(to - from), bytes.data(), bytes.size());
  Reindex(first, last, static_cast<qsizetype>(bytes.size()) - (to - from));
}

void TMemo::Reindex(qsizetype firstLine, qsizetype lastLine, qsizetype delta) {
  // Lines firstLine..lastLine held the replaced text; the text from the start of the first to the
  // end of the last (moved by delta) is split into lines anew, and the lines after it move.
  const qsizetype firstIndex = Index(firstLine);
  const qsizetype endIndex = Index(lastLine) + 1;
  const qint64 rowsBefore = lines_[static_cast<std::size_t>(firstIndex)].row;
  // Read while the index still describes the old text. The difference from the new row count is
  // what all later lines shift by.
  const qint64 rowsAfterOld = RowAfter(lastLine);
  const qsizetype begin = lines_[static_cast<std::size_t>(firstIndex)].start;
  // The start of the next line is still the old one. Adding delta moves it to its new place, and
  // the 1 taken off leaves out the line break in front of it.
  const qsizetype end = endIndex < static_cast<qsizetype>(lines_.size())
                            ? lines_[static_cast<std::size_t>(endIndex)].start + delta - 1
                            : static_cast<qsizetype>(text_.size());

  std::vector<Line> fresh;
  qint64 row = rowsBefore;
  qsizetype lineStart = begin;
  const char* const text = text_.data();
  for (;;) {
    const void* brk = std::memchr(text + lineStart, '\n', static_cast<std::size_t>(end - lineStart));
    const qsizetype lineEnd = brk ? static_cast<const char*>(brk) - text : end;
    fresh.push_back({lineStart, row});
    // While rows are not counted every new line gets the same row number. These numbers are
    // placeholders that Relayout replaces before anything reads them as rows.
    if (rowsCounted_) row += CountRows(lineStart, lineEnd);
    if (!brk) break;
    lineStart = lineEnd + 1;
  }
  const qint64 rowDelta = rowsCounted_ ? row - rowsAfterOld : 0;

  const auto at = lines_.begin() + firstIndex;
  // Entries that exist before and after are overwritten in place, and only the difference is
  // inserted or erased. For an append, which touches the last line alone, nothing after it has to
  // move.
  const qsizetype common = std::min<qsizetype>(endIndex - firstIndex, static_cast<qsizetype>(fresh.size()));
  std::copy(fresh.begin(), fresh.begin() + common, at);
  if (static_cast<qsizetype>(fresh.size()) > common)
    lines_.insert(at + common, fresh.begin() + common, fresh.end());
  else
    lines_.erase(at + common, lines_.begin() + endIndex);
  for (auto it = lines_.begin() + firstIndex + static_cast<qsizetype>(fresh.size()); it != lines_.end(); ++it) {
    it->start += delta;
    it->row += rowDelta;
  }
  rowEnd_ += rowDelta;
}

// Removes characters from the front by counting them as dead instead of moving the text; Compact
// gives the space back later. `chars` must be the start of a line or the whole length, because any
// other value takes the branch that empties the memo.
void TMemo::DropFront(qsizetype chars) {
  if (chars <= 0) return;
  const qsizetype line = LineOf(chars);
  if (LineStart(line) != chars) {
    // Everything goes (the cut lies past the text's last line break).
    lines_.back().start = static_cast<qsizetype>(text_.size());
    // The last Line entry is reused as the one empty line that must remain. It starts at the end
    // of text_, and the row end is set just after its single row.
    dead_ = static_cast<qsizetype>(text_.size());
    deadLines_ = static_cast<qsizetype>(lines_.size()) - 1;
    rowEnd_ = lines_.back().row + 1;
    caret_ = anchor_ = 0;
  } else {
    // Taken before the dead counters move, while the row is still relative to the old front.
    const qint64 rowsGone = lines_[Index(line)].row - RowBase();
    dead_ += chars;
    deadLines_ += line;
    caret_ = std::max<qsizetype>(0, caret_ - chars);
    anchor_ = std::max<qsizetype>(0, anchor_ - chars);
    if (rowsCounted_) {
      QScrollBar* bar = verticalScrollBar();
      // Rows that vanish above the view would make the shown text jump, so the top row moves up by
      // the same number. With row 50 on top and 10 rows gone, the top becomes row 40. If the top
      // itself was dropped, the view starts at 0.
      bar->setValue(static_cast<int>(std::max<qint64>(0, bar->value() - rowsGone)));
    }
  }
  Compact();
}

void TMemo::Compact() {
  // The dead front is given back once it is larger than the live text, so each character is moved
  // at most about once more on average.
  if (dead_ > (1 << 16) && dead_ > static_cast<qsizetype>(text_.size()) / 2) {
    // Line starts are offsets into text_, so they have to drop by the same amount before dead_
    // returns to 0. Positions seen from outside do not change.
    text_.erase(0, static_cast<std::size_t>(dead_));
    for (Line& line : lines_) line.start -= dead_;
    dead_ = 0;
  }
  if (deadLines_ > 1024 && deadLines_ > static_cast<qsizetype>(lines_.size()) / 2) {
    lines_.erase(lines_.begin(), lines_.begin() + deadLines_);
    deadLines_ = 0;
  }
}

// ---- Appending -----------------------------------------------------------------------------------

void TMemo::AppendLines(std::initializer_list<std::string_view> lines) {
  // The text ends in a line break exactly when its last line is empty (an empty text counts too).
  bool endsInBreak = Length() == 0 || text_.back() == '\n';

  pending_.clear();  // keeps the capacity
  qsizetype newestStart = 0;
  for (std::string_view line : lines) {
    const auto at = static_cast<qsizetype>(pending_.size());
    newestStart = endsInBreak ? at : at + 1;
    if (!endsInBreak) pending_ += '\n';
    pending_.append(line);
    if (endsInBreak) pending_ += '\n';
    // After a line with a break before it the text ends with that line, unless the line is empty.
    endsInBreak = endsInBreak || line.empty();
  }

  // Trimming comes before the insertion, so text that would be dropped at once is never spliced
  // in. A scrollback of 0 or less means no bound.
  if (scrollback_ > 0) TrimForAppend(newestStart);
  Replace(Length(), Length(), pending_);
  caret_ = anchor_ = Length();
  caretRowEnd_ = false;
  wantedX_ = -1;
  // Unseen, the memo only stores the text and its line starts. UpdateSeen counts the rows and
  // scrolls to the caret when the memo is seen again.
  if (!onScreen_) return;
  UpdateScrollRange();
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
}

// Whole lines go, so the text may end up shorter than the bound. With "ab\ncd" held, "\nef"
// pending and a bound of 6, the excess is 2. The line that holds character 1 ends at its break,
// the cut is 3, and "cd\nef" remains with 5 characters.
void TMemo::TrimForAppend(qsizetype newestStart) {
  const qsizetype held = Length();
  const qsizetype excess = held + static_cast<qsizetype>(pending_.size()) - scrollback_;
  if (excess <= 0) return;

  // Seen as one text, the held text followed by the pending one: what goes is everything up to the
  // first line end at or after `excess` characters, but never the newest line.
  qsizetype cut = -1;
  if (excess <= held) {
    const qsizetype line = LineOf(excess - 1);
    if (line + 1 < LineCount()) cut = LineStart(line + 1);  // just after its break
  }
  if (cut < 0) {
    // The cut lies in the pending text (the held text's last line ends with the pending text's
    // leading break, if it has one).
    const auto from = static_cast<std::size_t>(std::max<qsizetype>(0, excess - held - 1));
    // With "ab\ncd" held, "\nef\ngh" pending and a bound of 3, the excess is 8 and the search
    // starts at pending offset 2. It finds the break at 3, so the cut is 9: all 5 held characters
    // go and 4 pending ones, which leaves "gh".
    const std::size_t lineEnd = pending_.find('\n', from);
    cut = lineEnd == std::string::npos ? held + static_cast<qsizetype>(pending_.size())
                                       : held + static_cast<qsizetype>(lineEnd) + 1;
  }
  // The newest line stays whole even when it alone is longer than the bound, so the bound can be
  // exceeded by one long line.
  cut = std::min(cut, held + newestStart);
  DropFront(std::min(cut, held));
  if (cut > held) pending_.erase(0, static_cast<std::size_t>(cut - held));
}

// ---- Being seen ----------------------------------------------------------------------------------

void TMemo::SetOnScreen(bool onScreen) {
  shown_ = onScreen;
  UpdateSeen();
}

void TMemo::hideEvent(QHideEvent* event) {
  // Also sent, spontaneously, when the window is minimized; the widget then still counts as visible.
  hidden_ = true;
  UpdateSeen();
  QAbstractScrollArea::hideEvent(event);
}

void TMemo::showEvent(QShowEvent* event) {
  hidden_ = false;
  UpdateSeen();
  QAbstractScrollArea::showEvent(event);
}

// The memo counts as seen only when the owner says so and it is not hidden. Calls that do not
// change the result return at once, since a full row count is costly for a long text.
void TMemo::UpdateSeen() {
  const bool seen = shown_ && !hidden_;
  if (seen == onScreen_) return;
  // Set before Relayout below, which refuses to count rows while this flag is false.
  onScreen_ = seen;
  viewport()->setUpdatesEnabled(seen);
  if (!seen) {
    rowsCounted_ = false;
    blink_.stop();
    return;
  }
  // Rows were not counted while unseen: count them for the whole text and show its end.
  Relayout();
  UpdateScrollRange();
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
}

// ---- Geometry ------------------------------------------------------------------------------------

void TMemo::Measure() {
  drawFont_ = font();
  drawFont_.setKerning(false);  // a row is drawn with the advances it was measured with
  const QFontMetricsF metrics(drawFont_);
  for (int b = 0; b < 256; ++b) {
    const QChar ch = b == '\t' ? QChar(u' ') : QChar(AnsiToUnicode(static_cast<std::uint8_t>(b)));
    advance_[static_cast<std::size_t>(b)] = metrics.horizontalAdvance(ch);
  }
  advance_['\n'] = 0;
  const QFontMetrics whole(drawFont_);
  // At least 1, because the row height is a divisor in VisibleRows, SpotAt and paintEvent.
  rowHeight_ = std::max(1, whole.lineSpacing());
  ascent_ = whole.ascent();
}

// Counts the rows of the whole live text, which is needed when the width or the font changes or
// the memo is seen again. Ordinary edits go through Reindex, which counts only the touched lines.
void TMemo::Relayout() {
  if (!onScreen_) {
    rowsCounted_ = false;
    return;
  }
  qint64 row = RowBase();
  const qsizetype count = LineCount();
  for (qsizetype line = 0; line < count; ++line) {
    Line& l = lines_[static_cast<std::size_t>(Index(line))];
    l.row = row;
    row += CountRows(l.start, LineEnd(line) + dead_);
  }
  rowEnd_ = row;
  rowsCounted_ = true;
}

// Counts whole rows only. A height of 100 with rows of 16 gives (100 - 1) / 16 = 6, and the 3
// pixels left over do not count. A very low viewport still gives 1, so that paging moves.
int TMemo::VisibleRows() const { return std::max(1, (viewport()->height() - kTop) / rowHeight_); }

void TMemo::UpdateScrollRange() {
  if (!rowsCounted_) return;
  QScrollBar* bar = verticalScrollBar();
  // The largest value puts the last row at the bottom: 100 rows with 20 visible give 0 to 80. Row
  // numbers are 64-bit but the bar takes int, hence the clamp.
  bar->setRange(0, static_cast<int>(std::clamp<qint64>(RowCount() - VisibleRows(), 0, INT_MAX)));
  bar->setPageStep(VisibleRows());
  bar->setSingleStep(1);
}

// Scrolls no further than needed. With the top at 10, 20 rows visible and the caret on row 35, the
// top becomes 16 and the caret is on the bottom row. After the text grew, UpdateScrollRange must
// run first, since the bar limits the value to its old range.
void TMemo::EnsureCaretVisible() {
  if (!rowsCounted_) return;
  const qint64 row = CaretRow();
  QScrollBar* bar = verticalScrollBar();
  const qint64 top = bar->value();
  if (row < top)
    bar->setValue(static_cast<int>(row));
  else if (row >= top + VisibleRows())
    bar->setValue(static_cast<int>(std::min<qint64>(INT_MAX, row - VisibleRows() + 1)));
}

void TMemo::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const int width = std::max(1, viewport()->width() - 2 * kMargin);
  if (width != wrapWidth_) {
    // The line at the top stays at the top.
    const qsizetype topLine = rowsCounted_ ? LineAtRow(verticalScrollBar()->value()) : -1;
    wrapWidth_ = width;
    Relayout();
    UpdateScrollRange();
    if (topLine >= 0 && rowsCounted_)
      verticalScrollBar()->setValue(static_cast<int>(lines_[Index(topLine)].row - RowBase()));
  } else {
    UpdateScrollRange();
  }
}

// Nothing is moved on the screen: painting takes the top row from the bar, so a full repaint is
// enough.
void TMemo::scrollContentsBy(int, int) { viewport()->update(); }

void TMemo::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    Measure();
    Relayout();
    UpdateScrollRange();
    viewport()->update();
  } else if (event->type() == QEvent::PaletteChange) {
    viewport()->update();
  }
}

// In viewport coordinates, and outside the viewport when the caret's row is scrolled away. The x
// is held inside the right edge, because spaces that hang past it would take the caret out of
// sight.
QRect TMemo::CaretRect() const {
  if (!rowsCounted_) return {};
  Row row{};
  const qint64 r = CaretRow(&row) - verticalScrollBar()->value();
  const qreal x = std::min<qreal>(XOf(row, caret_ + dead_), viewport()->width() - 1);
  return QRect(static_cast<int>(x), kTop + static_cast<int>(r) * rowHeight_, 1, rowHeight_);
}

TMemo::Spot TMemo::SpotOnRow(qint64 target, qreal x) const {
  const qsizetype line = LineAtRow(target);
  qint64 row = lines_[Index(line)].row - RowBase();
  Spot found{LineEnd(line), false};
  ForEachRowOf(line, [&](const Row& r) {
    if (row++ < target) return true;
    found = NearestInRow(r, x);
    return false;
  });
  return found;
}

TMemo::Spot TMemo::SpotAt(QPoint point) const {
  if (!rowsCounted_) return {caret_, caretRowEnd_};
  // Rounding down matters above the text: with rows of 16, y = -5 gives -6/16 and so row -1.
  // Integer division would give 0, and a drag above the memo would stay on the top row.
  const auto offset = static_cast<qint64>(std::floor(static_cast<double>(point.y() - kTop) / rowHeight_));
  return SpotOnRow(std::clamp<qint64>(verticalScrollBar()->value() + offset, 0, RowCount() - 1), point.x());
}

// ---- Painting ------------------------------------------------------------------------------------

void TMemo::paintEvent(QPaintEvent* event) {
  if (!rowsCounted_) return;
  QPainter painter(viewport());
  painter.setFont(drawFont_);
  const QPalette& colours = palette();
  const qint64 top = verticalScrollBar()->value();
  const QRect area = event->rect();
  // Only the rows that the exposed area touches are painted, so a blink or a small update costs no
  // full repaint.
  const qint64 first = top + std::max(0, (area.top() - kTop) / rowHeight_);
  const qint64 last = std::min<qint64>(RowCount() - 1, top + std::max(0, (area.bottom() - kTop) / rowHeight_));
  if (first > last) return;

  const bool selection = SelectionShown();
  const qsizetype selFrom = std::min(caret_, anchor_) + dead_, selTo = std::max(caret_, anchor_) + dead_;
  const qreal space = Advance(' ');

  auto draw = [&](qreal x, int baseline, qsizetype from, qsizetype to) {
    scratch_.resize(to - from);
    char16_t* out = reinterpret_cast<char16_t*>(scratch_.data());
    for (qsizetype i = from; i < to; ++i) {
      const auto c = static_cast<std::uint8_t>(text_[static_cast<std::size_t>(i)]);
      *out++ = c == '\t' ? u' ' : AnsiToUnicode(c);
    }
    painter.drawText(QPointF(x, baseline), scratch_);
  };

  painter.setPen(colours.color(QPalette::Text));
  // Drawing starts at the line that holds the first exposed row. Its rows above the area are
  // walked too, since wrapping can only be found from the line's start.
  for (qsizetype line = LineAtRow(first); line < LineCount(); ++line) {
    qint64 row = lines_[Index(line)].row - RowBase();
    if (row > last) break;
    const qsizetype lineEnd = LineEnd(line) + dead_;
    ForEachRow(LineStart(line) + dead_, lineEnd, [&](const Row& r) {
      if (row > last) return false;
      if (row >= first) {
        const int y = kTop + static_cast<int>(row - top) * rowHeight_;
        const int baseline = y + ascent_;
        draw(kMargin, baseline, r.begin, r.end);
        const qsizetype a = std::max(selFrom, r.begin), b = std::min(selTo, r.end);
        // A selected line break has no width of its own, so it shows as one highlighted space
        // after the line's last row. This also makes a selected empty line visible.
        const bool breakSelected = !r.wrapped && r.end == lineEnd && selTo > lineEnd && selFrom <= lineEnd;
        if (selection && (a < b || breakSelected)) {
          const qreal x0 = XOf(r, a);
          const qreal x1 = (a < b ? XOf(r, b) : x0) + (breakSelected ? space : 0);
          // The row was already drawn in the normal colour. The highlight covers the selected
          // part, which is then drawn again in its own colour at the same x, and the pen is set
          // back for the next row.
          painter.fillRect(QRectF(x0, y, x1 - x0, rowHeight_), colours.color(QPalette::Highlight));
          painter.setPen(colours.color(QPalette::HighlightedText));
          if (a < b) draw(x0, baseline, a, b);
          painter.setPen(colours.color(QPalette::Text));
        }
      }
      ++row;
      return true;
    });
  }

  if (hasFocus() && caretShown_) {
    const QRect caret = CaretRect();
    if (caret.intersects(area)) painter.fillRect(caret, colours.color(QPalette::Text));
  }
}

// Called after each caret move so that the caret is shown at once and a full half period passes
// before it goes out. The flash time is a whole on and off cycle, hence the half; without a
// positive one the caret stays on.
void TMemo::RestartBlink() {
  caretShown_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && onScreen_ && flash > 0)
    blink_.start(flash / 2, this);
  else
    blink_.stop();
}

void TMemo::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    caretShown_ = !caretShown_;
    viewport()->update(CaretRect());
  } else if (event->timerId() == dragScroll_.timerId()) {
    // Dragging above or below the memo scrolls it and extends the selection.
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + (dragAt_.y() < 0 ? -1 : 1));
    // The pointer has not moved, but after the scroll another row lies under it, so the spot is
    // worked out again.
    MoveCaret(SpotAt(dragAt_), true);
  } else {
    QAbstractScrollArea::timerEvent(event);
  }
}

void TMemo::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
  viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  viewport()->update();  // the selection shows only while the memo has the focus
}

// ---- Editing -------------------------------------------------------------------------------------

void TMemo::SetCaret(qsizetype position, bool keepAnchor) { MoveCaret(position, keepAnchor); }

// Clamping here lets callers pass caret_ - 1 or caret_ + 1 without looking at the ends of the
// text. Forgetting wantedX_ is right for any move but a vertical one, so keyPressEvent puts it
// back after those.
void TMemo::MoveCaret(Spot to, bool select) {
  caret_ = std::clamp<qsizetype>(to.position, 0, Length());
  // The row-end mark belongs to the requested position, so it is lost when the clamp changed that
  // position.
  caretRowEnd_ = to.rowEnd && caret_ == to.position;
  if (!select) anchor_ = caret_;
  wantedX_ = -1;
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
}

TMemo::Spot TMemo::RowMove(qint64 rows) const {
  if (!rowsCounted_) return {caret_, caretRowEnd_};
  Row row{};
  const qint64 from = CaretRow(&row);
  // The remembered x wins over the caret's own. Moving down through a short row and on to a long
  // one thus returns to the first column.
  const qreal x = wantedX_ >= 0 ? wantedX_ : XOf(row, caret_ + dead_);
  const qint64 target = std::clamp<qint64>(from + rows, 0, RowCount() - 1);
  if (target == from && rows != 0) return {rows < 0 ? 0 : Length(), false};  // the first or last row: to its end
  return SpotOnRow(target, x);
}

// Skips one run of word characters, or one other character, and then the spaces after it. In "foo
// bar" position 0 goes to 5, and in "foo+bar" position 3 goes to 4. A line break counts as one
// other character.
qsizetype TMemo::WordRight(qsizetype position) const {
  const std::string_view text = Text();
  const auto size = static_cast<qsizetype>(text.size());
  qsizetype at = position;
  if (at >= size) return size;
  const auto byte = [&](qsizetype i) { return static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]); };
  if (IsWordByte(byte(at)))
    while (at < size && IsWordByte(byte(at))) ++at;
  else if (byte(at) != ' ')
    ++at;
  while (at < size && byte(at) == ' ') ++at;
  return at;
}

// The mirror of WordRight, with the spaces skipped first: in "foo  bar" position 5 goes to 0, the
// start of the word before the spaces.
qsizetype TMemo::WordLeft(qsizetype position) const {
  const std::string_view text = Text();
  const auto byte = [&](qsizetype i) { return static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]); };
  qsizetype at = position;
  while (at > 0 && byte(at - 1) == ' ') --at;
  if (at > 0 && IsWordByte(byte(at - 1)))
    while (at > 0 && IsWordByte(byte(at - 1))) --at;
  else if (at > 0)
    --at;
  return at;
}

void TMemo::InsertTyped(const QString& typed) {
  // Typed and pasted text is kept as the memo's single-byte text: a character that Windows-1252
  // lacks becomes "?", and CR LF or a lone CR becomes one line break.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(typed.size()));
  for (qsizetype i = 0; i < typed.size(); ++i) {
    const char16_t ch = typed[i].unicode();
    if (ch == u'\r') {
      // The CR is skipped and the LF after it is added on the next turn, so the pair gives one
      // break.
      if (i + 1 < typed.size() && typed[i + 1] == u'\n') continue;
      bytes += '\n';
    } else if (QChar::isHighSurrogate(ch) && i + 1 < typed.size() && QChar::isLowSurrogate(typed[i + 1].unicode())) {
      // A surrogate pair is one character to the user and takes two units, so both are used up for
      // a single "?".
      bytes += '?';
      ++i;
    } else {
      bytes += static_cast<char>(UnicodeToAnsi(ch));
    }
  }
  const qsizetype from = std::min(caret_, anchor_);
  // The text goes in place of the selection. Without one both ends are equal and this is a plain
  // insertion at the caret.
  Replace(from, std::max(caret_, anchor_), bytes);
  UpdateScrollRange();
  MoveCaret(from + static_cast<qsizetype>(bytes.size()), false);
}

// Deletes between the caret and `position`, on either side of the caret, and ignores the anchor.
// Backspace at the start or Delete at the end clamps to the caret itself and removes nothing.
void TMemo::DeleteTo(qsizetype position) {
  position = std::clamp<qsizetype>(position, 0, Length());
  const qsizetype from = std::min(position, caret_);
  Replace(from, std::max(position, caret_), {});
  UpdateScrollRange();
  MoveCaret(from, false);
}

void TMemo::DeleteSelectionOr(qsizetype to) {
  if (HasSelection())
    DeleteSelection();
  else
    DeleteTo(to);
}

void TMemo::DeleteSelection() {
  if (!HasSelection()) return;
  const qsizetype from = std::min(caret_, anchor_);
  // DeleteTo works from the caret, so the caret goes to the far end first, and the stretch down to
  // `from` is then the whole selection.
  caret_ = anchor_ = std::max(caret_, anchor_);
  DeleteTo(from);
}

void TMemo::Copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void TMemo::Cut() {
  Copy();
  DeleteSelection();
}

void TMemo::Paste() {
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) InsertTyped(text);
}

void TMemo::SelectAll() {
  // The anchor is set first because MoveCaret, told to select, leaves it where it is.
  anchor_ = 0;
  MoveCaret(Length(), true);
  OfferSelection();
}

// Caret moves are tried first, then the editing keys, and what is left is typed if it is
// printable. An event that nothing here uses is ignored, so that Qt can pass it on to the parent.
void TMemo::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  const int key = event->key();
  // Tab and Backtab only ever move the focus; with no other control to take it they do nothing.
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
    event->ignore();
    return;
  }

  struct Move {
    QKeySequence::StandardKey move, select;
  };
  static const Move kMoves[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine},
      {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock},
      {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument},
  };
  for (const Move& m : kMoves) {
    // The selecting form is tested first, and the switch then runs on the plain key, so both forms
    // share one calculation and differ only in whether the anchor stays.
    const bool select = event->matches(m.select);
    if (!select && !event->matches(m.move)) continue;
    Spot to{caret_, false};
    const qreal keepX = wantedX_;
    bool keepWantedX = false;
    switch (m.move) {
      case QKeySequence::MoveToNextChar:
        // A plain arrow with a selection does not step: it drops the selection and goes to its end
        // on that side.
        to.position = HasSelection() && !select ? std::max(caret_, anchor_) : caret_ + 1;
        break;
      case QKeySequence::MoveToPreviousChar:
        to.position = HasSelection() && !select ? std::min(caret_, anchor_) : caret_ - 1;
        break;
      case QKeySequence::MoveToNextWord: to.position = WordRight(caret_); break;
      case QKeySequence::MoveToPreviousWord: to.position = WordLeft(caret_); break;
      case QKeySequence::MoveToNextLine:
      case QKeySequence::MoveToPreviousLine:
      case QKeySequence::MoveToNextPage:
      case QKeySequence::MoveToPreviousPage: {
        const bool page = m.move == QKeySequence::MoveToNextPage || m.move == QKeySequence::MoveToPreviousPage;
        const bool down = m.move == QKeySequence::MoveToNextLine || m.move == QKeySequence::MoveToNextPage;
        const qint64 rows = page ? VisibleRows() : 1;
        // The first vertical move of a series fixes the column, and the ones after it find it
        // already set.
        if (rowsCounted_ && wantedX_ < 0) {
          Row row{};
          CaretRow(&row);
          wantedX_ = XOf(row, caret_ + dead_);
        }
        to = RowMove(down ? rows : -rows);
        if (page) {
          QScrollBar* bar = verticalScrollBar();
          // The view moves by as many rows as the caret, so the caret keeps its height on the
          // screen except near the ends of the text.
          bar->setValue(bar->value() + static_cast<int>(down ? rows : -rows));
        }
        keepWantedX = true;
        break;
      }
      case QKeySequence::MoveToStartOfLine:
      case QKeySequence::MoveToEndOfLine: {
        // The row the caret shows on; its end, when the line goes on below it, shows at this row's end.
        Row row{};
        if (rowsCounted_) {
          CaretRow(&row);
          row.begin -= dead_;
          row.end -= dead_;
        } else {
          // Without counted rows the wrapping is unknown, so the whole line stands in for the row.
          const qsizetype line = LineOf(caret_);
          row = Row{LineStart(line), LineEnd(line), false};
        }
        to = m.move == QKeySequence::MoveToStartOfLine ? Spot{row.begin, false} : Spot{row.end, row.wrapped};
        break;
      }
      case QKeySequence::MoveToStartOfBlock: to.position = LineStart(LineOf(caret_)); break;
      case QKeySequence::MoveToEndOfBlock: to.position = LineEnd(LineOf(caret_)); break;
      case QKeySequence::MoveToStartOfDocument: to.position = 0; break;
      case QKeySequence::MoveToEndOfDocument: to.position = Length(); break;
      default: break;
    }
    // Read before MoveCaret, which resets wantedX_.
    const qreal x = wantedX_;
    MoveCaret(to, select);
    if (keepWantedX) wantedX_ = x >= 0 ? x : keepX;
    return;
  }

  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (event->matches(QKeySequence::Cut)) {
    Cut();
  } else if (event->matches(QKeySequence::Paste)) {
    Paste();
  } else if (event->matches(QKeySequence::Delete)) {
    DeleteSelectionOr(caret_ + 1);
  } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
    DeleteSelectionOr(WordRight(caret_));
  } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
    DeleteSelectionOr(WordLeft(caret_));
  } else if (key == Qt::Key_Backspace && !(modifiers & ~Qt::ShiftModifier)) {
    DeleteSelectionOr(caret_ - 1);
  } else if (event->matches(QKeySequence::InsertParagraphSeparator) || event->matches(QKeySequence::InsertLineSeparator)) {
    InsertTyped(QStringLiteral("\n"));
  } else if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
    // The text keeps no undo history: it only grows, and a history would keep every edit.
  } else {
    const QString text = event->text();
    // Only the first unit is tested, which keeps out control characters and DEL. Text produced
    // with Ctrl held is not typed either.
    const bool printable = !text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F;
    if (printable && !(modifiers & Qt::ControlModifier)) {
      InsertTyped(text);
    } else {
      event->ignore();
      return;
    }
  }
  event->accept();
}

void TMemo::inputMethodEvent(QInputMethodEvent* event) {
  // Only finished input is taken; text still being composed is not shown in the memo.
  if (!event->commitString().isEmpty()) InsertTyped(event->commitString());
  event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled: return true;
    // The caret rectangle is relative to the viewport, while Qt asks in the coordinates of the
    // widget.
    case Qt::ImCursorRectangle: return CaretRect().translated(viewport()->pos());
    case Qt::ImFont: return font();
    default: return QAbstractScrollArea::inputMethodQuery(query);
  }
}

// ---- Mouse ---------------------------------------------------------------------------------------

void TMemo::mousePressEvent(QMouseEvent* event) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (event->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
    // As everywhere on X11: the middle button pastes the text selected last, where it is pressed.
    const QString text = clipboard->text(QClipboard::Selection);
    // This also drops the current selection, so the pasted text is inserted at the pointer and
    // does not replace what was selected.
    MoveCaret(SpotAt(event->position().toPoint()), false);
    if (!text.isEmpty()) InsertTyped(text);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // With Shift the anchor stays, which extends the selection to the pointer.
  MoveCaret(SpotAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
  dragging_ = true;
}

void TMemo::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  dragAt_ = event->position().toPoint();
  MoveCaret(SpotAt(dragAt_), true);
  if (dragAt_.y() < 0 || dragAt_.y() >= viewport()->height())
    dragScroll_.start(50, this);
  else
    dragScroll_.stop();
}

void TMemo::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = false;
  dragScroll_.stop();
  // The selection is offered once, when the button is released, and not for each step of the drag,
  // as every offer copies the selected text.
  OfferSelection();
}

void TMemo::OfferSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

// The spot is the nearest gap between characters, so a click on the right half of a word's last
// letter falls just after the word. In "foo bar" that is position 3, a space; the character before
// it is then tried and "foo" is selected. A line break is never selected by itself.
void TMemo::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The word under the pointer, or the one character there when it is not part of a word.
  const std::string_view text = Text();
  const qsizetype at = PositionAt(event->position().toPoint());
  const auto byte = [&](qsizetype i) { return static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]); };
  qsizetype from = at, to = at;
  if (at < Length() && IsWordByte(byte(at))) {
    while (from > 0 && IsWordByte(byte(from - 1))) --from;
    while (to < Length() && IsWordByte(byte(to))) ++to;
  } else if (at > 0 && IsWordByte(byte(at - 1))) {
    while (from > 0 && IsWordByte(byte(from - 1))) --from;
  } else if (at < Length() && byte(at) != '\n') {
    to = at + 1;
  }
  anchor_ = from;
  MoveCaret(to, true);
  // The press that began the double click may have started a drag, and a small movement would then
  // replace the word by a selection up to the pointer.
  dragging_ = false;
  OfferSelection();
}

void TMemo::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(tr("Cu&t"), this, &TMemo::Cut)->setEnabled(HasSelection());
  menu.addAction(tr("&Copy"), this, &TMemo::Copy)->setEnabled(HasSelection());
  menu.addAction(tr("&Paste"), this, &TMemo::Paste)->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
  menu.addAction(tr("Delete"), this, &TMemo::DeleteSelection)->setEnabled(HasSelection());
  menu.addSeparator();
  menu.addAction(tr("Select &All"), this, &TMemo::SelectAll)->setEnabled(Length() > 0);
  menu.exec(event->globalPos());
}

// Writes both lines back to back into one buffer. The bytes 5, 42 and 200 give a count line of 6 +
// 1 + 8 = 15 characters and then "5.42.200.", which is 2 + 3 + 4 = 9. The next call overwrites
// both.
void TDisplayLines::Format(const std::uint8_t* data, std::uint32_t size) {
  // A count line holds at most 6 + 10 + 8 characters; a value line 4 per byte. Four spare bytes let
  // the last table entry be copied whole.
  const std::size_t need = 32 + 4 * static_cast<std::size_t>(size) + 4;
  if (static_cast<std::size_t>(buffer_.size()) < need) buffer_.resize(static_cast<qsizetype>(need));
  char* const start = buffer_.data();
  char* out = start;

  std::memcpy(out, kCountPrefix, sizeof kCountPrefix - 1);
  out += sizeof kCountPrefix - 1;
  char digits[10];
  int n = 0;
  std::uint32_t rest = size;
  // The digits come out lowest first and are copied in reverse below. The loop runs at least once,
  // so a size of 0 gives "0", and ten places hold the largest 32-bit value.
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (n > 0) *out++ = digits[--n];
  std::memcpy(out, kCountSuffix, sizeof kCountSuffix - 1);
  out += sizeof kCountSuffix - 1;
  countLength_ = static_cast<std::size_t>(out - start);

  char* const values = out;
  for (std::uint32_t i = 0; i < size; ++i) {
    const ValueText& e = kValueTable[data[i]];
    // Four bytes are copied whatever the length, which avoids a branch. `out` moves only past
    // those that count, so the next entry overwrites the padding.
    std::memcpy(out, e.text, 4);
    out += e.length;
  }
  valueLength_ = static_cast<std::size_t>(out - values);
}

