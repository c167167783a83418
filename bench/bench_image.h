// SPDX-License-Identifier: MIT
// A 24-bit BMP read whole into memory, for the benchmark tools.
#ifndef VANTREL_BENCH_BENCH_IMAGE_H_
#define VANTREL_BENCH_BENCH_IMAGE_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"

// Turns the padded rows of a BMP file into one packed array, three bytes a pixel, so that a tool
// can walk the pixels without knowing the file's layout. The rows stay in stored order, and height
// is their count: the sign of biHeight, which tells top-down from bottom-up, is not kept.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgr;  // rows without padding, blue, green, red
};

// On false the image may already be resized and partly filled, so it is usable only after true.
inline bool LoadBmp(const std::string& name, Image& image) {
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (in == nullptr) return false;
  std::uint8_t headers[kFileHeaderBytes + kInfoHeaderBytes];
  bool ok = std::fread(headers, sizeof headers, 1, in) == 1;
  const FileHeader file = DecodeFileHeader(headers);
  const InfoHeader info = DecodeInfoHeader(headers + kFileHeaderBytes);
  ok = ok && info.biBitCount == 24 && info.biWidth > 0 && info.biHeight != 0 &&
       std::fseek(in, static_cast<long>(file.bfOffBits), SEEK_SET) == 0;
  if (ok) {
    image.width = info.biWidth;
    image.height = static_cast<std::int32_t>(RowCount(info));
    const std::size_t pixelBytes = 3 * static_cast<std::size_t>(image.width);
    // Holds a row with its padding: at width 5, 15 pixel bytes in a 16-byte row, of which the copy
    // takes 15.
    std::vector<std::uint8_t> row(InputRowBytes(static_cast<std::uint64_t>(image.width)));
    image.bgr.resize(pixelBytes * static_cast<std::size_t>(image.height));
    for (std::int32_t y = 0; ok && y < image.height; ++y) {
      ok = std::fread(row.data(), 1, row.size(), in) == row.size();
      std::copy(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(pixelBytes),
                image.bgr.begin() + static_cast<std::ptrdiff_t>(pixelBytes * static_cast<std::size_t>(y)));
    }
  }
  std::fclose(in);
  return ok;
}

#endif  // VANTREL_BENCH_BENCH_IMAGE_H_
