// SPDX-License-Identifier: MIT
#include "bmp/bmp_quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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

const std::uint8_t* BmpQuantizer::InputRows::NextRow() {
  BmpQuantizer& q = quantizer;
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

std::int16_t BmpQuantizer::MapColors() {
  if (!referencePaths) return MapRows();
  double maxError = 0.0;
  double errorSum = 0.0;
  std::int16_t status = 1;

  if (fseeko(inputFile, static_cast<off_t>(pixelDataOffset), SEEK_SET) != 0)
    status = static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
  for (std::int32_t y = 0; status != 0 && y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      RgbTriple pixel;
      if (ReadPixel(x, y, pixel) == 0) {
        status = static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
        break;
      }
      const std::uint8_t index = static_cast<std::uint8_t>(FindColorIndex(root, pixel));
      const RgbTriple& c = colorTable[index];
      const int dr = pixel.red - c.red;
      const int dg = pixel.green - c.green;
      const int db = pixel.blue - c.blue;
      const double error = std::sqrt(static_cast<double>(dr * dr + dg * dg + db * db));
      if (error > maxError) maxError = error;
      errorSum += error;
      if (WritePixel(x, y, index) == 0) {
        status = static_cast<std::int16_t>(Report("could not write to file %s", *outputName));
        break;
      }
    }
  }

  std::printf("\nNumber of quantized colors = %d\n", colorCount);
  std::printf("Maximum quantization error = %2.2f\n", maxError);
  std::printf("Average quantization error = %2.2f\n",
              errorSum / (static_cast<double>(height) * static_cast<double>(width)));
  return status;
}

namespace {

// sqrt of the sums of squares of three byte differences, 0 to 195,075,
// computed on first need in blocks from 0 upwards, so that a run meeting only
// small errors fills only the start. Correctly rounded either way: the table
// holds exactly what std::sqrt gives.
constexpr int kLargestSquareSum = 3 * 255 * 255;
double squareRoots[kLargestSquareSum + 1];
int squareRootsFilled = 0;  // entries [0, squareRootsFilled) hold their root

// Returns the new number of entries filled, which covers sum.
int FillSquareRoots(int sum) {
  const int end = std::min(kLargestSquareSum + 1, (sum / 4096 + 1) * 4096);
  for (int i = squareRootsFilled; i < end; ++i) squareRoots[i] = std::sqrt(static_cast<double>(i));
  squareRootsFilled = std::max(squareRootsFilled, end);
  return squareRootsFilled;
}

struct ErrorStatistics {
  int largestSum;   // the largest sum of squares so far: the maximum error is its root
  double errorSum;  // one double, added to in pixel order
  int rootsFilled;  // squareRootsFilled as last seen
};

// (v - c)^2 for every palette entry i, its component c and every byte v, at
// [i][component][v] (blue, green, red): a pixel's sum of squares is then three
// loads and two additions, the same integer as the differences squared. Four
// rows an entry, the last unused, so that an entry's place is a shift.
std::uint16_t squaredDifferences[256][4][256];

void FillSquaredDifferences(int colors) {
  for (int i = 0; i < colors; ++i) {
    const int components[3] = {colorTable[i].blue, colorTable[i].green, colorTable[i].red};
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v)
        squaredDifferences[i][c][v] = static_cast<std::uint16_t>((v - components[c]) * (v - components[c]));
  }
}

