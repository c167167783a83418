// SPDX-License-Identifier: MIT
// The row passes against the per-pixel reference: the same tree (shape,
// counts, sums, flags, lists, leafCount, leafDepth) after the build, and the
// same index and error statistics for every pixel after palette assignment.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quantizer/octree_testing.h"
#include "quantizer/row_loops.h"
#include "tests/support/fake_quantizer.h"
#include "tests/support/octree_walks.h"
#include "tests/support/row_path_log.h"
#include "tests/support/sanitizers.h"
#include "tests/support/tree_compare.h"
#ifdef VANTREL_UNDER_ASAN
#include <sanitizer/lsan_interface.h>
#endif

using vantrel::BuildFailure;
using vantrel::ChooseRowLoops;
using vantrel::colorTable;
using vantrel::ComponentOrder;
using vantrel::ErrorStatistics;
using vantrel::OctreeNode;
using vantrel::OctreeQuantizer;
using vantrel::octreeTestSettings;
using vantrel::RgbTriple;
using vantrel::RowLookup;
using vantrel::RowLoops;
using vantrel::RowLoopsIndex;
using vantrel::RowLoopsUseWideLoads;
using vantrel::RowLoopsVariants;
using vantrel::RowPassTables;
using vantrel::RowPathRecord;
using vantrel::ScopedNodeBudget;
using vantrel::ScopedRowPath;
using vantrel::ScopedRowPathRecord;

namespace {

using octree_walks::SameTree;

// The loop variants of the row passes that run on this processor (plain
// everywhere, SSE4.1 where it has it), each with both lookups (a table of
// every key, or a memo of the keys met), forced as the library lets its
// tests force them. Each must give the reference's tree, indexes and
// statistics bit for bit; each keeps a record of what ran while it was
// forced, which ExpectEachRan checks and logs.
struct RowPath {
  std::string loops;
  RowLookup lookup;
  RowPathRecord record;
  std::string Name() const { return loops + (lookup == RowLookup::kTable ? " table" : " memo"); }
};

// Forces a path and records what ran into its record, while it lives.
class ForcedPath {
 public:
  explicit ForcedPath(RowPath& path) : recording(path.record), forced(path.loops.c_str(), path.lookup) {}

 private:
  ScopedRowPathRecord recording;
  ScopedRowPath forced;
};

class RowPaths {
 public:
  RowPaths() {
    int count = 0;
    const RowLoops* const* variants = RowLoopsVariants(count);
    for (int i = 0; i < count; ++i) {
      if (!variants[i]->runsHere()) continue;
      for (const RowLookup lookup : {RowLookup::kTable, RowLookup::kMemo})
        paths.push_back(RowPath{variants[i]->name, lookup, {}});
    }
  }

  std::vector<RowPath>& All() { return paths; }

  // Each path's own loops counted and mapped pixels, with its own lookup
  // where the tree was shallow enough for a table, and no other loops ran.
  void ExpectEachRan(const std::string& test) const {
    for (const RowPath& path : paths) {
      SCOPED_TRACE(path.Name());
      const RowPathRecord& r = path.record;
      const auto own = static_cast<std::size_t>(RowLoopsIndex(path.loops.c_str()));
      EXPECT_GT(r.countedPixels[own], 0u);
      EXPECT_GT(r.mappedPixels[own][path.lookup == RowLookup::kTable ? 0 : 1], 0u);
      if (path.lookup == RowLookup::kMemo) {
        EXPECT_EQ(0u, r.mappedPixels[own][0]);
      }
      for (std::size_t other = 0; other < RowPathRecord::kMaxLoops; ++other) {
        if (other == own) continue;
        EXPECT_EQ(0u, r.countedPixels[other] + r.mappedPixels[other][0] + r.mappedPixels[other][1]) << other;
      }
      AppendRowPathLog("rows_exactness_test " + test + " " + path.loops + "_" +
                           (path.lookup == RowLookup::kTable ? "table" : "memo"),
                       r);
    }
  }

