/*
 * Converts between Windows-1252 and Unicode through one table for 0x80..0x9F, read by index one
 * way and searched the other, so the two directions agree. The UTF-8 writers build on the byte
 * lookup.
 */
#include "Ansi.h"

namespace {

// 0x80..0x9F
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

char16_t AnsiToUnicode(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : static_cast<char16_t>(byte);
}

std::uint8_t UnicodeToAnsi(char16_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<std::uint8_t>(ch);
  // U+20AC sits at index 0 and gives 0x80; U+0080 is not in the table and ends as '?'.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == ch) return static_cast<std::uint8_t>(0x80 + i);
  return '?';
}

void AppendAnsiAsUtf8(std::string& out, std::string_view ansi, std::string_view lineBreak) {
  for (char c : ansi) {
    const char16_t u = AnsiToUnicode(static_cast<std::uint8_t>(c));
    if (u == '\n') {
      out += lineBreak;
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      // Three bytes suffice, as no table entry exceeds 0xFFFF: 0x80 becomes U+20AC, then E2 82 AC.
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
}

bool WriteAnsiAsUtf8(std::string_view ansi, std::string_view lineBreak,
                     const std::function<bool(std::string_view utf8)>& write, std::size_t piece) {
  // A zero piece would never advance the loop.
  piece = piece > 0 ? piece : 1;
  std::string buffer;
  buffer.reserve(piece * 3);  // a character's UTF-8 form takes 3 bytes at most
  for (std::size_t at = 0; at < ansi.size(); at += piece) {
    buffer.clear();
    // Any cut is fine, since one byte is one whole character.
    AppendAnsiAsUtf8(buffer, ansi.substr(at, piece), lineBreak);
    if (!write(buffer)) return false;
  }
  return true;
}
