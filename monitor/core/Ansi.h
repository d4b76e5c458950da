// The window's single-byte text is Windows-1252: Latin-1 except for 0x80..0x9F, which hold
// typographic marks and a few letters. These convert between it and Unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The Unicode character of a Windows-1252 byte; the five bytes that Windows-1252 leaves undefined
// keep their own value as a C1 control.
char16_t AnsiToUnicode(std::uint8_t byte);

// The Windows-1252 byte of a Unicode character, or '?' when it has none.
std::uint8_t UnicodeToAnsi(char16_t ch);

// Appends the UTF-8 form of the Windows-1252 text `ansi` to `out`, each LF as `lineBreak`.
void AppendAnsiAsUtf8(std::string& out, std::string_view ansi, std::string_view lineBreak = "\n");

// Hands the UTF-8 form of `ansi` (each LF as `lineBreak`) to `write` a piece at a time, each made of
// at most `piece` bytes of `ansi`, so that a large text (a memo of hundreds of MB) is never held
// converted whole. Answers false, at once, when `write` does.
bool WriteAnsiAsUtf8(std::string_view ansi, std::string_view lineBreak,
                     const std::function<bool(std::string_view utf8)>& write, std::size_t piece = 1u << 20);