 private:
  std::vector<RowPath> paths;
};

struct Stream {
  const char* name;
  std::vector<RgbTriple> pixels;
  std::int32_t width;
  std::int16_t maxColors;
  std::int16_t leafDepth;  // where the reference build ends; 0: not checked
};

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
  // (0, 80, 85) hashes to the alternate slot of (9, 151, 0) and holds it with
  // a pixel pending when (9, 151, 0) comes: both slots are taken, so it must
  // take the walk again, not claim the slot and lose that pixel.
  const RgbTriple other{0, 80, 85}, third{9, 151, 0};
  streams.push_back(
      {"a key meets both its slots held", {black, other, other, third, black, other, third, third}, 8, 236, 8});
  // The same meetings inside the vector loops' rounds, at changing places
  // in them: the pattern above nine times, after three blacks.
  std::vector<RgbTriple> meetings(3, black);
  for (int i = 0; i < 9; ++i) meetings.insert(meetings.end(), {black, other, other, third, black, other, third, third});
  streams.push_back({"the slots' meetings within the vector loops' rounds", meetings, 25, 236, 8});
  streams.push_back({"(2a, 2b, 0)", Steps(2), 16, 236, 7});
  streams.push_back({"(4a, 4b, 0)", Steps(4), 16, 236, 6});
  streams.push_back({"(8a, 8b, 0)", Steps(8), 16, 236, 5});
  streams.push_back({"(16a, 16b, 0)", Steps(16), 16, 236, 4});
  streams.push_back({"random cube, many reductions", RandomPixels(40000, 1, 0, 255), 200, 236, 3});
  streams.push_back({"random cube, narrow rows", RandomPixels(6000, 2, 0, 255), 3, 236, 3});
  streams.push_back({"random near colors, deep tree", RandomPixels(30000, 3, 96, 160), 150, 236, 0});
  streams.push_back({"random very near colors", RandomPixels(20000, 4, 120, 135), 100, 236, 0});
  streams.push_back({"walk, small steps", Walk(60000, 5, 2), 300, 236, 0});
  streams.push_back({"walk, large steps", Walk(60000, 6, 12), 241, 236, 0});
  streams.push_back({"few colors allowed", Walk(5000, 7, 6), 50, 3, 1});
  streams.push_back({"twenty colors allowed", RandomPixels(5000, 9, 0, 255), 50, 20, 2});
  streams.push_back({"one color allowed", RandomPixels(500, 8, 0, 255), 25, 1, 1});
  // One entry, (64, 64, 0), at squared distances 4096 and 8192: exactly where
  // the square roots computed so far end, first after the lookup is prepared
  // and then after the next block.
  streams.push_back({"squared distances at the ends of the square roots' blocks",
                     {RgbTriple{0, 64, 0}, RgbTriple{128, 64, 0}, RgbTriple{0, 0, 0}, RgbTriple{128, 128, 0}},
                     4,
                     1,
                     1});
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
  RowPaths paths;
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

