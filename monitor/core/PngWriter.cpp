/*
 * Builds a whole PNG file in memory as a string. EncodePng collects the rows into one buffer,
 * wraps them in a zlib stream of stored blocks and hands each part to Chunk, which adds length and
 * checksum. Nothing is compressed, so the output is slightly larger than the pixels, but no
 * compression library is needed.
 */
#include "PngWriter.h"

#include <array>
#include <cstring>

// ---- PNG -----------------------------------------------------------------------------------------

namespace {

// The table takes one byte per step, in the bit-reversed CRC-32 that PNG uses. Inverting at both
// ends lets an earlier result go in as `crc` to continue over more data.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void Put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts `data` alone, while the checksum covers the four type characters as well.
void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  Put32(out, Crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

}  // namespace

std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  Put32(header, static_cast<std::uint32_t>(width));
  Put32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter choice, no interlace
  Chunk(png, "IHDR", header);

  // The rows, each after its filter byte (none), in stored (uncompressed) deflate blocks.
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  std::string raw;
  // `rgb` must hold at least `height` times `row` bytes, as the appends below read it unchecked.
  raw.reserve((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * row, row);
  }
  std::string z = "\x78\x01";
  std::size_t pos = 0;
  // A stored block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465, the last
  // one flagged 1. The loop runs once even for no data, since the stream needs a final block.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    z += static_cast<char>(pos + n == raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  // Adler-32 over the unpacked rows, not over the block headers; zlib wants it high byte first.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}
