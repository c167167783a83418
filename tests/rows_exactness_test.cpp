// SPDX-License-Identifier: MIT
// The row-at-a-time build pass and lookup against the per-pixel reference:
// the same tree (shape, counts, sums, flags, lists, leafCount, leafDepth) after
// the build, and the same index for every pixel after palette assignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/octree_walks.h"
#include "tests/support/vector_quantizer.h"

namespace {

using octree_walks::SameTree;

// A VectorQuantizer that also hands its rows out whole, stored blue, green,
// red, for BuildOctreeFromRows; the row with number failRow is not available.
class RowsQuantizer : public VectorQuantizer, public RowSource {
 public:
  RowsQuantizer(const std::vector<RgbTriple>& pixelList, std::int32_t rowWidth) : VectorQuantizer(pixelList, rowWidth) {
    for (const RgbTriple& p : pixelList) {
      bgr.push_back(p.blue);
      bgr.push_back(p.green);
      bgr.push_back(p.red);
    }
  }
  const std::uint8_t* NextRow() override {
    if (rowsServed == failRow) return nullptr;
    return bgr.data() + 3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(rowsServed++);
  }
  using OctreeQuantizer::PrepareIndexLookup;
  std::int64_t failRow = -1;

 private:
  std::vector<std::uint8_t> bgr;
  std::int64_t rowsServed = 0;
};

struct Stream {
  const char* name;
  std::vector<RgbTriple> pixels;
  std::int32_t width;
  std::int16_t maxColors;
};

std::vector<RgbTriple> Random(std::size_t n, unsigned seed, int low, int high) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> component(low, high);
  std::vector<RgbTriple> pixels(n);
  for (RgbTriple& p : pixels)
    p = RgbTriple{static_cast<std::uint8_t>(component(generator)), static_cast<std::uint8_t>(component(generator)),
                  static_cast<std::uint8_t>(component(generator))};
  return pixels;
}

// A random walk through the color cube: runs of near colors, as in a photo.
std::vector<RgbTriple> Walk(std::size_t n, unsigned seed, int step) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> delta(-step, step);
  int c[3] = {128, 128, 128};
  std::vector<RgbTriple> pixels(n);
  for (RgbTriple& p : pixels) {
    for (int& v : c) v = std::min(255, std::max(0, v + delta(generator)));
    p = RgbTriple{static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]), static_cast<std::uint8_t>(c[2])};
  }
  return pixels;
}

std::vector<Stream> Streams() {
  std::vector<Stream> streams;
  std::vector<RgbTriple> gray, reds, eights;
  for (int g = 0; g < 256; ++g) gray.push_back(RgbTriple{std::uint8_t(g), std::uint8_t(g), std::uint8_t(g)});
  for (int v = 0; v <= 236; ++v) reds.push_back(RgbTriple{std::uint8_t(v), 0, 0});
  for (int a = 0; a < 32; ++a)
    for (int b = 0; b < 32; ++b) eights.push_back(RgbTriple{std::uint8_t(8 * a), std::uint8_t(8 * b), 0});
  streams.push_back({"gray ramp", gray, 16, 236});
  streams.push_back({"237 reds", reds, 237, 236});
  streams.push_back({"multiples of 8", eights, 32, 236});
  streams.push_back({"single color", std::vector<RgbTriple>(999, RgbTriple{10, 20, 30}), 37, 236});
  streams.push_back({"random cube, many reductions", Random(40000, 1, 0, 255), 200, 236});
  streams.push_back({"random cube, narrow rows", Random(6000, 2, 0, 255), 3, 236});
  streams.push_back({"random near colors, deep tree", Random(30000, 3, 96, 160), 150, 236});
  streams.push_back({"random very near colors", Random(20000, 4, 120, 135), 100, 236});
  streams.push_back({"walk, small steps", Walk(60000, 5, 2), 300, 236});
  streams.push_back({"walk, large steps", Walk(60000, 6, 12), 241, 236});
  streams.push_back({"few colors allowed", Walk(5000, 7, 6), 50, 3});
  streams.push_back({"one color allowed", Random(500, 8, 0, 255), 25, 1});
  return streams;
}

