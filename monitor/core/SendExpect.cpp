/*
 * Decodes backslash escapes, runs a send and expect script and paces outgoing bytes, all on times
 * the caller passes in. The script moves on only in Advance, which the constructor and Receive
 * call: it queues sends in FOutput and stops at the first expectation that FSeen does not meet.
 * Poll alone declares a time-out. Done can be reached with output still queued, so the caller has
 * to take TakeOutput's bytes after that too.
 */
#include "SendExpect.h"

#include "DisplayLines.h"

#include <algorithm>
#include <cstdio>

// On false, `bytes` keeps what was decoded before the bad escape; on success `why` is left
// untouched.
bool ParseEscapes(const std::string& text, std::string& bytes, std::string& why) {
  bytes.clear();
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (next == 'r' || next == 'n' || next == 't' || next == '\\') {
      bytes += next == 'r' ? '\r' : next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
      ++i;
    } else if (next == 'x' && i + 3 < text.size() && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
      // "\x41" gives 4 * 16 + 1 = 65, an "A"; the loop's own ++i then passes the last of the four
      // characters.
      bytes += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
      i += 3;
    } else {
      // What is wrong, then what is taken.
      why = i + 1 == text.size() ? "a lone \"\\\" at the end starts no escape (\\\\ for a backslash)"
            : next == 'x'
                ? "\"" + text.substr(i, std::min<std::size_t>(4, text.size() - i)) + "\" needs two hex digits after \\x"
                : "\"\\" + std::string(1, next) + "\" is not an escape";
      why += "; accepted: \\r \\n \\t \\\\ \\xNN";
      return false;
    }
  }
  return true;
}

TSendExpect::TSendExpect(const std::vector<TScriptStep>& steps, std::uint32_t timeoutMs, std::uint64_t nowMs)
    : FTimeoutMs(timeoutMs), FSince(nowMs) {
  for (const TScriptStep& step : steps) {
    Step s{step.kind, step.text, {}};
    if (step.kind == TScriptStep::Kind::Expect) {
      s.expression = std::regex(step.text, std::regex::ECMAScript);
      ++FExpectations;
    }
    FSteps.push_back(std::move(s));
  }
  // Leading sends are queued at once, and a script without expectations is Done already here.
  Advance(nowMs);
}

void TSendExpect::Advance(std::uint64_t nowMs) {
  while (FNext < FSteps.size()) {
    const Step& step = FSteps[FNext];
    if (step.kind == TScriptStep::Kind::Send) {
      FOutput += step.text;
      ++FNext;
      continue;
    }
    std::smatch match;
    if (!std::regex_search(FSeen, match, step.expression)) return;
    // What follows the match is for the next expectation.
    FSeen.erase(0, static_cast<std::size_t>(match.position(0) + match.length(0)));
    ++FExpectationsMet;
    ++FNext;
    // Each expectation gets the full time-out, counted from when the one before it was met.
    FSince = nowMs;
  }
  FState = TState::Done;
}

void TSendExpect::Receive(const std::uint8_t* data, std::size_t size, std::uint64_t nowMs) {
  if (FState != TState::Running) return;
  FSeen.append(reinterpret_cast<const char*>(data), size);
  // Cut before the search, so the expression is never given more than kKeep bytes.
  if (FSeen.size() > kKeep) FSeen.erase(0, FSeen.size() - kKeep);
  Advance(nowMs);
}

void TSendExpect::Poll(std::uint64_t nowMs) {
  if (FState != TState::Running || nowMs - FSince < FTimeoutMs) return;
  FState = TState::TimedOut;
  const std::string tail = FSeen.substr(FSeen.size() - std::min<std::size_t>(FSeen.size(), 80));
  TDisplayLines text;
  text.SetView(TDisplayView::Text);
  text.Format(reinterpret_cast<const std::uint8_t*>(tail.data()), static_cast<std::uint32_t>(tail.size()));
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", FTimeoutMs / 1000.0);
  // FNext stands at an Expect here, since Advance steps over sends; with none of two met, this
  // reads "(1 of 2)".
  FFailure = "--expect \"" + FSteps[FNext].text + "\" (" + std::to_string(FExpectationsMet + 1) + " of " +
             std::to_string(FExpectations) + ") not seen within " + seconds + " s; last text seen: " +
             (FSeen.empty() ? std::string("none") : "\"" + std::string(text.ValueLine()) + "\"");
}

std::string TSendExpect::TakeOutput() {
  std::string out;
  out.swap(FOutput);
  return out;
}

// With a line delay alone, "ab\ncd" allows 3 bytes, so a line feed can only be the last byte of
// what goes.
std::size_t TPacer::Allowed(const std::string& pending, std::uint64_t nowMs) const {
  if (pending.empty() || nowMs < FNext) return 0;
  if (FChar > 0) return 1;
  if (FLine > 0) {
    const std::size_t end = pending.find('\n');
    return end == std::string::npos ? pending.size() : end + 1;
  }
  return pending.size();
}

// `pending` must still hold the sent bytes. Delays of 5 and 100 ms make a line feed wait 100 ms,
// not 105.
void TPacer::Sent(const std::string& pending, std::size_t sent, std::uint64_t nowMs) {
  if (sent == 0) return;
  std::uint64_t wait = FChar;
  if (FLine > 0 && pending[sent - 1] == '\n') wait = std::max<std::uint64_t>(wait, FLine);
  if (wait > 0) FNext = nowMs + wait;
}
