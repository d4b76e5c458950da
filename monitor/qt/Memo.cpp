/*
 * Turns keys, the mouse and appended lines into operations on model_, and paints the rows the
 * model reports. Changes come back through MemoChanged, which moves the vertical scroll bar, keeps
 * the caret in view and asks for a repaint. The bar is never shown, yet its value is the number of
 * the row at the top, which painting and hit testing share. Rows are counted only while the memo
 * is seen: UpdateSeen switches that, and painting, hit testing and scrolling first ask
 * RowsCounted. The model needs the font's advances and the wrap width before Relayout, and the
 * scroll range is set after it.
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

namespace {

constexpr int kMargin = TMemo::kTextMargin;
constexpr int kTop = 1;  // above the first row

// The memo's single-byte text as Unicode.
QString ToUnicode(std::string_view bytes) {
  // One UTF-16 unit is written for each byte, so the length is known beforehand and an index into
  // the result is also a position in the memo's text. The buffer starts uninitialized, and the
  // loop must fill all of it.
  QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  char16_t* to = reinterpret_cast<char16_t*>(out.data());
  for (char c : bytes) *to++ = AnsiToUnicode(static_cast<std::uint8_t>(c));
  return out;
}

}  // namespace

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setCursor(Qt::IBeamCursor);
  model_.SetListener(this);
  // A viewport narrower than its two margins would give a negative width: 4 pixels less 2 * 3 is
  // -2, which becomes 1. resizeEvent uses the same formula, so it can tell whether the width
  // really changed.
  model_.SetWrapWidth(std::max(1, viewport()->width() - 2 * kMargin));
  Measure();
  Relayout();

  // Kept for the context menu, which shows its key. Qt takes no lock key as a shortcut, so the key
  // itself is caught on its way up to the window (eventFilter).
  followAction_ = new QAction(tr("&Follow new data"), this);
  followAction_->setCheckable(true);
  followAction_->setChecked(model_.Follow());
  followAction_->setShortcut(QKeySequence(Qt::Key_ScrollLock));
  // Connected after setChecked, so giving the action its first state does not call SetFollow.
  connect(followAction_, &QAction::toggled, this, &TMemo::SetFollow);
}

// ---- Following new data --------------------------------------------------------------------------

void TMemo::AppendLines(std::initializer_list<std::string_view> lines) { model_.AppendNewData(lines); }

void TMemo::AppendWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open) {
  model_.AppendNewDataWithOpenLine(closed, open);
}

void TMemo::SetFollow(bool follow) {
  // The menu's check mark toggles back into SetFollow, which then changes nothing.
  if (model_.SetFollow(follow)) followAction_->setChecked(follow);
}

// ---- Text ----------------------------------------------------------------------------------------

QString TMemo::toPlainText() const { return ToUnicode(Text()); }

QString TMemo::SelectedText() const { return ToUnicode(model_.SelectedText()); }

std::vector<qsizetype> TMemo::RowStarts(qsizetype line) const {
  const std::vector<std::int64_t> starts = model_.RowStarts(line);
  return {starts.begin(), starts.end()};
}

void TMemo::clear() {
  // Reset here because MemoChanged leaves the bar alone while the memo is unseen.
  verticalScrollBar()->setValue(0);
  model_.Clear();
}

void TMemo::MemoChanged(const TMemoChange& change) {
  // Unseen, rows are not counted and nothing is drawn: there is nothing to keep up to date.
  if (!onScreen_) return;
  // The bar is moved back before UpdateScrollRange shrinks its range. With the bar at its maximum
  // of 50 and 8 rows dropped, 50 - 8 gives 42; were the range cut to 42 first, the bar would be
  // clamped to 42 and then moved back again, to 34.
  QScrollBar* bar = verticalScrollBar();
  // Rows trimmed from the front take the view's rows with them: what was shown stays in place.
  if (change.rowsDropped > 0) bar->setValue(static_cast<int>(std::max<qint64>(0, bar->value() - change.rowsDropped)));
  if (change.text) UpdateScrollRange();
  if (!change.keepView) EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
}

bool TMemo::eventFilter(QObject* watched, QEvent* event) {
  // Returning true takes the key from the window. Without followOffered_ the key passes through
  // untouched, although the filter is installed whenever the memo has been shown.
  if (followOffered_ && watched == keyWindow_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_ScrollLock) {
    followAction_->toggle();
    return true;
  }
  return QAbstractScrollArea::eventFilter(watched, event);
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
  // Scroll Lock pressed anywhere in the window (the memo, an entry field, a button) reaches the
  // window unless a control takes it; none does.
  if (window() != keyWindow_) {
    // The memo can be moved to another window between two shows. The old window's filter is
    // removed so that its Scroll Lock no longer switches this memo; keyWindow_ is a QPointer and
    // reads as null if that window has been destroyed.
    if (keyWindow_) keyWindow_->removeEventFilter(this);
    keyWindow_ = window();
    keyWindow_->installEventFilter(this);
  }
  hidden_ = false;
  UpdateSeen();
  QAbstractScrollArea::showEvent(event);
}

void TMemo::UpdateSeen() {
  // Two independent conditions meet here: what SetOnScreen asked for, and whether the widget is
  // hidden or minimized. Work is done only when their combination changes, so a repeated show or
  // hide does not count the rows of the whole text again.
  const bool seen = shown_ && !hidden_;
  if (seen == onScreen_) return;
  // Set before the rest, because Relayout and RestartBlink below read it: with the old value,
  // Relayout would stop counting rows instead of starting.
  onScreen_ = seen;
  viewport()->setUpdatesEnabled(seen);
  if (!seen) {
    model_.StopCountingRows();
    blink_.stop();
    return;
  }
  // Rows were not counted while unseen: count them for the whole text and show its end.
  Relayout();
  // The range comes before the caret, since setValue clamps to the range: with a range left over
  // from a shorter text, the bar could not reach the caret's row.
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
  TMemoModel::Advances advances{};
  for (int b = 0; b < 256; ++b) {
    // A tab is measured as a space because paintEvent draws it as one. Both places must change
    // together, or the caret, the selection and mouse hits would drift from the drawn text after a
    // tab.
    const QChar ch = b == '\t' ? QChar(u' ') : QChar(AnsiToUnicode(static_cast<std::uint8_t>(b)));
    advances[static_cast<std::size_t>(b)] = metrics.horizontalAdvance(ch);
  }
  model_.SetAdvances(advances);
  const QFontMetrics whole(drawFont_);
  // VisibleRows, SpotAt and paintEvent divide by the row height, so it is kept at 1 or more
  // whatever the font reports.
  rowHeight_ = std::max(1, whole.lineSpacing());
  ascent_ = whole.ascent();
}

void TMemo::Relayout() {
  if (onScreen_)
    model_.Relayout();
  else
    model_.StopCountingRows();
}

QSize TMemo::SizeFor(int columns, int rows) const {
  const QFontMetrics metrics(font());
  const int frame = 2 * frameWidth();
  return {columns * metrics.averageCharWidth() + frame + 2, kTop + rows * std::max(1, metrics.lineSpacing()) + frame};
}

// Counts whole rows only: a viewport 100 pixels high with rows of 16 gives (100 - 1) / 16 = 6, and
// the row cut off at the bottom is left out. At least 1, so that the page keys still move in a
// very low memo.
int TMemo::VisibleRows() const { return std::max(1, (viewport()->height() - kTop) / rowHeight_); }

void TMemo::UpdateScrollRange() {
  if (!model_.RowsCounted()) return;
  QScrollBar* bar = verticalScrollBar();
  // The highest value is the top row that leaves the last row at the bottom: 100 rows with 6
  // visible give 0 to 94, and row 94 at the top shows rows 94 to 99. A text shorter than the view
  // gives 0 to 0. setRange also pulls the current value into the new range.
  bar->setRange(0, static_cast<int>(std::clamp<qint64>(RowCount() - VisibleRows(), 0, INT_MAX)));
  bar->setPageStep(VisibleRows());
  bar->setSingleStep(1);
}

void TMemo::EnsureCaretVisible() {
  if (!model_.RowsCounted()) return;
  // Scrolls by the least that shows the caret's row. With top 10 and 6 rows visible, a caret on
  // row 20 sets the bar to 20 - 6 + 1 = 15, showing rows 15 to 20; a caret on row 12 moves
  // nothing.
  const qint64 row = model_.CaretRow();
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
  if (width != model_.WrapWidth()) {
    // The line at the top stays at the top.
    const qsizetype topLine = model_.RowsCounted() ? model_.LineAtRow(verticalScrollBar()->value()) : -1;
    // The line at the top had to be looked up before this, while the bar's value still referred to
    // rows of the old width. A new width renumbers the rows, so a line number is carried across
    // and turned back into a row once the range is up to date. A change of height alone skips all
    // this and only adjusts the range.
    model_.SetWrapWidth(width);
    Relayout();
    UpdateScrollRange();
    if (topLine >= 0 && model_.RowsCounted()) verticalScrollBar()->setValue(static_cast<int>(model_.LineRow(topLine)));
  } else {
    UpdateScrollRange();
  }
}

// No pixels are shifted: the viewport is repainted from the bar's new value, so setting the bar is
// all that scrolling takes.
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

QRect TMemo::CaretRect() const {
  if (!model_.RowsCounted()) return {};
  TMemoRow row{};
  // Counted from the top of the view, so the rectangle lies outside the viewport when the caret is
  // scrolled away. With top 10, rows of 16 pixels and the caret on row 12, y is 1 + 2 * 16 = 33.
  const qint64 r = model_.CaretRow(&row) - verticalScrollBar()->value();
  // A caret after text that reaches past the right edge is held on the last pixel column, where it
  // can still be seen.
  const qreal x = std::min<qreal>(kMargin + model_.XOf(row, model_.Caret()), viewport()->width() - 1);
  return QRect(static_cast<int>(x), kTop + static_cast<int>(r) * rowHeight_, 1, rowHeight_);
}

TMemoSpot TMemo::SpotAt(QPoint point) const {
  if (!model_.RowsCounted()) return {model_.Caret(), model_.CaretAtRowEnd()};
  // Rounded down rather than toward zero, so that points above the text count as rows above the
  // view: y = -5 with rows of 16 gives -6 / 16, rounded to -1, where integer division would give
  // 0. The clamp below then keeps the row within the text.
  const auto offset = static_cast<qint64>(std::floor(static_cast<double>(point.y() - kTop) / rowHeight_));
  const qint64 row = std::clamp<qint64>(verticalScrollBar()->value() + offset, 0, RowCount() - 1);
  return model_.SpotOnRow(row, point.x() - kMargin);
}

// ---- Painting ------------------------------------------------------------------------------------

void TMemo::paintEvent(QPaintEvent* event) {
  if (!model_.RowsCounted()) return;
  QPainter painter(viewport());
  painter.setFont(drawFont_);
  const QPalette& colours = palette();
  const qint64 top = verticalScrollBar()->value();
  const QRect area = event->rect();
  // Only rows touching the area to repaint are drawn, partly visible ones included. With top 10,
  // rows of 16 and an area from y 33 to 64, the rows are 10 + 2 = 12 to 10 + 3 = 13.
  const qint64 first = top + std::max(0, (area.top() - kTop) / rowHeight_);
  const qint64 last = std::min<qint64>(RowCount() - 1, top + std::max(0, (area.bottom() - kTop) / rowHeight_));
  if (first > last) return;

  const std::string_view text = Text();
  const bool selection = SelectionShown();
  const qsizetype selFrom = model_.SelectionStart(), selTo = model_.SelectionEnd();
  const qreal space = model_.Advance(' ');

  // Draws the bytes from `from` up to but not including `to` as one string. Kerning is off in
  // drawFont_, so part of a row can be drawn by itself and still land where XOf places it.
  auto draw = [&](qreal x, int baseline, qsizetype from, qsizetype to) {
    scratch_.resize(to - from);
    char16_t* out = reinterpret_cast<char16_t*>(scratch_.data());
    for (qsizetype i = from; i < to; ++i) {
      const auto c = static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]);
      *out++ = c == '\t' ? u' ' : AnsiToUnicode(c);
    }
    painter.drawText(QPointF(x, baseline), scratch_);
  };

  painter.setPen(colours.color(QPalette::Text));
  model_.ForEachRowFrom(first, [&](std::int64_t row, const TMemoRow& r) {
    // Answering false ends the walk, so rows below the repaint area are not visited.
    if (row > last) return false;
    const int y = kTop + static_cast<int>(row - top) * rowHeight_;
    const int baseline = y + ascent_;
    draw(kMargin, baseline, r.begin, r.end);
    // The part of the selection on this row. A selection from 5 to 12 over rows 0 to 10 and 10 to
    // 20 gives 5 to 10 on the first and 10 to 12 on the second; on a row it does not reach, a is
    // not below b.
    const qsizetype a = std::max<qsizetype>(selFrom, r.begin), b = std::min<qsizetype>(selTo, r.end);
    // A selection that goes on past a line's last row takes its line break: a space's width.
    const bool breakSelected = !r.wrapped && selTo > r.end && selFrom <= r.end;
    if (selection && (a < b || breakSelected)) {
      const qreal x0 = kMargin + model_.XOf(r, a);
      const qreal x1 = (a < b ? kMargin + model_.XOf(r, b) : x0) + (breakSelected ? space : 0);
      // The row is already drawn in the plain colour; the highlight covers the selected part,
      // whose text is then drawn again on top. When only the line break is selected, just the
      // space-wide bar is filled.
      painter.fillRect(QRectF(x0, y, x1 - x0, rowHeight_), colours.color(QPalette::Highlight));
      painter.setPen(colours.color(QPalette::HighlightedText));
      if (a < b) draw(x0, baseline, a, b);
      painter.setPen(colours.color(QPalette::Text));
    }
    return true;
  });

  if (hasFocus() && caretShown_) {
    const QRect caret = CaretRect();
    if (caret.intersects(area)) painter.fillRect(caret, colours.color(QPalette::Text));
  }
}

void TMemo::RestartBlink() {
  // The caret is made visible at once and its phase starts over, so it does not vanish while the
  // user types or moves it. cursorFlashTime covers a whole on-and-off cycle, hence the half: 1000
  // ms toggles every 500 ms. A time of 0 or less means no blinking, and the caret then stays
  // shown.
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
    // mouseMoveEvent runs this timer only while the pointer is outside, so a y that is not
    // negative means below. The bar moves first, and SpotAt then finds the row newly scrolled in.
    bar->setValue(bar->value() + (dragAt_.y() < 0 ? -1 : 1));
    model_.SetCaret(SpotAt(dragAt_), true);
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

void TMemo::InsertTyped(const QString& typed) {
  // The view borrows the string's own buffer and carries its length, so nothing is copied here.
  model_.InsertTyped(
      std::u16string_view(reinterpret_cast<const char16_t*>(typed.utf16()), static_cast<std::size_t>(typed.size())));
}

void TMemo::Copy() const {
  // With nothing selected the clipboard keeps what it held.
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
  model_.SelectAll();
  OfferSelection();
}

void TMemo::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  const int key = event->key();
  // Shift+F10 opens the context menu at the caret, as the context-menu key does.
  if (key == Qt::Key_F10 && (modifiers & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
    const QPoint at = CaretRect().bottomLeft();
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at));
    contextMenuEvent(&menuEvent);
    return;
  }
  // Tab and Backtab only ever move the focus; with no other control to take it they do nothing.
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !(modifiers & (Qt::ControlModifier | Qt::AltModifier))) {
    event->ignore();
    return;
  }

  // The caret keys, each with its Shift form that selects. Up and Down move by a row, the page keys
  // by the rows in view (scrolling by as many), each keeping to the x where a run of them began.
  enum class By { Move, Row, Page };
  struct Move {
    QKeySequence::StandardKey move, select;
    By by;
    TCaretMove to;  // By::Move
    bool down;      // By::Row, By::Page
  };
  static const Move kMoves[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, By::Move, TCaretMove::NextChar, false},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, By::Move, TCaretMove::PreviousChar, false},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, By::Move, TCaretMove::NextWord, false},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, By::Move, TCaretMove::PreviousWord, false},
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, By::Row, {}, true},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, By::Row, {}, false},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, By::Page, {}, true},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, By::Page, {}, false},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, By::Move, TCaretMove::RowStart, false},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, By::Move, TCaretMove::RowEnd, false},
      {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, By::Move, TCaretMove::LineStart, false},
      {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, By::Move, TCaretMove::LineEnd, false},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, By::Move, TCaretMove::TextStart,
       false},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, By::Move, TCaretMove::TextEnd, false},
  };
  for (const Move& m : kMoves) {
    // The selecting form is tried first, and the first entry that matches ends the search.
    // StandardKey follows the platform's bindings, so the table names actions rather than keys.
    const bool select = event->matches(m.select);
    if (!select && !event->matches(m.move)) continue;
    if (m.by == By::Move) {
      model_.MoveCaret(m.to, select);
    } else {
      const qint64 rows = m.by == By::Page ? VisibleRows() : 1;
      if (m.by == By::Page) {
        QScrollBar* bar = verticalScrollBar();
        // The view and the caret move by the same number of rows, so the caret keeps its height in
        // the view: with 6 rows visible, top 10 and caret row 12 become 16 and 18. Near the ends
        // the bar stops at its range.
        bar->setValue(bar->value() + static_cast<int>(m.down ? rows : -rows));
      }
      model_.MoveCaretByRows(m.down ? rows : -rows, select);
    }
    event->accept();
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
    model_.DeleteSelectionOr(TCaretMove::NextChar);
  } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
    model_.DeleteSelectionOr(TCaretMove::NextWord);
  } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
    model_.DeleteSelectionOr(TCaretMove::PreviousWord);
  } else if (key == Qt::Key_Backspace && !(modifiers & ~Qt::ShiftModifier)) {
    model_.DeleteSelectionOr(TCaretMove::PreviousChar);
  } else if (event->matches(QKeySequence::InsertParagraphSeparator) ||
             event->matches(QKeySequence::InsertLineSeparator)) {
    InsertTyped(QStringLiteral("\n"));
  } else if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
    // The text keeps no undo history: it only grows, and a history would keep every edit.
  } else {
    const QString text = event->text();
    // Keys such as Escape deliver control characters as text; codes below 0x20 and 0x7F are
    // therefore not typed. Enter is handled above for that reason.
    const bool printable = !text.isEmpty() && text[0].unicode() >= 0x20 && text[0].unicode() != 0x7F;
    if (printable && !(modifiers & Qt::ControlModifier)) {
      InsertTyped(text);
    } else {
      // An ignored key goes on to the parent widget, so keys the memo has no use for still work in
      // the window.
      event->ignore();
      return;
    }
  }
  event->accept();
}

void TMemo::inputMethodEvent(QInputMethodEvent* event) {
  // Only committed text enters the memo; text still being composed is not shown.
  if (!event->commitString().isEmpty()) InsertTyped(event->commitString());
  event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled: return true;
    // CaretRect is in viewport coordinates while an input method asks in those of the widget; the
    // shift by the viewport's position puts its popup at the caret.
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
    // Moving the caret without keeping the anchor drops the selection first, so the pasted text
    // goes in at the pointer instead of replacing what was selected. The text to paste was fetched
    // before that.
    model_.SetCaret(SpotAt(event->position().toPoint()), false);
    if (!text.isEmpty()) InsertTyped(text);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // With Shift held the anchor stays, and the press extends the selection to the pointer;
  // otherwise the press becomes the anchor of the drag that may follow.
  model_.SetCaret(SpotAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
  dragging_ = true;
}

void TMemo::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  dragAt_ = event->position().toPoint();
  model_.SetCaret(SpotAt(dragAt_), true);
  // A pointer resting outside sends no move events, so the timer carries on the scrolling, one row
  // every 50 ms. It stops when the pointer comes back inside or the button is released.
  if (dragAt_.y() < 0 || dragAt_.y() >= viewport()->height())
    dragScroll_.start(50, this);
  else
    dragScroll_.stop();
}

void TMemo::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = false;
  dragScroll_.stop();
  OfferSelection();
}

void TMemo::OfferSelection() const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Offered when a mouse selection or Select All is complete, not at each step of a drag, which
  // would copy the text again and again. Where the platform has no such selection, nothing
  // happens.
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  model_.SelectWordAt(PositionAt(event->position().toPoint()));
  // Moves made before the button is released would otherwise run SetCaret and change the word just
  // selected.
  dragging_ = false;
  OfferSelection();
}

void TMemo::contextMenuEvent(QContextMenuEvent* event) {
  // Built afresh for each opening, so the entries are enabled according to the selection,
  // clipboard and text of that moment.
  QMenu menu(this);
  menu.addAction(tr("Cu&t"), this, &TMemo::Cut)->setEnabled(HasSelection());
  menu.addAction(tr("&Copy"), this, &TMemo::Copy)->setEnabled(HasSelection());
  menu.addAction(tr("&Paste"), this, &TMemo::Paste)->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
  menu.addAction(tr("Delete"), this, &TMemo::DeleteSelection)->setEnabled(HasSelection());
  menu.addSeparator();
  menu.addAction(tr("Select &All"), this, &TMemo::SelectAll)->setEnabled(Length() > 0);
  if (followOffered_) {
    menu.addSeparator();
    // The action belongs to the memo, not to this menu, and so outlives it with its check mark.
    menu.addAction(followAction_);
  }
  if (extendMenu_) extendMenu_(menu);
  menu.exec(event->globalPos());
}
