/*
 * Shows a terminal screen model in a Qt scroll area and turns keys, mouse and clipboard into bytes
 * for OnSend or OnPaste. Device bytes enter through Feed, which updates the model, passes on its
 * replies and schedules a repaint; paintEvent later draws the model's runs. The scroll position
 * lives in the model: SyncScrollBar copies it to the bar, and the user's moves of the bar return
 * through scrollContentsBy, with syncing_ keeping the two from feeding each other. Code that moves
 * the model's position must therefore sync the bar and ask for a repaint.
 */
#include "TerminalView.h"

#include "TerminalKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

QColor ToQColor(TTermRgb c) { return QColor(c.r, c.g, c.b); }

// The keys that send a sequence of their own, with or without Shift.
std::optional<TTerminalKey> SpecialKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return TTerminalKey::Enter;
    case Qt::Key_Backspace: return TTerminalKey::Backspace;
    case Qt::Key_Tab: return TTerminalKey::Tab;
    // Qt reports Shift+Tab as this key of its own, so Shift need not be checked here.
    case Qt::Key_Backtab: return TTerminalKey::BackTab;
    case Qt::Key_Escape: return TTerminalKey::Escape;
    case Qt::Key_Up: return TTerminalKey::Up;
    case Qt::Key_Down: return TTerminalKey::Down;
    case Qt::Key_Right: return TTerminalKey::Right;
    case Qt::Key_Left: return TTerminalKey::Left;
    case Qt::Key_Home: return TTerminalKey::Home;
    case Qt::Key_End: return TTerminalKey::End;
    case Qt::Key_Insert: return TTerminalKey::Insert;
    case Qt::Key_Delete: return TTerminalKey::Delete;
    case Qt::Key_PageUp: return TTerminalKey::PageUp;
    case Qt::Key_PageDown: return TTerminalKey::PageDown;
    default: return std::nullopt;
  }
}

}  // namespace

// The model starts at 80 x 24 and keeps that until the first resizeEvent fits it to the real
// viewport.
TTerminalView::TTerminalView(std::size_t scrollbackLines, std::string enter, QWidget* parent)
    : QAbstractScrollArea(parent), model_(80, 24, scrollbackLines), enter_(std::move(enter)) {
  font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font_.setStyleHint(QFont::TypeWriter);
  font_.setPixelSize(13);
  bold_ = font_;
  bold_.setBold(true);
  const QFontMetrics metrics(font_);
  // At least one pixel each way, because FitScreen and CellAt divide by these.
  cell_ = QSize(std::max(1, metrics.horizontalAdvance(QLatin1Char('M'))), std::max(1, metrics.height()));
  ascent_ = metrics.ascent();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  viewport()->setCursor(Qt::IBeamCursor);
  // paintEvent fills the whole viewport itself, so a fill by Qt beforehand would be wasted.
  viewport()->setAutoFillBackground(false);
  redraw_.setSingleShot(true);
  QObject::connect(&redraw_, &QTimer::timeout, this, [this] { viewport()->update(); });
  // A bar that came and went would change the viewport's width, and with it the column count
  // FitScreen works out.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette colours = viewport()->palette();
  colours.setColor(QPalette::Base, ToQColor(kTermDefaultBackground));
  viewport()->setPalette(colours);
  SyncScrollBar();
}

QSize TTerminalView::SizeFor(int columns, int rows) const {
  // The frame is on both sides. With cells of 8 x 16 and a frame of 1, 80 x 24 needs 642 pixels
  // plus the bar in width and 386 in height.
  const int frame = 2 * frameWidth();
  return {columns * cell_.width() + frame + verticalScrollBar()->sizeHint().width(), rows * cell_.height() + frame};
}

void TTerminalView::Feed(const std::uint8_t* bytes, std::size_t size) {
  model_.Feed(bytes, size);
  // Taken after the model has read the bytes, since they are what it answers to them; the device
  // gets them without waiting for the repaint.
  SendReplies();
  SyncScrollBar();
  Redraw();
}

