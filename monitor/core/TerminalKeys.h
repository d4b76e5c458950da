// The keys of the terminal face (--terminal): every key goes to the port as it is typed, except
// Enter, which sends the chosen line end, and the command key, which with the key after it makes
// one of the monitor's own commands. Plain C++: the key bytes in, what to send and what to do out.
#pragma once

#include "Macros.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class TTerminalCommand : std::uint8_t {
  Quit,              // q
  SendBreak,         // b
  ToggleDtr,         // d
  ToggleRts,         // r
  ToggleHex,         // h: the hex view of what comes, or the bytes as they are
  ToggleTimestamps,  // t
  ToggleLog,         // l
  Info,              // i: the port's settings and counters
  SendFile,          // s: a file to the port as it is, paced by --char-delay and --line-delay
  Help,              // ?
  Unknown,           // any other key after the command key
};

// One thing the keys ask for, in the order they were typed: bytes to send, or a command.
struct TTerminalAction {
  std::optional<TTerminalCommand> command;  // empty: send `bytes`
  std::string bytes;                        // the bytes to send; for a command, the key that named it
};

class TTerminalKeys {
 public:
  // `commandKey`: a control character (Ctrl-T is 0x14); `enter`: what Enter (CR) sends.
  TTerminalKeys(std::uint8_t commandKey, std::string enter) : commandKey_(commandKey), enter_(std::move(enter)) {}

  // Takes what the terminal delivered. A command key at the end of `data` waits for the next key,
  // which may come with a later call. Keys to send between commands come as one action.
  std::vector<TTerminalAction> Feed(const std::uint8_t* data, std::size_t size);
  // True after a command key whose command key has not come yet.
  bool Pending() const { return pending_; }
  // What F1..F12 send: a key with a macro sends its bytes in place of the key's own sequence (which
  // is recognised when it comes whole in one Feed, as a terminal delivers a key); one without goes
  // as it is.
  void SetMacros(TMacros macros) { macros_ = std::move(macros); }

 private:
  // The macro of the F-key whose sequence starts `data` (`length` its bytes), or none.
  const std::string* MacroAt(const std::uint8_t* data, std::size_t size, std::size_t& length) const;

  std::uint8_t commandKey_;
  std::string enter_;
  bool pending_ = false;
  TMacros macros_;
};

// The command of the key pressed after the command key: a letter in either case, or the letter
// with Ctrl held (Ctrl-Q for q), or "?".
TTerminalCommand CommandOfKey(std::uint8_t key);

// "^T" (or "^t"), as --command-key takes it: the control character, or nullopt with `why` saying
// which keys are accepted.
std::optional<std::uint8_t> ParseCommandKey(const std::string& text, std::string& why);
// How a key is named in a message: "x", "Ctrl-X", "Esc", "0x9B".
std::string KeyName(std::uint8_t key);

// ---- The keys of a terminal view in a window ----------------------------------------------------
// A window gets keys as key codes, not as bytes; these are the bytes a terminal (xterm, the Linux
// console) sends for them, so that a terminal view sends what the terminal face passes on.

enum class TTerminalKey : std::uint8_t {
  Enter,
  Backspace,
  Tab,
  BackTab,
  Escape,
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  Insert,
  Delete,
  PageUp,
  PageDown,
};

// The bytes of `key`: Enter sends `enter` (the line end chosen), Backspace DEL (0x7F), the cursor
// and editing keys their VT sequences (ESC [ A, ESC [ H, ESC [ 3 ~ ...); with `application` (the
// device set DECCKM) the arrows, Home and End in their application form (ESC O A, ESC O H).
std::string TerminalKeyBytes(TTerminalKey key, const std::string& enter, bool application = false);
// The control character of `key` typed with Ctrl held: a letter (either case) 0x01..0x1A, "@" and
// space NUL, "[" ESC, "\" 0x1C, "]" 0x1D, "^" 0x1E, "_" 0x1F, "?" DEL; nullopt for any other key.
std::optional<std::uint8_t> ControlKeyByte(char32_t key);
// Typed or pasted text (UTF-8) as it goes to the port: its line ends (CR LF, LF, CR) as `enter`,
// every other character as it is.
std::string TypedTextBytes(const std::string& utf8, const std::string& enter);

// Appends `bytes` to `out` with `stamp` before each line that starts in them (at the start when
// `atLineStart`, and after each LF); `atLineStart` then says whether the bytes ended a line.
void AppendStampedLines(std::string& out, std::string_view bytes, std::string_view stamp, bool& atLineStart);
