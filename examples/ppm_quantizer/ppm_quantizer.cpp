// SPDX-License-Identifier: MIT
// Builds on the installed vantrel quantizer with pixels from somewhere other
// than a BMP file: a binary PPM (P6) image. It prints the palette that the
// octree chooses, with how many pixels use each entry and the quantization
// error, and can write the image with every pixel replaced by its palette
// color, again as a PPM.
//   ppm_quantizer INPUT.ppm [COLORS [OUTPUT.ppm]]    COLORS: 1 to 256, default 236
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quantizer/octree_quantizer.h"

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

// The quantizer over an image held in memory, by the row passes: the PPM's
// rows are red, green, blue already, so they go to the quantizer as they are.
class PpmQuantizer : public OctreeQuantizer, private RowSource {
 public:
  PpmQuantizer(const Image& image, std::int16_t colors) : source(image), indices(image.rgb.size() / 3) {
    width = image.width;
    height = image.height;
    maxColors = colors;  // the base's default is 256
  }
  // The base releases nothing on destruction: the tree is ours to free.
  ~PpmQuantizer() {
    if (root != nullptr) DeleteSubtree(root);
  }

  // Builds the octree, numbers its leaves into the palette and maps every
  // pixel. False only when memory ran out (the rows cannot fail here).
  bool Quantize() {
    if (BuildOctreeFromRows(*this, ComponentOrder::kRedGreenBlue) == 0) return false;
    InitPalette();
    return MapColors() == 1;
  }

  int ColorCount() const { return count; }
  const std::vector<std::uint8_t>& Indices() const { return indices; }
  std::uint64_t Uses(int index) const { return uses[index]; }
  const ErrorStatistics& Errors() const { return errors; }

 protected:
  // The row passes read the rows themselves; these two serve a caller that
  // goes pixel by pixel.
  std::int16_t ReadPixel(std::int32_t x, std::int32_t y, RgbTriple& pixel) override {
    const std::uint8_t* p = Row(y) + 3 * static_cast<std::size_t>(x);
    pixel = RgbTriple{p[0], p[1], p[2]};
    return 1;
  }
  std::int16_t WritePixel(std::int32_t x, std::int32_t y, std::uint8_t index) override {
    indices[Offset(y) + static_cast<std::size_t>(x)] = index;
    return 1;
  }

  // The second pass: every row again, looked up in the finished tree.
  std::int16_t MapColors() override {
    if (PrepareIndexLookup(ComponentOrder::kRedGreenBlue) == 0) return 0;
    for (std::int32_t y = 0; y < height; ++y)
      MapPixels(Row(y), static_cast<std::size_t>(width), &indices[Offset(y)], errors);
    for (const std::uint8_t index : indices) ++uses[index];
    return 1;
  }

  // Writes the leaves' average colors to colorTable, entries 0 and up.
  void InitPalette() override {
    std::int16_t counter = 0;
    AssignPaletteIndices(root, counter);
    count = counter;
  }

 private:
  std::size_t Offset(std::int32_t y) const { return static_cast<std::size_t>(y) * static_cast<std::size_t>(width); }
  const std::uint8_t* Row(std::int32_t y) const { return &source.rgb[3 * Offset(y)]; }

  // Whole rows, top to bottom.
  const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& pixels) override {
    pixels = rowLeft;
    return Row(nextRow++);
  }

  const Image& source;
  std::vector<std::uint8_t> indices;
  std::uint64_t uses[256] = {};
  int count = 0;
  ErrorStatistics errors;
  std::int32_t nextRow = 0;
};

bool WritePpm(const char* name, const PpmQuantizer& quantizer, const Image& image) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return false;
  bool ok = std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height) > 0;
  for (std::uint8_t index : quantizer.Indices()) {
    const RgbTriple& c = colorTable[index];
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

  PpmQuantizer quantizer(image, static_cast<std::int16_t>(colors));
  if (!quantizer.Quantize()) {
    std::fprintf(stderr, "ppm_quantizer: out of memory\n");
    return 2;
  }

  std::printf("%d x %d pixels, %d colors (at most %ld)\n", image.width, image.height, quantizer.ColorCount(), colors);
  std::printf("index   red green  blue    pixels\n");
  for (int i = 0; i < quantizer.ColorCount(); ++i) {
    const RgbTriple& c = colorTable[i];
    std::printf("%5d %5d %5d %5d %9llu\n", i, c.red, c.green, c.blue,
                static_cast<unsigned long long>(quantizer.Uses(i)));
  }
  std::printf("maximum error %.2f, average error %.2f\n", quantizer.Errors().MaximumError(),
              quantizer.Errors().AverageError(static_cast<double>(quantizer.Indices().size())));

  if (argc == 4 && !WritePpm(argv[3], quantizer, image)) {
    std::fprintf(stderr, "ppm_quantizer: could not write %s\n", argv[3]);
    return 2;
  }
  return 0;
}
