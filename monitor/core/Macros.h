// The macros: F1 to F12 each send a text of the user's (with the escapes \r \n \t \\ \xNN), kept
// per user in a small file beside the remembered port choice, set from the window's Macros dialog
// and sent from the window and the terminal face. Plain C++: the texts, their bytes, the file, and
// which function key a terminal's escape sequence names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

class TMacros {
 public:
  static constexpr int kKeys = 12;  // F1 .. F12
  using TTexts = std::array<std::string, kKeys>;

  // The text of F`key` as the user typed it (`key` 1..12; else empty).
  const std::string& Text(int key) const;
  const TTexts& Texts() const { return texts_; }
  // The bytes F`key` sends; empty: the key has no macro (or `key` is no F-key).
  const std::string& Bytes(int key) const;
  bool Empty() const;

  // Every text checked before any is taken: empty, the texts are the macros now; else the words of
  // the first refusal ("F3: "\q" is not an escape; ..."), and the macros stay as they were.
  std::string Set(const TTexts& texts);

  // "F1=text\n" for each key with a macro, the texts as typed.
  std::string Format() const;
  // The macros a file holds: a missing, unreadable, oversized or broken file (a line that is no
  // "Fn=text", a text that is no valid macro) means no macros at all.
  void Load(const std::filesystem::path& file);
  // Written whole (WriteSettingsFile): empty, or why not.
  std::string Save(const std::filesystem::path& file) const;

  static constexpr std::size_t kMaxFileBytes = 64 * 1024;

 private:
  TTexts texts_;
  TTexts bytes_;
};

// The user's macros, as MacrosPath() holds them (none when it holds none).
TMacros UserMacros();

// The words that refuse `text` as F`key`'s macro, or empty when it is one.
std::string MacroRefusal(int key, const std::string& text);

// The file: beside RememberedChoicePath(), "macros" on Linux, "macros.txt" on Windows.
std::filesystem::path MacrosPath();

// The function key (1..12) that the escape sequence at the start of `data` names, as xterm, the
// Linux console and Windows' console in VT input mode send them (ESC O P .. ESC O S, ESC [ 11~ ..
// ESC [ 24~, ESC [ [ A .. ESC [ [ E), with `length` its bytes; 0 when `data` starts with none
// (sequences with modifiers, Shift-F1 and the like, are none).
int FunctionKeyOfSequence(const std::uint8_t* data, std::size_t size, std::size_t& length);
