/*
 * Turns what is typed in the input line into the bytes to send, and keeps the history of sent
 * lines. TInputLine::Bytes picks the path: hex text goes through ParseHexBytes, other text through
 * TypedTextBytes, which encodes the characters, reads the escapes and leaves the line end to its
 * caller. Both report a refusal in words, and a refused line carries no bytes. The history holds
 * UTF-16 entries and a walking position; Format and Parse convert them to and from UTF-8 text, one
 * entry per line, for Save and Load.
 */
#include "InputLine.h"

#include "Ansi.h"
#include "PortDialogModel.h"
#include "SendExpect.h"
#include "TerminalEngine.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

std::string Lower(std::string_view word) {
  std::string lower(word);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 0x7F can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// The table is static and never changes, so pointers to its elements stay valid for the whole run.
const std::vector<TLineEndChoice>& LineEndChoices() {
  static const std::vector<TLineEndChoice> choices = {{"None", "none", ""},
                                                      {"CR", "cr", "\r"},
                                                      {"LF", "lf", "\n"},
                                                      {"CR LF", "crlf", "\r\n"},
                                                      {"LF CR", "lfcr", "\n\r"}};
  return choices;
}

const TLineEndChoice* LineEndFromWord(std::string_view word) {
  const std::string lower = Lower(word);
  for (const TLineEndChoice& choice : LineEndChoices())
    if (lower == choice.word) return &choice;
  return nullptr;
}

const char* LineEndWord(std::string_view bytes) {
  for (const TLineEndChoice& choice : LineEndChoices())
    if (bytes == choice.bytes) return choice.word;
  return "lfcr";
}

const char* InputModeWord(TInputMode mode) { return mode == TInputMode::Hex ? "hex" : "text"; }

std::optional<TInputMode> InputModeFromWord(std::string_view word) {
  const std::string lower = Lower(word);
  if (lower == "text") return TInputMode::Text;
  if (lower == "hex") return TInputMode::Hex;
  return std::nullopt;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one makes one character, and ++i consumes the second
    // half. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its partner
    // is replaced instead.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = TUtf8Decoder::kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  TUtf8Decoder decoder;
  const auto put = [&out](char32_t c) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // The 20 bits above 0x10000 are split ten and ten: 0x1F600 leaves 0xF600, so 0x3D and 0x200,
      // giving D83D DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  };
  decoder.Decode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), put);
  if (decoder.Pending()) put(TUtf8Decoder::kReplacement);  // cut short at the end
  return out;
}

