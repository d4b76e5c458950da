// The system's words for an error code, as a line of the monitor's says them.
#pragma once

#include "WideText.h"

#include <string>

// FormatMessage's text for `error` without the line break and full stop it ends with, and the
// code: "Access is denied (error 5)".
inline std::string ErrorWords(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words(text != nullptr ? text : L"", length);
  if (text != nullptr) ::LocalFree(text);
  while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.')) words.pop_back();
  return (words.empty() ? "" : Utf8(words) + " ") + "(error " + std::to_string(error) + ")";
}
