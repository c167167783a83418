// SPDX-License-Identifier: MIT
#include "bmp/bmp_quantizer.h"

#include <cstdio>

BmpQuantizer::BmpQuantizer(bool referencePathsArg) : referencePaths(referencePathsArg) { maxColors = 236; }

int BmpQuantizer::Report(const char* format) {
  std::fflush(stdout);
  std::fprintf(stderr, "ERROR: %s\n", format);
  return 0;
}

int BmpQuantizer::Report(const char* format, const std::string& name) {
  std::fflush(stdout);
  // The format holds one %s, which the name replaces; the name is printed as
  // C text, up to a NUL it may hold.
  const std::string text(format);
  const std::string::size_type at = text.find("%s");
  std::fprintf(stderr, "ERROR: %s%s%s\n", text.substr(0, at).c_str(), name.c_str(), text.substr(at + 2).c_str());
  return 0;
}

std::int16_t BmpQuantizer::ReadPixel(std::int32_t x, std::int32_t /*y*/, RgbTriple& pixel) {
  if (x == 0 && std::fread(inputRow, 1, inputRowBytes, inputFile) != inputRowBytes) return 0;
  const std::uint8_t* p = inputRow + 3 * static_cast<std::uint64_t>(x);
  pixel.red = p[2];
  pixel.green = p[1];
  pixel.blue = p[0];
  return 1;
}

const std::uint8_t* BmpQuantizer::InputRows::NextPixels(std::size_t rowLeft, std::size_t& count) {
  BmpQuantizer& q = quantizer;
  count = rowLeft;  // always a whole row, with its pad bytes
  return std::fread(q.inputRow, 1, q.inputRowBytes, q.inputFile) == q.inputRowBytes ? q.inputRow : nullptr;
}

std::int16_t BmpQuantizer::WritePixel(std::int32_t x, std::int32_t /*y*/, std::uint8_t index) {
  outputRow[x] = index;
  if (static_cast<std::int64_t>(infoHeader.biWidth) - x == 1 &&
      std::fwrite(outputRow, 1, outputRowBytes, outputFile) != outputRowBytes)
    return 0;
  return 1;
}

void BmpQuantizer::InitPalette() {
  AssignPaletteIndices(root, colorCount);
  for (int i = 0; i < colorCount; ++i) {
    palette[i].rgbBlue = colorTable[i].blue;
    palette[i].rgbGreen = colorTable[i].green;
    palette[i].rgbRed = colorTable[i].red;
  }
}

std::int16_t BmpQuantizer::BuildPass() {
  return referencePaths ? BuildOctree() : BuildOctreeFromRows(inputRows, ComponentOrder::kBlueGreenRed);
}

namespace {

// The three statistics lines of a mapping pass, whether it ended or stopped.
// The average divides by every pixel of the image, the product formed in
// floating point so that it never wraps.
void PrintStatistics(std::int16_t colors, const ErrorStatistics& statistics, std::int32_t height, std::int32_t width) {
  std::printf("\nNumber of quantized colors = %d\n", colors);
  std::printf("Maximum quantization error = %2.2f\n", statistics.MaximumError());
  std::printf("Average quantization error = %2.2f\n",
              statistics.AverageError(static_cast<double>(height) * static_cast<double>(width)));
}

}  // namespace

std::int16_t BmpQuantizer::MapColors() {
  ErrorStatistics statistics;
  std::int16_t status = 1;
  if (fseeko(inputFile, static_cast<off_t>(pixelDataOffset), SEEK_SET) != 0)
    status = static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
  if (status != 0) status = referencePaths ? MapPixelByPixel(statistics) : MapRows(statistics);
  PrintStatistics(colorCount, statistics, height, width);
  return status;
}

std::int16_t BmpQuantizer::MapPixelByPixel(ErrorStatistics& statistics) {
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      RgbTriple pixel;
      if (ReadPixel(x, y, pixel) == 0)
        return static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
      const std::uint8_t index = static_cast<std::uint8_t>(FindColorIndex(root, pixel));
      statistics.Add(pixel, colorTable[index]);
      if (WritePixel(x, y, index) == 0)
        return static_cast<std::int16_t>(Report("could not write to file %s", *outputName));
    }
  }
  return 1;
}

// The same reads, writes, indexes and errors in the same order as
// MapPixelByPixel, a row at a time: each row goes out once its indexes are
// all stored, as WritePixel does it.
std::int16_t BmpQuantizer::MapRows(ErrorStatistics& statistics) {
  if (width <= 0) return 1;
  // The build's tables are there already: this cannot fail after it.
  if (PrepareIndexLookup(ComponentOrder::kBlueGreenRed) == 0) return static_cast<std::int16_t>(Report("out of memory"));
  const std::size_t rowPixels = static_cast<std::size_t>(width);
  for (std::int32_t y = 0; y < height; ++y) {
    if (std::fread(inputRow, 1, inputRowBytes, inputFile) != inputRowBytes)
      return static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
    MapPixels(inputRow, rowPixels, outputRow, statistics);
    if (std::fwrite(outputRow, 1, outputRowBytes, outputFile) != outputRowBytes)
      return static_cast<std::int16_t>(Report("could not write to file %s", *outputName));
  }
  return 1;
}
