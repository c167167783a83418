// SPDX-License-Identifier: MIT
// QuantizeImage, the one call for other programs, against the class's own
// per-pixel passes (BuildOctree, AssignPaletteIndices, FindColorIndex and
// ErrorStatistics::Add), and the pixel count that its average divides by.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quantizer/octree_quantizer.h"
#include "quantizer/octree_testing.h"
#include "tests/support/fake_quantizer.h"

using vantrel::colorTable;
using vantrel::ComponentOrder;
using vantrel::ErrorStatistics;
using vantrel::ImageView;
using vantrel::PixelCount;
using vantrel::QuantizedPalette;
using vantrel::QuantizeImage;
using vantrel::RgbTriple;
using vantrel::ScopedNodeBudget;

namespace {

struct Image {
  const char* name;
  std::int32_t width, height;
  std::vector<RgbTriple> pixels;  // row after row
};

std::vector<Image> Images() {
  std::vector<RgbTriple> gradient;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 90; ++x)
      gradient.push_back(RgbTriple{static_cast<std::uint8_t>(x * 255 / 89), static_cast<std::uint8_t>(y * 4),
                                   static_cast<std::uint8_t>((x + y) % 256)});
  return {
      {"gradient", 90, 60, gradient},
      {"random cube, many reductions", 123, 77, RandomPixels(123 * 77, 1, 0, 255)},
      {"near colors, a deep tree", 64, 64, RandomPixels(64 * 64, 2, 120, 140)},
      {"few colors, no reduction", 7, 5, RandomPixels(35, 3, 0, 3)},
      {"one pixel", 1, 1, {RgbTriple{10, 20, 30}}},
  };
}

// The image's bytes in order, each row followed by pad bytes of junk that
// the call must not read as pixels.
std::vector<std::uint8_t> Rows(const Image& image, ComponentOrder order, std::size_t rowStride) {
  std::vector<std::uint8_t> bytes(rowStride * static_cast<std::size_t>(image.height), 0xA5);
  const auto width = static_cast<std::size_t>(image.width);
  for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
    const std::vector<RgbTriple> row(image.pixels.begin() + static_cast<std::ptrdiff_t>(y * width),
                                     image.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * width));
    const std::vector<std::uint8_t> packed = FakeQuantizer::Bytes(row, order);
    std::copy(packed.begin(), packed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(y * rowStride));
  }
  return bytes;
}

