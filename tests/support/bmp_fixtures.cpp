// SPDX-License-Identifier: MIT
#include "tests/support/bmp_fixtures.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "bmp/bmp_format.h"

using vantrel::RgbTriple;

// Fills the buffer front to back: both headers, the gap, then each row with its padding. Info
// header bytes that nothing below writes stay zero from the allocation.
Bytes MakeBmp24(int width, int height, const PixelFunction& color, const Bmp24Options& options) {
  const std::size_t rowBytes = static_cast<std::size_t>(InputRowBytes(static_cast<std::uint64_t>(width)));
  const std::uint32_t offBits = 14 + options.infoHeaderBytes + options.gapBytes;
  // Sized in full first, because the file header records file.size().
  Bytes file(offBits + rowBytes * static_cast<std::size_t>(height), 0);
  EncodeFileHeader(FileHeader{kBmpSignature, static_cast<std::uint32_t>(file.size()), 0, 0, offBits}, file.data());
  EncodeInfoHeader(
      InfoHeader{options.infoHeaderBytes, width, options.topDown ? -height : height, 1, 24, 0,
                 static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(height)), 2835, 2835, 0, 0},
      file.data() + 14);
  // A varying pattern (0xA5, 0xA4, 0xA7, ...) rather than zeros, so rows read from the wrong
  // offset give wrong colors.
  for (std::uint32_t i = 0; i < options.gapBytes; ++i)
    file[14 + options.infoHeaderBytes + i] = static_cast<std::uint8_t>(0xA5 ^ i);
  // topDown changes only the sign of the height in the header; the rows are stored in the same
  // order either way.
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = file.data() + offBits + rowBytes * static_cast<std::size_t>(y);
    for (int x = 0; x < width; ++x) {
      const RgbTriple c = color(x, y);
      row[3 * x] = c.blue;
      row[3 * x + 1] = c.green;
      row[3 * x + 2] = c.red;
    }
    for (std::size_t i = 3 * static_cast<std::size_t>(width); i < rowBytes; ++i) row[i] = options.padValue;
  }
  return file;
}

Bytes MakeBmp24FromList(int width, const std::vector<RgbTriple>& pixels) {
  // Rounds up: 5 pixels at width 3 give (5 + 2) / 3 = 2 rows, and the sixth pixel repeats the
  // fifth. The width must be positive. An empty list gives height 0, so pixels.back() is never
  // reached.
  const int height =
      static_cast<int>((pixels.size() + static_cast<std::size_t>(width) - 1) / static_cast<std::size_t>(width));
  return MakeBmp24(width, height, [&](int x, int y) {
    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    return i < pixels.size() ? pixels[i] : pixels.back();
  });
}

// These four do no bounds check: the whole field must lie inside the file.
void SetLe16(Bytes& file, std::size_t offset, std::uint16_t value) { PutLe16(file.data() + offset, value); }
void SetLe32(Bytes& file, std::size_t offset, std::uint32_t value) { PutLe32(file.data() + offset, value); }
std::uint32_t Le32(const Bytes& file, std::size_t offset) { return GetLe32(file.data() + offset); }
std::uint16_t Le16(const Bytes& file, std::size_t offset) { return GetLe16(file.data() + offset); }

// The casts keep the low 8 bits, so components wrap: x = 7, y = 0 starts with 259, stored as 3.
RgbTriple Gradient(int x, int y) {
  return RgbTriple{static_cast<std::uint8_t>(x * 37 + y * 11), static_cast<std::uint8_t>(x * 5 + y * 53),
                   static_cast<std::uint8_t>(x * y * 7 + 3)};
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One check covers both steps, since a failed open also makes the write fail.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Takes its own copy, so the caller's bytes keep their length.
Bytes Cut(Bytes file, std::size_t length) {
  file.resize(length);
  return file;
}
