// The keys of the terminal face (--terminal): every key goes to the port as it is typed, except
// Enter, which sends the chosen line end, and the command key, which with the key after it makes
// one of the monitor's own commands. Plain C++: the key bytes in, what to send and what to do out.
#pragma once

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
  TTerminalKeys(std::uint8_t commandKey, std::string enter)
      : commandKey_(commandKey), enter_(std::move(enter)) {}

  // Takes what the terminal delivered. A command key at the end of `data` waits for the next key,
  // which may come with a later call. Keys to send between commands come as one action.
  std::vector<TTerminalAction> Feed(const std::uint8_t* data, std::size_t size);
  // True after a command key whose command key has not come yet.
  bool Pending() const { return pending_; }

 private:
  std::uint8_t commandKey_;
  std::string enter_;
  bool pending_ = false;
};

// The command of the key pressed after the command key: a letter in either case, or the letter
// with Ctrl held (Ctrl-Q for q), or "?".
TTerminalCommand CommandOfKey(std::uint8_t key);

// "^T" (or "^t"), as --command-key takes it: the control character, or nullopt with `why` saying
// which keys are accepted.
std::optional<std::uint8_t> ParseCommandKey(const std::string& text, std::string& why);
// How a key is named in a message: "x", "Ctrl-X", "Esc", "0x9B".
std::string KeyName(std::uint8_t key);

// Appends `bytes` to `out` with `stamp` before each line that starts in them (at the start when
// `atLineStart`, and after each LF); `atLineStart` then says whether the bytes ended a line.
void AppendStampedLines(std::string& out, std::string_view bytes, std::string_view stamp, bool& atLineStart);