// Indexes one row and adds its pixels' errors in order. The depth is a
// template argument so that the lookup's key takes shifts by constants; the
// statistics are held in locals so that the index stores cannot alias them.
// The maximum is kept as the largest sum of squares, whose root is the
// largest root since a correctly rounded square root never decreases.
template <int kDepth>
void MapRowPixels(const OctreeQuantizer::PixelIndexer& indexOf, const std::uint8_t* p, std::size_t count,
                  std::uint8_t* indexes, ErrorStatistics& stats) {
  int largestSum = stats.largestSum;
  double errorSum = stats.errorSum;
  int rootsFilled = stats.rootsFilled;
  const auto add = [&](std::uint32_t pixel, std::size_t x) {  // pixel: blue | green << 8 | red << 16
    const std::uint8_t index = indexOf.At<kDepth>(pixel);
    indexes[x] = index;
    const std::uint16_t* const squares = squaredDifferences[index][0];
    const int sum =
        squares[pixel & 0xFF] + squares[256 + ((pixel >> 8) & 0xFF)] + squares[512 + ((pixel >> 16) & 0xFF)];
    // Every sum up to the largest has its root: only a new largest one may
    // need more of the table.
    if (sum > largestSum) {
      largestSum = sum;
      if (sum >= rootsFilled) rootsFilled = FillSquareRoots(sum);
    }
    errorSum += squareRoots[static_cast<std::uint32_t>(sum)];  // no sign to extend
  };
  // Four bytes at a time, the fourth ignored, two pixels to a round; the last
  // pixel alone, since the row may end right after it.
  const auto at = [](const std::uint8_t* bytes) {
    std::uint32_t pixel;
    std::memcpy(&pixel, bytes, sizeof pixel);
    return pixel;  // little-endian bytes blue, green, red
  };
  std::size_t x = 0;
  for (; x + 2 < count; x += 2, p += 6) {
    add(at(p), x);
    add(at(p + 3), x + 1);
  }
  for (; x + 1 < count; ++x, p += 3) add(at(p), x);
  if (x < count) add(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16, x);
  stats = ErrorStatistics{largestSum, errorSum, rootsFilled};
}

}  // namespace

// MapColors a row at a time: the same reads, writes, indexes, errors in the
// same order and the same statistics after a failure, as the per-pixel pass
// through ReadPixel and WritePixel.
std::int16_t BmpQuantizer::MapRows() {
  std::int16_t status = 1;

  if (fseeko(inputFile, static_cast<off_t>(pixelDataOffset), SEEK_SET) != 0)
    status = static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
  if (status != 0 && width > 0) PrepareIndexLookup();
  const PixelIndexer indexOf = Indexer();
  FillSquaredDifferences(colorCount);
  ErrorStatistics stats{0, 0.0, FillSquareRoots(0)};  // the largest sum so far, 0, has its root
  std::uint8_t* const indexes = outputRow;
  const std::uint8_t* const row = inputRow;
  const std::size_t rowPixels = width > 0 ? static_cast<std::size_t>(width) : 0;
  for (std::int32_t y = 0; status != 0 && rowPixels > 0 && y < height; ++y) {
    if (std::fread(inputRow, 1, inputRowBytes, inputFile) != inputRowBytes) {
      status = static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
      break;
    }
    switch (indexOf.Depth()) {
      case 0: MapRowPixels<0>(indexOf, row, rowPixels, indexes, stats); break;
      case 1: MapRowPixels<1>(indexOf, row, rowPixels, indexes, stats); break;
      case 2: MapRowPixels<2>(indexOf, row, rowPixels, indexes, stats); break;
      case 3: MapRowPixels<3>(indexOf, row, rowPixels, indexes, stats); break;
      case 4: MapRowPixels<4>(indexOf, row, rowPixels, indexes, stats); break;
      case 5: MapRowPixels<5>(indexOf, row, rowPixels, indexes, stats); break;
      case 6: MapRowPixels<6>(indexOf, row, rowPixels, indexes, stats); break;
      case 7: MapRowPixels<7>(indexOf, row, rowPixels, indexes, stats); break;
      default: MapRowPixels<8>(indexOf, row, rowPixels, indexes, stats); break;
    }
    // The row goes out when its last pixel is stored, as WritePixel does it.
    if (std::fwrite(outputRow, 1, outputRowBytes, outputFile) != outputRowBytes) {
      status = static_cast<std::int16_t>(Report("could not write to file %s", *outputName));
      break;
    }
  }

  std::printf("\nNumber of quantized colors = %d\n", colorCount);
  const double maxError = squareRoots[stats.largestSum];  // filled when the sum was met; 0.0 for none
  std::printf("Maximum quantization error = %2.2f\n", maxError);
  std::printf("Average quantization error = %2.2f\n",
              stats.errorSum / (static_cast<double>(height) * static_cast<double>(width)));
  return status;
}
