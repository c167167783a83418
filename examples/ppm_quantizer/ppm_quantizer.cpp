// SPDX-License-Identifier: MIT
// Builds on the installed vantrel quantizer with pixels from somewhere other
// than a BMP file: a binary PPM (P6) image, quantized by one call of
// QuantizeImage. It prints the palette that the octree chooses, with how many
// pixels use each entry and the quantization error, and can write the image
// with every pixel replaced by its palette color, again as a PPM.
//   ppm_quantizer INPUT.ppm [COLORS [OUTPUT.ppm]]    COLORS: 1 to 256, default 236
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quantizer/octree_quantizer.h"

using vantrel::ErrorStatistics;
using vantrel::ImageView;
using vantrel::PixelLayout;
using vantrel::QuantizedPalette;
using vantrel::QuantizeImage;
using vantrel::RgbTriple;
using vantrel::Status;
using vantrel::StatusMessage;

namespace {

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
};

// Skips whitespace and "#" comments, then reads one decimal number.
bool ReadHeaderNumber(std::FILE* file, long& value) {
  int c = std::fgetc(file);
  for (;;) {
    if (c == '#') {
      while (c != EOF && c != '\n') c = std::fgetc(file);
    } else if (c != EOF && std::isspace(c)) {
      c = std::fgetc(file);
    } else {
      break;
    }
  }
  if (c == EOF || !std::isdigit(c)) return false;
  value = 0;
  for (; c != EOF && std::isdigit(c); c = std::fgetc(file)) {
    value = 10 * value + (c - '0');
    if (value > 0x7FFFFFFF) return false;
  }
  // Exactly one whitespace byte ends the number; after maxval it is the
  // last byte before the raster.
  return c != EOF && std::isspace(c);
}

// Reads a P6 image with a maxval of at most 255, scaling samples to 0..255.
bool ReadPpm(const char* name, Image& image, std::string& error) {
  std::FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    error = "cannot open";
    return false;
  }
  long width = 0;
  long height = 0;
  long maxval = 0;
  bool ok = std::fgetc(file) == 'P' && std::fgetc(file) == '6' && ReadHeaderNumber(file, width) &&
            ReadHeaderNumber(file, height) && ReadHeaderNumber(file, maxval);
  if (!ok) {
    error = "not a binary PPM (P6) image";
  } else if (width < 1 || height < 1 || maxval < 1 || maxval > 255) {
    error = "needs a width and height of at least 1 and a maxval of 1 to 255";
    ok = false;
  } else if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > (std::uint64_t{1} << 28)) {
    error = "image too large for this example";
    ok = false;
  } else {
    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.rgb.resize(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (std::fread(image.rgb.data(), 1, image.rgb.size(), file) != image.rgb.size()) {
      error = "pixel data ends early";
      ok = false;
    }
    if (maxval != 255) {
      for (std::uint8_t& sample : image.rgb) sample = static_cast<std::uint8_t>((sample * 255L + maxval / 2) / maxval);
    }
  }
  std::fclose(file);
  return ok;
}

bool WritePpm(const char* name, const Image& image, const QuantizedPalette& palette,
              const std::vector<std::uint8_t>& indexes) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return false;
  bool ok = std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height) > 0;
  for (std::uint8_t index : indexes) {
    const RgbTriple& c = palette.colors[index];
    const std::uint8_t rgb[3] = {c.red, c.green, c.blue};
    if (ok) ok = std::fwrite(rgb, 1, 3, file) == 3;
  }
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: ppm_quantizer INPUT.ppm [COLORS [OUTPUT.ppm]]\n");
    return 2;
  }
  long colors = 236;
  if (argc >= 3) {
    char* end = nullptr;
    colors = std::strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || colors < 1 || colors > 256) {
      std::fprintf(stderr, "ppm_quantizer: COLORS must be a number from 1 to 256\n");
      return 2;
    }
  }

  Image image;
  std::string error;
  if (!ReadPpm(argv[1], image, error)) {
    std::fprintf(stderr, "ppm_quantizer: %s: %s\n", argv[1], error.c_str());
    return 2;
  }

  // One call: the palette, every pixel's index and the quantization error.
  const ImageView view{image.rgb.data(), image.width, image.height, 3 * static_cast<std::ptrdiff_t>(image.width),
                       PixelLayout::kRgb};
  QuantizedPalette palette;
  std::vector<std::uint8_t> indexes(image.rgb.size() / 3);
  ErrorStatistics errors;
  const Status status = QuantizeImage(view, static_cast<int>(colors), palette, indexes.data(), image.width, &errors);
  if (status != Status::kOk) {
    std::fprintf(stderr, "ppm_quantizer: %s\n", StatusMessage(status));
    return 2;
  }

  std::uint64_t uses[256] = {};
  for (const std::uint8_t index : indexes) ++uses[index];
  std::printf("%d x %d pixels, %d colors (at most %ld)\n", image.width, image.height, palette.colorCount, colors);
  std::printf("index   red green  blue    pixels\n");
  for (int i = 0; i < palette.colorCount; ++i) {
    const RgbTriple& c = palette.colors[i];
    std::printf("%5d %5d %5d %5d %9llu\n", i, c.red, c.green, c.blue, static_cast<unsigned long long>(uses[i]));
  }
  std::printf("maximum error %.2f, average error %.2f\n", errors.MaximumError(),
              errors.AverageError(image.width, image.height));

  if (argc == 4 && !WritePpm(argv[3], image, palette, indexes)) {
    std::fprintf(stderr, "ppm_quantizer: could not write %s\n", argv[3]);
    return 2;
  }
  return 0;
}
