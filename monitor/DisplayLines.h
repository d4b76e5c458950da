// What the monitor shows for one delivery of bytes, as single-byte text: plain C++, for every
// window of the monitor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The two display lines of one delivery, in the single-byte text of the window (Windows-1252, so
// "J\xF6tt: " holds the byte 0xF6 for the letter o with diaeresis). Formatting reuses one buffer and
// a table of the 256 byte values, so it allocates nothing once the buffer has grown to a full batch.
class TDisplayLines {
 public:
  // Builds the count line for `size` bytes and the value line of `data[0 .. size-1]`.
  void Format(const std::uint8_t* data, std::uint32_t size);

  std::string_view CountLine() const { return {buffer_.data(), countLength_}; }
  std::string_view ValueLine() const { return {buffer_.data() + countLength_, valueLength_}; }

 private:
  std::string buffer_;  // count line, then value line, back to back
  std::size_t countLength_ = 0;
  std::size_t valueLength_ = 0;
};
