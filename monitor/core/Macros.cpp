#include "Macros.h"

#include "PortDialogModel.h"
#include "SendExpect.h"

#include <fstream>
#include <sstream>

namespace {

const std::string kNone;

bool IsKey(int key) { return key >= 1 && key <= TMacros::kKeys; }

}  // namespace

std::string MacroRefusal(int key, const std::string& text) {
  const std::string name = "F" + std::to_string(key) + ": ";
  // The file keeps a macro a line; a line end is written as \r or \n.
  if (text.find_first_of("\r\n") != std::string::npos) return name + "a line break in the text (write \\r or \\n)";
  std::string bytes, why;
  if (!ParseEscapes(text, bytes, why)) return name + why;
  return {};
}

const std::string& TMacros::Text(int key) const { return IsKey(key) ? texts_[key - 1] : kNone; }

const std::string& TMacros::Bytes(int key) const { return IsKey(key) ? bytes_[key - 1] : kNone; }

bool TMacros::Empty() const {
  for (const std::string& bytes : bytes_)
    if (!bytes.empty()) return false;
  return true;
}

std::string TMacros::Set(const TTexts& texts) {
  TTexts bytes;
  for (int key = 1; key <= kKeys; ++key) {
    const std::string& text = texts[key - 1];
    if (std::string why = MacroRefusal(key, text); !why.empty()) return why;
    std::string ignored;
    ParseEscapes(text, bytes[key - 1], ignored);
  }
  texts_ = texts;
  bytes_ = bytes;
  return {};
}

std::string TMacros::Format() const {
  std::string text;
  for (int key = 1; key <= kKeys; ++key)
    if (!texts_[key - 1].empty()) text += "F" + std::to_string(key) + "=" + texts_[key - 1] + "\n";
  return text;
}

void TMacros::Load(const std::filesystem::path& file) {
  *this = TMacros();
  if (file.empty()) return;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > kMaxFileBytes) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  TTexts texts;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (line[0] != 'F' || equals == std::string::npos || equals < 2 || equals > 3) return;
    int key = 0;
    for (std::size_t i = 1; i < equals; ++i) {
      if (line[i] < '0' || line[i] > '9') return;
      key = key * 10 + (line[i] - '0');
    }
    if (!IsKey(key) || (equals == 3 && line[1] == '0')) return;
    texts[key - 1] = line.substr(equals + 1);
  }
  if (in.bad()) return;
  TMacros loaded;
  if (loaded.Set(texts).empty()) *this = loaded;
}

std::string TMacros::Save(const std::filesystem::path& file) const { return WriteSettingsFile(file, Format()); }

std::filesystem::path MacrosPath() { return SettingsFilePath("macros"); }

TMacros UserMacros() {
  TMacros macros;
  macros.Load(MacrosPath());
  return macros;
}

int FunctionKeyOfSequence(const std::uint8_t* data, std::size_t size, std::size_t& length) {
  length = 0;
  if (size < 3 || data[0] != 0x1B) return 0;
  if (data[1] == 'O' && data[2] >= 'P' && data[2] <= 'S') {  // xterm's F1 .. F4
    length = 3;
    return data[2] - 'P' + 1;
  }
  if (data[1] != '[') return 0;
  if (size >= 4 && data[2] == '[' && data[3] >= 'A' && data[3] <= 'E') {  // the Linux console's F1 .. F5
    length = 4;
    return data[3] - 'A' + 1;
  }
  // ESC [ n ~: the number of each key, with the gaps the VT220 left.
  static constexpr int kNumbers[TMacros::kKeys] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  if (size < 5 || data[2] < '0' || data[2] > '9' || data[3] < '0' || data[3] > '9' || data[4] != '~') return 0;
  const int number = (data[2] - '0') * 10 + (data[3] - '0');
  for (int key = 1; key <= TMacros::kKeys; ++key)
    if (kNumbers[key - 1] == number) {
      length = 5;
      return key;
    }
  return 0;
}
