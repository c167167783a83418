// SPDX-License-Identifier: MIT
// Enlarges (or shrinks) a 24-bit BMP by nearest-neighbour scaling to about a
// given number of megapixels, keeping its aspect ratio, so that a small photo
// becomes a benchmark input of the size of a camera's.
//   enlarge INPUT OUTPUT MEGAPIXELS
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bmp/bmp_format.h"

// Loads all stored rows, derives the new size from one scale factor for both sides, then writes
// each output row by picking source pixels. The input is read whole and closed before the output
// is opened, so a rejected input leaves an existing output untouched. Every failure ends with
// status 2.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: enlarge INPUT OUTPUT MEGAPIXELS\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::uint8_t headers[kFileHeaderBytes + kInfoHeaderBytes];
  if (std::fread(headers, sizeof headers, 1, in) != 1) return 2;
  const FileHeader file = DecodeFileHeader(headers);
  const InfoHeader info = DecodeInfoHeader(headers + kFileHeaderBytes);
  if (file.bfType != kBmpSignature || info.biBitCount != 24 || info.biCompression != 0 || info.biWidth < 1 ||
      info.biHeight == 0) {
    std::fprintf(stderr, "enlarge: %s is not an uncompressed 24-bit BMP\n", argv[1]);
    return 2;
  }
  const std::uint64_t width = static_cast<std::uint64_t>(info.biWidth);
  const std::uint64_t rows = RowCount(info);
  const std::uint64_t rowBytes = InputRowBytes(width);
  // Kept whole with the padding, so that a source row is found by its index times rowBytes, and
  // can be used several times or skipped.
  std::vector<std::uint8_t> pixels(rowBytes * rows);
  if (std::fseek(in, static_cast<long>(file.bfOffBits), SEEK_SET) != 0 ||
      std::fread(pixels.data(), 1, pixels.size(), in) != pixels.size()) {
    std::fprintf(stderr, "enlarge: %s is short\n", argv[1]);
    return 2;
  }
  std::fclose(in);

  // The pixel count grows with the square of the scale, hence the root: 1000 x 500 to 8 megapixels
  // gives sqrt(8e6 / 5e5) = 4, so 4000 x 2000.
  const double scale = std::sqrt(std::atof(argv[3]) * 1e6 / static_cast<double>(width * rows));
  // Rounding could take a narrow image down to 0; at least one column, and below one row, remains.
  const std::uint64_t newWidth =
      static_cast<std::uint64_t>(std::max<long long>(1, std::llround(static_cast<double>(width) * scale)));
  const std::uint64_t newRows =
      static_cast<std::uint64_t>(std::max<long long>(1, std::llround(static_cast<double>(rows) * scale)));
  const std::uint64_t newRowBytes = InputRowBytes(newWidth);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 2;
  }
  std::uint8_t newHeaders[kFileHeaderBytes + kInfoHeaderBytes];
  const std::uint32_t pixelBytes = static_cast<std::uint32_t>(newRowBytes * newRows);
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels follow at once, without
  // a palette.
  EncodeFileHeader(FileHeader{kBmpSignature, 54 + pixelBytes, 0, 0, 54}, newHeaders);
  // The stored order of the rows (and so the orientation) is kept.
  EncodeInfoHeader(InfoHeader{40, static_cast<std::int32_t>(newWidth),
                              static_cast<std::int32_t>(info.biHeight < 0 ? -static_cast<std::int64_t>(newRows)
                                                                          : static_cast<std::int64_t>(newRows)),
                              1, 24, 0, pixelBytes, info.biXPelsPerMeter, info.biYPelsPerMeter, 0, 0},
                   newHeaders + kFileHeaderBytes);
  bool ok = std::fwrite(newHeaders, sizeof newHeaders, 1, out) == 1;
  // Zeroed once: the loop writes only the first 3 * newWidth bytes, so the padding stays zero in
  // every row.
  std::vector<std::uint8_t> row(newRowBytes, 0);
  for (std::uint64_t y = 0; ok && y < newRows; ++y) {
    // Integer division rounds down, and y < newRows keeps the index below rows: 2 rows made into 5
    // are taken as 0, 0, 0, 1, 1. Columns work the same way.
    const std::uint8_t* source = pixels.data() + (y * rows / newRows) * rowBytes;
    for (std::uint64_t x = 0; x < newWidth; ++x) {
      const std::uint8_t* p = source + 3 * (x * width / newWidth);
      row[3 * x] = p[0];
      row[3 * x + 1] = p[1];
      row[3 * x + 2] = p[2];
    }
    ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  // Closing flushes what is still buffered, so a full disk may show only here; it comes first in
  // the test so that the file is closed after a failed write too.
  if (std::fclose(out) != 0 || !ok) {
    std::fprintf(stderr, "enlarge: could not write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