    for (RowPath& path : paths.All()) {
      const ForcedPath forced(path);
      for (const ComponentOrder order : {ComponentOrder::kBlueGreenRed, ComponentOrder::kRedGreenBlue}) {
        for (const std::size_t pieceLength : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
          SCOPED_TRACE(path.Name() + ", " +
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
  paths.ExpectEachRan("Build");
}

// The lookup of colors the build never saw (a file changed between the
// passes) still agrees with FindColorIndex, in the table and in the memo. The
// table is filled for every key, those on no path included: where it serves,
// one color of each key, with random bits below it, is looked up too.
TEST(RowsExactness, ColorsNeverInsertedGetTheReferenceLookup) {
  const std::vector<RgbTriple> others = RandomPixels(3000, 99, 0, 255);
  std::mt19937 generator(17);
  RowPaths paths;
  for (const Stream& s : Streams()) {
    for (RowPath& path : paths.All()) {
      const ForcedPath forced(path);
      for (const ComponentOrder order : {ComponentOrder::kBlueGreenRed, ComponentOrder::kRedGreenBlue}) {
        SCOPED_TRACE(std::string(s.name) + ", " + path.Name());
        FakeQuantizer rows(s.pixels, s.width);
        rows.maxColors = s.maxColors;
        rows.order = order;
        ASSERT_EQ(1, rows.BuildByRows());
        std::vector<RgbTriple> colors = others;
        const int depth = rows.leafDepth;
        for (std::uint32_t key = 0; depth <= RowPassTables::kTableDepth && key < 1u << (3 * depth); ++key) {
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
  paths.ExpectEachRan("NeverInserted");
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
  const std::vector<RgbTriple> pixels = RandomPixels(3000, 12, 0, 255);
  FakeQuantizer whole(pixels, 100);
  ASSERT_EQ(1, whole.BuildOctree());
  for (std::int64_t allowed : {0, 1, 8, 9, 500, 2000}) {
    SCOPED_TRACE(allowed);
    FakeQuantizer reference(pixels, 100);
    FakeQuantizer rows(pixels, 100);
    std::int16_t expected = 0;
    std::int64_t referenceLeft = 0;
    {
      const ScopedNodeBudget budget(allowed);
      expected = reference.BuildOctree();
      referenceLeft = budget.Left();
    }
    const ScopedNodeBudget budget(allowed);
    EXPECT_EQ(expected, rows.BuildByRows());
    EXPECT_EQ(reference.LastBuildFailure(), rows.LastBuildFailure());
    EXPECT_EQ(referenceLeft, budget.Left());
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

// Sums past 2^32 and the pending sums that must reach the tree in time to
// stay exact, with a flush at least every 2^24 pixels of a key.
TEST(RowsExactness, SumsStayExactPastTwoToThe32) {
  struct Case {
    const char* name;
    std::size_t width;
    std::int32_t rows;
    std::size_t darkEvery;  // a dark pixel every so many; 0: none
  };
  const Case cases[] = {
      // 34 million pixels: more than 2^32 / 255 even in each half of them.
      // Two colors in every row, so that runs of one key end again and again.
      {"rows of two colors", 4096, 8300, 7},
      // Rows longer than the 65,793 pixels by which 2^24 pending pixels of 255
      // may grow before their sum passes 2^32: a row's chunk must end where the
      // pixels already pending since the last flush make 2^24.
      {"long rows of one color", 266000, 64, 0},
  };
  const RgbTriple brightColor{255, 254, 253}, darkColor{0, 1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RgbTriple> row(c.width, brightColor);
    for (std::size_t x = 0; c.darkEvery != 0 && x < row.size(); x += c.darkEvery) row[x] = darkColor;
    FakeQuantizer q(row);
    q.height = c.rows;  // the one row again and again
    ASSERT_EQ(1, q.BuildByRows());
    const std::uint64_t darkPerRow = c.darkEvery == 0 ? 0 : (row.size() + c.darkEvery - 1) / c.darkEvery;
    const std::uint64_t bright = (row.size() - darkPerRow) * static_cast<std::uint64_t>(c.rows);
    const std::uint64_t dark = darkPerRow * static_cast<std::uint64_t>(c.rows);
    const OctreeNode* node = q.root;
    EXPECT_EQ(bright + dark, node->pixelCount);
    EXPECT_EQ(255 * bright, node->redSum);
    EXPECT_EQ(254 * bright + dark, node->greenSum);
    EXPECT_EQ(253 * bright + 2 * dark, node->blueSum);
    // Down the bright path to its leaf at level 8: every node holds it alone.
    for (int level = 1; level <= 8; ++level) {
      node = node->children[OctreeQuantizer::ChildIndex(node, brightColor)];
      ASSERT_NE(nullptr, node);
      EXPECT_EQ(bright, node->pixelCount);
      EXPECT_EQ(255 * bright, node->redSum);
      EXPECT_EQ(253 * bright, node->blueSum);
    }
    EXPECT_EQ(8, q.leafDepth);
  }
}

constexpr RgbTriple kColor{200, 100, 50};

// Pixel counts past 2^32 in the nodes of one path, without four billion
// pixels: as row 1 begins, both passes add 2^32 - 1 pixels of the path's
// color to every node on it, then go on adding the image's pixels there
// through their own additions, the row pass its flushes of pending pixels.
TEST(RowsExactness, PixelCountsPastTwoToThe32StayExactOnTheRowPath) {
  class Preloaded : public FakeQuantizer {
   public:
    using FakeQuantizer::FakeQuantizer;

   protected:
    std::int16_t ReadPixel(std::int32_t x, std::int32_t y, RgbTriple& pixel) override {
      if (x == 0 && y == 1) Preload();
      return FakeQuantizer::ReadPixel(x, y, pixel);
    }
    const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) override {
      if (rowLeft == static_cast<std::size_t>(width) && ++rowsBegun == 2) Preload();
      return FakeQuantizer::NextPixels(rowLeft, count);
    }

   private:
    void Preload() {
      const std::uint64_t extra = (std::uint64_t{1} << 32) - 1;
      for (OctreeNode* node = root; node != nullptr; node = node->children[ChildIndex(node, kColor)]) {
        node->pixelCount += extra;
        node->redSum += extra * kColor.red;
        node->greenSum += extra * kColor.green;
        node->blueSum += extra * kColor.blue;
        if (node->level == 8) break;
      }
    }
    int rowsBegun = 0;
  };
  std::vector<RgbTriple> pixels(3 * 1000, kColor);
  for (std::size_t i = 0; i < pixels.size(); i += 5) pixels[i] = RgbTriple{0, 0, 0};
  for (const ComponentOrder order : {ComponentOrder::kBlueGreenRed, ComponentOrder::kRedGreenBlue}) {
    Preloaded reference(pixels, 1000), rows(pixels, 1000);
    rows.order = order;
    ASSERT_EQ(1, reference.BuildOctree());
    ASSERT_EQ(1, rows.BuildByRows());
    EXPECT_EQ((std::uint64_t{1} << 32) - 1 + 2400,
              rows.root->children[OctreeQuantizer::ChildIndex(rows.root, kColor)]->pixelCount);
    EXPECT_TRUE(SameTree(reference, rows));
  }
}

// The lookup's memo, used for trees deeper than the table reaches, is sized
// to the image, not to its colors: about four words a pixel, from 2^10 up to
// all 2^16, whatever width x height comes to.
TEST(RowsExactness, TheMemoIsSizedToTheImage) {
  struct Case {
    std::int32_t width, height;
    int memoBits;
  };
  const Case cases[] = {{16, 16, 10},     {4096, 1, 10},      {4097, 1, 11},      {128, 128, 12},
                        {1000, 1000, 16}, {65536, 32768, 16}, {65536, 65536, 16}, {2147483647, 3, 16}};
  const std::vector<RgbTriple> colors = {RgbTriple{1, 2, 3}, RgbTriple{200, 100, 50}, RgbTriple{9, 151, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    FakeQuantizer q(colors);
    ASSERT_EQ(1, q.BuildByRows());
    ASSERT_EQ(8, q.leafDepth);  // few colors: no reduction, a tree deeper than any table
    q.width = c.width;          // the lookup reads the size of the image it is for
    q.height = c.height;
    RowPathRecord record;
    const ScopedRowPathRecord recording(record);
    ErrorStatistics statistics, expected;
    const std::vector<std::uint8_t> got = q.MapByRows(colors, statistics);
    EXPECT_EQ(c.memoBits, record.memoBits);
    EXPECT_EQ(MapByReference(q, colors, expected), got);
  }
}

// A lookup prepared again on the same tree, for the other byte order, must
// forget what the first one remembered: the memo's keys are the same bits
// in other bytes, so (r, g, b) read as red, green, blue has the key that
// (b, g, r) had read as blue, green, red, and a stale entry would give it
// that color's index.
TEST(RowsExactness, ALookupPreparedAgainForTheOtherOrderForgetsTheFirst) {
  std::vector<RgbTriple> colors;
  for (const RgbTriple& c : RandomPixels(200, 31, 0, 255)) {
    colors.push_back(c);
    colors.push_back(RgbTriple{c.blue, c.green, c.red});
  }
  RowPaths paths;
  for (RowPath& path : paths.All()) {
    const ForcedPath forced(path);
    FakeQuantizer q(colors);
    ASSERT_EQ(1, q.BuildByRows());
    std::int16_t count = 0;
    q.AssignPaletteIndices(q.root, count);
    ErrorStatistics expected;
    const std::vector<std::uint8_t> indexes = MapByReference(q, colors, expected);
    for (const ComponentOrder order :
         {ComponentOrder::kBlueGreenRed, ComponentOrder::kRedGreenBlue, ComponentOrder::kBlueGreenRed}) {
      SCOPED_TRACE(order == ComponentOrder::kBlueGreenRed ? "blue, green, red" : "red, green, blue");
      q.order = order;
      ErrorStatistics statistics;
      EXPECT_EQ(indexes, q.MapByRows(colors, statistics));
      EXPECT_EQ(expected.errorSum, statistics.errorSum);
    }
  }
}

// The row tables belong to the quantizer object: kept when its tree is
// released (the next pass starts them afresh), freed by its destructor
// whatever became of the tree, and never leaked (which the sanitizer build
// checks too).
TEST(RowsExactness, TheRowTablesGoWithTheObjectNotWithTheTree) {
  struct Life {
    const char* name;
    void (*live)(FakeQuantizer& q);
  };
  const Life lives[] = {
      {"built, then the tree released",
       [](FakeQuantizer& q) {
         ASSERT_EQ(1, q.BuildByRows());
         q.ReleaseTree();
       }},
      {"built and mapped, the tree left to the destructor",
       [](FakeQuantizer& q) {
         ASSERT_EQ(1, q.BuildByRows());
         ErrorStatistics statistics;
         EXPECT_FALSE(q.MapByRows(RandomPixels(100, 41, 0, 255), statistics).empty());
       }},
      {"no memory for the root",
       [](FakeQuantizer& q) {
         const ScopedNodeBudget budget(0);
         EXPECT_EQ(0, q.BuildByRows());
       }},
      {"no memory in the middle of the build",
       [](FakeQuantizer& q) {
         const ScopedNodeBudget budget(50);
         EXPECT_EQ(0, q.BuildByRows());
       }},
      {"a row that cannot be read",
       [](FakeQuantizer& q) {
         q.failRow = 3;
         EXPECT_EQ(0, q.BuildByRows());
       }},
  };
  for (const Life& life : lives) {
    SCOPED_TRACE(life.name);
    RowPathRecord record;
    const ScopedRowPathRecord recording(record);
    {
      FakeQuantizer q(RandomPixels(1000, 42, 0, 255), 100);
      life.live(q);
      EXPECT_EQ(1, record.tablesMade);
      EXPECT_EQ(0, record.tablesFreed) << "freed before the object went";
    }
    EXPECT_EQ(1, record.tablesFreed);
#ifdef VANTREL_UNDER_ASAN
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check()) << "memory leaked (report above)";
#endif
  }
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
      {"two colors allowed", RandomPixels(3000, 21, 0, 255), RandomPixels(3000, 22, 0, 255), 2},
      {"whole cube, near colors", RandomPixels(20000, 23, 0, 255), RandomPixels(20000, 24, 120, 135), 236},
      {"near colors, whole cube", RandomPixels(20000, 25, 96, 160), RandomPixels(20000, 26, 0, 255), 236},
      {"(4a, 4b, 0), (2a, 2b, 0)", Steps(4), Steps(2), 236},
  };
  RowPaths paths;
  for (const Pair& p : pairs) {
    for (RowPath& path : paths.All()) {
      const ForcedPath forced(path);
      SCOPED_TRACE(std::string(p.name) + ", " + path.Name());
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
      const std::vector<RgbTriple> others = RandomPixels(4000, 27, 0, 255);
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
  paths.ExpectEachRan("Interleaved");
}

// The build's switch reaches the loops: a portable build, or a big-endian
// host, has them put every pixel together byte by byte. (The exactness
// tests pass either way, so only this sees a switch that is not connected.)
TEST(RowsExactness, ThePlainLoopsLoadPixelsAsTheBuildSays) {
  EXPECT_EQ(VANTREL_EXPECT_WIDE_LOADS != 0, RowLoopsUseWideLoads());
}

// Left to itself the library runs the best loops that this processor runs:
// the first of the variants, listed best first, that runs here, and on a
// processor with AVX2 that is the AVX2 loops where they are built. A wrong
// choice loses only speed, which no output shows.
TEST(RowLoopsChoice, TheDefaultIsTheBestVariantThatRunsHere) {
  ASSERT_EQ(nullptr, octreeTestSettings.rowLoops) << "a forced build: the choice is the test's";
  int count = 0;
  const RowLoops* const* variants = RowLoopsVariants(count);
  const RowLoops* best = nullptr;
  for (int i = 0; i < count && best == nullptr; ++i)
    if (variants[i]->runsHere()) best = variants[i];
  ASSERT_NE(nullptr, best);
  EXPECT_EQ(best, &ChooseRowLoops()) << ChooseRowLoops().name << " chosen, " << best->name << " is best";
  EXPECT_STREQ(variants[count - 1]->name, "plain");
#if defined(__x86_64__) && defined(__GNUC__)
  // What the processor says it has, asked apart from the variants' own checks.
  const char* expected = nullptr;
  for (int i = 0; i < count && expected == nullptr; ++i) {
    const std::string name = variants[i]->name;
    if ((name == "avx2" && __builtin_cpu_supports("avx2")) || (name == "sse41" && __builtin_cpu_supports("sse4.1")) ||
        name == "plain")
      expected = variants[i]->name;
  }
  EXPECT_STREQ(expected, ChooseRowLoops().name);
#endif
}

// The build's slots carry a stamp of 7 bits that moves on with every build
// on the object and wraps after 127: 130 builds on one object, each of few
// colors (no reduction, one stamp a build), each the reference's tree. The
// first build's keys come again only once the stamp has wrapped, where a
// slot left stamped by that build would take a path of a released tree for
// known.
TEST(RowsExactness, BuildsOnOneObjectPastTheWrapOfTheSlotsStampEachGiveTheReferenceTree) {
  const std::vector<RgbTriple> images[] = {RandomPixels(600, 51, 0, 3), RandomPixels(600, 52, 100, 103)};
  RowPaths paths;
  for (RowPath& path : paths.All()) {
    SCOPED_TRACE(path.Name());
    const ForcedPath forced(path);
    const std::vector<RgbTriple>* image = &images[0];
    // Rows are served in order, counted on from one build to the next.
    FakeQuantizer rows(
        30, 20, [&](std::int32_t x, std::int32_t y) { return (*image)[static_cast<std::size_t>((y % 20) * 30 + x)]; });
    for (int build = 0; build < 130; ++build) {
      SCOPED_TRACE("build " + std::to_string(build + 1));
      image = &images[build == 0 || build >= 127 ? 0 : 1];
      FakeQuantizer reference(*image, 30);
      ASSERT_EQ(1, reference.BuildOctree());
      // The tree goes, and with it what a fresh object has no trace of; the
      // row tables stay with the object.
      rows.ReleaseTree();
      for (OctreeNode*& list : rows.reducibleLists) list = nullptr;
      ASSERT_EQ(1, rows.BuildByRows());
      const std::string difference = octree_walks::TreeDifference(reference, rows);
      ASSERT_EQ("", difference);
    }
  }
}

// Memory that ends right before a page that may not be read, so that a loop
// reading a byte past its pixels fails at once, in any build.
class GuardedBytes {
 public:
  GuardedBytes() : page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    base = static_cast<std::uint8_t*>(mapped);
    if (mprotect(base + page, page, PROT_NONE) != 0) ADD_FAILURE() << "mprotect";
  }
  ~GuardedBytes() {
    if (base != nullptr) munmap(base, 2 * page);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  bool Ready() const { return base != nullptr; }
  // The bytes copied so that their last one is the last that may be read.
  const std::uint8_t* AtTheEnd(const std::uint8_t* bytes, std::size_t size) {
    if (size > page) return nullptr;
    std::uint8_t* at = base + page - size;
    std::memcpy(at, bytes, size);
    return at;
  }

 private:
  std::size_t page;
  std::uint8_t* base = nullptr;
};

// Every piece the row build reads, and every run the mapping reads, ends
// right before the guard page.
class GuardedRows : public FakeQuantizer {
 public:
  GuardedRows(std::vector<RgbTriple> image, std::int32_t rowWidth, GuardedBytes& guardArg)
      : FakeQuantizer(std::move(image), rowWidth), guard(guardArg) {}

  std::vector<std::uint8_t> MapRowsAtTheGuard(const std::vector<RgbTriple>& colors, ErrorStatistics& statistics) {
    std::int16_t count = 0;
    AssignPaletteIndices(root, count);
    if (PrepareIndexLookup(order) == 0) return {};
    std::vector<std::uint8_t> indexes(colors.size());
    const auto columns = static_cast<std::size_t>(width);
    const std::vector<std::uint8_t> bytes = Bytes(colors, order);
    for (std::size_t i = 0; i < colors.size(); i += columns) {
      const std::size_t n = std::min(columns, colors.size() - i);
      MapPixels(guard.AtTheEnd(bytes.data() + 3 * i, 3 * n), n, indexes.data() + i, statistics);
    }
    return indexes;
  }

 protected:
  const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) override {
    const std::uint8_t* piece = FakeQuantizer::NextPixels(rowLeft, count);
    return piece == nullptr ? nullptr : guard.AtTheEnd(piece, 3 * count);
  }

 private:
  GuardedBytes& guard;
};

// Each loop variant reads its rows up to their last byte and not one past
// it, whatever the row's length next to the width of its rounds: rows of 1
// to 40 pixels, whole and in pieces, each ending before an unreadable page.
TEST(RowsExactness, EveryLoopReadsNoBytePastTheEndOfItsRow) {
  GuardedBytes guard;
  ASSERT_TRUE(guard.Ready());
  RowPaths paths;
  const std::vector<RgbTriple> colors = RandomPixels(40 * 30, 61, 0, 255);
  for (RowPath& path : paths.All()) {
    const ForcedPath forced(path);
    for (std::int32_t width = 1; width <= 40; ++width) {
      for (const ComponentOrder order : {ComponentOrder::kBlueGreenRed, ComponentOrder::kRedGreenBlue}) {
        for (const std::size_t pieceLength : {std::size_t{0}, std::size_t{5}}) {
          SCOPED_TRACE(path.Name() + ", " + std::to_string(width) + " pixels a row, pieces of " +
                       std::to_string(pieceLength));
          const std::vector<RgbTriple> image(colors.begin(), colors.begin() + 30 * width);
          FakeQuantizer reference(image, width);
          ASSERT_EQ(1, reference.BuildOctree());
          GuardedRows rows(image, width, guard);
          rows.order = order;
          rows.pieceLength = pieceLength;
          ASSERT_EQ(1, rows.BuildByRows());
          ASSERT_TRUE(SameTree(reference, rows));
          ErrorStatistics statistics, expected;
          const std::vector<std::uint8_t> got = rows.MapRowsAtTheGuard(image, statistics);
          ASSERT_EQ(MapByReference(rows, image, expected), got);
          EXPECT_EQ(expected.errorSum, statistics.errorSum);
        }
      }
    }
  }
  paths.ExpectEachRan("Guarded");
}

}  // namespace
