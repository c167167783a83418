// SPDX-License-Identifier: MIT
// The row passes against the per-pixel reference: the same tree (shape,
// counts, sums, flags, lists, leafCount, leafDepth) after the build, and the
// same index and error statistics for every pixel after palette assignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fake_quantizer.h"
#include "tests/support/octree_walks.h"

namespace {

using octree_walks::SameTree;

// The mapping loops (on plain integers, and on SSE4.1 where the processor
// has it; elsewhere the plain one serves both) and the two kinds of lookup
// (a table of every key, or a memo of the keys met), each forced as the
// library lets its tests force them. Each must give the reference's indexes
// and statistics bit for bit.
struct RowPath {
  const char* loop;
  const char* lookup;
};
constexpr RowPath kRowPaths[] = {{"plain", "table"}, {"plain", "memo"}, {"vector", "table"}, {"vector", "memo"}};

class ScopedRowPath {
 public:
  explicit ScopedRowPath(const RowPath& path) {
    setenv("VANTREL_ROW_PATH", path.loop, 1);
    setenv("VANTREL_ROW_LOOKUP", path.lookup, 1);
  }
  ~ScopedRowPath() {
    unsetenv("VANTREL_ROW_PATH");
    unsetenv("VANTREL_ROW_LOOKUP");
  }
  ScopedRowPath(const ScopedRowPath&) = delete;
  ScopedRowPath& operator=(const ScopedRowPath&) = delete;
};

std::string Describe(const RowPath& path) { return std::string(path.loop) + " loop, " + path.lookup; }

struct Stream {
  const char* name;
  std::vector<RgbTriple> pixels;
  std::int32_t width;
  std::int16_t maxColors;
  std::int16_t leafDepth;  // where the reference build ends; 0: not checked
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

// A square image of (step a, step b, 0) for a, b from 0 to 15: 256 colors
// that agree in their low bits, so that the tree's last reduction, and so its
// final leaf depth, lies where those bits begin.
std::vector<RgbTriple> Steps(int step) {
  std::vector<RgbTriple> pixels;
  for (int a = 0; a < 16; ++a)
    for (int b = 0; b < 16; ++b) pixels.push_back(RgbTriple{std::uint8_t(step * a), std::uint8_t(step * b), 0});
  return pixels;
}

std::vector<Stream> Streams() {
  std::vector<Stream> streams;
  std::vector<RgbTriple> gray, reds, eights;
  for (int g = 0; g < 256; ++g) gray.push_back(RgbTriple{std::uint8_t(g), std::uint8_t(g), std::uint8_t(g)});
  for (int v = 0; v <= 236; ++v) reds.push_back(RgbTriple{std::uint8_t(v), 0, 0});
  for (int a = 0; a < 32; ++a)
    for (int b = 0; b < 32; ++b) eights.push_back(RgbTriple{std::uint8_t(8 * a), std::uint8_t(8 * b), 0});
  const RgbTriple black{0, 0, 0};
  streams.push_back({"gray ramp", gray, 16, 236, 8});
  streams.push_back({"gray ramp, 256 colors allowed: white is index 255", gray, 16, 256, 8});
  streams.push_back({"237 reds", reds, 237, 236, 8});
  streams.push_back({"multiples of 8", eights, 32, 236, 0});
  streams.push_back({"single color", std::vector<RgbTriple>(999, RgbTriple{10, 20, 30}), 37, 236, 8});
  // Stored blue, green, red, (9, 151, 0) hashes to black's slot while black
  // has pixels pending there: it must take the walk, not join black's sums.
  streams.push_back({"a key meets a slot held by another", {black, black, RgbTriple{9, 151, 0}, black}, 4, 236, 8});
  streams.push_back({"(2a, 2b, 0)", Steps(2), 16, 236, 7});
  streams.push_back({"(4a, 4b, 0)", Steps(4), 16, 236, 6});
  streams.push_back({"(8a, 8b, 0)", Steps(8), 16, 236, 5});
  streams.push_back({"(16a, 16b, 0)", Steps(16), 16, 236, 4});
  streams.push_back({"random cube, many reductions", Random(40000, 1, 0, 255), 200, 236, 3});
  streams.push_back({"random cube, narrow rows", Random(6000, 2, 0, 255), 3, 236, 3});
  streams.push_back({"random near colors, deep tree", Random(30000, 3, 96, 160), 150, 236, 0});
  streams.push_back({"random very near colors", Random(20000, 4, 120, 135), 100, 236, 0});
  streams.push_back({"walk, small steps", Walk(60000, 5, 2), 300, 236, 0});
  streams.push_back({"walk, large steps", Walk(60000, 6, 12), 241, 236, 0});
  streams.push_back({"few colors allowed", Walk(5000, 7, 6), 50, 3, 1});
  streams.push_back({"twenty colors allowed", Random(5000, 9, 0, 255), 50, 20, 2});
  streams.push_back({"one color allowed", Random(500, 8, 0, 255), 25, 1, 1});
  return streams;
}

// The reference mapping pass: FindColorIndex and ErrorStatistics::Add per pixel.
std::vector<std::uint8_t> MapByReference(const FakeQuantizer& q, const std::vector<RgbTriple>& colors,
                                         ErrorStatistics& statistics) {
  std::vector<std::uint8_t> indexes;
  for (const RgbTriple& c : colors) {
    indexes.push_back(static_cast<std::uint8_t>(q.FindColorIndex(q.root, c)));
    statistics.Add(c, colorTable[indexes.back()]);
  }
  return indexes;
}

// Both row passes against the reference, for every component order and with
// rows given whole, a pixel at a time and in pieces of three: the same tree,
// the same index for every pixel and the same statistics, bit for bit.
TEST(RowsExactness, BuildGivesTheReferenceTreeAndMappingTheReferenceIndexesAndErrors) {
  for (const Stream& s : Streams()) {
    SCOPED_TRACE(s.name);
    FakeQuantizer reference(s.pixels, s.width);
    reference.maxColors = s.maxColors;
    ASSERT_EQ(1, reference.BuildOctree());
    if (s.leafDepth != 0) {
      EXPECT_EQ(s.leafDepth, reference.leafDepth);
    }
    std::int16_t count = 0;
    reference.AssignPaletteIndices(reference.root, count);
    ErrorStatistics expected;
    const std::vector<std::uint8_t> indexes = MapByReference(reference, s.pixels, expected);

    for (const RowPath& path : kRowPaths) {
      const ScopedRowPath forced(path);
      for (const ComponentOrder order : {ComponentOrder::kBlueGreenRed, ComponentOrder::kRedGreenBlue}) {
        for (const std::size_t pieceLength : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
          SCOPED_TRACE(Describe(path) + ", " +
                       (order == ComponentOrder::kBlueGreenRed ? "blue, green, red" : "red, green, blue") +
                       ", pieces of " + std::to_string(pieceLength));
          FakeQuantizer rows(s.pixels, s.width);
          rows.maxColors = s.maxColors;
          rows.order = order;
          rows.pieceLength = pieceLength;
          ASSERT_EQ(1, rows.BuildByRows());
          // Tree, counts, sums and lists; palette indexes are compared once both are numbered.
          ErrorStatistics statistics;
          const std::vector<std::uint8_t> got = rows.MapByRows(s.pixels, statistics);
          ASSERT_TRUE(SameTree(reference, rows));
          ASSERT_EQ(indexes, got);
          EXPECT_EQ(expected.largestSquareSum, statistics.largestSquareSum);
          EXPECT_EQ(expected.errorSum, statistics.errorSum);  // the same additions in the same order
        }
      }
    }
  }
}

// The lookup of colors the build never saw (a file changed between the
// passes) still agrees with FindColorIndex, in the table and in the memo. The
// table is filled for every key, those on no path included: where it serves,
// one color of each key, with random bits below it, is looked up too.
TEST(RowsExactness, ColorsNeverInsertedGetTheReferenceLookup) {
  const std::vector<RgbTriple> others = Random(3000, 99, 0, 255);
  std::mt19937 generator(17);
  for (const Stream& s : Streams()) {
    for (const RowPath& path : kRowPaths) {
      const ScopedRowPath forced(path);
      for (const ComponentOrder order : {ComponentOrder::kBlueGreenRed, ComponentOrder::kRedGreenBlue}) {
        SCOPED_TRACE(std::string(s.name) + ", " + Describe(path));
        FakeQuantizer rows(s.pixels, s.width);
        rows.maxColors = s.maxColors;
        rows.order = order;
        ASSERT_EQ(1, rows.BuildByRows());
        std::vector<RgbTriple> colors = others;
        const int depth = rows.leafDepth;
        for (std::uint32_t key = 0; depth <= OctreeRowTables::kTableDepth && key < 1u << (3 * depth); ++key) {
          const auto component = [&](int part) {
            const std::uint32_t top = (key >> (part * depth)) & ((1u << depth) - 1);
            const std::uint32_t low = static_cast<std::uint32_t>(generator()) & ((1u << (8 - depth)) - 1);
            return static_cast<std::uint8_t>(top << (8 - depth) | low);
          };
          colors.push_back(RgbTriple{component(2), component(1), component(0)});
        }
        ErrorStatistics statistics, expected;
        const std::vector<std::uint8_t> got = rows.MapByRows(colors, statistics);
        EXPECT_EQ(MapByReference(rows, colors, expected), got);
        EXPECT_EQ(expected.largestSquareSum, statistics.largestSquareSum);
        EXPECT_EQ(expected.errorSum, statistics.errorSum);
      }
    }
  }
}

TEST(RowsExactness, ReadFailureLeavesTheTreeOfTheRowsBefore) {
  const std::vector<RgbTriple> pixels = Walk(20000, 11, 10);
  for (std::int64_t failRow : {0, 1, 57, 99}) {
    SCOPED_TRACE(failRow);
    FakeQuantizer reference(pixels, 200);
    FakeQuantizer rows(pixels, 200);
    reference.failRead = failRow * 200;  // the first pixel of that row
    rows.failRow = failRow;
    EXPECT_EQ(0, reference.BuildOctree());
    EXPECT_EQ(0, rows.BuildByRows());
    EXPECT_EQ(BuildFailure::kReadFailed, rows.LastBuildFailure());
    EXPECT_TRUE(SameTree(reference, rows));
  }
}

TEST(RowsExactness, ExhaustedMemoryFailsAtTheSameNodeAndLeavesNoTree) {
  const std::vector<RgbTriple> pixels = Random(3000, 12, 0, 255);
  FakeQuantizer whole(pixels, 100);
  ASSERT_EQ(1, whole.BuildOctree());
  for (std::int64_t allowed : {0, 1, 8, 9, 500, 2000}) {
    SCOPED_TRACE(allowed);
    FakeQuantizer reference(pixels, 100);
    FakeQuantizer rows(pixels, 100);
    reference.LimitNodeAllocations(allowed);
    rows.LimitNodeAllocations(allowed);
    const std::int16_t expected = reference.BuildOctree();
    EXPECT_EQ(expected, rows.BuildByRows());
    EXPECT_EQ(reference.LastBuildFailure(), rows.LastBuildFailure());
    EXPECT_EQ(reference.NodeAllocationsLeft(), rows.NodeAllocationsLeft());
    EXPECT_EQ(reference.root == nullptr, rows.root == nullptr);
    if (expected == 1) {
      EXPECT_TRUE(SameTree(reference, rows));
    }
  }
  // A second pass after a failed one starts clean.
  FakeQuantizer again(pixels, 100);
  ASSERT_EQ(1, again.BuildByRows());
  EXPECT_TRUE(SameTree(whole, again));
}

TEST(RowsExactness, SumsStayExactPastTwoToThe32) {
  // 34 million pixels: more than 2^32 / 255 even in each half of the pixels,
  // so the pending sums must reach the tree in time to stay exact. Two colors
  // in every row, so that runs of one key end again and again.
  std::vector<RgbTriple> row(4096, RgbTriple{255, 254, 253});
  for (std::size_t x = 0; x < row.size(); x += 7) row[x] = RgbTriple{0, 1, 2};
  const std::int32_t rows = 8300;
  FakeQuantizer q(row);
  q.height = rows;  // the one row again and again
  q.maxColors = 236;
  ASSERT_EQ(1, q.BuildByRows());
  const std::uint64_t darkPerRow = (row.size() + 6) / 7;
  const std::uint64_t bright = (row.size() - darkPerRow) * rows, dark = darkPerRow * rows;
  const OctreeNode* node = q.root;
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
  EXPECT_EQ(8, q.leafDepth);
}

// Two quantizers at once in one process: build A, build B, prepare A,
// prepare B, then index with A and B in turn. Each must give the indexes of
// its own tree, whatever the other one built and prepared in between.
TEST(RowsExactness, InterleavedQuantizersEachIndexByTheirOwnTree) {
  std::vector<RgbTriple> grays;
  for (int g = 0; g < 9; ++g)
    grays.push_back(RgbTriple{std::uint8_t(30 * g), std::uint8_t(30 * g), std::uint8_t(30 * g)});
  struct Pair {
    const char* name;
    std::vector<RgbTriple> a, b;
    std::int16_t maxColors;
  };
  const Pair pairs[] = {
      {"black and white, nine grays", {RgbTriple{0, 0, 0}, RgbTriple{255, 255, 255}}, grays, 236},
      {"two colors allowed", Random(3000, 21, 0, 255), Random(3000, 22, 0, 255), 2},
      {"whole cube, near colors", Random(20000, 23, 0, 255), Random(20000, 24, 120, 135), 236},
      {"near colors, whole cube", Random(20000, 25, 96, 160), Random(20000, 26, 0, 255), 236},
      {"(4a, 4b, 0), (2a, 2b, 0)", Steps(4), Steps(2), 236},
  };
  for (const Pair& p : pairs) {
    for (const RowPath& path : kRowPaths) {
      const ScopedRowPath forced(path);
      SCOPED_TRACE(std::string(p.name) + ", " + Describe(path));
      FakeQuantizer a(p.a), b(p.b);
      a.maxColors = b.maxColors = p.maxColors;
      ASSERT_EQ(1, a.BuildByRows());
      ASSERT_EQ(1, b.BuildByRows());
      std::int16_t countA = 0, countB = 0;
      a.AssignPaletteIndices(a.root, countA);
      b.AssignPaletteIndices(b.root, countB);
      ASSERT_EQ(1, a.PrepareIndexLookup(a.order));
      ASSERT_EQ(1, b.PrepareIndexLookup(b.order));
      SCOPED_TRACE("leaf depths " + std::to_string(a.leafDepth) + " and " + std::to_string(b.leafDepth));
      // Each one's own pixels and colors it never saw, one at a time.
      const std::vector<RgbTriple> others = Random(4000, 27, 0, 255);
      for (std::size_t i = 0; i < others.size(); ++i) {
        for (FakeQuantizer* q : {&a, &b}) {
          const std::vector<RgbTriple>& own = q == &a ? p.a : p.b;
          const RgbTriple c = i % 2 == 0 ? others[i] : own[i % own.size()];
          const std::vector<std::uint8_t> bytes = FakeQuantizer::Bytes({c}, q->order);
          std::uint8_t index = 0;
          ErrorStatistics statistics;
          q->MapPixels(bytes.data(), 1, &index, statistics);
          ASSERT_EQ(q->FindColorIndex(q->root, c), index) << (q == &a ? "A" : "B") << ", color " << i;
        }
      }
    }
  }
}

}  // namespace
