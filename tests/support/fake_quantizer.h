// SPDX-License-Identifier: MIT
// The one quantizer of the unit tests and the benchmark: its pixels come from
// a list or a function, its mapping hooks do nothing, and it releases its
// tree when it goes. It serves its pixels to both build passes, to the row
// pass as whole rows or in pieces and in either component order.
#ifndef VANTREL_TESTS_SUPPORT_FAKE_QUANTIZER_H_
#define VANTREL_TESTS_SUPPORT_FAKE_QUANTIZER_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "quantizer/octree_quantizer.h"

class FakeQuantizer : public vantrel::OctreeQuantizer, public vantrel::RowSource {
 public:
  using PixelFunction = std::function<vantrel::RgbTriple(std::int32_t x, std::int32_t y)>;

  // The pixels are served row by row, `rowWidth` to a row; a last partial row
  // is not served. rowWidth 0 serves all pixels as one row. A height set
  // above the list's rows serves the list again from its start.
  explicit FakeQuantizer(std::vector<vantrel::RgbTriple> pixelList, std::int32_t rowWidth = 0)
      : pixels(std::move(pixelList)) {
    width = rowWidth > 0 ? rowWidth : static_cast<std::int32_t>(pixels.size());
    height = width > 0 ? static_cast<std::int32_t>(pixels.size() / static_cast<std::size_t>(width)) : 0;
  }
  // Pixel (x, y) is function(x, y), computed whenever it is read.
  FakeQuantizer(std::int32_t columns, std::int32_t rows, PixelFunction function) : pixelAt(std::move(function)) {
    width = columns;
    height = rows;
  }
  ~FakeQuantizer() { ReleaseTree(); }

  void ReleaseTree() {
    DeleteSubtree(root);
    root = nullptr;
  }

  vantrel::RgbTriple At(std::int32_t x, std::int32_t y) const {
    if (pixelAt) return pixelAt(x, y);
    return pixels[Offset(x, y)];
  }

  // The row build pass over this quantizer's own pixels.
  std::int16_t BuildByRows() { return BuildOctreeFromRows(*this, order); }

  // Numbers the palette, prepares the lookup for `order` and maps colors by
  // MapPixels, pieceLength (0: all) at a time.
  std::vector<std::uint8_t> MapByRows(const std::vector<vantrel::RgbTriple>& colors,
                                      vantrel::ErrorStatistics& statistics) {
    std::int16_t count = 0;
    AssignPaletteIndices(root, count);
    std::vector<std::uint8_t> indexes(colors.size());
    if (PrepareIndexLookup(order) == 0) return {};
    const std::vector<std::uint8_t> bytes = Bytes(colors, order);
    const std::size_t piece = pieceLength > 0 ? pieceLength : colors.size();
    for (std::size_t i = 0; i < colors.size(); i += piece) {
      const std::size_t n = std::min(piece, colors.size() - i);
      // A copy of exactly the piece, so that a read beyond it is caught
      // under AddressSanitizer.
      const std::vector<std::uint8_t> copy(bytes.begin() + static_cast<std::ptrdiff_t>(3 * i),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(3 * (i + n)));
      MapPixels(copy.data(), n, indexes.data() + i, statistics);
    }
    return indexes;
  }

  static std::vector<std::uint8_t> Bytes(const std::vector<vantrel::RgbTriple>& colors,
                                         vantrel::ComponentOrder byteOrder) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(3 * colors.size());
    for (const vantrel::RgbTriple& c : colors) {
      if (byteOrder == vantrel::ComponentOrder::kBlueGreenRed)
        bytes.insert(bytes.end(), {c.blue, c.green, c.red});
      else
        bytes.insert(bytes.end(), {c.red, c.green, c.blue});
    }
    return bytes;
  }

  // All the pixels of a list, as the row pass reads them in `order`.
  const std::uint8_t* StoredPixels() {
    if (stored.empty()) stored = Bytes(pixels, order);
    return stored.data();
  }

  // The read with this 0-based number returns 0; -1 never fails.
  std::int64_t failRead = -1;
  std::int64_t readsMade = 0;
  // The row pass: the order of the bytes served, the most pixels served at
  // once (0: the rest of the row), and the row whose first piece fails.
  vantrel::ComponentOrder order = vantrel::ComponentOrder::kBlueGreenRed;
  std::size_t pieceLength = 0;
  std::int64_t failRow = -1;

  using vantrel::OctreeQuantizer::height;
  using vantrel::OctreeQuantizer::leafCount;
  using vantrel::OctreeQuantizer::leafDepth;
  using vantrel::OctreeQuantizer::maxColors;
  using vantrel::OctreeQuantizer::reducibleLists;
  using vantrel::OctreeQuantizer::root;
  using vantrel::OctreeQuantizer::width;

 protected:
  std::int16_t ReadPixel(std::int32_t x, std::int32_t y, vantrel::RgbTriple& pixel) override {
    if (readsMade++ == failRead) return 0;
    pixel = At(x, y);
    return 1;
  }
  std::int16_t WritePixel(std::int32_t, std::int32_t, std::uint8_t) override { return 1; }
  std::int16_t MapColors() override { return 1; }
  void InitPalette() override {}

  const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) override {
    const auto columns = static_cast<std::size_t>(width);
    if (rowLeft == columns) ++rowsStarted;
    const std::int64_t y = rowsStarted - 1;
    if (y == failRow) return nullptr;
    count = pieceLength > 0 ? std::min(pieceLength, rowLeft) : rowLeft;
    const std::size_t x = columns - rowLeft;
    if (!pixelAt && pieceLength == 0) return StoredPixels() + 3 * Offset(static_cast<std::int32_t>(x), y);
    std::vector<vantrel::RgbTriple> run;
    for (std::size_t i = 0; i < count; ++i)
      run.push_back(At(static_cast<std::int32_t>(x + i), static_cast<std::int32_t>(y)));
    servedPiece = Bytes(run, order);  // exactly the piece: a read beyond it is caught under AddressSanitizer
    return servedPiece.data();
  }

 private:
  std::size_t Offset(std::int64_t x, std::int64_t y) const {
    return static_cast<std::size_t>(y * width + x) % pixels.size();
  }

  std::vector<vantrel::RgbTriple> pixels;
  PixelFunction pixelAt;
  std::vector<std::uint8_t> stored;
  std::vector<std::uint8_t> servedPiece;
  std::int64_t rowsStarted = 0;
};

// n colors with every component drawn from low to high, the same for a seed.
inline std::vector<vantrel::RgbTriple> RandomPixels(std::size_t n, unsigned seed, int low, int high) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> component(low, high);
  std::vector<vantrel::RgbTriple> pixels(n);
  for (vantrel::RgbTriple& p : pixels)
    p = vantrel::RgbTriple{static_cast<std::uint8_t>(component(generator)),
                           static_cast<std::uint8_t>(component(generator)),
                           static_cast<std::uint8_t>(component(generator))};
  return pixels;
}

#endif  // VANTREL_TESTS_SUPPORT_FAKE_QUANTIZER_H_
