// The input line's model: hex pairs and escapes as tables of typed text and the bytes (or the
// words of the refusal) they give, the encodings, the line-end words, and the history: its walk,
// its bounds and its file, a broken one read without harm.
#include "InputLine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct TypedCase {
  std::u16string text;
  bool utf8;          // the text's encoding (hex pairs have none)
  std::string bytes;  // what it gives, when `why` is empty
  std::string why;    // what a refusal says (a part of it)
};

// Each case through `parse`: its bytes, or a refusal that says what the case expects.
template <typename Parse>
void ExpectEach(const std::vector<TypedCase>& cases, Parse parse) {
  for (const TypedCase& c : cases) {
    std::string bytes, why;
    const bool ok = parse(c, bytes, why);
    const std::string label = Utf16ToUtf8(c.text);
    EXPECT_EQ(ok, c.why.empty()) << label;
    if (ok)
      EXPECT_EQ(bytes, c.bytes) << label;
    else
      EXPECT_NE(why.find(c.why), std::string::npos) << label << ": " << why;
  }
}

TEST(InputLine, HexPairsWithOptionalSpacesOrARefusalNamingTheBadPart) {
  ExpectEach(
      {
          {u"41 54 0D", false, "AT\r", ""},
          {u"41540d", false, "AT\r", ""},
          {u"  41\t54  0D ", false, "AT\r", ""},
          {u"00 ff", false, std::string("\0\xFF", 2), ""},
          {u"", false, "", ""},
          {u"41 5", false, "", "\"5\" is half a byte"},
          {u"4 1", false, "", "\"4\" is half a byte"},
          {u"415", false, "", "\"5\" is half a byte"},
          {u"4G", false, "", "\"4G\" is not a byte: \"G\" is not a hex digit"},
          {u"0x41", false, "", "\"0x\" is not a byte: \"x\" is not a hex digit"},
          {u"41 \u20ac", false, "", "\"\xE2\x82\xAC\" is not a byte"},
      },
      [](const TypedCase& c, std::string& bytes, std::string& why) { return ParseHexBytes(c.text, bytes, why); });
}

TEST(InputLine, TextIsEncodedThenItsEscapesRead) {
  ExpectEach(
      {
          {u"AT\\r\\n", false, "AT\r\n", ""},
          {u"a\\tb\\\\c", false, "a\tb\\c", ""},
          {u"\\x41\\x4a\\x00", false, std::string("AJ\0", 3), ""},
          {u"\u00e9\u20ac\u03a9", false, "\xE9\x80?", ""},  // Windows-1252: omega has no byte
          {u"\u00e9\u20ac\u03a9", true, "\xC3\xA9\xE2\x82\xAC\xCE\xA9", ""},
          {u"\U0001F600\\n", true, "\xF0\x9F\x98\x80\n", ""},                // a surrogate pair
          {std::u16string(1, u'\xD800') + u"x", true, "\xEF\xBF\xBDx", ""},  // a lone surrogate
          {u"AT\\", false, "", "a lone \"\\\" at the end starts no escape (\\\\ for a backslash); accepted: "},
          {u"\\q", false, "", "\"\\q\" is not an escape"},
          {u"\\x4", false, "", "\"\\x4\" needs two hex digits after \\x; accepted: "},
          {u"\\xZZ!", true, "", "\"\\xZZ\" needs two hex digits"},
      },
      [](const TypedCase& c, std::string& bytes, std::string& why) {
        return TypedTextBytes(c.text, c.utf8, bytes, why);
      });
}

// The encoding follows the view unless chosen; the line end follows text, never hex pairs; a
// refusal gives no bytes at all.
TEST(InputLine, BytesFollowTheModeTheEncodingAndTheView) {
  TInputLine input;
  input.lineEnd = "\r\n";
  EXPECT_EQ(input.Bytes(u"\u00e9", false).bytes, "\xE9\r\n");
  EXPECT_EQ(input.Bytes(u"\u00e9", true).bytes, "\xC3\xA9\r\n");
  input.encoding = TTextEncoding::Windows1252;
  EXPECT_EQ(input.Bytes(u"\u00e9", true).bytes, "\xE9\r\n");
  input.encoding = TTextEncoding::Utf8;
  EXPECT_EQ(input.Bytes(u"\u00e9", false).bytes, "\xC3\xA9\r\n");
  EXPECT_EQ(input.Bytes(u"", false).bytes, "\r\n");  // an empty line sends its end
  const TTypedLine refused = input.Bytes(u"ok\\", false);
  EXPECT_TRUE(refused.bytes.empty());
  EXPECT_FALSE(refused.why.empty());
  input.mode = TInputMode::Hex;
  EXPECT_EQ(input.Bytes(u"41 54", false).bytes, "AT");
  EXPECT_TRUE(input.Bytes(u"", false).bytes.empty());
}

