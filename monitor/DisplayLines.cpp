#include "DisplayLines.h"

#include <array>
#include <cstring>

namespace {

// Each byte value as its decimal digits followed by ".", padded to four characters so that every
// entry can be copied as one word; `length` says how many of them count.
struct ValueText {
  char text[4];
  std::uint8_t length;
};

constexpr std::array<ValueText, 256> MakeValueTable() {
  std::array<ValueText, 256> table{};
  for (int v = 0; v < 256; ++v) {
    ValueText& e = table[static_cast<std::size_t>(v)];
    int n = 0;
    if (v >= 100) e.text[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) e.text[n++] = static_cast<char>('0' + v / 10 % 10);
    e.text[n++] = static_cast<char>('0' + v % 10);
    e.text[n++] = '.';
    e.length = static_cast<std::uint8_t>(n);
  }
  return table;
}

constexpr std::array<ValueText, 256> kValueTable = MakeValueTable();

constexpr char kCountPrefix[] = "J\xF6tt: ";
constexpr char kCountSuffix[] = " db byte";

}  // namespace

void TDisplayLines::Format(const std::uint8_t* data, std::uint32_t size) {
  // A count line holds at most 6 + 10 + 8 characters; a value line 4 per byte. Four spare bytes let
  // the last table entry be copied whole.
  const std::size_t need = 32 + 4 * static_cast<std::size_t>(size) + 4;
  if (buffer_.size() < need) buffer_.resize(need);
  char* const start = buffer_.data();
  char* out = start;

  std::memcpy(out, kCountPrefix, sizeof kCountPrefix - 1);
  out += sizeof kCountPrefix - 1;
  char digits[10];
  int n = 0;
  std::uint32_t rest = size;
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (n > 0) *out++ = digits[--n];
  std::memcpy(out, kCountSuffix, sizeof kCountSuffix - 1);
  out += sizeof kCountSuffix - 1;
  countLength_ = static_cast<std::size_t>(out - start);

  char* const values = out;
  for (std::uint32_t i = 0; i < size; ++i) {
    const ValueText& e = kValueTable[data[i]];
    std::memcpy(out, e.text, 4);
    out += e.length;
  }
  valueLength_ = static_cast<std::size_t>(out - values);
}