TEST(RowsExactness, BuildGivesTheReferenceTreeAndLookupTheReferenceIndexes) {
  for (const Stream& s : Streams()) {
    SCOPED_TRACE(s.name);
    VectorQuantizer reference(s.pixels, s.width);
    RowsQuantizer rows(s.pixels, s.width);
    reference.maxColors = rows.maxColors = s.maxColors;
    ASSERT_EQ(1, reference.BuildOctree());
    ASSERT_EQ(1, rows.BuildOctreeFromRows(rows));
    ASSERT_TRUE(SameTree(reference, rows));

    std::int16_t count = 0;
    rows.AssignPaletteIndices(rows.root, count);
    rows.PrepareIndexLookup();
    std::vector<std::uint8_t> bgr, indexes(s.pixels.size());
    for (const RgbTriple& p : s.pixels) bgr.insert(bgr.end(), {p.blue, p.green, p.red});
    rows.IndexRow(bgr.data(), s.pixels.size(), indexes.data());
    for (std::size_t i = 0; i < s.pixels.size(); ++i)
      ASSERT_EQ(rows.FindColorIndex(rows.root, s.pixels[i]), indexes[i]) << "pixel " << i;
  }
}

TEST(RowsExactness, ColorsNeverInsertedGetTheReferenceLookup) {
  // The lookup of a color the build never saw (a file changed between the
  // passes) still agrees with FindColorIndex, in the table and in the memo.
  for (const Stream& s : Streams()) {
    SCOPED_TRACE(s.name);
    RowsQuantizer rows(s.pixels, s.width);
    rows.maxColors = s.maxColors;
    ASSERT_EQ(1, rows.BuildOctreeFromRows(rows));
    std::int16_t count = 0;
    rows.AssignPaletteIndices(rows.root, count);
    rows.PrepareIndexLookup();
    const std::vector<RgbTriple> others = Random(3000, 99, 0, 255);
    std::vector<std::uint8_t> bgr, indexes(others.size());
    for (const RgbTriple& p : others) bgr.insert(bgr.end(), {p.blue, p.green, p.red});
    rows.IndexRow(bgr.data(), others.size(), indexes.data());
    for (std::size_t i = 0; i < others.size(); ++i)
      ASSERT_EQ(rows.FindColorIndex(rows.root, others[i]), indexes[i]) << "color " << i;
  }
}

TEST(RowsExactness, EveryKeyOfTheTableGetsTheReferenceLookup) {
  // The table is filled for every key, those on no path included: one color
  // of each key, with random bits below it, against FindColorIndex.
  std::mt19937 generator(17);
  for (const Stream& s : Streams()) {
    SCOPED_TRACE(s.name);
    RowsQuantizer rows(s.pixels, s.width);
    rows.maxColors = s.maxColors;
    ASSERT_EQ(1, rows.BuildOctreeFromRows(rows));
    if (rows.leafDepth > OctreeQuantizer::PixelIndexer::kTableDepth) continue;  // the memo's case, tested above
    std::int16_t count = 0;
    rows.AssignPaletteIndices(rows.root, count);
    rows.PrepareIndexLookup();
    const int depth = rows.leafDepth;
    const std::uint32_t keys = 1u << (3 * depth);
    std::vector<RgbTriple> colors;
    std::vector<std::uint8_t> bgr;
    for (std::uint32_t key = 0; key < keys; ++key) {
      const auto component = [&](int part) {
        const std::uint32_t top = (key >> (part * depth)) & ((1u << depth) - 1);
        const std::uint32_t low = depth == 8 ? 0 : static_cast<std::uint32_t>(generator()) & ((1u << (8 - depth)) - 1);
        return static_cast<std::uint8_t>(depth == 0 ? low : (top << (8 - depth)) | low);
      };
      const RgbTriple color{component(2), component(1), component(0)};
      colors.push_back(color);
      bgr.insert(bgr.end(), {color.blue, color.green, color.red});
    }
    std::vector<std::uint8_t> indexes(colors.size());
    rows.IndexRow(bgr.data(), colors.size(), indexes.data());
    for (std::size_t i = 0; i < colors.size(); ++i)
      ASSERT_EQ(rows.FindColorIndex(rows.root, colors[i]), indexes[i]) << "key " << i;
  }
}

TEST(RowsExactness, ReadFailureLeavesTheTreeOfTheRowsBefore) {
  const std::vector<RgbTriple> pixels = Walk(20000, 11, 10);
  for (std::int64_t failRow : {0, 1, 57, 99}) {
    SCOPED_TRACE(failRow);
    VectorQuantizer reference(pixels, 200);
    RowsQuantizer rows(pixels, 200);
    reference.failRead = failRow * 200;  // the first pixel of that row
    rows.failRow = failRow;
    EXPECT_EQ(0, reference.BuildOctree());
    EXPECT_EQ(0, rows.BuildOctreeFromRows(rows));
    EXPECT_EQ(BuildFailure::kReadFailed, rows.LastBuildFailure());
    EXPECT_TRUE(SameTree(reference, rows));
  }
}