TEST(InputLine, WordsOfTheLineEndsAndModes) {
  for (const TLineEndChoice& choice : LineEndChoices()) {
    ASSERT_NE(LineEndFromWord(choice.word), nullptr);
    EXPECT_EQ(LineEndFromWord(choice.word)->bytes, std::string(choice.bytes));
    EXPECT_EQ(LineEndWord(choice.bytes), std::string(choice.word));
  }
  EXPECT_EQ(LineEndChoices().size(), 5u);
  EXPECT_EQ(std::string(LineEndFromWord("CRLF")->bytes), "\r\n");
  EXPECT_EQ(LineEndFromWord("nl"), nullptr);
  EXPECT_EQ(InputModeFromWord("HEX"), TInputMode::Hex);
  EXPECT_EQ(InputModeFromWord(InputModeWord(TInputMode::Text)), TInputMode::Text);
  EXPECT_FALSE(InputModeFromWord("binary"));
}

TEST(InputHistory, KeepsLinesOnceAndBoundedAndWalksBackToTheDraft) {
  TInputHistory history;
  EXPECT_FALSE(history.Older(u"draft"));  // nothing yet
  for (const char16_t* line : {u"a", u"b", u"b", u"", u"a"}) history.Add(line);
  EXPECT_EQ(history.Entries(), (std::deque<std::u16string>{u"a", u"b", u"a"}));
  EXPECT_EQ(history.Older(u"dr"), u"a");
  EXPECT_EQ(history.Older(u"ignored"), u"b");
  EXPECT_EQ(history.Newer(), u"a");
  EXPECT_EQ(history.Newer(), u"dr");
  EXPECT_FALSE(history.Newer());
  // A line sent starts the walk again from the new draft.
  EXPECT_EQ(history.Older(u""), u"a");
  history.Add(u"c");
  EXPECT_EQ(history.Older(u""), u"c");

  for (std::size_t i = 0; i < TInputHistory::kMaxEntries + 5; ++i)
    history.Add(u"line " + Utf8ToUtf16(std::to_string(i)));
  ASSERT_EQ(history.Entries().size(), TInputHistory::kMaxEntries);
  EXPECT_EQ(history.Entries().front(), u"line 5");
  history.Add(std::u16string(TInputHistory::kMaxLineLength + 1, u'x'));
  EXPECT_EQ(history.Entries().back(), Utf8ToUtf16("line " + std::to_string(TInputHistory::kMaxEntries + 4)));
}

class HistoryFile : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove_all(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }
  void Write(const std::string& text) const {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A folder of each test's own: ctest runs the tests of this fixture at the same time.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("input-history-test-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  const std::filesystem::path file = folder / "sub" / "input-history";
};

TEST_F(HistoryFile, SavedAndReadBack) {
  TInputHistory history;
  for (const char16_t* line : {u"AT", u"\u00e9t\u00e9 \U0001F600", u"\\x41\\r"}) history.Add(line);
  ASSERT_EQ(history.Save(file), "");  // its folder made
  TInputHistory read;
  read.Load(file);
  EXPECT_EQ(read.Entries(), history.Entries());
  EXPECT_EQ(read.Older(u""), u"\\x41\\r");
}

// A file the program did not write, or cannot read, leaves the history empty or keeps what is
// sound in it; nothing fails.
TEST_F(HistoryFile, ABrokenOrUnreadableFileIsReadWithoutHarm) {
  TInputHistory history;
  history.Load(file);  // none
  EXPECT_TRUE(history.Entries().empty());

  Write(std::string("ok\r\n\xFF\xFEgarbled\nwith\0nul\n", 23) +
        std::string(3 * TInputHistory::kMaxLineLength + 1, 'x') + "\nlast");
  history.Load(file);
  ASSERT_EQ(history.Entries().size(), 3u);
  EXPECT_EQ(history.Entries()[0], u"ok");
  EXPECT_EQ(history.Entries()[1], u"\uFFFD\uFFFDgarbled");  // bad UTF-8 shown as U+FFFD
  EXPECT_EQ(history.Entries()[2], u"last");

  Write(std::string(TInputHistory::kMaxFileBytes + 1, 'y'));
  history.Load(file);
  EXPECT_TRUE(history.Entries().empty());

  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // a folder where the file should be
  history.Load(file);
  EXPECT_TRUE(history.Entries().empty());
  history.Add(u"x");
  EXPECT_NE(history.Save(file), "");  // and saving says why not
}

}  // namespace