void TTerminalView::Redraw() {
  // A repaint already scheduled will show this change too.
  if (redraw_.isActive()) return;
  // Painted 5 ms ago, the next paint waits 11 ms; painted 40 ms ago, or not yet at all, the delay
  // is 0 and it comes with the event loop's next turn.
  const qint64 since = lastPaint_.isValid() ? lastPaint_.elapsed() : kFrameMs;
  redraw_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

void TTerminalView::Send(const std::string& bytes) {
  if (!bytes.empty() && OnSend) OnSend(bytes);
}

void TTerminalView::SendReplies() { Send(model_.Screen().TakeReplies()); }

// Only whole cells count: 645 pixels at 8 a cell give 80 columns, and the 5 left over stay
// background. A viewport smaller than a cell still gets a 1 x 1 screen.
void TTerminalView::FitScreen() {
  const QSize room = viewport()->size();
  model_.Resize(std::max(1, room.width() / cell_.width()), std::max(1, room.height() / cell_.height()));
  SyncScrollBar();
}

void TTerminalView::SyncScrollBar() {
  // Setting the range or the value can call scrollContentsBy at once, while the bar is only half
  // updated; the flag makes it leave the model alone.
  syncing_ = true;
  QScrollBar* bar = verticalScrollBar();
  const int most = model_.MaxScrolledBack();
  bar->setRange(0, most);
  bar->setPageStep(model_.Screen().Rows());
  // The bar counts from the oldest line, the model back from the live screen: with 100 lines kept,
  // scrolled back 0 is value 100, the bottom, and scrolled back 30 is value 70.
  bar->setValue(most - model_.ScrolledBack());
  syncing_ = false;
}

void TTerminalView::scrollContentsBy(int, int) {
  if (syncing_) return;
  // The reverse of SyncScrollBar's sum. ScrollBy takes a step, not a position, so it gets the
  // difference from where the model is now.
  const int back = model_.MaxScrolledBack() - verticalScrollBar()->value();
  model_.ScrollBy(back - model_.ScrolledBack());
  viewport()->update();
}

void TTerminalView::paintEvent(QPaintEvent*) {
  // Paints that Redraw did not ask for restart the clock as well, so the frame limit counts from
  // the latest paint of whatever cause.
  lastPaint_.start();
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), ToQColor(kTermDefaultBackground));
  // The cursor is hidden only when the window is active and another control has the focus.
  const bool cursor = hasFocus() || !isActiveWindow();
  const int rows = model_.Screen().Rows();
  for (int row = 0; row < rows; ++row) {
    const int y = row * cell_.height();
    for (const TTermRun& run : model_.Runs(row, cursor)) {
      const QRect box(run.column * cell_.width(), y, run.columns * cell_.width(), cell_.height());
      if (ToQColor(run.bg) != ToQColor(kTermDefaultBackground)) painter.fillRect(box, ToQColor(run.bg));
      // Spaces need no text drawn, but underlined ones still need their line.
      if (run.blank && !run.underline) continue;
      // A copy, so that italic and underline set for this run do not stay in the shared fonts.
      QFont font = run.bold ? bold_ : font_;
      if (run.italic || run.underline) {
        font.setItalic(run.italic);
        font.setUnderline(run.underline);
      }
      painter.setFont(font);
      painter.setPen(ToQColor(run.fg));
      const QString text = QString::fromUtf16(run.text.data(), static_cast<qsizetype>(run.text.size()));
      // drawText takes the baseline, not the top of the cell, hence the ascent.
      painter.drawText(QPoint(box.left(), y + ascent_), text);
    }
  }
}

void TTerminalView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  FitScreen();
}

bool TTerminalView::focusNextPrevChild(bool) { return false; }

bool TTerminalView::event(QEvent* event) {
  // Tab and Backtab reach keyPressEvent instead of moving the focus; so do the keys that are
  // shortcuts elsewhere in the window.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  return QAbstractScrollArea::event(event);
}

