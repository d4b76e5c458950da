// The monitor's text is UTF-8 (its messages, its paths); the system's W functions take UTF-16.
#pragma once

#include "Win32Headers.h"

#include <string>
#include <string_view>

inline std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // With no output buffer this call only measures. An explicit length leaves the terminating null
  // uncounted, so the string ends exactly at the text's end.
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

inline std::wstring Wide(std::string_view text) {
  // The conversion refuses a length of 0, so empty text is answered here.
  if (text.empty()) return {};
  // Counted in UTF-16 units, not bytes: the two bytes of "é" become one unit.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}
