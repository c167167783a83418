// SPDX-License-Identifier: MIT
// Small BMP files made in code, and helpers that damage one field of them.
#ifndef VANTREL_TESTS_SUPPORT_BMP_FIXTURES_H_
#define VANTREL_TESTS_SUPPORT_BMP_FIXTURES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quantizer/octree_quantizer.h"

using Bytes = std::vector<std::uint8_t>;

// The color of pixel (x, y), y counted in stored row order.
using PixelFunction = std::function<vantrel::RgbTriple(int x, int y)>;

struct Bmp24Options {
  std::uint32_t infoHeaderBytes = 40;  // 124 makes a longer header, zero-filled
  std::uint32_t gapBytes = 0;          // junk between the headers and the rows
  bool topDown = false;                // a negative biHeight
  std::uint8_t padValue = 0;           // the value of every row pad byte
};

// A whole uncompressed 24-bit BMP file.
Bytes MakeBmp24(int width, int height, const PixelFunction& color, const Bmp24Options& options = {});

// A file with 0 to n-1 pixels taken from a list, one row of the given width
// after another (the last row filled with the last color).
Bytes MakeBmp24FromList(int width, const std::vector<vantrel::RgbTriple>& pixels);

void SetLe16(Bytes& file, std::size_t offset, std::uint16_t value);
void SetLe32(Bytes& file, std::size_t offset, std::uint32_t value);
std::uint32_t Le32(const Bytes& file, std::size_t offset);
std::uint16_t Le16(const Bytes& file, std::size_t offset);
// The first `length` bytes of a file.
Bytes Cut(Bytes file, std::size_t length);

// Some fixed colorings.
vantrel::RgbTriple Gradient(int x, int y);

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

#endif  // VANTREL_TESTS_SUPPORT_BMP_FIXTURES_H_
