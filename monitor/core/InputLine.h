// The input line's model, the same in both windows: the line ends it offers, the input modes (text
// with escapes, or hex pairs), the encoding of typed text, the history that Up and Down walk
// through (kept per user in a small file), and the bytes a typed line stands for. The windows only
// wire their keys and menus to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the input line's text is read.
enum class TInputMode : std::uint8_t {
  Text,  // characters in the encoding, with the escapes \r \n \t \\ \xNN, then the line end
  Hex,   // byte values as hex pairs, "41 54 0D" (spaces optional between pairs), and nothing after
};

// What the characters of typed text become.
enum class TTextEncoding : std::uint8_t {
  FollowView,   // UTF-8 while the terminal view shows, Windows-1252 in the classic views
  Windows1252,  // "?" for a character it does not have
  Utf8,
};

// A line end the window offers: its menu entry ("CR LF"), the word --eol and the remembered choice
// take ("crlf"), and its bytes.
struct TLineEndChoice {
  const char* text;
  const char* word;
  const char* bytes;
};
// None, CR, LF, CR LF, LF CR, in the menu's order.
const std::vector<TLineEndChoice>& LineEndChoices();
// The choice of a word (any case), or none.
const TLineEndChoice* LineEndFromWord(std::string_view word);
// The word of a line end's bytes; "lfcr" (the default) for bytes no choice has.
const char* LineEndWord(std::string_view bytes);

// "text" or "hex", and back (any case).
const char* InputModeWord(TInputMode mode);
std::optional<TInputMode> InputModeFromWord(std::string_view word);

// The bytes that hex pairs stand for ("41 54 0D", "41540D": spaces and tabs optional between
// pairs, never inside one). False, with `why` naming the bad part, for anything else.
bool ParseHexBytes(std::u16string_view text, std::string& bytes, std::string& why);
// The bytes of typed text: each character in UTF-8 or Windows-1252, then the escapes \r \n \t \\ and
// \xNN read. False, with `why`, for a lone backslash or one that starts no escape.
bool TypedTextBytes(std::u16string_view text, bool utf8, std::string& bytes, std::string& why);

// UTF-16 (as the toolkits hold text) to UTF-8 and back; a lone surrogate or a broken sequence
// becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// The lines sent from the input line, oldest first, and a walk through them with Up (Older) and
// Down (Newer) that keeps the line being typed (the draft) to come back to. An empty line is not
// kept, nor one that repeats the newest; past kMaxEntries the oldest goes.
class TInputHistory {
 public:
  static constexpr std::size_t kMaxEntries = 100;
  // Longer lines are not kept (nor read from the file).
  static constexpr std::size_t kMaxLineLength = 4096;
  // A file larger than this is not read at all.
  static constexpr std::uintmax_t kMaxFileBytes = 1u << 20;

  // A line sent; the walk starts again from the draft.
  void Add(std::u16string_view line);
  // The line before the one shown (`current` is the field's text, kept as the draft when the walk
  // leaves it); none at the oldest, or with no history.
  std::optional<std::u16string> Older(std::u16string_view current);
  // The line after the one shown, the draft after the newest; none while the draft shows.
  std::optional<std::u16string> Newer();
  const std::deque<std::u16string>& Entries() const { return entries_; }

  // The file's text: one line each, UTF-8, oldest first.
  std::string Format() const;
  // The entries of a file's text (in place of these): lines too long or holding controls are passed
  // over, and only the newest kMaxEntries are kept.
  void Parse(std::string_view text);
  // Reads `file`: a missing, unreadable, oversized or broken one leaves the history empty and says
  // nothing (a history is a convenience, never a reason to refuse to start).
  void Load(const std::filesystem::path& file);
  // Writes `file` whole (its folder made when missing). Empty, or why not.
  std::string Save(const std::filesystem::path& file) const;

 private:
  std::deque<std::u16string> entries_;
  std::size_t position_ = 0;  // the entry shown; entries_.size(): the draft
  std::u16string draft_;
};

// The history's file, beside the remembered choice: $XDG_CONFIG_HOME/serial-monitor/input-history
// (else ~/.config/...) on Linux, %APPDATA%\serial-monitor\input-history.txt on Windows; empty when
// neither is known.
std::filesystem::path InputHistoryPath();

// What a typed line sends: the bytes, or why it sends nothing.
struct TTypedLine {
  std::string bytes;
  std::string why;  // not empty: refused, nothing to send
};

// The input line's settings and history.
class TInputLine {
 public:
  std::string lineEnd = "\n\r";  // LF, CR: the send commands' own line end
  TInputMode mode = TInputMode::Text;
  TTextEncoding encoding = TTextEncoding::FollowView;
  bool echo = true;  // what was sent is shown in the memo and the log, marked as sent
  TInputHistory history;

  // The bytes of `text`: in the text mode its characters (UTF-8 when `terminalView` and the
  // encoding follows the view) with their escapes, then the line end; in the hex mode its pairs
  // alone.
  TTypedLine Bytes(std::u16string_view text, bool terminalView) const;
};
