// The monitor's memo: a plain-text editor that wraps long lines (at word boundaries, or anywhere in
// a word wider than the memo), shows no scroll bars, lets the user edit, and appends received lines
// at the end of its text.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>

#include <cstdint>
#include <string_view>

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

class TMemoLayout;

class TMemo : public QPlainTextEdit {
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
  // appends keep the text exactly as always but lay nothing out, and the memo paints nothing;
  // seen again, it shows the end of its text and lays paragraphs out as they come into view. The
  // memo is also unseen while it is hidden, or its window minimized.
  void SetOnScreen(bool onScreen);
  bool OnScreen() const { return onScreen_; }

  // The text, the caret and the selection, as a user of the memo sees them. Positions count
  // characters from the start of the text, a line break as one.
  qsizetype Length() const { return document()->characterCount() - 1; }
  int LineCount() const { return document()->blockCount(); }  // line breaks + 1
  qsizetype CaretPosition() const { return textCursor().position(); }
  qsizetype AnchorPosition() const { return textCursor().anchor(); }  // the selection's other end
  bool HasSelection() const { return textCursor().hasSelection(); }
  QString SelectedText() const { return textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n'); }
  // Puts the caret at `position`; with `keepAnchor` the selection then runs from the anchor to it.
  void SetCaret(qsizetype position, bool keepAnchor = false) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(position), keepAnchor ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    setTextCursor(cursor);
  }
  QRect CaretRect() const { return cursorRect(); }  // in viewport() coordinates
  // The text position nearest to `point` (viewport() coordinates).
  qsizetype PositionAt(QPoint point) const { return cursorForPosition(point).position(); }

 protected:
  // Tab and Backtab only ever move the focus; with no other control to take it they do nothing.
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // With a bound set, removes from the start of the text what must go before `pending_` is added,
  // and drops from the front of `pending_` whatever of it must go too. `newestStart` is where the
  // newest line starts in `pending_`.
  void TrimForAppend(qsizetype newestStart);

  QString pending_;  // the text of one append, reused
  qsizetype scrollback_ = 0;
  TMemoLayout* layout_ = nullptr;  // owned by the document
  void UpdateSeen();

  bool onScreen_ = true;  // seen: shown_, and not hidden_
  bool shown_ = true;     // as SetOnScreen left it
  bool hidden_ = false;   // hidden (or minimized) since last shown
};
