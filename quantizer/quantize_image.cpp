// SPDX-License-Identifier: MIT
// QuantizeImage: the class's passes over an image in memory, by rows, with a
// palette table of the call's own.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "quantizer/octree_quantizer.h"

namespace vantrel {

namespace {

bool HasFourBytes(PixelLayout layout) {
  return layout == PixelLayout::kRgba || layout == PixelLayout::kBgra || layout == PixelLayout::kRgbx ||
         layout == PixelLayout::kBgrx;
}

ComponentOrder OrderOf(PixelLayout layout) {
  return layout == PixelLayout::kBgr || layout == PixelLayout::kBgra || layout == PixelLayout::kBgrx
             ? ComponentOrder::kBlueGreenRed
             : ComponentOrder::kRedGreenBlue;
}

// The call's palette. A base before OctreeQuantizer, so that it exists when
// the octree's constructor clears it.
struct OwnPalette {
  RgbTriple table[256];
};

class ImageQuantizer final : private OwnPalette, public OctreeQuantizer, private RowSource {
 public:
  ImageQuantizer(const ImageView& view, int colors) : OctreeQuantizer(OwnPalette::table), image(view) {
    width = view.width;
    height = view.height;
    maxColors = static_cast<std::int16_t>(colors);
  }
  ~ImageQuantizer() { DeleteSubtree(root); }
  ImageQuantizer(const ImageQuantizer&) = delete;
  ImageQuantizer& operator=(const ImageQuantizer&) = delete;

  Status Quantize(QuantizedPalette& palette, std::uint8_t* indexes, std::ptrdiff_t indexRowStride,
                  ErrorStatistics* statistics) {
    const auto rowPixels = static_cast<std::size_t>(width);
    // The row passes take three bytes a pixel: a four-byte row is copied
    // without its fourth bytes into a row of scratch, one row at a time.
    std::unique_ptr<std::uint8_t[]> packed;
    if (HasFourBytes(image.layout) && rowPixels != 0) {
      packed.reset(new (std::nothrow) std::uint8_t[3 * rowPixels]);
      if (packed == nullptr) return Status::kOutOfMemory;
      packedRow = packed.get();
    }
    // Without indexes the statistics still need every pixel mapped: a row at
    // a time, into a row of scratch.
    const bool maps = indexes != nullptr || statistics != nullptr;
    std::unique_ptr<std::uint8_t[]> scratch;
    if (indexes == nullptr && statistics != nullptr) {
      scratch.reset(new (std::nothrow) std::uint8_t[std::max<std::size_t>(rowPixels, 1)]);
      if (scratch == nullptr) return Status::kOutOfMemory;
    }

    if (BuildOctreeFromRows(*this, OrderOf(image.layout)) == 0) return Status::kOutOfMemory;  // rows never fail
    std::int16_t colorCount = 0;
    AssignPaletteIndices(root, colorCount);
    ErrorStatistics errors;
    if (maps && colorCount != 0) {  // no colors: no pixels to map
      if (PrepareIndexLookup(OrderOf(image.layout)) == 0) return Status::kOutOfMemory;
      for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* rowIndexes = indexes != nullptr ? indexes + y * indexRowStride : scratch.get();
        MapPixels(RowPixels(y), rowPixels, rowIndexes, errors);
      }
    }
    palette.colorCount = colorCount;
    std::copy(OwnPalette::table, OwnPalette::table + 256, palette.colors);
    if (statistics != nullptr) *statistics = errors;
    return Status::kOk;
  }

 protected:
  // The row passes read whole rows through NextPixels and store whole rows of
  // indexes: the hooks are never called, and fail if they were.
  std::int16_t ReadPixel(std::int32_t, std::int32_t, RgbTriple&) override { return 0; }
  std::int16_t WritePixel(std::int32_t, std::int32_t, std::uint8_t) override { return 0; }
  std::int16_t MapColors() override { return 0; }
  void InitPalette() override {}

 private:
  // Row y's pixels, three bytes each.
  const std::uint8_t* RowPixels(std::int32_t y) {
    const std::uint8_t* row = image.pixels + y * image.rowStride;
    if (packedRow == nullptr) return row;
    for (std::int32_t x = 0; x < width; ++x) std::memcpy(packedRow + 3 * x, row + 4 * x, 3);
    return packedRow;
  }

  // Whole rows, in the order given.
  const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) override {
    count = rowLeft;
    return RowPixels(nextRow++);
  }

  const ImageView& image;
  std::uint8_t* packedRow = nullptr;
  std::int32_t nextRow = 0;
};

// The size of a signed stride; 0 for one that has none.
std::uint64_t StrideSize(std::ptrdiff_t stride) {
  if (stride == std::numeric_limits<std::ptrdiff_t>::min()) return 0;
  return static_cast<std::uint64_t>(stride < 0 ? -stride : stride);
}

// Rows of at least minimum bytes, each stride apart, the last still
// reachable from the first.
bool RowsFit(std::ptrdiff_t stride, std::uint64_t minimum, std::int32_t height) {
  const std::uint64_t size = StrideSize(stride);
  if (size < minimum || size == 0) return false;
  const auto farthest = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  return static_cast<std::uint64_t>(height - 1) <= farthest / size;
}

bool InRange(const ImageView& image, int maxColors, const std::uint8_t* indexes, std::ptrdiff_t indexRowStride) {
  if (maxColors < 1 || maxColors > 256 || image.width < 0 || image.height < 0) return false;
  if (image.layout < PixelLayout::kRgb || image.layout > PixelLayout::kBgrx) return false;
  if (PixelCount(image.width, image.height) == 0) return true;
  const auto width = static_cast<std::uint64_t>(image.width);
  const std::uint64_t pixelBytes = HasFourBytes(image.layout) ? 4 : 3;
  if (image.pixels == nullptr || !RowsFit(image.rowStride, pixelBytes * width, image.height)) return false;
  return indexes == nullptr || RowsFit(indexRowStride, width, image.height);
}

}  // namespace

const char* StatusMessage(Status status) {
  switch (status) {
    case Status::kOk: return "success";
    case Status::kBadArgument: return "bad argument";
    case Status::kOutOfMemory: return "out of memory";
  }
  return "unknown status";
}

Status QuantizeImage(const ImageView& image, int maxColors, QuantizedPalette& palette, std::uint8_t* indexes,
                     std::ptrdiff_t indexRowStride, ErrorStatistics* statistics) {
  if (!InRange(image, maxColors, indexes, indexRowStride)) return Status::kBadArgument;
  ImageQuantizer quantizer(image, maxColors);
  return quantizer.Quantize(palette, indexes, indexRowStride, statistics);
}

}  // namespace vantrel
