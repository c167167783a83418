// SPDX-License-Identifier: MIT
// Writes a deterministic photo-like 24-bit BMP: a sky gradient, a sun, rolling
// hills with texture and sensor-like noise, so that the octree meets many
// thousands of colors the way it does in a photograph.
//   make_sample OUTPUT [WIDTH HEIGHT [SEED]]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bmp/bmp_format.h"

namespace {

// Bounds come first because converting an out-of-range double to an 8-bit integer is undefined.
// The fraction is dropped: 370.0 gives 255, -3.2 gives 0, 99.9 gives 99.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Noise {
  // Must start nonzero: the shifts and XORs map 0 to 0, and Next would then return -1.0 forever.
  std::uint32_t state;
  // xorshift32: small, fast and the same on every machine.
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The remainder lies in 0..2000, so the result runs from -1.0 to 1.0 in steps of 0.001; 1500
    // gives 0.5.
    return static_cast<double>(state % 2001) / 1000.0 - 1.0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: make_sample OUTPUT [WIDTH HEIGHT [SEED]]\n");
    return 2;
  }
  const long width = argc >= 4 ? std::strtol(argv[2], nullptr, 10) : 640;
  const long height = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 480;
  const unsigned long seed = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1;
  // strtol yields 0 for text without digits, so the lower bound rejects that as well.
  if (width < 1 || height < 1 || width > 100000 || height > 100000) {
    std::fprintf(stderr, "make_sample: WIDTH and HEIGHT must lie between 1 and 100000\n");
    return 2;
  }
  const std::uint64_t rowBytes = InputRowBytes(static_cast<std::uint64_t>(width));
  const std::uint64_t pixelBytes = rowBytes * static_cast<std::uint64_t>(height);
  // Tested in 64 bits, before the sizes are narrowed to 32 for the headers and before fopen
  // empties an existing file.
  if (54 + pixelBytes > kMaxOutputBytes) {
    std::fprintf(stderr, "make_sample: image too large for a BMP file\n");
    return 2;
  }

  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::uint8_t headers[kFileHeaderBytes + kInfoHeaderBytes];
  EncodeFileHeader(FileHeader{kBmpSignature, static_cast<std::uint32_t>(54 + pixelBytes), 0, 0, 54}, headers);
  EncodeInfoHeader(InfoHeader{40, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1, 24, 0,
                              static_cast<std::uint32_t>(pixelBytes), 2835, 2835, 0, 0},
                   headers + kFileHeaderBytes);
  bool ok = std::fwrite(headers, sizeof headers, 1, out) == 1;

  // Unsigned wraparound is intended; setting the low bit keeps the state nonzero for any seed.
  // Seed 1 gives 2654448106, which becomes 2654448107.
  Noise noise{static_cast<std::uint32_t>(seed * 2654435761u + 12345u) | 1u};
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes), 0);  // width <= 100000: any size_t holds it
  const double w = static_cast<double>(width);
  const double h = static_cast<double>(height);
  for (long y = 0; ok && y < height; ++y) {
    const double v = static_cast<double>(y) / h;  // 0 at the bottom row, as stored
    for (long x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / w;
      // Stays within 0.45 ± 0.12, so neither division by horizon nor by 1 - horizon below comes
      // near zero.
      const double horizon = 0.45 + 0.08 * std::sin(6.0 * u + 1.3) + 0.04 * std::sin(17.0 * u);
      double r, g, b;
      if (v > horizon) {
        const double t = (v - horizon) / (1.0 - horizon);
        r = 250 - 170 * t;
        g = 180 - 60 * t;
        b = 120 + 110 * t;
        const double du = u - 0.7, dv = v - 0.8;
        // Fades with squared distance in image fractions: full strength at the centre, about 0.30
        // at distance 0.1, where red gains about 36.
        const double sun = std::exp(-(du * du + dv * dv) * 120.0);
        r += 120 * sun;
        g += 100 * sun;
        b += 40 * sun;
      } else {
        const double t = v / horizon;
        const double texture = std::sin(90.0 * u + 13.0 * std::sin(40.0 * v)) * std::sin(70.0 * v);
        r = 40 + 60 * t + 25 * texture;
        g = 90 + 70 * t + 30 * texture;
        b = 30 + 30 * t + 10 * texture;
        // The v term slants the stripes. Along the bottom row of a 640-pixel image one starts
        // about every 71 pixels and is about 3 wide.
        if (std::fmod(u * 9.0 + v * 3.0, 1.0) < 0.04) {  // fence posts
          r = 120;
          g = 80;
          b = 50;
        }
      }
      // One draw shared by the three channels, so grain shifts brightness by at most 6. Drawing
      // once per pixel in this loop order keeps the output repeatable.
      const double grain = 6.0 * noise.Next();
      std::uint8_t* p = &row[static_cast<std::size_t>(3 * x)];
      // BMP stores blue first, then green, then red.
      p[0] = Clamp(b + grain);
      p[1] = Clamp(g + grain);
      p[2] = Clamp(r + grain);
    }
    ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  // Closing flushes buffered data, so a full disk may show up only here.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "make_sample: could not write %s\n", argv[1]);
    return 2;
  }
  return 0;
}
