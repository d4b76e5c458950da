// --send and --expect as a script on a clock the test sets: the steps in the order given, matches
// that span deliveries and start after the previous match, the time-out and its words, escapes.
#include "SendExpect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = TScriptStep::Kind;

void Feed(TSendExpect& script, const std::string& text, std::uint64_t now) {
  script.Receive(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), now);
}

TEST(SendExpect, StepsRunInOrderAndEachMatchStartsAfterThePrevious) {
  TSendExpect script(
      {{Kind::Send, "AT\r"}, {Kind::Expect, "OK"}, {Kind::Send, "ATI\r"}, {Kind::Expect, "OK"}, {Kind::Send, "bye"}},
      2000, 0);
  EXPECT_EQ(script.TakeOutput(), "AT\r");  // sent at once; the rest waits for the first OK
  Feed(script, "AT\r\r\nO", 100);
  EXPECT_EQ(script.TakeOutput(), "");
  Feed(script, "K\r\nmodel 1 OK", 200);  // across deliveries; the second OK in the same delivery
  EXPECT_EQ(script.TakeOutput(), "ATI\rbye");
  EXPECT_EQ(script.State(), TSendExpect::TState::Done);
}

TEST(SendExpect, TextBeforeAStepBeganCountsOnlyOnce) {
  TSendExpect script({{Kind::Expect, "OK"}, {Kind::Expect, "OK"}}, 1000, 0);
  Feed(script, "OK", 10);
  EXPECT_EQ(script.State(), TSendExpect::TState::Running);  // one OK meets one expectation
  Feed(script, "O", 20);
  Feed(script, "K", 30);
  EXPECT_EQ(script.State(), TSendExpect::TState::Done);
}

TEST(SendExpect, TimeOutPerExpectationSaysWhichAndTheLastText) {
  TSendExpect script({{Kind::Expect, "READY"}, {Kind::Expect, "^OK$"}}, 2000, 0);
  Feed(script, "boot\r\nREADY\r\n", 1500);
  script.Poll(3400);  // 1.9 s after the first match: the second still has time
  EXPECT_EQ(script.State(), TSendExpect::TState::Running);
  Feed(script, "ERROR\x01\r\n", 3450);
  script.Poll(3500);
  ASSERT_EQ(script.State(), TSendExpect::TState::TimedOut);
  EXPECT_EQ(script.Failure(),
            "--expect \"^OK$\" (2 of 2) not seen within 2 s; last text seen: \"\\r\\nERROR\\x01\\r\\n\"");

  TSendExpect silent({{Kind::Expect, "x"}}, 500, 0);
  silent.Poll(499);
  EXPECT_EQ(silent.State(), TSendExpect::TState::Running);
  silent.Poll(500);
  EXPECT_EQ(silent.Failure(), "--expect \"x\" (1 of 1) not seen within 0.5 s; last text seen: none");
}

// A device that sends much without a match: the search stays on a bounded tail (a pattern that
// makes std::regex recurse a character at a time would exhaust the stack on 64 KiB), and a match
// that straddles deliveries is still found.
TEST(SendExpect, KeepsABoundedTailToMatch) {
  TSendExpect script({{Kind::Expect, "(a|b)*END"}}, 1000, 0);
  const std::string chunk(4096, 'a');
  for (int i = 0; i < 16; ++i) Feed(script, chunk, 1);
  EXPECT_EQ(script.State(), TSendExpect::TState::Running);
  Feed(script, "EN", 2);
  Feed(script, "D", 3);
  EXPECT_EQ(script.State(), TSendExpect::TState::Done);
}

TEST(SendExpect, Escapes) {
  const std::pair<const char*, std::string> good[] = {{"AT\\r", "AT\r"},
                                                      {"a\\nb\\tc", "a\nb\tc"},
                                                      {"\\x00\\xff\\x41", std::string("\0\xff"
                                                                                      "A",
                                                                                      3)},
                                                      {"back\\\\slash", "back\\slash"},
                                                      {"plain", "plain"},
                                                      {"", ""}};
  for (const auto& [text, bytes] : good) {
    std::string got, why;
    EXPECT_TRUE(ParseEscapes(text, got, why)) << text << ": " << why;
    EXPECT_EQ(got, bytes) << text;
  }
  for (const char* bad : {"\\q", "\\x4", "\\xZZ", "end\\"}) {
    std::string got, why;
    EXPECT_FALSE(ParseEscapes(bad, got, why)) << bad;
    EXPECT_NE(why.find("accepted: \\r \\n \\t \\\\ \\xNN"), std::string::npos) << why;
  }
}

// Pacing on a clock the test sets: what the line may take at each moment, for each delay.
TEST(Pacer, CharacterAndLineDelays) {
  const std::string text = "ab\ncd\n";
  struct Case {
    std::uint32_t charDelay, lineDelay;
    std::vector<std::pair<std::uint64_t, std::string>> sends;  // when each piece went
  };
  const Case cases[] = {
      {0, 0, {{0, "ab\ncd\n"}}},
      {10, 0, {{0, "a"}, {10, "b"}, {20, "\n"}, {30, "c"}, {40, "d"}, {50, "\n"}}},
      {0, 100, {{0, "ab\n"}, {100, "cd\n"}}},
      {10, 100, {{0, "a"}, {10, "b"}, {20, "\n"}, {120, "c"}, {130, "d"}, {140, "\n"}}},
  };
  for (const Case& c : cases) {
    TPacer pacer(c.charDelay, c.lineDelay);
    std::string pending = text;
    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (std::uint64_t now = 0; now <= 1000 && !pending.empty(); ++now) {
      const std::size_t n = pacer.Allowed(pending, now);
      if (n == 0) continue;
      got.emplace_back(now, pending.substr(0, n));
      pacer.Sent(pending, n, now);
      pending.erase(0, n);
    }
    EXPECT_EQ(got, c.sends) << c.charDelay << "/" << c.lineDelay;
  }
  // A line that took only part of what was allowed: the pause comes after its line feed only.
  TPacer pacer(0, 100);
  const std::string line = "abc\nz";
  pacer.Sent(line, 2, 0);
  EXPECT_EQ(pacer.Allowed(line.substr(2), 0), 2u);
}

}  // namespace
