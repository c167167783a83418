#include "bmp/bmp_quantizer.h"

#include <algorithm>
#include <cmath>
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

void FillSquareRoots(int sum) {
  const int end = std::min(kLargestSquareSum + 1, (sum / 4096 + 1) * 4096);
  for (int i = squareRootsFilled; i < end; ++i) squareRoots[i] = std::sqrt(static_cast<double>(i));
  squareRootsFilled = end;
}

inline double SquareRoot(int sum) {
  if (sum >= squareRootsFilled) FillSquareRoots(sum);
  return squareRoots[sum];
}

}  // namespace

// MapColors a row at a time: the same reads, writes, indexes, errors in the
// same order and the same statistics after a failure, as the per-pixel pass
// through ReadPixel and WritePixel.
std::int16_t BmpQuantizer::MapRows() {
  double maxError = 0.0;
  double errorSum = 0.0;
  std::int16_t status = 1;

  if (fseeko(inputFile, static_cast<off_t>(pixelDataOffset), SEEK_SET) != 0)
    status = static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
  if (status != 0 && width > 0) PrepareIndexLookup();
  const std::size_t rowPixels = width > 0 ? static_cast<std::size_t>(width) : 0;
  for (std::int32_t y = 0; status != 0 && rowPixels > 0 && y < height; ++y) {
    if (std::fread(inputRow, 1, inputRowBytes, inputFile) != inputRowBytes) {
      status = static_cast<std::int16_t>(Report("could not read from file %s", *inputName));
      break;
    }
    IndexRow(inputRow, rowPixels, outputRow);
    const std::uint8_t* p = inputRow;
    for (std::size_t x = 0; x < rowPixels; ++x, p += 3) {
      const RgbTriple& c = colorTable[outputRow[x]];
      const int dr = p[2] - c.red;
      const int dg = p[1] - c.green;
      const int db = p[0] - c.blue;
      const double error = SquareRoot(dr * dr + dg * dg + db * db);
      if (error > maxError) maxError = error;
      errorSum += error;
    }
    // The row goes out when its last pixel is stored, as WritePixel does it.
    if (std::fwrite(outputRow, 1, outputRowBytes, outputFile) != outputRowBytes) {
      status = static_cast<std::int16_t>(Report("could not write to file %s", *outputName));
      break;
    }
  }

  std::printf("\nNumber of quantized colors = %d\n", colorCount);
  std::printf("Maximum quantization error = %2.2f\n", maxError);
  std::printf("Average quantization error = %2.2f\n",
              errorSum / (static_cast<double>(height) * static_cast<double>(width)));
  return status;
}
