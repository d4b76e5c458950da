/*
 * Turns the byte stream of a terminal into bytes to send and commands, and key codes or typed text
 * into the bytes a terminal would deliver. Feed is the stateful part: it keeps a pending flag
 * between calls, asks MacroAt about escape sequences and CommandOfKey about the key after the
 * command key. The free functions keep no state of their own; AppendStampedLines leaves its line
 * position with the caller.
 */
#include "TerminalKeys.h"

#include <cctype>

namespace {

constexpr std::uint8_t kEnter = '\r';

}  // namespace

std::vector<TTerminalAction> TTerminalKeys::Feed(const std::uint8_t* data, std::size_t size) {
  std::vector<TTerminalAction> actions;
  // Gives the buffer to append to: the last action while it holds bytes, a new one when there is
  // none yet or the last is a command. Typing "ab", a command, then "c" gives three actions, so
  // the order of typing survives.
  auto send = [&actions]() -> std::string& {
    if (actions.empty() || actions.back().command) actions.emplace_back();
    return actions.back().bytes;
  };
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t key = data[i];
    // Tested before Enter and the macros, so the key after the command key is taken as a command
    // name whatever it is. Enter there gives Unknown and sends no line end.
    if (pending_) {
      pending_ = false;
      if (key == commandKey_) {
        send() += static_cast<char>(key);  // pressed twice: the key itself
      } else {
        actions.push_back({CommandOfKey(key), std::string(1, static_cast<char>(key))});
      }
    } else if (key == commandKey_) {
      pending_ = true;
    } else if (key == kEnter) {
      send() += enter_;
    } else if (std::size_t length = 0; const std::string* macro = MacroAt(data + i, size - i, length)) {
      send() += *macro;
      // The loop's own ++i takes the last byte: for a sequence of 5 bytes, i moves on by 4 here
      // and by 1 there.
      i += length - 1;
    } else {
      send() += static_cast<char>(key);
    }
  }
  // Line ends of "none" leave nothing to send.
  if (!actions.empty() && !actions.back().command && actions.back().bytes.empty()) actions.pop_back();
  return actions;
}

// Returns null when the F-key has no macro, and Feed then passes the sequence on byte by byte
// through its last branch. Feed uses `length` only with a macro in hand.
const std::string* TTerminalKeys::MacroAt(const std::uint8_t* data, std::size_t size, std::size_t& length) const {
  if (data[0] != 0x1B || macros_.Empty()) return nullptr;
  const int key = FunctionKeyOfSequence(data, size, length);
  const std::string& bytes = macros_.Bytes(key);
  return bytes.empty() ? nullptr : &bytes;
}

TTerminalCommand CommandOfKey(std::uint8_t key) {
  if (key == '?') return TTerminalCommand::Help;
  // Ctrl held down as well: Ctrl-Q is 0x11, q is 0x71.
  const int letter = key >= 1 && key <= 26 ? 'a' + key - 1 : std::tolower(key);
  switch (letter) {
    case 'q': return TTerminalCommand::Quit;
    case 'b': return TTerminalCommand::SendBreak;
    case 'd': return TTerminalCommand::ToggleDtr;
    case 'r': return TTerminalCommand::ToggleRts;
    case 'h': return TTerminalCommand::ToggleHex;
    case 't': return TTerminalCommand::ToggleTimestamps;
    case 'l': return TTerminalCommand::ToggleLog;
    case 'i': return TTerminalCommand::Info;
    case 's': return TTerminalCommand::SendFile;
    default: return TTerminalCommand::Unknown;
  }
}

