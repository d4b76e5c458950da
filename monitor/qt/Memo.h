// The monitor's memo: a plain-text editor that wraps long lines (at spaces, or anywhere in a word
// wider than the memo), shows no scroll bars, lets the user edit, and appends received lines at the
// end of its text.
#pragma once

#include "DisplayLines.h"
#include "MemoModel.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QBasicTimer>
#include <QMenu>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The memo on screen: a view of a TMemoModel, which keeps the text as it is shown (single-byte
// Windows-1252, one byte a character, "\n" between lines), the lines and the rows they wrap onto,
// the caret, the selection and the editing rules. The memo measures its font for the model (once
// per font), draws only the rows on screen, turns keys and the mouse into the model's operations,
// scrolls with the caret, and takes the clipboard. It takes typing, Enter, Backspace and Delete,
// moves the caret by character, word, row, page and text, selects with Shift and the mouse, and
// cuts, copies and pastes through the clipboard (and, on X11, the middle button). Tab is not taken
// as text.
class TMemo : public QAbstractScrollArea, private TMemoListener {
 public:
  explicit TMemo(QWidget* parent = nullptr);

  // Appends each line of `lines` (single-byte Windows-1252 text) at the end of the text as a line
  // of its own, in order, exactly as appending them one by one would:
  //  - when the text is empty or ends in a line break, the line is followed by a line break;
  //  - otherwise (the user typed after the last break) a line break goes before the line instead,
  //    and the text then ends with the line.
  // While the memo follows new data (the default), any selection is dropped, the caret ends after
  // the new text and is scrolled into view. While it does not, the view, the caret and the
  // selection stay where the user left them (moved back by what a bound trims from the front).
  void AppendLines(std::initializer_list<std::string_view> lines);
  void AppendLine(std::string_view line) { AppendLines({line}); }
  // The lines view's append, an open line shown as it grows (TMemoModel::AppendWithOpenLine),
  // following new data or not as AppendLines does.
  void AppendWithOpenLine(const std::vector<std::string_view>& closed, std::string_view open);

  // Whether appends show the end of the text: on by default. Switched on, the memo goes to the end
  // of its text at once.
  void SetFollow(bool follow);
  bool Follow() const { return model_.Follow(); }
  QAction* FollowAction() const { return followAction_; }
  // Whether the user can switch following: the context menu's "Follow new data" (after the editing
  // entries) and the Scroll Lock key, anywhere in the memo's window. Off by default: the memo then
  // offers only its editing entries and always follows, as a plain edit control does.
  void OfferFollowSwitch(bool offered) { followOffered_ = offered; }
  bool FollowSwitchOffered() const { return followOffered_; }

  // What the window adds to the context menu after the memo's own entries: called with the menu
  // each time it is about to open (the context-menu key, Shift+F10 or the right button).
  void SetMenuExtension(std::function<void(QMenu& menu)> extend) { extendMenu_ = std::move(extend); }

  // Bounds the text to `chars` characters (a line break counts as one), or lifts the bound when 0,
  // the default. When an append would take the text past the bound, whole lines go from the start
  // of the text first, whatever they hold (typed text included), until the rest fits; the newest
  // appended line always stays whole, even when it alone is longer than the bound. Setting a bound
  // trims nothing by itself: the next append does.
  void SetScrollback(qsizetype chars) { model_.SetScrollback(chars); }
  qsizetype Scrollback() const { return model_.Scrollback(); }

  // Whether anyone can see the memo (true by default). When not, as on a run without a display,
  // appends keep the text exactly as always but count no rows, and the memo paints nothing; seen
  // again, it counts the rows of its text once and shows the end of it. The memo is also unseen
  // while it is hidden, or its window minimized.
  void SetOnScreen(bool onScreen);
  // The size that shows `rows` rows of `columns` characters of the font (its average width).
  QSize SizeFor(int columns, int rows) const;
  bool OnScreen() const { return onScreen_; }

  // The text, the caret and the selection, as a user of the memo sees them. Positions count
  // characters from the start of the text, a line break as one.
  const TMemoModel& Model() const { return model_; }
  std::string_view Text() const { return model_.Text(); }
  QString toPlainText() const;
  qsizetype Length() const { return model_.Length(); }
  qsizetype LineCount() const { return model_.LineCount(); }  // line breaks + 1
  void clear();
  qsizetype CaretPosition() const { return model_.Caret(); }
  qsizetype AnchorPosition() const { return model_.Anchor(); }  // the selection's other end
  bool HasSelection() const { return model_.HasSelection(); }
  QString SelectedText() const;
  // Puts the caret at `position`; with `keepAnchor` the selection then runs from the anchor to it.
  void SetCaret(qsizetype position, bool keepAnchor = false) { model_.SetCaret(position, keepAnchor); }
  QRect CaretRect() const;  // in viewport() coordinates
  // The text position nearest to `point` (viewport() coordinates).
  qsizetype PositionAt(QPoint point) const { return SpotAt(point).position; }

  // Rows of the view: how many the whole text takes, and how many a line takes, at the memo's
  // width (1 for an empty line). Counted only while the memo is seen.
  qint64 RowCount() const { return model_.RowCount(); }
  qint64 RowsOfLine(qsizetype line) const { return model_.RowsOfLine(line); }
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
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // After every change of the model: keeps the scroll range, the view and the caret up to date.
  void MemoChanged(const TMemoChange& change) override;

  TMemoSpot SpotAt(QPoint point) const;
  void InsertTyped(const QString& text);
  void Cut();
  void Copy() const;
  void Paste();
  void SelectAll();
  void DeleteSelection() { model_.DeleteSelection(); }
  void OfferSelection() const;  // the selection, as the X11 primary selection (middle-button paste)
  bool SelectionShown() const { return HasSelection() && hasFocus(); }

  void Measure();   // the advances and row height of the current font
  void Relayout();  // counts the rows of every line anew, while seen
  int VisibleRows() const;
  void UpdateScrollRange();
  void EnsureCaretVisible();
  void RestartBlink();
  void UpdateSeen();

  TMemoModel model_;
  QString scratch_;  // one row's text for drawing, reused

  bool caretShown_ = true;  // the blink phase
  QBasicTimer blink_;
  QBasicTimer dragScroll_;
  QPoint dragAt_;
  bool dragging_ = false;

  QFont drawFont_;
  int rowHeight_ = 1;
  int ascent_ = 0;

  bool followOffered_ = false;
  QAction* followAction_ = nullptr;
  std::function<void(QMenu&)> extendMenu_;
  QPointer<QWidget> keyWindow_;  // the window whose Scroll Lock key switches following

  bool onScreen_ = true;  // seen: shown_, and not hidden_
  bool shown_ = true;     // as SetOnScreen left it
  bool hidden_ = false;   // hidden (or minimized) since last shown
};
