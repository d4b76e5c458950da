// The window's single-byte text is Windows-1252: Latin-1 except for 0x80..0x9F, which hold
// typographic marks and a few letters. These convert between it and Unicode.
#pragma once

#include <cstdint>

// The Unicode character of a Windows-1252 byte; the five bytes that Windows-1252 leaves undefined
// keep their own value as a C1 control.
char16_t AnsiToUnicode(std::uint8_t byte);

// The Windows-1252 byte of a Unicode character, or '?' when it has none.
std::uint8_t UnicodeToAnsi(char16_t ch);
