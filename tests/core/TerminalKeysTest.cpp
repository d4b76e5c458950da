// The terminal face's keys: what goes to the port and which commands come, from the bytes a raw
// terminal delivers, however they are cut into reads.
#include "TerminalKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The actions as text: bytes as they are, a command as "<name:key>".
std::string Describe(const std::vector<TTerminalAction>& actions) {
  static const char* const names[] = {"quit", "break", "dtr",       "rts",  "hex",    "time",
                                      "log",  "info",  "send-file", "help", "unknown"};
  std::string out;
  for (const TTerminalAction& a : actions) {
    if (a.command)
      out += "<" + std::string(names[static_cast<int>(*a.command)]) + ":" + a.bytes + ">";
    else
      out += "[" + a.bytes + "]";
  }
  return out;
}

std::string Feed(TTerminalKeys& keys, const std::string& typed) {
  return Describe(keys.Feed(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()));
}

TEST(TerminalKeys, KeysAndCommandsInTheOrderTyped) {
  struct Case {
    std::string typed;
    std::string actions;
  };
  const Case cases[] = {
      {"ls -l\r", "[ls -l\r\n]"},                              // Enter as the chosen end (CR LF here)
      {"\x03\x1A\t\x7F\x1B[A\n", "[\x03\x1A\t\x7F\x1B[A\n]"},  // everything else as it is
      {"ab\x14q", "[ab]<quit:q>"},
      {"a\x14"
       "bc",
       "[a]<break:b>[c]"},
      {"\x14\x14", "[\x14]"},                    // twice: the key itself
      {"\x14Q\x14\x11", "<quit:Q><quit:\x11>"},  // either case, or Ctrl held down
      {"\x14"
       "d\x14r\x14h\x14t\x14l\x14i\x14s\x14?",
       "<dtr:d><rts:r><hex:h><time:t><log:l><info:i><send-file:s><help:?>"},
      {"\x14z\x14\r", "<unknown:z><unknown:\r>"},
  };
  for (const Case& c : cases) {
    TTerminalKeys keys(0x14, "\r\n");
    EXPECT_EQ(Feed(keys, c.typed), c.actions) << c.typed;
    EXPECT_FALSE(keys.Pending());
  }
}

TEST(TerminalKeys, ACommandKeyAtTheEndOfAReadWaitsForTheNext) {
  TTerminalKeys keys(0x01, "\r");
  EXPECT_EQ(Feed(keys, "x\x01"), "[x]");
  EXPECT_TRUE(keys.Pending());
  EXPECT_EQ(Feed(keys, "\x01y\x14"), "[\x01y\x14]");  // Ctrl-T is no command key here
  EXPECT_EQ(Feed(keys, "\x01"), "");
  EXPECT_EQ(Feed(keys, "i"), "<info:i>");
  // A line end of none sends nothing for Enter.
  TTerminalKeys none(0x14, "");
  EXPECT_EQ(Feed(none, "\r"), "");
  EXPECT_EQ(Feed(none, "a\rb"), "[ab]");
}

TEST(TerminalKeys, CommandKeyNames) {
  std::string why;
  EXPECT_EQ(ParseCommandKey("^T", why), std::uint8_t{0x14});
  EXPECT_EQ(ParseCommandKey("^a", why), std::uint8_t{0x01});
  EXPECT_EQ(ParseCommandKey("^_", why), std::uint8_t{0x1F});
  EXPECT_EQ(ParseCommandKey("^\\", why), std::uint8_t{0x1C});
  for (const char* refused : {"^H", "^I", "^J", "^M", "^[", "^@", "^?", "^", "T", "^TT", ""}) {
    EXPECT_FALSE(ParseCommandKey(refused, why)) << refused;
    EXPECT_FALSE(why.empty());
  }
  EXPECT_EQ(KeyName(0x14), "Ctrl-T");
  EXPECT_EQ(KeyName(0x1C), "Ctrl-\\");
  EXPECT_EQ(KeyName('x'), "x");
  EXPECT_EQ(KeyName(0x1B), "Esc");
  EXPECT_EQ(KeyName(0x9B), "0x9B");
}

}  // namespace
