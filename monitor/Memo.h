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

 protected:
  // Tab and Backtab only ever move the focus; with no other control to take it they do nothing.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString pending_;  // the text of one append, reused
};
