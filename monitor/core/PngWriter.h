// The plot saved as a picture where the system has no image writer of its own (Windows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A PNG file of `width` x `height` pixels from `rgb` (3 bytes a pixel, rows top down), uncompressed.
std::string EncodePng(int width, int height, const std::vector<std::uint8_t>& rgb);