bool SameColor(const RgbTriple& a, const RgbTriple& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

TEST(QuantizeImage, GivesTheClassesPaletteIndexesAndErrors) {
  for (const Image& image : Images()) {
    for (const std::int16_t maxColors : {std::int16_t{1}, std::int16_t{16}, std::int16_t{236}, std::int16_t{256}}) {
      FakeQuantizer reference(image.pixels, image.width);
      reference.maxColors = maxColors;
      ASSERT_EQ(1, reference.BuildOctree());
      std::int16_t colorCount = 0;
      reference.AssignPaletteIndices(reference.root, colorCount);
      const std::vector<RgbTriple> palette(colorTable, colorTable + 256);
      std::vector<std::uint8_t> indexes;
      ErrorStatistics errors;
      for (const RgbTriple& pixel : image.pixels) {
        indexes.push_back(static_cast<std::uint8_t>(reference.FindColorIndex(reference.root, pixel)));
        errors.Add(pixel, colorTable[indexes.back()]);
      }
      for (const ComponentOrder order : {ComponentOrder::kBlueGreenRed, ComponentOrder::kRedGreenBlue}) {
        for (const std::size_t pad : {std::size_t{0}, std::size_t{5}}) {
          SCOPED_TRACE(std::string(image.name) + ", " + std::to_string(maxColors) + " colors, " +
                       (order == ComponentOrder::kBlueGreenRed ? "blue, green, red" : "red, green, blue") + ", pad " +
                       std::to_string(pad));
          const std::size_t rowStride = 3 * static_cast<std::size_t>(image.width) + pad;
          const std::vector<std::uint8_t> bytes = Rows(image, order, rowStride);
          const ImageView view{bytes.data(), image.width, image.height, rowStride, order};
          QuantizedPalette got;
          std::vector<std::uint8_t> gotIndexes(image.pixels.size());
          ErrorStatistics gotErrors;
          ASSERT_EQ(1, QuantizeImage(view, maxColors, got, gotIndexes.data(), &gotErrors));
          EXPECT_EQ(colorCount, got.colorCount);
          for (int i = 0; i < 256; ++i)
            EXPECT_TRUE(SameColor(palette[static_cast<std::size_t>(i)], got.colors[i])) << i;
          EXPECT_EQ(indexes, gotIndexes);
          EXPECT_EQ(errors.largestSquareSum, gotErrors.largestSquareSum);
          EXPECT_EQ(errors.errorSum, gotErrors.errorSum);  // the same additions in the same order

          // Without indexes: the same palette, and the same errors when asked for.
          QuantizedPalette alone;
          ErrorStatistics aloneErrors;
          ASSERT_EQ(1, QuantizeImage(view, maxColors, alone, nullptr, &aloneErrors));
          EXPECT_EQ(colorCount, alone.colorCount);
          EXPECT_EQ(errors.errorSum, aloneErrors.errorSum);
          ASSERT_EQ(1, QuantizeImage(view, maxColors, alone));
          EXPECT_TRUE(SameColor(palette[0], alone.colors[0]));
        }
      }
    }
  }
}

TEST(QuantizeImage, AnImageWithoutPixelsHasNoColors) {
  for (const std::int32_t height : {0, -3}) {
    SCOPED_TRACE(height);
    QuantizedPalette palette;
    palette.colorCount = 99;
    ErrorStatistics errors;
    errors.errorSum = 5;
    ASSERT_EQ(1, QuantizeImage(ImageView{nullptr, 10, height, 30, ComponentOrder::kRedGreenBlue}, 236, palette, nullptr,
                               &errors));
    EXPECT_EQ(0, palette.colorCount);
    EXPECT_EQ(0u, errors.largestSquareSum);
    EXPECT_EQ(0.0, errors.errorSum);
  }
}

// A palette that held a larger one keeps none of its colors: black from
// colorCount on, for an image of few colors and for one without pixels.
TEST(QuantizeImage, APaletteUsedBeforeIsBlackFromItsColorCountOn) {
  const std::vector<Image> images = Images();
  const Image& many = images[1];
  const std::vector<std::uint8_t> manyBytes = Rows(many, ComponentOrder::kRedGreenBlue, 3 * 123);
  const ImageView manyView{manyBytes.data(), many.width, many.height, 3 * 123, ComponentOrder::kRedGreenBlue};
  const Image& few = images[3];
  const std::vector<std::uint8_t> fewBytes = Rows(few, ComponentOrder::kRedGreenBlue, 3 * 7);
  const ImageView fewView{fewBytes.data(), few.width, few.height, 3 * 7, ComponentOrder::kRedGreenBlue};
  struct Case {
    const char* name;
    ImageView view;
  };
  const Case cases[] = {{"few colors", fewView}, {"no pixels", {nullptr, 10, 0, 30, ComponentOrder::kRedGreenBlue}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuantizedPalette fresh;
    ASSERT_EQ(1, QuantizeImage(c.view, 236, fresh));
    QuantizedPalette reused;
    ASSERT_EQ(1, QuantizeImage(manyView, 236, reused));
    ASSERT_GT(reused.colorCount, fresh.colorCount + 100);
    ASSERT_EQ(1, QuantizeImage(c.view, 236, reused));
    EXPECT_EQ(fresh.colorCount, reused.colorCount);
    ASSERT_LT(reused.colorCount, 236);
    for (int i = 0; i < 256; ++i) {
      EXPECT_TRUE(SameColor(fresh.colors[i], reused.colors[i])) << i;
      EXPECT_TRUE(i < reused.colorCount || SameColor(RgbTriple{0, 0, 0}, reused.colors[i])) << i;
    }
  }
}

TEST(QuantizeImage, RefusesArgumentsOutOfRangeAndWritesNothing) {
  const std::vector<std::uint8_t> bytes(3 * 4 * 2, 7);
  struct Case {
    const char* name;
    ImageView view;
    std::int16_t maxColors;
  };
  const Case cases[] = {
      {"no colors allowed", {bytes.data(), 4, 2, 12, ComponentOrder::kRedGreenBlue}, 0},
      {"257 colors", {bytes.data(), 4, 2, 12, ComponentOrder::kRedGreenBlue}, 257},
      {"rows shorter than their pixels", {bytes.data(), 4, 2, 11, ComponentOrder::kRedGreenBlue}, 236},
      {"no pixels", {nullptr, 4, 2, 12, ComponentOrder::kRedGreenBlue}, 236},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuantizedPalette palette;
    palette.colorCount = 99;
    std::uint8_t indexes[8] = {42, 42, 42, 42, 42, 42, 42, 42};
    ErrorStatistics errors;
    EXPECT_EQ(0, QuantizeImage(c.view, c.maxColors, palette, indexes, &errors));
    EXPECT_EQ(99, palette.colorCount);
    EXPECT_EQ(42, indexes[0]);
    EXPECT_EQ(0.0, errors.errorSum);
  }
}

TEST(QuantizeImage, OutOfMemoryLeavesPaletteIndexesAndStatisticsAsTheyWere) {
  const Image image = Images()[1];  // thousands of nodes, reduced many times
  const std::vector<std::uint8_t> bytes = Rows(image, ComponentOrder::kRedGreenBlue, 3 * 123);
  const ImageView view{bytes.data(), image.width, image.height, 3 * 123, ComponentOrder::kRedGreenBlue};
  std::int64_t needed = 0;  // the node allocations of a whole call
  {
    const ScopedNodeBudget budget(std::int64_t{1} << 40);
    QuantizedPalette palette;
    ASSERT_EQ(1, QuantizeImage(view, 236, palette));
    needed = (std::int64_t{1} << 40) - budget.Left();
  }
  ASSERT_GT(needed, 100);
  // Out of memory at the first node, early, half way, and at the last one.
  for (const std::int64_t nodes : {std::int64_t{0}, std::int64_t{1}, std::int64_t{9}, needed / 2, needed - 1}) {
    SCOPED_TRACE(std::to_string(nodes) + " nodes allowed");
    QuantizedPalette palette;
    palette.colorCount = 99;
    for (RgbTriple& color : palette.colors) color = RgbTriple{1, 2, 3};
    std::vector<std::uint8_t> indexes(image.pixels.size(), 42);
    ErrorStatistics errors;
    errors.largestSquareSum = 77;
    errors.errorSum = 5.5;
    {
      const ScopedNodeBudget budget(nodes);
      EXPECT_EQ(0, QuantizeImage(view, 236, palette, indexes.data(), &errors));
      EXPECT_EQ(0, budget.Left()) << "the budget was not what stopped it";
    }
    EXPECT_EQ(99, palette.colorCount);
    int changed = 0;
    for (const RgbTriple& color : palette.colors) changed += SameColor(color, RgbTriple{1, 2, 3}) ? 0 : 1;
    EXPECT_EQ(0, changed) << "palette colors changed";
    EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.size(), 42), indexes);
    EXPECT_EQ(77u, errors.largestSquareSum);
    EXPECT_EQ(5.5, errors.errorSum);
  }
}

// width x height as the average divides by it: past 2^31 and 2^32 pixels a
// 32-bit product would wrap; no rows or no columns are no pixels.
TEST(PixelCount, MultipliesInSixtyFourBits) {
  struct Case {
    std::int32_t width, height;
    std::uint64_t pixels;
  };
  const Case cases[] = {{6000, 4000, 24000000},
                        {46341, 46341, 2147488281},
                        {65536, 32768, std::uint64_t{1} << 31},
                        {65536, 65536, std::uint64_t{1} << 32},
                        {2147483647, 2147483647, 4611686014132420609},
                        {0, 5, 0},
                        {5, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    EXPECT_EQ(c.pixels, PixelCount(c.width, c.height));
    ErrorStatistics statistics;
    statistics.errorSum = 3.0 * static_cast<double>(c.pixels);
    if (c.pixels != 0) {
      EXPECT_EQ(3.0, statistics.AverageError(c.width, c.height));
    }
  }
}

}  // namespace
