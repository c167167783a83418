// SPDX-License-Identifier: MIT
// QuantizeImage: the class's passes over an image in memory, by rows.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "quantizer/octree_quantizer.h"

namespace vantrel {

namespace {

class ImageQuantizer final : public OctreeQuantizer, private RowSource {
 public:
  ImageQuantizer(const ImageView& view, std::int16_t colors) : image(view) {
    width = view.width;
    height = view.height;
    maxColors = colors;
  }
  ~ImageQuantizer() { DeleteSubtree(root); }
  ImageQuantizer(const ImageQuantizer&) = delete;
  ImageQuantizer& operator=(const ImageQuantizer&) = delete;

  std::int16_t Quantize(QuantizedPalette& palette, std::uint8_t* indexes, ErrorStatistics* statistics) {
    if (BuildOctreeFromRows(*this, image.order) == 0) return 0;
    InitPalette();
    // Without indexes the statistics still need every pixel mapped: a row at
    // a time, into a row of scratch.
    std::unique_ptr<std::uint8_t[]> scratch;
    if (indexes == nullptr && statistics != nullptr) {
      scratch.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(std::max(width, 1))]);
      if (scratch == nullptr) return 0;
    }
    mapIndexes = indexes;
    mapScratch = scratch.get();
    if ((indexes != nullptr || statistics != nullptr) && MapColors() == 0) return 0;
    palette.colorCount = colorCount;
    std::copy(colorTable, colorTable + 256, palette.colors);
    if (statistics != nullptr) *statistics = errors;
    return 1;
  }

 protected:
  // The row passes read whole rows through NextPixels and store whole rows of
  // indexes: the per-pixel hooks are never called, and fail if they were.
  std::int16_t ReadPixel(std::int32_t, std::int32_t, RgbTriple&) override { return 0; }
  std::int16_t WritePixel(std::int32_t, std::int32_t, std::uint8_t) override { return 0; }

  std::int16_t MapColors() override {
    if (colorCount == 0) return 1;  // no pixels
    if (PrepareIndexLookup(image.order) == 0) return 0;
    const auto rowPixels = static_cast<std::size_t>(width);
    for (std::int32_t y = 0; y < height; ++y) {
      std::uint8_t* rowIndexes =
          mapIndexes != nullptr ? mapIndexes + rowPixels * static_cast<std::size_t>(y) : mapScratch;
      MapPixels(Row(y), rowPixels, rowIndexes, errors);
    }
    return 1;
  }

  void InitPalette() override { AssignPaletteIndices(root, colorCount); }

 private:
  const std::uint8_t* Row(std::int32_t y) const { return image.pixels + image.rowStride * static_cast<std::size_t>(y); }

  // Whole rows, top to bottom.
  const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) override {
    count = rowLeft;
    return Row(nextRow++);
  }

  const ImageView& image;
  std::int32_t nextRow = 0;
  std::int16_t colorCount = 0;
  std::uint8_t* mapIndexes = nullptr;
  std::uint8_t* mapScratch = nullptr;
  ErrorStatistics errors;
};

bool InRange(const ImageView& image, std::int16_t maxColors) {
  if (maxColors < 1 || maxColors > 256) return false;
  if (PixelCount(image.width, image.height) == 0) return true;
  return image.pixels != nullptr && image.rowStride / 3 >= static_cast<std::size_t>(image.width);
}

}  // namespace

std::int16_t QuantizeImage(const ImageView& image, std::int16_t maxColors, QuantizedPalette& palette,
                           std::uint8_t* indexes, ErrorStatistics* statistics) {
  if (!InRange(image, maxColors)) return 0;
  ImageQuantizer quantizer(image, maxColors);
  return quantizer.Quantize(palette, indexes, statistics);
}

}  // namespace vantrel