// `why` is filled before the checks so that each refusal carries it, and cleared only on success.
// "^t" is raised to T (0x54), and taking off '@' (0x40) leaves 0x14.
std::optional<std::uint8_t> ParseCommandKey(const std::string& text, std::string& why) {
  why =
      "give ^ and a letter, e.g. ^A or ^T; ^H, ^I, ^J and ^M are Backspace, Tab and the line ends, and ^[ "
      "starts the keys' escape sequences, so none of them can be the command key; ^\\, ^], ^^ and ^_ can";
  if (text.size() != 2 || text[0] != '^') return std::nullopt;
  const auto c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(text[1])));
  // Lets through A to _ only, which refuses ^@ (NUL) and ^? as well as digits and other signs.
  if (c < '@' + 1 || c > '_') return std::nullopt;
  const auto key = static_cast<std::uint8_t>(c - '@');
  if (key == 0x08 || key == 0x09 || key == 0x0A || key == 0x0D || key == 0x1B) return std::nullopt;
  why.clear();
  return key;
}

// The named keys come first because Esc and Enter are also below 0x20 and would otherwise read
// Ctrl-[ and Ctrl-M. Adding '@' gives the letter back: 0x14 becomes Ctrl-T.
std::string KeyName(std::uint8_t key) {
  static const char kHex[] = "0123456789ABCDEF";
  if (key == 0x1B) return "Esc";
  if (key == 0x7F) return "Backspace";
  if (key == '\r') return "Enter";
  if (key < 0x20) return std::string("Ctrl-") + static_cast<char>('@' + key);
  if (key < 0x7F) return std::string(1, static_cast<char>(key));
  return std::string("0x") + kHex[key >> 4] + kHex[key & 15];
}

// The keys whose prefix depends on `application` are settled in the first switch; the second holds
// those that send the same in both modes.
std::string TerminalKeyBytes(TTerminalKey key, const std::string& enter, bool application) {
  const char* const cursor = application ? "\x1BO" : "\x1B[";
  switch (key) {
    case TTerminalKey::Up: return std::string(cursor) + 'A';
    case TTerminalKey::Down: return std::string(cursor) + 'B';
    case TTerminalKey::Right: return std::string(cursor) + 'C';
    case TTerminalKey::Left: return std::string(cursor) + 'D';
    case TTerminalKey::Home: return std::string(cursor) + 'H';
    case TTerminalKey::End: return std::string(cursor) + 'F';
    default: break;
  }
  switch (key) {
    case TTerminalKey::Enter: return enter;
    case TTerminalKey::Backspace: return "\x7F";
    case TTerminalKey::Tab: return "\t";
    case TTerminalKey::BackTab: return "\x1B[Z";
    case TTerminalKey::Escape: return "\x1B";
    case TTerminalKey::Insert: return "\x1B[2~";
    case TTerminalKey::Delete: return "\x1B[3~";
    case TTerminalKey::PageUp: return "\x1B[5~";
    case TTerminalKey::PageDown: return "\x1B[6~";
    default: break;  // the cursor keys, above
  }
  return {};
}

// Lower case needs its own range, since taking '@' from it would give 0x21 and up: c and C both
// give 0x03.
std::optional<std::uint8_t> ControlKeyByte(char32_t key) {
  if (key >= U'a' && key <= U'z') return static_cast<std::uint8_t>(key - U'a' + 1);
  if (key >= U'@' && key <= U'_') return static_cast<std::uint8_t>(key - U'@');  // A-Z and @ [ \ ] ^ _
  if (key == U' ') return std::uint8_t{0};
  if (key == U'?') return std::uint8_t{0x7F};
  return std::nullopt;
}

// Working byte by byte is fine for UTF-8, where no byte of a multi-byte character equals CR or LF.
std::string TypedTextBytes(const std::string& utf8, const std::string& enter) {
  std::string bytes;
  bytes.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one line end, so the LF is skipped; "a\r\n\nb" gives two.
      if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
      bytes += enter;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

// The stamp waits for the first byte of a line instead of following the LF, so output ending in LF
// leaves no stamp without text behind it. The caller keeps `atLineStart` between calls, and a line
// that arrives in pieces is stamped once.
void AppendStampedLines(std::string& out, std::string_view bytes, std::string_view stamp, bool& atLineStart) {
  for (const char c : bytes) {
    if (atLineStart) {
      out.append(stamp);
      atLineStart = false;
    }
    out += c;
    if (c == '\n') atLineStart = true;
  }
}