TEST(RowsExactness, ExhaustedMemoryFailsAtTheSameNodeAndLeavesNoTree) {
  const std::vector<RgbTriple> pixels = Random(3000, 12, 0, 255);
  // The reference needs this many node allocations for the whole stream.
  VectorQuantizer whole(pixels, 100);
  ASSERT_EQ(1, whole.BuildOctree());
  for (std::int64_t allowed : {0, 1, 8, 9, 500, 2000}) {
    SCOPED_TRACE(allowed);
    VectorQuantizer reference(pixels, 100);
    RowsQuantizer rows(pixels, 100);
    reference.nodeAllocationsLeft = rows.nodeAllocationsLeft = allowed;
    const std::int16_t expected = reference.BuildOctree();
    EXPECT_EQ(expected, rows.BuildOctreeFromRows(rows));
    EXPECT_EQ(reference.LastBuildFailure(), rows.LastBuildFailure());
    EXPECT_EQ(reference.nodeAllocationsLeft, rows.nodeAllocationsLeft);
    EXPECT_EQ(reference.root == nullptr, rows.root == nullptr);
    if (expected == 1) {
      EXPECT_TRUE(SameTree(reference, rows));
    }
  }
  // A second pass after a failed one starts clean.
  RowsQuantizer again(pixels, 100);
  ASSERT_EQ(1, again.BuildOctreeFromRows(again));
  EXPECT_TRUE(SameTree(whole, again));
}

// One row served again and again, to make images too large to hold.
class RepeatedRowQuantizer : public OctreeQuantizer, public RowSource {
 public:
  RepeatedRowQuantizer(const std::vector<RgbTriple>& rowPixels, std::int32_t rows) {
    width = static_cast<std::int32_t>(rowPixels.size());
    height = rows;
    maxColors = 236;
    for (const RgbTriple& p : rowPixels) bgr.insert(bgr.end(), {p.blue, p.green, p.red});
  }
  ~RepeatedRowQuantizer() { DeleteSubtree(root); }
  const std::uint8_t* NextRow() override { return bgr.data(); }
  const OctreeNode* Root() const { return root; }
  std::int16_t LeafDepth() const { return leafDepth; }

 protected:
  std::int16_t ReadPixel(std::int32_t x, std::int32_t, RgbTriple& pixel) override {
    const std::uint8_t* p = bgr.data() + 3 * x;
    pixel = RgbTriple{p[2], p[1], p[0]};
    return 1;
  }
  std::int16_t WritePixel(std::int32_t, std::int32_t, std::uint8_t) override { return 1; }
  std::int16_t MapColors() override { return 1; }
  void InitPalette() override {}

 private:
  std::vector<std::uint8_t> bgr;
};

TEST(RowsExactness, SumsStayExactPastTwoToThe32) {
  // 34 million pixels: more than 2^32 / 255 even in each half of the pixels,
  // so the pending sums must reach the tree in time to stay exact. Two colors
  // in every row, so that runs of one key end again and again.
  std::vector<RgbTriple> row(4096, RgbTriple{255, 254, 253});
  for (std::size_t x = 0; x < row.size(); x += 7) row[x] = RgbTriple{0, 1, 2};
  const std::int32_t rows = 8300;
  RepeatedRowQuantizer q(row, rows);
  ASSERT_EQ(1, q.BuildOctreeFromRows(q));
  const std::uint64_t darkPerRow = (row.size() + 6) / 7;
  const std::uint64_t bright = (row.size() - darkPerRow) * rows, dark = darkPerRow * rows;
  const OctreeNode* node = q.Root();
  EXPECT_EQ(bright + dark, node->pixelCount);
  EXPECT_EQ(255 * bright, node->redSum);
  EXPECT_EQ(254 * bright + dark, node->greenSum);
  EXPECT_EQ(253 * bright + 2 * dark, node->blueSum);
  // Down the bright path to its leaf at level 8: every node holds it alone.
  const RgbTriple brightColor{255, 254, 253};
  for (int level = 1; level <= 8; ++level) {
    node = node->children[OctreeQuantizer::ChildIndex(node, brightColor)];
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(bright, node->pixelCount);
    EXPECT_EQ(255 * bright, node->redSum);
    EXPECT_EQ(253 * bright, node->blueSum);
  }
  EXPECT_EQ(8, q.LeafDepth());
}

}  // namespace