void TTerminalView::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const int key = event->key();
  const bool ctrl = modifiers & Qt::ControlModifier, shift = modifiers & Qt::ShiftModifier;
  const bool alt = modifiers & Qt::AltModifier;
  // The view's own keys: copy, paste, and scrolling through what scrolled off.
  if (ctrl && shift && key == Qt::Key_C) return Copy();
  if ((ctrl && shift && key == Qt::Key_V) || (shift && !ctrl && key == Qt::Key_Insert)) return Paste();
  if (shift && !ctrl && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
    // One line less than the screen, so a line of the old page stays in sight: 24 rows scroll by
    // 23.
    const int page = std::max(1, model_.Screen().Rows() - 1);
    model_.ScrollBy(key == Qt::Key_PageUp ? page : -page);
    SyncScrollBar();
    viewport()->update();
    return;
  }

  std::string bytes;
  // Looked up before the Ctrl and text cases, because Enter, Tab, Backspace and Escape also carry
  // control characters as their text, which the last case refuses.
  if (const std::optional<TTerminalKey> special = SpecialKey(key)) {
    bytes = TerminalKeyBytes(*special, enter_, model_.Screen().ApplicationCursorKeys());
  } else if (ctrl && key >= 0x20 && key < 0x7F) {
    // Key codes of letters are their upper case; ControlKeyByte takes either.
    const std::optional<std::uint8_t> control = ControlKeyByte(static_cast<char32_t>(key));
    if (!control) return QAbstractScrollArea::keyPressEvent(event);
    bytes.assign(1, static_cast<char>(*control));
  } else {
    const QString text = event->text();
    // Control characters and keys without text, such as Shift alone, send nothing. Other text goes
    // out as UTF-8, so é becomes the two bytes C3 A9.
    if (text.isEmpty() || text.at(0).unicode() < 0x20 || text.at(0).unicode() == 0x7F)
      return QAbstractScrollArea::keyPressEvent(event);
    bytes = text.toStdString();
  }
  if (alt) bytes.insert(0, 1, '\x1B');  // Meta: ESC before the key, as terminals send it
  // Only keys that send something get this far; a lone modifier or the copy shortcut leaves the
  // selection and the scroll position as they are.
  model_.ClearSelection();
  if (model_.ScrolledBack() != 0) {
    model_.ScrollToLive();  // typing shows where the answer comes
    SyncScrollBar();
  }
  viewport()->update();
  Send(bytes);
}

QPoint TTerminalView::CellAt(const QPoint& pos) const {
  // Clamped, because the pointer may be over the leftover pixels or, in a drag, outside the view:
  // at 8 pixels a cell and 80 columns, x = 645 gives 80 and becomes 79.
  return {std::clamp(pos.x() / cell_.width(), 0, model_.Screen().Columns() - 1),
          std::clamp(pos.y() / cell_.height(), 0, model_.Screen().Rows() - 1)};
}

void TTerminalView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint cell = CellAt(event->position().toPoint());
    // CellAt answers x as the column and y as the row, while the model takes the row first.
    model_.StartSelection(cell.y(), cell.x());
    selecting_ = true;
    viewport()->update();
  } else if (event->button() == Qt::MiddleButton) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Not every platform has a selection clipboard of its own, as X11 does; without one the middle
    // button sends nothing.
    if (clipboard->supportsSelection())
      Send(TypedTextBytes(clipboard->text(QClipboard::Selection).toStdString(), enter_));
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void TTerminalView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_) return;
  QPoint pos = event->position().toPoint();
  // Dragging above or below the view scrolls it, so a selection can reach any kept line.
  if (pos.y() < 0) model_.ScrollBy(1);
  if (pos.y() >= viewport()->height()) model_.ScrollBy(-1);
  // Worked out after the scroll, so the selection is extended with the view already moved.
  const QPoint cell = CellAt(pos);
  model_.ExtendSelection(cell.y(), cell.x());
  SyncScrollBar();
  viewport()->update();
}

void TTerminalView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !selecting_) return;
  selecting_ = false;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (model_.HasSelection() && clipboard->supportsSelection())
    clipboard->setText(QString::fromStdString(model_.SelectedText()), QClipboard::Selection);
}

void TTerminalView::wheelEvent(QWheelEvent* event) {
  // Qt gives 120 for a usual notch, so 120 / 40 = 3; deltas from -39 to 39 come to 0 and are
  // ignored.
  const int steps = event->angleDelta().y() / 40;  // three lines a notch
  if (steps == 0) return;
  model_.ScrollBy(steps);
  SyncScrollBar();
  viewport()->update();
}

void TTerminalView::Copy() {
  // With nothing selected the clipboard keeps what it had.
  if (model_.HasSelection()) QGuiApplication::clipboard()->setText(QString::fromStdString(model_.SelectedText()));
}

void TTerminalView::Paste() {
  const std::string bytes = TypedTextBytes(QGuiApplication::clipboard()->text().toStdString(), enter_);
  // An empty paste takes the other branch, where Send drops it.
  if (OnPaste && !bytes.empty())
    OnPaste(bytes);
  else
    Send(bytes);
}

void TTerminalView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(tr("&Copy"), this, &TTerminalView::Copy)->setEnabled(model_.HasSelection());
  menu.addAction(tr("&Paste"), this, &TTerminalView::Paste)
      ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
  if (ExtendMenu) ExtendMenu(menu);
  // Blocks until the menu closes, so the menu can live on the stack; what the entries enable was
  // settled when it opened.
  menu.exec(event->globalPos());
}
