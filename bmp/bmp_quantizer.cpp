// SPDX-License-Identifier: MIT
#include "bmp/bmp_quantizer.h"

#include <cstdio>

#include "bmp/file_access.h"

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

std::size_t BmpQuantizer::PiecePixels(std::size_t rowLeft) {
  return rowLeft <= kRowPiecePixels ? rowLeft : kRowPiecePixels / 2;
}

bool BmpQuantizer::ReadPiece(std::size_t pixels, bool endsRow) {
  const std::uint64_t padBytes = inputRowBytes - 3 * static_cast<std::uint64_t>(width);
  const std::uint64_t bytes = 3 * static_cast<std::uint64_t>(pixels) + (endsRow ? padBytes : 0);
  return std::fread(inputRow, 1, bytes, inputFile) == bytes;
}

std::uint64_t BmpQuantizer::InputBufferBytes() const {
  const auto rowPixels = static_cast<std::uint64_t>(width);
  if (referencePaths || rowPixels <= kRowPiecePixels) return inputRowBytes;
  return 3 * std::uint64_t{kRowPiecePixels} + (inputRowBytes - 3 * rowPixels);
}

std::uint64_t BmpQuantizer::OutputBufferBytes() const {
  const auto rowPixels = static_cast<std::uint64_t>(width);
  if (referencePaths || rowPixels <= kRowPiecePixels) return outputRowBytes;
  return std::uint64_t{kRowPiecePixels} + (outputRowBytes - rowPixels);
}

const std::uint8_t* BmpQuantizer::InputRows::NextPixels(std::size_t rowLeft, std::size_t& count) {
  count = PiecePixels(rowLeft);
  unreadAfter = rowLeft - count;
  return quantizer.ReadPiece(count, unreadAfter == 0) ? quantizer.inputRow : nullptr;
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
  if (referencePaths) return BuildOctree();
  inputRows.unreadAfter = 0;
  const std::int16_t built = BuildOctreeFromRows(inputRows, ComponentOrder::kBlueGreenRed);
  if (built == 0 && LastBuildFailure() == BuildFailure::kOutOfMemory) {
    // Whole, a row is read before any of its pixels goes into the tree: when
    // memory ran out in a row's first pieces, a later piece that cannot be
    // read makes it the failed read that it would have been.
    for (std::size_t rowLeft = inputRows.unreadAfter; rowLeft > 0 && !rowUnreadable;) {
      const std::size_t pixels = PiecePixels(rowLeft);
      rowLeft -= pixels;
      rowUnreadable = !ReadPiece(pixels, rowLeft == 0);
    }
  }
  return built;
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
  if (!SeekTo(inputFile, pixelDataOffset))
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
// MapPixelByPixel, a piece of a row at a time. The failures are met as if
// each row were read whole, then mapped, then written whole: a row that
// cannot be read adds none of its errors, even when its first pieces could;
// a failed write counts the rest of its row before it is reported; and the
// long last piece makes a failing write fall in the row where one write of
// the row would meet it.
std::int16_t BmpQuantizer::MapRows(ErrorStatistics& statistics) {
  if (width <= 0) return 1;
  // The build's tables are there already: this cannot fail after it.
  if (PrepareIndexLookup(ComponentOrder::kBlueGreenRed) == 0) return static_cast<std::int16_t>(Report("out of memory"));
  const std::size_t rowPixels = static_cast<std::size_t>(width);
  // The last piece is the longest, so no earlier one stores indexes where its
  // pad bytes go: they stay zero.
  const std::size_t padBytes = static_cast<std::size_t>(outputRowBytes - rowPixels);
  for (std::int32_t y = 0; y < height; ++y) {
    const ErrorStatistics rowStart = statistics;
    bool writeFailed = false;
    for (std::size_t rowLeft = rowPixels; rowLeft > 0;) {
      const std::size_t pixels = PiecePixels(rowLeft);
      rowLeft -= pixels;
      if (!ReadPiece(pixels, rowLeft == 0)) {
        statistics = rowStart;
        return static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
      }
      MapPixels(inputRow, pixels, outputRow, statistics);
      const std::size_t bytes = rowLeft == 0 ? pixels + padBytes : pixels;
      if (!writeFailed) writeFailed = std::fwrite(outputRow, 1, bytes, outputFile) != bytes;
    }
    if (writeFailed) return static_cast<std::int16_t>(Report("could not write to file %s", *outputName));
  }
  return 1;
}
