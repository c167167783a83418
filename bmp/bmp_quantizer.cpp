// SPDX-License-Identifier: MIT
#include "bmp/bmp_quantizer.h"

#include <cstdio>
#include <cstring>

using vantrel::BuildFailure;
using vantrel::ComponentOrder;
using vantrel::ErrorStatistics;
using vantrel::RgbTriple;

BmpQuantizer::BmpQuantizer() : console(vantrel::StandardStreams()) { maxColors = 236; }

BmpQuantizer::BmpQuantizer(RgbTriple (&table)[256], vantrel::ConsoleSink& consoleArg)
    : OctreeQuantizer(table), console(consoleArg) {
  maxColors = 236;
}

std::int16_t BmpQuantizer::StatusOf(Failure failure, const std::string& name) {
  if (failure == Failure::kNone) return 1;
  reported = failure;
  reportedName = name;
  return Report(failure, name, console);
}

void BmpQuantizer::Progress(const char* line) {
  console.Write(vantrel::ConsoleStream::kError, line, std::strlen(line));
}

std::int16_t BmpQuantizer::ReadPixel(std::int32_t x, std::int32_t /*y*/, RgbTriple& pixel) {
  if (x == 0 && inputFile.ReadRow() != Failure::kNone) return 0;
  const std::uint8_t* p = inputFile.Row() + 3 * static_cast<std::size_t>(x);
  pixel.red = p[2];
  pixel.green = p[1];
  pixel.blue = p[0];
  return 1;
}

std::int16_t BmpQuantizer::WritePixel(std::int32_t x, std::int32_t /*y*/, std::uint8_t index) {
  outputFile.Row()[x] = index;
  if (static_cast<std::int64_t>(infoHeader.biWidth) - x == 1 && outputFile.WriteRow() != Failure::kNone) return 0;
  return 1;
}

void BmpQuantizer::InitPalette() {
  AssignPaletteIndices(root, colorCount);
  for (int i = 0; i < colorCount; ++i) {
    palette[i].rgbBlue = PaletteTable()[i].blue;
    palette[i].rgbGreen = PaletteTable()[i].green;
    palette[i].rgbRed = PaletteTable()[i].red;
  }
}

Failure BmpQuantizer::BuildPass() {
  const std::int16_t built =
      UsesReferencePaths() ? BuildOctree() : BuildOctreeFromRows(inputFile, ComponentOrder::kBlueGreenRed);
  if (built != 0) return Failure::kNone;
  if (LastBuildFailure() == BuildFailure::kReadFailed) return Failure::kCannotRead;
  // Whole, a row is read before any of its pixels goes into the tree: when
  // memory ran out in a row's first pieces, a later piece that cannot be read
  // makes it the failed read that it would have been.
  const Failure rest = inputFile.ReadRestOfRow();
  return rest != Failure::kNone ? rest : Failure::kOutOfMemory;
}

// The average divides by every pixel of the image, however many were added.
void BmpQuantizer::PrintStatistics(const ErrorStatistics& mapped) {
  printedStatistics = true;
  printedMaximum = mapped.MaximumError();
  printedAverage = mapped.AverageError(width, height);
  char line[128];
  const auto print = [this, &line](int size) {
    if (size > 0) console.Write(vantrel::ConsoleStream::kOutput, line, static_cast<std::size_t>(size));
  };
  print(std::snprintf(line, sizeof line, "\nNumber of quantized colors = %d\n", colorCount));
  print(std::snprintf(line, sizeof line, "Maximum quantization error = %2.2f\n", printedMaximum));
  print(std::snprintf(line, sizeof line, "Average quantization error = %2.2f\n", printedAverage));
}

std::int16_t BmpQuantizer::MapColors() {
  ErrorStatistics mapped;
  std::int16_t status = 1;
  if (inputFile.Rewind() != Failure::kNone) status = StatusOf(Failure::kCannotRead, *inputName);
  if (status != 0) status = UsesReferencePaths() ? MapPixelByPixel(mapped) : MapRows(mapped);
  PrintStatistics(mapped);
  return status;
}

std::int16_t BmpQuantizer::MapPixelByPixel(ErrorStatistics& statistics) {
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      RgbTriple pixel;
      if (ReadPixel(x, y, pixel) == 0) return StatusOf(Failure::kCannotRead, *inputName);
      const std::uint8_t index = static_cast<std::uint8_t>(FindColorIndex(root, pixel));
      statistics.Add(pixel, PaletteTable()[index]);
      if (WritePixel(x, y, index) == 0) return StatusOf(Failure::kCannotWrite, *outputName);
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
// the row would meet it. An output written directly gets no piece of a row
// that cannot be read where that can be known: it holds the row until its
// end, or, for a row too wide to hold, the row is not begun when the input
// no longer holds it.
std::int16_t BmpQuantizer::MapRows(ErrorStatistics& statistics) {
  if (width <= 0) return 1;
  // The build's tables are there already: this cannot fail after it.
  if (PrepareIndexLookup(ComponentOrder::kBlueGreenRed) == 0) return StatusOf(Failure::kOutOfMemory);
  for (std::int32_t y = 0; y < height; ++y) {
    if (outputFile.SendsPieces() && !inputFile.HoldsRow()) return StatusOf(Failure::kCannotRead, *inputName);
    const ErrorStatistics rowStart = statistics;
    bool writeFailed = false;
    for (std::size_t rowLeft = static_cast<std::size_t>(width); rowLeft > 0;) {
      std::size_t pixels = 0;
      const std::uint8_t* piece = inputFile.NextPixels(rowLeft, pixels);
      if (piece == nullptr) {
        statistics = rowStart;
        return StatusOf(Failure::kCannotRead, *inputName);
      }
      rowLeft -= pixels;
      // The last piece is the longest, so no earlier one stores indexes where
      // its pad bytes go: they stay zero.
      MapPixels(piece, pixels, outputFile.PieceBuffer(), statistics);
      if (!writeFailed) writeFailed = outputFile.WritePiece(pixels, rowLeft == 0) != Failure::kNone;
    }
    if (writeFailed) return StatusOf(Failure::kCannotWrite, *outputName);
  }
  return 1;
}
