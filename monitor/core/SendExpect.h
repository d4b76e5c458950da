// One-shot send and expect (--send, --expect, --timeout): texts sent and regular expressions
// awaited in the order the command line gives them, as a state machine with no I/O of its own. The
// caller feeds it the received bytes and the time and puts TakeOutput's bytes on the line; it ends
// once the last step is done, or when an expectation is not met within the time-out.
#pragma once

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

struct TScriptStep {
  enum class Kind { Send, Expect } kind = Kind::Send;
  std::string text;  // Send: the bytes; Expect: the regular expression as given
};

// Exit code of a run whose expectation was not met in time.
constexpr int kExpectTimeoutExit = 3;

// The bytes `text` stands for, with the escapes \r \n \t \\ and \xNN (two hex digits); false, with
// `why`, for any other backslash.
bool ParseEscapes(const std::string& text, std::string& bytes, std::string& why);

class TSendExpect {
 public:
  enum class TState { Running, Done, TimedOut };

  // Regular expressions are ECMAScript's (std::regex), matched against the received bytes as
  // text; every expression must be valid (the command line checked them).
  TSendExpect(const std::vector<TScriptStep>& steps, std::uint32_t timeoutMs, std::uint64_t nowMs);

  void Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs);
  void Poll(std::uint64_t nowMs);
  std::string TakeOutput();
  TState State() const { return FState; }
  // After a time-out: which expectation, and the last text seen (in the text view's escapes).
  std::string Failure() const { return FFailure; }

  // What is kept to match against, at most (the oldest bytes go first). std::regex's search
  // recurses once a character for patterns such as "(a|b)*", so the text it is given stays short:
  // 1 KiB searches in well under the stack of a thread, under AddressSanitizer too.
  static constexpr std::size_t kKeep = 1024;
  // The longest --expect taken, for the same reason (its compiler recurses on nesting).
  static constexpr std::size_t kLongestExpression = 256;

 private:
  void Advance(std::uint64_t nowMs);

  struct Step {
    TScriptStep::Kind kind;
    std::string text;
    std::regex expression;
  };
  std::vector<Step> FSteps;
  std::size_t FNext = 0;
  std::size_t FExpectations = 0;
  std::size_t FExpectationsMet = 0;
  std::uint32_t FTimeoutMs;
  std::uint64_t FSince = 0;  // when the expectation now awaited began
  std::string FSeen;         // received since the last match
  std::string FOutput;
  TState FState = TState::Running;
  std::string FFailure;
};

// Pacing for --send-file: at least `charDelayMs` between two bytes, and `lineDelayMs` after each
// line feed before the next byte. The caller asks how many of its next bytes may go now, sends
// what the line takes of them, and says what went.
class TPacer {
 public:
  TPacer(std::uint32_t charDelayMs, std::uint32_t lineDelayMs) : FChar(charDelayMs), FLine(lineDelayMs) {}
  // How many bytes from the start of `pending` may go at `nowMs` (all of them without delays).
  std::size_t Allowed(const std::string& pending, std::uint64_t nowMs) const;
  // `sent` bytes of `pending`'s start went at `nowMs`.
  void Sent(const std::string& pending, std::size_t sent, std::uint64_t nowMs);
  // When the next byte may go (0: now).
  std::uint64_t NextAt() const { return FNext; }
  bool Paced() const { return FChar > 0 || FLine > 0; }

 private:
  std::uint32_t FChar, FLine;
  std::uint64_t FNext = 0;
};
