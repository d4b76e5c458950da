// Test data for transfers: byte i is i * step + i / period + offset (mod 256). With an odd step and
// the slow i / period term the sequence does not repeat every 256 bytes, so a lost, repeated or
// reordered stretch shows when the received bytes are compared with the sent ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> TestPattern(std::size_t n, std::size_t step, std::size_t period = 256,
                                             std::size_t offset = 0) {
  std::vector<std::uint8_t> block(n);
  for (std::size_t i = 0; i < n; ++i) block[i] = static_cast<std::uint8_t>(i * step + i / period + offset);
  return block;
}
