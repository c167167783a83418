// SPDX-License-Identifier: MIT
// QuantizeImage, the one call for other programs, against the class's own
// per-pixel passes (BuildOctree, AssignPaletteIndices, FindColorIndex and
// ErrorStatistics::Add), and the pixel count that its average divides by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quantizer/octree_quantizer.h"
#include "quantizer/octree_testing.h"
#include "tests/support/fake_quantizer.h"

using vantrel::colorTable;
using vantrel::ErrorStatistics;
using vantrel::ImageView;
using vantrel::PixelCount;
using vantrel::PixelLayout;
using vantrel::QuantizedPalette;
using vantrel::QuantizeImage;
using vantrel::RgbTriple;
using vantrel::ScopedNodeBudget;
using vantrel::Status;
using vantrel::StatusMessage;

namespace {

// The tests find a pixel at y * width + x, so pixels must hold exactly width * height colors. The
// name goes into the failure traces.
struct Image {
  const char* name;
  std::int32_t width, height;
  std::vector<RgbTriple> pixels;  // row after row
};

// The order of this list matters: later tests take entry 1 as the image with many colors and entry
// 3 as the one with few, so a new image belongs at the end.
std::vector<Image> Images() {
  std::vector<RgbTriple> gradient;
  // Red runs over the whole range from 0 to 255 and green reaches 59 * 4 = 236. The sum for blue
  // reaches 89 + 59 = 148, so its remainder changes nothing at this size.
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

// Where each layout keeps red, green and blue, and its bytes a pixel.
struct Layout {
  PixelLayout layout;
  const char* name;
  // Byte offsets within one pixel, written out by hand so that the expected memory does not come
  // from the library's own reading of the layout.
  int red, green, blue, bytes;
};
// Entry 0 must stay the three-byte RGB layout: later tests pass it to Rows with strides of 3 *
// width and describe the result as kRgb.
constexpr Layout kLayouts[] = {
    {PixelLayout::kRgb, "RGB", 0, 1, 2, 3},   {PixelLayout::kBgr, "BGR", 2, 1, 0, 3},
    {PixelLayout::kRgba, "RGBA", 0, 1, 2, 4}, {PixelLayout::kBgra, "BGRA", 2, 1, 0, 4},
    {PixelLayout::kRgbx, "RGBX", 0, 1, 2, 4}, {PixelLayout::kBgrx, "BGRX", 2, 1, 0, 4},
};

// The image in memory: row y at y * |rowStride| from the start, or counted
// from the end for a negative stride (the rows stored bottom-up, as a BMP
// stores them), each row followed by pad bytes of junk and each pixel's
// fourth byte junk too, none of which the call may read as a color.
struct Memory {
  std::vector<std::uint8_t> bytes;
  // Points into bytes, at the image's top row. Moving a Memory keeps the pointer good because the
  // vector's buffer moves along, but a copy would still point into the buffer of the object it was
  // copied from.
  const std::uint8_t* row0;
};
// The stride's magnitude must be at least layout.bytes * image.width, or neighboring rows would
// overwrite each other. Its sign alone decides the order in which the rows are stored.
Memory Rows(const Image& image, const Layout& layout, std::ptrdiff_t rowStride) {
  Memory m;
  const auto size = static_cast<std::size_t>(rowStride < 0 ? -rowStride : rowStride);
  m.bytes.assign(size * static_cast<std::size_t>(image.height), 0xA5);
  // Row 0 is the last stored row when the stride is negative. For the 7 x 5 image in RGB with 5
  // pad bytes the stride is -26: row 0 starts at 26 * 4 = 104, and row 4 at 104 - 4 * 26 = 0.
  const std::size_t first = rowStride < 0 ? size * static_cast<std::size_t>(image.height - 1) : 0;
  m.row0 = m.bytes.data() + first;
  for (std::int32_t y = 0; y < image.height; ++y)
    for (std::int32_t x = 0; x < image.width; ++x) {
      const RgbTriple& c = image.pixels[static_cast<std::size_t>(y * image.width + x)];
      // The offset of row 0 is added before y * rowStride, so that with a negative stride the
      // pointer steps back from the last stored row and stays within the buffer.
      std::uint8_t* p = m.bytes.data() + first + y * rowStride + layout.bytes * x;
      p[layout.red] = c.red;
      p[layout.green] = c.green;
      p[layout.blue] = c.blue;
      // The byte differs from pixel to pixel, so that taking it for a color component would
      // disturb the palette or the indexes instead of adding the same constant everywhere.
      if (layout.bytes == 4) p[3] = static_cast<std::uint8_t>(x * 37 + y);
    }
  return m;
}

bool SameColor(const RgbTriple& a, const RgbTriple& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The reference is worked out once for an image and a color limit, then compared with the call for
// each of the six layouts, with and without padding, top-down and bottom-up. Neither layout nor
// stride may change a result, so the same expected values serve all 24 combinations.
TEST(QuantizeImage, GivesTheClassesPaletteIndexesAndErrors) {
  for (const Image& image : Images()) {
    // 1 and 256 are the ends of the accepted range, as 0 and 257 are refused in a later test. 256
    // is also the most that a one-byte index can tell apart.
    for (const std::int16_t maxColors : {std::int16_t{1}, std::int16_t{16}, std::int16_t{236}, std::int16_t{256}}) {
      FakeQuantizer reference(image.pixels, image.width);
      reference.maxColors = maxColors;
      // The order of the steps is fixed: the tree must stand before its leaves are numbered, and
      // FindColorIndex below gives palette indexes only after the numbering.
      ASSERT_EQ(1, reference.BuildOctree());
      std::int16_t colorCount = 0;
      reference.AssignPaletteIndices(reference.root, colorCount);
      // A copy, because colorTable is shared by the whole process and the next reference
      // overwrites it. All 256 entries are taken, so the ones past colorCount are compared too.
      const std::vector<RgbTriple> palette(colorTable, colorTable + 256);
      std::vector<std::uint8_t> indexes;
      ErrorStatistics errors;
      // Pixels are visited row after row from the top. The error sum is a floating-point number
      // that depends on the order of additions, and the exact comparison below needs this one.
      for (const RgbTriple& pixel : image.pixels) {
        indexes.push_back(static_cast<std::uint8_t>(reference.FindColorIndex(reference.root, pixel)));
        errors.Add(pixel, colorTable[indexes.back()]);
      }
      for (const Layout& layout : kLayouts) {
        for (const int pad : {0, 5}) {
          for (const int direction : {1, -1}) {
            SCOPED_TRACE(std::string(image.name) + ", " + std::to_string(maxColors) + " colors, " + layout.name +
                         ", pad " + std::to_string(pad) + (direction < 0 ? ", bottom-up" : ""));
            // The padding is added before the sign is applied, so it widens the row in both
            // directions: 123 BGRA pixels with 5 pad bytes give 497 or -497.
            const std::ptrdiff_t rowStride = direction * (layout.bytes * image.width + pad);
            const Memory memory = Rows(image, layout, rowStride);
            const ImageView view{memory.row0, image.width, image.height, rowStride, layout.layout};
            QuantizedPalette got;
            // The indexes stored bottom-up too, with pad bytes that stay as they were.
            const std::ptrdiff_t indexStride = direction * (image.width + pad);
            const std::size_t indexSize = static_cast<std::size_t>((image.width + pad) * image.height);
            // Filled with a marker so that a write into the padding shows up in the check further
            // down.
            std::vector<std::uint8_t> gotIndexes(indexSize, 0xEE);
            // As with the pixels, row 0 of the indexes is the last stored row when the stride is
            // negative. With 7 x 5 pixels and 5 pad bytes it starts at 12 * 4 = 48.
            std::uint8_t* index0 =
                gotIndexes.data() +
                (direction < 0 ? static_cast<std::size_t>((image.width + pad) * (image.height - 1)) : 0);
            ErrorStatistics gotErrors;
            ASSERT_EQ(Status::kOk, QuantizeImage(view, maxColors, got, index0, indexStride, &gotErrors));
            EXPECT_EQ(colorCount, got.colorCount);
            for (int i = 0; i < 256; ++i)
              EXPECT_TRUE(SameColor(palette[static_cast<std::size_t>(i)], got.colors[i])) << i;
            // Gathers the rows from the top down without their padding, which gives the order in
            // which the reference indexes were collected.
            std::vector<std::uint8_t> rowOrder;
            for (std::int32_t y = 0; y < image.height; ++y)
              rowOrder.insert(rowOrder.end(), index0 + y * indexStride, index0 + y * indexStride + image.width);
            EXPECT_EQ(indexes, rowOrder);
            // The padding follows its row in memory whichever way the rows run, so x counts upward
            // from the width even where the stride is negative. Without padding the inner loop has
            // no rounds.
            for (std::int32_t y = 0; y < image.height; ++y)
              for (int x = image.width; x < image.width + pad; ++x)
                EXPECT_EQ(0xEE, index0[y * indexStride + x]) << "pad byte " << x << " of row " << y;
            EXPECT_EQ(errors.largestSquareSum, gotErrors.largestSquareSum);
            EXPECT_EQ(errors.errorSum, gotErrors.errorSum);  // the same additions in the same order

            // Without indexes: the same palette, and the same errors when asked for.
            QuantizedPalette alone;
            ErrorStatistics aloneErrors;
            // A stride of 0 is accepted here because no indexes are wanted; with an index buffer,
            // a stride shorter than the width is refused.
            ASSERT_EQ(Status::kOk, QuantizeImage(view, maxColors, alone, nullptr, 0, &aloneErrors));
            EXPECT_EQ(colorCount, alone.colorCount);
            EXPECT_EQ(errors.errorSum, aloneErrors.errorSum);
            ASSERT_EQ(Status::kOk, QuantizeImage(view, maxColors, alone));
            EXPECT_TRUE(SameColor(palette[0], alone.colors[0]));
          }
        }
      }
    }
  }
}

// With a width or height of zero the call succeeds even for a null pixel pointer and a stride of
// 0, both of which are refused when there are pixels. The palette count and the statistics start
// at nonzero values to show that they are reset, while the index must stay untouched.
TEST(QuantizeImage, AnImageWithoutPixelsHasNoColors) {
  for (const auto& [width, height] : {std::pair{10, 0}, std::pair{0, 10}, std::pair{0, 0}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    QuantizedPalette palette;
    palette.colorCount = 99;
    ErrorStatistics errors;
    errors.errorSum = 5;
    std::uint8_t index = 42;
    ASSERT_EQ(Status::kOk,
              QuantizeImage(ImageView{nullptr, width, height, 0, PixelLayout::kRgb}, 236, palette, &index, 0, &errors));
    EXPECT_EQ(0, palette.colorCount);
    EXPECT_EQ(0u, errors.largestSquareSum);
    EXPECT_EQ(0.0, errors.errorSum);
    EXPECT_EQ(42, index);
  }
}

// A palette that held a larger one keeps none of its colors: black from
// colorCount on, for an image of few colors and for one without pixels.
TEST(QuantizeImage, APaletteUsedBeforeIsBlackFromItsColorCountOn) {
  // Must outlive many and few below, which refer to its elements.
  const std::vector<Image> images = Images();
  const Image& many = images[1];
  const Memory manyBytes = Rows(many, kLayouts[0], 3 * 123);
  const ImageView manyView{manyBytes.row0, many.width, many.height, 3 * 123, PixelLayout::kRgb};
  const Image& few = images[3];
  const Memory fewBytes = Rows(few, kLayouts[0], 3 * 7);
  const ImageView fewView{fewBytes.row0, few.width, few.height, 3 * 7, PixelLayout::kRgb};
  struct Case {
    const char* name;
    ImageView view;
  };
  const Case cases[] = {{"few colors", fewView}, {"no pixels", {nullptr, 10, 0, 30, PixelLayout::kRgb}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuantizedPalette fresh;
    ASSERT_EQ(Status::kOk, QuantizeImage(c.view, 236, fresh));
    QuantizedPalette reused;
    ASSERT_EQ(Status::kOk, QuantizeImage(manyView, 236, reused));
    // Makes sure that the first call left colors well beyond the second image's count; otherwise
    // an entry that was never filled could pass for one that was cleared.
    ASSERT_GT(reused.colorCount, fresh.colorCount + 100);
    ASSERT_EQ(Status::kOk, QuantizeImage(c.view, 236, reused));
    EXPECT_EQ(fresh.colorCount, reused.colorCount);
    ASSERT_LT(reused.colorCount, 236);
    for (int i = 0; i < 256; ++i) {
      EXPECT_TRUE(SameColor(fresh.colors[i], reused.colors[i])) << i;
      // An entry below the count may have any color, and from the count on it must be black. For
      // the image without pixels the count is 0, so this covers the whole palette.
      EXPECT_TRUE(i < reused.colorCount || SameColor(RgbTriple{0, 0, 0}, reused.colors[i])) << i;
    }
  }
}

// Each refusal leaves the palette, the indexes and the statistics as they were.
TEST(QuantizeImage, RefusesArgumentsOutOfRangeAndWritesNothing) {
  // 32 bytes hold 4 x 2 pixels of four bytes each. As RGB the same image needs two rows of 12
  // bytes, so the second row starts at byte 12.
  const std::vector<std::uint8_t> bytes(4 * 4 * 2, 7);
  const std::uint8_t* last = bytes.data() + 12;  // row 0 of the same rows seen bottom-up
  struct Case {
    const char* name;
    ImageView view;
    int maxColors;
    std::ptrdiff_t indexStride;
    Status status;
  };
  const auto rgb = PixelLayout::kRgb;
  // Each entry breaks one rule and keeps the others, so the refusal can be traced to it. Four RGB
  // pixels need 12 bytes, hence the strides of 11 and -11. With three rows, the huge stride puts
  // row 2 at PTRDIFF_MAX + 1, just past what an offset can express. The unknown layout gets 16
  // bytes a row, enough for three or four bytes a pixel.
  const Case cases[] = {
      {"no colors allowed", {bytes.data(), 4, 2, 12, rgb}, 0, 4, Status::kBadArgument},
      {"257 colors", {bytes.data(), 4, 2, 12, rgb}, 257, 4, Status::kBadArgument},
      {"rows shorter than their pixels", {bytes.data(), 4, 2, 11, rgb}, 236, 4, Status::kBadArgument},
      {"rows shorter bottom-up", {last, 4, 2, -11, rgb}, 236, 4, Status::kBadArgument},
      {"four bytes a pixel in rows of three",
       {bytes.data(), 4, 2, 12, PixelLayout::kRgba},
       236,
       4,
       Status::kBadArgument},
      {"no row stride", {bytes.data(), 4, 2, 0, rgb}, 236, 4, Status::kBadArgument},
      {"rows that no pointer reaches", {bytes.data(), 4, 3, PTRDIFF_MAX / 2 + 1, rgb}, 236, 4, Status::kBadArgument},
      {"index rows shorter than the image's", {bytes.data(), 4, 2, 12, rgb}, 236, 3, Status::kBadArgument},
      {"index rows shorter bottom-up", {bytes.data(), 4, 2, 12, rgb}, 236, -3, Status::kBadArgument},
      {"no pixels", {nullptr, 4, 2, 12, rgb}, 236, 4, Status::kBadArgument},
      {"a negative width", {bytes.data(), -4, 2, 12, rgb}, 236, 4, Status::kBadArgument},
      {"a negative height", {bytes.data(), 4, -2, 12, rgb}, 236, 4, Status::kBadArgument},
      {"an unknown layout", {bytes.data(), 4, 2, 16, static_cast<PixelLayout>(6)}, 236, 4, Status::kBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuantizedPalette palette;
    palette.colorCount = 99;
    std::uint8_t indexes[8] = {42, 42, 42, 42, 42, 42, 42, 42};
    ErrorStatistics errors;
    // A negative index stride needs row 0 in the second half of the array. With -3, row 1 would
    // start at element 1, so even a call that failed to refuse would write within the array.
    EXPECT_EQ(c.status, QuantizeImage(c.view, c.maxColors, palette, c.indexStride < 0 ? indexes + 4 : indexes,
                                      c.indexStride, &errors));
    EXPECT_EQ(99, palette.colorCount);
    for (const std::uint8_t index : indexes) EXPECT_EQ(42, index);
    EXPECT_EQ(0.0, errors.errorSum);
  }
  // The same arguments are right without the fault.
  QuantizedPalette palette;
  std::uint8_t indexes[8];
  EXPECT_EQ(Status::kOk, QuantizeImage(ImageView{bytes.data(), 4, 2, 12, rgb}, 236, palette, indexes, 4));
  // Bottom-up in both buffers: row 0 is read at byte 12 and written at index 4, row 1 at the start
  // of each.
  EXPECT_EQ(Status::kOk, QuantizeImage(ImageView{last, 4, 2, -12, rgb}, 236, palette, indexes + 4, -4));
  EXPECT_EQ(Status::kOk, QuantizeImage(ImageView{bytes.data(), 4, 2, 16, PixelLayout::kRgba}, 236, palette));
}

TEST(QuantizeImage, NeverTouchesTheProcessWidePalette) {
  // The marker color fills the shared table, so a call that stored its palette there, even for a
  // while without restoring it, would leave a trace.
  for (RgbTriple& entry : colorTable) entry = RgbTriple{1, 2, 3};
  const std::vector<RgbTriple> pixels = RandomPixels(64 * 64, 4, 0, 255);
  const Memory memory = Rows(Image{"", 64, 64, pixels}, kLayouts[0], 3 * 64);
  QuantizedPalette palette;
  std::vector<std::uint8_t> indexes(pixels.size());
  ErrorStatistics errors;
  ASSERT_EQ(Status::kOk, QuantizeImage(ImageView{memory.row0, 64, 64, 3 * 64, PixelLayout::kRgb}, 236, palette,
                                       indexes.data(), 64, &errors));
  // A large palette gives the check below its force: with only a few colors, most of the shared
  // table would stay unchanged in any case.
  EXPECT_GT(palette.colorCount, 200);
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(SameColor(RgbTriple{1, 2, 3}, colorTable[i])) << "entry " << i;
}

TEST(StatusMessage, NamesEachStatus) {
  EXPECT_STREQ("success", StatusMessage(Status::kOk));
  EXPECT_STREQ("bad argument", StatusMessage(Status::kBadArgument));
  EXPECT_STREQ("out of memory", StatusMessage(Status::kOutOfMemory));
  // A value outside the named statuses still gets a readable text.
  EXPECT_STREQ("unknown status", StatusMessage(static_cast<Status>(3)));
}

// A first run measures how many nodes the call allocates; the call is then repeated with smaller
// budgets, so that it fails at chosen points. The outputs hold marker values beforehand, which
// must all survive.
TEST(QuantizeImage, OutOfMemoryLeavesPaletteIndexesAndStatisticsAsTheyWere) {
  // Copied, not referred to, because the vector returned by Images is gone at the end of this
  // statement.
  const Image image = Images()[1];  // thousands of nodes, reduced many times
  const Memory bytes = Rows(image, kLayouts[0], 3 * 123);
  const ImageView view{bytes.row0, image.width, image.height, 3 * 123, PixelLayout::kRgb};
  std::int64_t needed = 0;  // the node allocations of a whole call
  {
    // 2^40 nodes are far more than this image can use, so the budget here only counts. Its block
    // ends before the smaller budgets are set up.
    const ScopedNodeBudget budget(std::int64_t{1} << 40);
    QuantizedPalette palette;
    ASSERT_EQ(Status::kOk, QuantizeImage(view, 236, palette));
    needed = (std::int64_t{1} << 40) - budget.Left();
  }
  // Keeps the budgets below distinct and rising: needed is at least 101, so half of it is at least
  // 50, well above 9.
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
      EXPECT_EQ(Status::kOutOfMemory, QuantizeImage(view, 236, palette, indexes.data(), image.width, &errors));
      // A budget used up to zero shows that the call failed for want of nodes and not for some
      // other reason.
      EXPECT_EQ(0, budget.Left()) << "the budget was not what stopped it";
    }
    EXPECT_EQ(99, palette.colorCount);
    // Counted first and checked once, so that an overwritten palette gives one failure instead of
    // up to 256.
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
  // 46341 is the smallest side whose square passes 2^31 - 1. 65536 x 65536 is 2^32, which would
  // become 0 in 32 bits. The largest sides give 2^62 - 2^32 + 1, which still fits, and a negative
  // side counts as no pixels.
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
    // An error of 3 for each pixel must average to exactly 3, which fails if the divisor has
    // wrapped. Cases without pixels have no average checked.
    statistics.errorSum = 3.0 * static_cast<double>(c.pixels);
    if (c.pixels != 0) {
      EXPECT_EQ(3.0, statistics.AverageError(c.width, c.height));
    }
  }
}

}  // namespace
