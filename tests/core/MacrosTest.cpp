// The macros: the texts taken or refused (with the key and the bad part named), their bytes, the
// file written and read back, a broken one meaning no macros, and the F-keys' escape sequences.
#include "Macros.h"
#include "TerminalKeys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class MacrosFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("macros-test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    file_ = folder_ / "macros";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path Write(const std::string& text) const {
    std::ofstream(file_, std::ios::binary) << text;
    return file_;
  }
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

TEST(Macros, TextsTakenWithTheirBytesOrRefusedNamingTheKeyAndTheBadPart) {
  struct Case {
    int key;
    std::string text;
    std::string bytes;  // when `why` is empty
    std::string why;    // a part of the refusal
  };
  const Case cases[] = {
      {1, "AT\\r", "AT\r", ""},
      {5, "a\\tb\\n\\x1B[0m\\\\", "a\tb\n\x1B[0m\\", ""},
      {12, "", "", ""},  // no macro
      {3, "AT\\q", "", "F3: \"\\q\" is not an escape"},
      {12, "\\x4", "", "F12: \"\\x4\" needs two hex digits"},
      {7, "end\\", "", "F7: a lone \"\\\" at the end"},
      {2, "one\ntwo", "", "F2: a line break"},
  };
  for (const Case& c : cases) {
    TMacros::TTexts texts;
    texts[c.key - 1] = c.text;
    TMacros macros;
    const std::string why = macros.Set(texts);
    if (c.why.empty()) {
      EXPECT_EQ(why, "") << c.text;
      EXPECT_EQ(macros.Bytes(c.key), c.bytes) << c.text;
      EXPECT_EQ(macros.Text(c.key), c.text);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
  }
}

TEST(Macros, ARefusalLeavesTheMacrosAsTheyWere) {
  TMacros macros;
  TMacros::TTexts good, bad;
  good[0] = "ok\\r";
  ASSERT_EQ(macros.Set(good), "");
  bad[0] = "changed";
  bad[9] = "\\z";
  EXPECT_NE(macros.Set(bad).find("F10:"), std::string::npos);
  EXPECT_EQ(macros.Bytes(1), "ok\r");
  EXPECT_EQ(macros.Text(10), "");
  EXPECT_EQ(macros.Bytes(0), "");  // no such key
  EXPECT_EQ(macros.Bytes(13), "");
}

TEST_F(MacrosFile, SavedAndReadBack) {
  TMacros macros;
  TMacros::TTexts texts;
  texts[0] = "AT\\r";
  texts[9] = "x=1 \\x00";  // "=" and NUL's escape inside a text
  texts[11] = "bye";
  ASSERT_EQ(macros.Set(texts), "");
  ASSERT_EQ(macros.Save(file_), "");
  EXPECT_FALSE(std::filesystem::exists(file_.string() + ".new"));
  TMacros read;
  read.Load(file_);
  EXPECT_EQ(read.Texts(), texts);
  EXPECT_EQ(read.Bytes(10), std::string("x=1 \0", 5));
}

TEST_F(MacrosFile, AMissingBrokenOrUnreadableFileMeansNoMacros) {
  const std::string broken[] = {
      "F1=ok\nnonsense\n",
      "F1=ok\nF13=x\n",
      "F1=ok\nF0=x\n",
      "F1=ok\nF2=\\q\n",
      "F01=x\n",
      "G1=x\n",
      "F1=ok\n" + std::string(TMacros::kMaxFileBytes, 'x'),
  };
  for (const std::string& text : broken) {
    TMacros macros;
    macros.Load(Write(text));
    EXPECT_TRUE(macros.Empty()) << text.substr(0, 40);
  }
  TMacros macros;
  macros.Load(folder_ / "none");
  EXPECT_TRUE(macros.Empty());
  macros.Load(folder_);  // a folder
  EXPECT_TRUE(macros.Empty());
  macros.Load({});
  EXPECT_TRUE(macros.Empty());
  // Line ends of Windows, and blank lines, are fine.
  macros.Load(Write("F2=two\r\n\r\nF11=eleven\r\n"));
  EXPECT_EQ(macros.Bytes(2), "two");
  EXPECT_EQ(macros.Bytes(11), "eleven");
}

TEST(Macros, FunctionKeysOfTerminalSequences) {
  struct Case {
    std::string bytes;
    int key;
    std::size_t length;
  };
  const Case cases[] = {
      {"\x1BOP", 1, 3},    {"\x1BOS", 4, 3},    {"\x1B[11~", 1, 5},   {"\x1B[15~", 5, 5},   {"\x1B[17~", 6, 5},
      {"\x1B[21~", 10, 5}, {"\x1B[23~", 11, 5}, {"\x1B[24~x", 12, 5}, {"\x1B[[A", 1, 4},    {"\x1B[[E", 5, 4},
      {"\x1B[16~", 0, 0},  {"\x1B[22~", 0, 0},  {"\x1B[1;2P", 0, 0},  {"\x1B[15;2~", 0, 0}, {"\x1B[A", 0, 0},
      {"\x1BO", 0, 0},     {"\x1B[2", 0, 0},    {"\x1B[3~", 0, 0},    {"OP", 0, 0},
  };
  for (const Case& c : cases) {
    std::size_t length = 99;
    EXPECT_EQ(FunctionKeyOfSequence(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), length),
              c.key)
        << c.bytes.substr(1);
    EXPECT_EQ(length, c.length) << c.bytes.substr(1);
  }
}

TEST(Macros, TheTerminalKeysSendAKeysMacroInPlaceOfItsSequence) {
  TMacros macros;
  TMacros::TTexts texts;
  texts[0] = "AT\\r";
  texts[4] = "\\x14q";  // the command key inside a macro goes as a byte, not as a command
  ASSERT_EQ(macros.Set(texts), "");
  TTerminalKeys keys(0x14, "\r\n");
  keys.SetMacros(macros);
  auto feed = [&keys](const std::string& typed) {
    std::string sent;
    for (const TTerminalAction& a : keys.Feed(reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size())) {
      EXPECT_FALSE(a.command);
      sent += a.bytes;
    }
    return sent;
  };
  EXPECT_EQ(feed("a\x1BOPb"), "aAT\rb");                            // no Enter translation inside a macro
  EXPECT_EQ(feed("\x1B[[A\x1B[15~"), "AT\r\x14q");                  // the Linux console's F1, then F5
  EXPECT_EQ(feed("\x1BOQ\x1B[24~\x1B[A"), "\x1BOQ\x1B[24~\x1B[A");  // F2, F12 have none: as they are
  keys.SetMacros(TMacros());
  EXPECT_EQ(feed("\x1BOP"), "\x1BOP");
}

}  // namespace