// On failure `bytes` still holds the pairs read before the bad one, and on success `why` is left
// untouched, so the caller must pass it in empty.
bool ParseHexBytes(std::u16string_view text, std::string& bytes, std::string& why) {
  bytes.clear();
  // The bad part as the user sees it, quoted: the pair (or what there is of it) it sits in.
  const auto quoted = [&text](std::size_t from, std::size_t length) {
    return "\"" + Utf16ToUtf8(text.substr(from, length)) + "\"";
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == u' ' || text[i] == u'\t') {
      ++i;
      continue;
    }
    const int high = HexDigit(text[i]);
    // A blank after the first digit counts as no second digit, so "4 1" is refused as half a byte
    // rather than joined into 41.
    const bool hasSecond = i + 1 < text.size() && text[i + 1] != u' ' && text[i + 1] != u'\t';
    const int low = hasSecond ? HexDigit(text[i + 1]) : -1;
    // Tested before the half-byte case, so a lone "G" is reported as a wrong digit and a lone "4"
    // as half a byte. In "4G" the quoted digit is the second one.
    if (high < 0 || (hasSecond && low < 0)) {
      const std::size_t bad = high < 0 ? i : i + 1;
      why = "hex input: " + quoted(i, hasSecond ? 2 : 1) + " is not a byte: " + quoted(bad, 1) +
            " is not a hex digit (0-9, A-F)";
      return false;
    }
    if (!hasSecond) {
      why = "hex input: " + quoted(i, 1) + " is half a byte: each byte is two hex digits (0D, not D)";
      return false;
    }
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

bool TypedTextBytes(std::u16string_view text, bool utf8, std::string& bytes, std::string& why) {
  // The escapes are ASCII, and neither encoding puts an ASCII byte inside another character's form:
  // the text is encoded first, its escapes read afterwards.
  std::string encoded;
  if (utf8) {
    encoded = Utf16ToUtf8(text);
  } else {
    encoded.reserve(text.size());
    // One byte comes out for each UTF-16 unit, so the reserved size is exact.
    for (char16_t ch : text) encoded += static_cast<char>(UnicodeToAnsi(ch));
  }
  if (ParseEscapes(encoded, bytes, why)) return true;
  why = "input line: " + why;
  return false;
}

void TInputHistory::Add(std::u16string_view line) {
  // Line breaks are refused because the saved form has one entry per line, and such an entry would
  // come back as several.
  const bool keep = !line.empty() && line.size() <= kMaxLineLength &&
                    line.find_first_of(u"\r\n") == std::u16string_view::npos &&
                    (entries_.empty() || entries_.back() != line);
  if (keep) {
    entries_.emplace_back(line);
    if (entries_.size() > kMaxEntries) entries_.pop_front();
  }
  // Done for lines that are not kept too, so sending always ends a walk and drops the old draft.
  position_ = entries_.size();
  draft_.clear();
}

std::optional<std::u16string> TInputHistory::Older(std::u16string_view current) {
  if (position_ == 0) return std::nullopt;
  // Saved only when leaving the draft; on later steps `current` is a history entry and would
  // overwrite what was being typed.
  if (position_ == entries_.size()) draft_ = current;
  return entries_[--position_];
}

std::optional<std::u16string> TInputHistory::Newer() {
  if (position_ >= entries_.size()) return std::nullopt;
  ++position_;
  // With three entries, position 3 is the draft: stepping on from position 2, the newest entry,
  // returns it.
  return position_ == entries_.size() ? draft_ : entries_[position_];
}

std::string TInputHistory::Format() const {
  std::string text;
  for (const std::u16string& entry : entries_) text += Utf16ToUtf8(entry) + "\n";
  return text;
}

void TInputHistory::Parse(std::string_view text) {
  entries_.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line break still counts as an entry.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Accepts files with CR LF line ends; a CR left elsewhere in the line rejects it below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A NUL or another line break inside means the file is not one this program wrote.
    if (line.size() <= kMaxLineLength * 3 &&
        line.find_first_of(std::string_view("\0\r", 2)) == std::string_view::npos) {
      // The byte limit above is only a first bound: a UTF-16 unit takes at most 3 bytes in UTF-8,
      // so 4096 units fit in 12288 bytes. The exact length can be checked only after decoding.
      const std::u16string entry = Utf8ToUtf16(line);
      if (!entry.empty() && entry.size() <= kMaxLineLength) entries_.push_back(entry);
    }
    start = end + 1;
  }
  while (entries_.size() > kMaxEntries) entries_.pop_front();
  position_ = entries_.size();
  draft_.clear();
}

void TInputHistory::Load(const std::filesystem::path& file) {
  // Cleared first, so each early return below leaves an empty history.
  entries_.clear();
  position_ = 0;
  draft_.clear();
  if (file.empty()) return;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > kMaxFileBytes) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return;
  Parse(text.str());
}

std::string TInputHistory::Save(const std::filesystem::path& file) const { return WriteSettingsFile(file, Format()); }

std::filesystem::path InputHistoryPath() { return SettingsFilePath("input-history"); }

TTypedLine TInputLine::Bytes(std::u16string_view text, bool terminalView) const {
  TTypedLine line;
  if (mode == TInputMode::Hex) {
    ParseHexBytes(text, line.bytes, line.why);
  } else {
    const bool utf8 = encoding == TTextEncoding::Utf8 || (encoding == TTextEncoding::FollowView && terminalView);
    // The line end is added after the escapes are read, so its bytes go out as they are.
    if (TypedTextBytes(text, utf8, line.bytes, line.why)) line.bytes += lineEnd;
  }
  // Drops what was read before the fault: "41 4G" has already stored the byte 41, which must not
  // be sent.
  if (!line.why.empty()) line.bytes.clear();
  return line;
}
